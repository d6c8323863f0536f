#!/usr/bin/env bash
# Every benchmark and measurement, printed. Asserts nothing.
# usage: tools/bench/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/tools/bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(date -u +%F)"
echo
"$bench/bench_splitting" --benchmark_enable_random_interleaving=true --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
  --benchmark_out="$scratch/split.json" --benchmark_out_format=json >/dev/null
python3 "$here/summarize_splitting.py" "$scratch/split.json"
echo
"$bench/bench_round_trip" 2000
echo
python3 "$here/companion.py" "$build" 20
echo
python3 "$here/network.py" "$build" 20
echo
python3 "$here/fifty_ports.py" "$build" 7
echo
python3 "$here/station.py" "$build" 20 60
echo
python3 "$here/stalled_ports.py" "$build"
echo
python3 "$here/signals.py" "$build" 10
echo
python3 "$here/busy_look.py" "$build" 10
echo
echo "telling a held port at CONNECT (the look through /proc), medians"
"$bench/bench_busy_check" 1000 20
echo

# Start-up, memory and idle: the tool and the minimal window, alternately, on one bare Xvfb
# (no window manager: the first map is the window itself).
fifo=$scratch/display
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$scratch"' EXIT
read -r display <"$fifo"
programs=()
for _ in 1 2 3 4 5; do programs+=("$build/app/brenhollow" "$bench/minimal_window"); done
DISPLAY=":$display" "$bench/bench_startup" 10 "${programs[@]}" 2>/dev/null >"$scratch/startup.tsv"
python3 - "$scratch/startup.tsv" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])][1:]
by = {}
for name, startup, rss, cpu, wake in rows:
    by.setdefault("tool" if name.endswith("/brenhollow") else "minimal", []).append(
        (float(startup), int(rss), float(cpu), int(wake)))
print("start-up, peak memory and 10 s idle, 5 runs each, alternating; medians")
print(f"{'':8} {'start-up ms':>12} {'peak RSS KiB':>13} {'idle CPU s':>11} {'idle wake-ups':>14}")
med = {k: [statistics.median(col) for col in zip(*v)] for k, v in by.items()}
for k in ("tool", "minimal"):
    s, r, c, w = med[k]
    print(f"{k:8} {s:>12.1f} {r:>13.0f} {c:>11.2f} {w:>14.0f}")
t, m = med["tool"], med["minimal"]
print(f"tool / minimal: start-up {t[0] / m[0]:.2f}, peak RSS {t[1] / m[1]:.2f} (aim: at most 1.1 each)")
print(f"idle wake-ups of the tool over 10 s: {t[3]:.0f} (aim: none)")
PY
