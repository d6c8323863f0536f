#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a scratch copy of its seed corpus, with the
# libFuzzer settings of its fuzz_NAME.options beside this script ("key = value" lines).
# usage: run_fuzzer.sh TARGET SEED_DIR SECONDS
set -euo pipefail
target=$1
seeds=$2
seconds=$3
settings=()
options="$(dirname "$0")/$(basename "$target").options"
if [ -f "$options" ]; then
  while IFS='= ' read -r key value; do
    [[ $key =~ ^[a-z_]+$ && $value =~ ^[0-9]+$ ]] && settings+=("-$key=$value")
  done <"$options"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "${settings[@]}" -artifact_prefix="$work/" "$work" "$seeds" 2>&1 | tail -n 20
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
    [ -e "$crash" ] && { echo "failing input ($crash):"; od -c "$crash" | head -n 20; }
  done
fi
exit "$status"
