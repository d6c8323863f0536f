#!/usr/bin/env bash
# Listing the ports opens no device: neither the companion's `ports` nor the window's port list
# touches a device node (an open raises the modem lines of an on-board port, and may be the
# machine's console). Usage: listing_opens_no_device.sh BUILD_DIR
set -euo pipefail
build=$1
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 77; }
work=$(mktemp -d)
window=
# Ends the traced window; strace itself would only let go of it.
end_window() {
  [ -n "$window" ] || return 0
  pkill -TERM -P "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  window=
}
stop() {
  end_window
  rm -rf "$work"
}
trap stop EXIT

# Every path under /dev that a traced program tried to open, but those every program may open.
device_opens() {
  grep -E '(open|openat|openat2|creat)\(' "$1" | grep -o '"/dev/[^"]*"' | tr -d '"' |
    grep -Ev '^/dev/(null|zero|u?random|shm/.*|serial/by-id)$' || true
}

check() {
  local who=$1 log=$2
  grep -q '"/sys/class/tty"' "$log" || { echo "$who: listed no ports at all" >&2; exit 1; }
  local opened
  opened=$(device_opens "$log")
  if [ -n "$opened" ]; then
    echo "$who opened device nodes while listing:" >&2
    echo "$opened" >&2
    exit 1
  fi
  echo "$who: listing opened no device node"
}

strace -f -qq -e trace=open,openat,openat2,creat -o "$work/cli.log" \
  "$build/cli/brenhollow-cli" ports >/dev/null
check brenhollow-cli "$work/cli.log"

# The window lists while it starts, through the same listing; it is ended once the trace shows
# the listing's last look, the one the companion's ended with.
last=$(grep -o '"/sys/class/tty[^"]*"' "$work/cli.log" | tail -1)
QT_QPA_PLATFORM=offscreen strace -f -qq -e trace=open,openat,openat2,creat -o "$work/window.log" \
  "$build/app/brenhollow" >/dev/null 2>&1 &
window=$!
for _ in $(seq 600); do
  grep -qF "$last" "$work/window.log" 2>/dev/null && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
end_window
grep -qF "$last" "$work/window.log" || { echo "brenhollow: its listing did not end" >&2; exit 1; }
check brenhollow "$work/window.log"
