#!/usr/bin/env bash
# A renamed control fails the tests that use it, one by one: in a copy of the tree with one
# control renamed, the window and fault tests must run to their end and exit with 1 (failed
# tests), never with a signal or by running out of time, and leave nothing new in the machine's
# lock folder.
# usage: tools/check_renamed_control.sh [CONTROL]   (default: seUnitAddress)
set -euo pipefail
control=${1:-seUnitAddress}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
locks=/var/lock

# The files of the checkout as they stand, edits and new files included.
mkdir "$work/tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/tree")
window_source=$work/tree/app/main_window.cpp
if ! grep -q "QStringLiteral(\"$control\")" "$window_source"; then
  echo "no control named $control in app/main_window.cpp" >&2
  exit 2
fi
sed -i "s/QStringLiteral(\"$control\")/QStringLiteral(\"${control}Renamed\")/" "$window_source"

echo "building the window and fault tests with $control renamed" >&2
if ! { cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$work/build" --target window_tests fault_tests; } >"$work/build.log" 2>&1; then
  tail -30 "$work/build.log" >&2
  echo "the copy did not build" >&2
  exit 2
fi

before=$(ls -A "$locks" | sort)
verdict=0
for tests in window_tests fault_tests; do
  log=$work/$tests.log
  set +e
  QT_QPA_PLATFORM=offscreen timeout -s KILL 900 "$work/build/tests/$tests" >"$log" 2>&1
  status=$?
  set -e
  # GoogleTest's own summary: it is printed only by a run that reached its end.
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log")
  ran=${ran:-0}
  failed=${failed:-0}
  if [ "$status" -eq 1 ] && [ "$failed" -gt 0 ] && [ "$ran" -gt 0 ]; then
    echo "$tests: ran $ran tests to the end, $failed failed, exit status 1"
  else
    case $status in
      0) why="passed although $control is missing" ;;
      137) why="ran out of time or was killed" ;;
      *) why="exit status $status" ;;
    esac
    echo "$tests: $why (ran $ran tests, $failed failed)" >&2
    tail -20 "$log" >&2
    verdict=1
  fi
done
after=$(ls -A "$locks" | sort)
if [ "$before" != "$after" ]; then
  echo "the lock folder changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  verdict=1
else
  echo "the lock folder holds nothing new"
fi
exit $verdict
