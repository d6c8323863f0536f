"""How soon SIGTERM ends brenhollow-cli in each state, and with which status.

usage: signals.py BUILD_DIR ROUNDS
States: talking to a device that never answers; looking through a crowded machine's
descriptors for the port's holder; waiting for a full pipe to take its results.
Prints figures; asserts nothing.
"""
import fcntl
import os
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
CROWD = 16  # processes, each with as many descriptors as its limit allows

def wait_until(predicate, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.0005)
    return False


def looking_through(pid, others):
    folder = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(folder):
            try:
                if os.readlink(f"{folder}/{fd}") in others:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def wchan(pid):
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read()
    except OSError:
        return ""


def stop(process, limit=10.0):
    start = time.perf_counter()
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()  # "did not end": counted at the limit
        status = process.wait()
    return (time.perf_counter() - start) * 1000, status


with tempfile.TemporaryDirectory() as scratch:
    silent_link = os.path.join(scratch, "silent")
    talking_link = os.path.join(scratch, "device")
    devices = [subprocess.Popen([sim, "--link", silent_link, "--silent"], stdout=subprocess.PIPE),
               subprocess.Popen([sim, "--link", talking_link], stdout=subprocess.PIPE)]
    for device in devices:
        device.stdout.readline()
    crowd = crowded.start(CROWD)
    crowd_folders = {f"/proc/{member.pid}/fd" for member in crowd}
    descriptors = sum(len(os.listdir(folder)) for folder in crowd_folders)
    try:
        results = {}
        for _ in range(rounds):
            # Talking: a write that waits on a device that never answers.
            p = subprocess.Popen([cli, "write", silent_link, "--address", "1", "--rate", "2400"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.2)
            results.setdefault("talking", []).append(stop(p))

            # Looking for the holder, on a machine crowded with descriptors.
            p = subprocess.Popen([cli, "read", talking_link], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            if wait_until(lambda: looking_through(p.pid, crowd_folders)):
                results.setdefault("looking for holders", []).append(stop(p))
            else:
                p.wait()

            # Printing into a pipe that is full and never read.
            r, w = os.pipe()
            fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
            try:
                while True:
                    os.write(w, b"x" * 4096)
            except BlockingIOError:
                pass
            fcntl.fcntl(w, fcntl.F_SETFL, 0)
            p = subprocess.Popen([cli, "read", talking_link, "--json"], stdout=w,
                                 stderr=subprocess.DEVNULL)
            if wait_until(lambda: wchan(p.pid).endswith("pipe_write")):
                results.setdefault("printing to a full pipe", []).append(stop(p))
            else:
                p.wait()
            os.close(r)
            os.close(w)

        print(f"SIGTERM to brenhollow-cli, by state, {rounds} runs; {CROWD} other processes "
              f"with {descriptors} descriptors in all")
        print(f"  {'state':26} {'median ms':>10} {'max ms':>8}  statuses")
        for state, runs in results.items():
            times = [t for t, _ in runs]
            statuses = sorted({-s if s < 0 else s for _, s in runs})
            print(f"  {state:26} {statistics.median(times):10.1f} {max(times):8.1f}  {statuses}"
                  f" (aim: 143 only)")
        # A whole look with nobody stopping it, for scale.
        start = time.perf_counter()
        subprocess.run([cli, "read", talking_link], stdout=subprocess.DEVNULL, check=True)
        print(f"  a whole read on that machine: {(time.perf_counter() - start) * 1000:.0f} ms")
    finally:
        crowded.stop(crowd)
        for device in devices:
            device.send_signal(signal.SIGTERM)
            device.wait()
