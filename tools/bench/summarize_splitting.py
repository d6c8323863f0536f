#!/usr/bin/env python3
"""Prints the splitting benchmark's medians as cost per byte, with the ratio to memchr twice."""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
cost = {}
for run in runs:
    if run.get("aggregate_name") != "median":
        continue
    name, chunk, total = run["run_name"].split("/")
    total = int(total.split(":")[1])
    cost[(name, int(chunk.split(":")[1]), total)] = run["real_time"] / total  # ns a byte

print("splitting and number reading (both splitters) vs memchr twice, ns per byte, median")
print(f"{'chunk':>6} {'total':>8} {'split':>8} {'memchr x2':>10} {'ratio':>6}")
worst = 0.0
for chunk in (1, 8, 64, 1024):
    for total in (1 << 10, 1 << 14, 1 << 17, 1 << 20):
        split, floor = cost[("split", chunk, total)], cost[("memchrTwice", chunk, total)]
        worst = max(worst, split / floor)
        print(f"{chunk:>6} {total:>8} {split:>8.2f} {floor:>10.2f} {split / floor:>6.2f}")
    small, large = cost[("split", chunk, 1 << 10)], cost[("split", chunk, 1 << 20)]
    print(f"{'':>6} {'':>8} cost per byte at 1 MiB / at 1 KiB: {large / small:.2f} (flat is 1)")
print(f"worst ratio to memchr twice: {worst:.2f} (aim: at most 4)")
