#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch root, checks that every file is where the desktop
# entry, the icon theme and the metainfo say, validates them, and starts the unpacked program.
# usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
sim=""
app=""
# Also when a check fails: nothing this test started outlives it.
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$sim" ] && kill -TERM "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/out/brenhollow_*.deb) || fail "no .deb made"
root=$scratch/root
dpkg -x "$deb" "$root"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no Qt 6 runtime dependency"

id=com.varnolt.Brenhollow
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "desktop entry missing"
[ -f "$metainfo" ] || fail "metainfo missing"
for program in brenhollow brenhollow-cli brenhollow-sim; do
  [ -x "$root/usr/bin/$program" ] || fail "$program missing"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "man page of $program missing"
done
[ -f "$root/usr/share/bash-completion/completions/brenhollow-cli" ] || fail "bash completion missing"
bash -n "$root/usr/share/bash-completion/completions/brenhollow-cli" || fail "bash completion"
bash -n "$root/usr/share/bash-completion/completions/brenhollow-sim" || fail "the simulator's bash completion"

# The unpacked companion and simulator talk to each other.
"$root/usr/bin/brenhollow-sim" --address 12 --link "$scratch/ttySIM" >"$scratch/sim.out" &
sim=$!
for _ in $(seq 50); do [ -L "$scratch/ttySIM" ] && break; sleep 0.1; done
read_out=$("$root/usr/bin/brenhollow-cli" read "$scratch/ttySIM") || fail "companion read"
kill -TERM "$sim"; status=0; wait "$sim" || status=$?
sim=""
[ "$status" -eq 0 ] || fail "simulator ended with $status"
[ "$read_out" = "$scratch/ttySIM: address 12, rate 9600bps" ] || fail "companion read gave: $read_out"
[ -L "$scratch/ttySIM" ] && fail "the simulator left its link"

# The unpacked companion finds its network module beside it: a server that is not there is
# refused, not a part that could not be loaded.
[ -n "$(find "$root/usr/lib" -path '*/brenhollow/modules/brenhollow-network.so')" ] ||
  fail "the network module is missing"
server_out=$("$root/usr/bin/brenhollow-cli" read rfc2217://127.0.0.1:9 --json 2>/dev/null) &&
  fail "a read of a server that is not there succeeded"
case $server_out in
  *'"kind":"refused"'*) ;;
  *) fail "the companion's server read gave: $server_out" ;;
esac

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "scalable icon $icon missing"
pngs=()
for size in 16 24 32 48 64 128; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "icon $icon missing at $size"
  file "$png" | grep -q "$size x $size" || fail "icon at $size has another size"
  pngs+=("$png")
done
# Every installed size in one picture, for a person to look at; small sizes must be unblended.
python3 "$here/tests/support/icon_contact_sheet.py" "$build/icon-contact-sheet.png" "${pngs[@]}" ||
  fail "a small icon is scaled, not drawn for its size"
echo "icons: $build/icon-contact-sheet.png"

launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$root/usr/share/applications/$launchable" ] || fail "launchable $launchable missing"
binaries=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")
[ "$(echo "$binaries" | sort | tr '\n' ' ')" = "brenhollow brenhollow-cli brenhollow-sim " ] ||
  fail "the metainfo provides $(echo "$binaries" | tr '\n' ' '), not the three programs"
for binary in $binaries; do
  [ -x "$root/usr/bin/$binary" ] || fail "provided binary $binary missing"
done

# Debian's own rules for a package; informational tags count too.
lintian --pedantic --info --fail-on error,warning,info,pedantic \
  "$deb" >"$scratch/lintian.out" 2>&1 || { cat "$scratch/lintian.out" >&2; fail "lintian"; }
grep -v '^running with root privileges' "$scratch/lintian.out" | grep . && fail "lintian has remarks"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli validate"

# The unpacked program shows its window and ends when the window is closed.
. "$here/tools/xvfb_session.sh"
"$root/usr/bin/brenhollow" &
app=$!
wait_for_window "Varnolt - Brenhollow" "$app" >/dev/null || fail "the window did not appear"
# Closed as a user closes it, through the window manager. A close asked for before the manager
# has the window fully in hand can be lost: it is asked again until the program ends, for up to
# a minute, as a loaded machine's manager may take its time (the window had 90 s to appear).
for _ in $(seq 300); do
  kill -0 "$app" 2>/dev/null || break
  wmctrl -c "Varnolt - Brenhollow" 2>/dev/null || true
  sleep 0.2
done
if kill -0 "$app" 2>/dev/null; then
  # What it is doing then, for whoever reads the failure.
  echo "windows:"; xwininfo -root -tree 2>/dev/null | grep -i -e brenhollow -e varnolt || true
  echo "state: $(grep -E '^(State|Threads)' "/proc/$app/status" | tr '\n' ' ')"
  echo "waiting in: $(cat "/proc/$app/wchan" 2>/dev/null)"
  fail "the program did not end when its window closed"
fi
status=0; wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "package installs and starts: ok"
