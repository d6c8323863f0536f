#!/usr/bin/env bash
# Takes a screenshot of the real window, frame included, under Xvfb: as it comes, and with the
# dark palette a user picks in qt6ct ("darker"), the window itself unchanged.
# usage: tools/screenshot.sh EXECUTABLE OUTPUT.png [DARK_OUTPUT.png]
set -euo pipefail
exe=$1
out=$2
dark=${3:-}
. "$(dirname "$0")/xvfb_session.sh"
config=$(mktemp -d)
app=""
trap 'kill $app 2>/dev/null || true; rm -rf "$config"' EXIT

shoot() {
  local file=$1
  shift
  env "$@" "$exe" >/dev/null 2>&1 &
  app=$!
  local id
  id=$(wait_for_window "Varnolt - Brenhollow") || { echo "screenshot: the window did not appear" >&2; exit 1; }
  sleep 1
  import -window "$id" -frame "$file"
  kill "$app"
  wait "$app" 2>/dev/null || true
  echo "wrote $file"
}

shoot "$out"
if [ -n "$dark" ]; then
  scheme=/usr/share/qt6ct/colors/darker.conf
  [ -f "$scheme" ] || { echo "screenshot: $scheme is missing (apt-get install qt6ct)" >&2; exit 1; }
  mkdir -p "$config/qt6ct"
  printf '[Appearance]\ncolor_scheme_path=%s\ncustom_palette=true\nstyle=Fusion\n' "$scheme" \
    >"$config/qt6ct/qt6ct.conf"
  shoot "$dark" QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$config"
fi
