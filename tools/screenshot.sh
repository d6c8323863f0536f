#!/usr/bin/env bash
# Takes a screenshot of the real window under Xvfb, with a window manager for its frame.
# usage: tools/screenshot.sh EXECUTABLE OUTPUT.png
set -euo pipefail
exe=$1
out=$2
display=:$((90 + RANDOM % 9))
export DISPLAY=$display
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
"$exe" >/dev/null 2>&1 &
app=$!
id=""
for _ in $(seq 100); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Varnolt - Brenhollow"/ && !id {id = $1} END {print id}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1
import -window "$id" -frame "$out"
echo "wrote $out"
