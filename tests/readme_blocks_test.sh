#!/usr/bin/env bash
# The README's examples as a user pastes them right after ./dev run: each block marked as tried
# runs in a shell of its own, the built programs on the PATH, and must succeed and leave none
# of the programs it started running. Its paths under /tmp go to a folder of the test's own, and its
# server's port to a free one, so that nothing of the machine's is touched.
# usage: readme_blocks_test.sh README BUILD_DIR
set -euo pipefail
readme=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$build/app:$build/cli:$build/simulator:$PATH"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$readme" "$scratch" "$port" <<'PY'
import sys
readme, scratch, port = sys.argv[1:]
lines = open(readme, encoding="utf-8").read().split("\n")
blocks, i = [], 0
while i < len(lines):
    if lines[i].startswith("<!-- tried by tests/readme_blocks_test.sh"):
        assert lines[i + 1] == "```sh", lines[i + 1]
        j = i + 2
        while lines[j] != "```":
            j += 1
        blocks.append("\n".join(lines[i + 2:j]))
        i = j
    i += 1
for n, block in enumerate(blocks, 1):
    block = block.replace("/tmp/", scratch + "/tmp/").replace("4001", port)
    open(f"{scratch}/block{n}.sh", "w").write(block + "\n")
print(f"{len(blocks)} blocks of the README to try", file=sys.stderr)
PY
mkdir "$scratch/tmp"

# The blocks' own programs still running: each names a path under the scratch folder (a
# simulator its link, a server its configuration); other programs of the machine, a simulator
# of another test among them, are not counted. One that ended may wait a moment as a zombie.
ours() {
  ps -eo pid=,stat=,args= | awk -v here="$scratch/" '$2 !~ /^Z/ && index($0, here) && !/awk/ { print $1 }' | sort
}
failed=0
for block in "$scratch"/block*.sh; do
  name=$(basename "$block" .sh)
  if grep -q '^ser2net ' "$block" && ! command -v ser2net >/dev/null; then
    echo "$name: skipped, ser2net is not installed"
    continue
  fi
  before=$(ours)
  mkdir "$scratch/$name.d"
  if ! (cd "$scratch/$name.d" && timeout 120 bash -e "$block" </dev/null >"$scratch/$name.out" 2>&1); then
    echo "$name failed:"; sed 's/^/  /' "$block"; echo "  said:"; sed 's/^/    /' "$scratch/$name.out"
    failed=1
  fi
  sleep 0.3 # a process that was told to end gets a moment to
  left=$(comm -13 <(echo "$before") <(ours) | grep . || true)
  if [ -n "$left" ]; then
    echo "$name left processes running: $left"
    kill $left 2>/dev/null || true
    failed=1
  fi
done
exit $failed
