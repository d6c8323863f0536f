#!/usr/bin/env bash
# Takes a screenshot of the real window, frame included, under Xvfb.
# usage: tools/screenshot.sh EXECUTABLE OUTPUT.png
set -euo pipefail
exe=$1
out=$2
. "$(dirname "$0")/xvfb_session.sh"
"$exe" >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; xvfb_stop' EXIT
id=$(wait_for_window "Varnolt - Brenhollow") || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1
import -window "$id" -frame "$out"
echo "wrote $out"
