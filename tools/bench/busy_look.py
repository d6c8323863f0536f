"""The look through other processes' descriptors for a port's holder, against fuser's.

usage: busy_look.py BUILD_DIR ROUNDS
brenhollow-cli read (the look, then the conversation) and `fuser` on the same device, alternately,
on a machine crowded with descriptors. Prints figures; asserts nothing.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import crowd as crowded

build, rounds = sys.argv[1], int(sys.argv[2])
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")
fuser = shutil.which("fuser")
CROWD = 16

def timed(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


with tempfile.TemporaryDirectory() as scratch:
    link = os.path.join(scratch, "device")
    device = subprocess.Popen([sim, "--link", link], stdout=subprocess.PIPE)
    path = device.stdout.readline().decode().strip()
    crowd = []
    try:
        for label, size in (("an idle machine", 0), ("a crowded machine", CROWD)):
            crowd += crowded.start(size - len(crowd))
            descriptors = sum(len(os.listdir(f"/proc/{p}/fd")) for p in os.listdir("/proc")
                              if p.isdigit() and os.access(f"/proc/{p}/fd", os.R_OK))
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(timed([cli, "read", link]))
                if fuser:
                    theirs.append(timed([fuser, "-s", path]))
            print(f"the holder look on {label} ({descriptors} descriptors), {rounds} runs, medians")
            print(f"  brenhollow-cli read (look and read): {statistics.median(ours):7.1f} ms")
            if theirs:
                print(f"  fuser -s on the device:              {statistics.median(theirs):7.1f} ms")
    finally:
        crowded.stop(crowd)
        device.send_signal(signal.SIGTERM)
        device.wait()
