#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a scratch copy of its seed corpus, with the
# settings of its fuzz_NAME.options beside this script: "key = value" lines, libFuzzer's under
# [libfuzzer], and under [run] the nice level it runs at.
# usage: run_fuzzer.sh TARGET SEED_DIR SECONDS
set -euo pipefail
target=$1
seeds=$2
seconds=$3
settings=()
niceness=0
options="$(dirname "$0")/$(basename "$target").options"
if [ -f "$options" ]; then
  section=
  while IFS='= ' read -r key value; do
    if [[ $key =~ ^\[([a-z]+)\]$ ]]; then
      section=${BASH_REMATCH[1]}
    elif [[ $key =~ ^[a-z_]+$ && $value =~ ^[0-9]+$ ]]; then
      case $section/$key in
        libfuzzer/*) settings+=("-$key=$value") ;;
        run/nice) niceness=$value ;;
      esac
    fi
  done <"$options"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nice -n "$niceness" "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "${settings[@]}" -artifact_prefix="$work/" "$work" "$seeds" 2>&1 |
  tail -n 20
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
    [ -e "$crash" ] && { echo "failing input ($crash):"; od -c "$crash" | head -n 20; }
  done
fi
exit "$status"
