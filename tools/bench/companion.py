"""Wall time of brenhollow-cli from exec to exit, against brenhollow-sim devices.

usage: companion.py BUILD_DIR ROUNDS
Prints figures; asserts nothing.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

build, rounds = sys.argv[1], int(sys.argv[2])
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")
bare = os.path.join(build, "tools", "bench", "bare_read")


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


with tempfile.TemporaryDirectory() as scratch:
    devices = []
    for i in range(16):
        link = os.path.join(scratch, f"sim{i}")
        devices.append(subprocess.Popen([sim, "--link", link], stdout=subprocess.PIPE))
        devices[-1].stdout.readline()
    links = [os.path.join(scratch, f"sim{i}") for i in range(16)]
    try:
        for _ in range(3):  # warm the caches
            timed([cli, "read", links[0]])
            timed([bare, links[0]])
        tool, floor = [], []
        for _ in range(rounds):
            tool.append(timed([cli, "read", links[0]]))
            floor.append(timed([bare, links[0]]))
        t, f = statistics.median(tool) * 1000, statistics.median(floor) * 1000
        print(f"brenhollow-cli read, exec to exit, {rounds} runs each, alternating; medians")
        print(f"  brenhollow-cli read:        {t:7.1f} ms")
        print(f"  bare QCoreApplication+poll: {f:7.1f} ms")
        print(f"  ratio: {t / f:.2f} (aim: at most 1.5)")

        one, sixteen = [], []
        for i in range(max(3, rounds // 4)):
            address = str(10 + i % 200)
            one.append(timed([cli, "write", links[0], "--address", address, "--rate", "9600"]))
            sixteen.append(timed([cli, "write", *links, "--address", address, "--rate", "9600"]))
        o, s = statistics.median(one) * 1000, statistics.median(sixteen) * 1000
        print(f"brenhollow-cli write, {len(one)} runs each, alternating; medians")
        print(f"  one device:         {o:7.1f} ms")
        print(f"  16 devices at once: {s:7.1f} ms")
        print(f"  ratio: {s / o:.2f} (aim: at most 1.2)")
    finally:
        for device in devices:
            device.send_signal(signal.SIGTERM)
            device.wait()
