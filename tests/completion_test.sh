#!/usr/bin/env bash
# The companion's bash completion in a shell without the bash-completion package: it completes
# commands, options, values and files, and prints nothing of its own.
# The simulator's too.
# usage: completion_test.sh COMPLETION_FILE CLI_DIR SIMULATOR_COMPLETION_FILE
set -euo pipefail
completion=$1
simulator=$3
export PATH="$2:$PATH"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/plan.csv" "$scratch/trace.log"
mkdir "$scratch/runs" && touch "$scratch/runs/run1.log"

env -i PATH="$PATH" HOME="$scratch" bash --norc --noprofile -c '
set -u
source "$1"
declare -F _init_completion >/dev/null && { echo "bash-completion is loaded: not the case tested"; exit 1; }
failed=0
# completes WANT FUNCTION WORDS...: the last word completed by FUNCTION gives WANT.
completes() {
  local want=$1 completer=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$completer"
  local got="${COMPREPLY[*]-}"
  if [[ $got != "$want" ]]; then
    echo "completing [$*]: got [$got], want [$want]"
    failed=1
  fi
}
try() { local want=$1; shift; completes "$want" _brenhollow_cli "$@"; }
try "ports read write station" brenhollow-cli ""
try "station" brenhollow-cli st
try "--count" brenhollow-cli station x --cou
try "$2/plan.csv" brenhollow-cli station x --journal "$2/pl"
try "--address --address-from" brenhollow-cli write --addr
try "9600" brenhollow-cli write x --rate 96
try "start wall" brenhollow-cli read x --trace-time ""
try "$2/plan.csv" brenhollow-cli write --plan "$2/pl"
# bash splits "--trace=FILE" at "=": the file after it completes, a port after "--trace " does not.
try "$2/trace.log" brenhollow-cli read x --trace = "$2/tr"
# Right after the "=", nothing typed yet: files, not ports.
cd "$2/runs"
try "run1.log" brenhollow-cli read x --trace =
try "--json" brenhollow-cli ports --j
# A port on a server: the two forms, then nothing: the address is typed.
try "rfc2217://" brenhollow-cli read rfc
try "tcp://" brenhollow-cli write tc
try "" brenhollow-cli read rfc2217://gate

source "$3"
trysim() { local want=$1; shift; completes "$want" _brenhollow_sim "$@"; }
trysim "--refuse --return-delay" brenhollow-sim --re
trysim "19200" brenhollow-sim --rate 192
trysim "start wall" brenhollow-sim --verbose --trace-time ""
trysim "$2/plan.csv" brenhollow-sim --bench "$2/pl"
trysim "--window --window-program" brenhollow-sim --wind
trysim "" brenhollow-sim --window -- --
exit $failed
' completion "$completion" "$scratch" "$simulator" 2>"$scratch/err"
if [ -s "$scratch/err" ]; then
  echo "the completion printed:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
echo "completion without bash-completion: ok"
