"""brenhollow-cli against ports whose device takes no more bytes (a wedged adapter: a
pseudo-terminal whose queue is full and whose other side is never read), beside one good
device: how long a read takes, whether the good port still succeeds, and how fast SIGTERM
ends the run.

usage: stalled_ports.py BUILD_DIR
Prints figures; asserts nothing.
"""
import errno
import os
import signal
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")


def stalled_port():
    """A pty whose input queue is full; its far side stays open and is never read."""
    master, slave = os.openpty()
    os.set_blocking(slave, False)
    os.set_blocking(master, False)
    # The slave's output fills the master's input buffer; nobody reads the master.
    for size in (4096, 1):
        try:
            while True:
                os.write(slave, b"x" * size)
        except OSError as failure:
            if failure.errno != errno.EAGAIN:
                raise
    name = os.ttyname(slave)
    os.close(slave)
    return master, name


def run(ports, timeout):
    start = time.perf_counter()
    done = subprocess.run([cli, "read", *ports, "--timeout", str(timeout), "--json"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    good = sum(1 for line in done.stdout.splitlines() if b'"error"' not in line)
    return took, done.returncode, good


with tempfile.TemporaryDirectory() as scratch:
    link = os.path.join(scratch, "good")
    device = subprocess.Popen([sim, "--link", link], stdout=subprocess.PIPE)
    device.stdout.readline()
    masters = []
    try:
        print("brenhollow-cli read --timeout 3, stalled ports beside one good device")
        for count in (1, 5, 20):
            stalled = [stalled_port() for _ in range(count)]
            masters += [m for m, _ in stalled]
            took, status, good = run([name for _, name in stalled] + [link], 3)
            print(f"  {count:2} stalled + 1 good: {took:5.2f} s, status {status}, "
                  f"{good} port answered (aim: within 4 s, the good one answers)")
        stalled = [stalled_port() for _ in range(20)]
        masters += [m for m, _ in stalled]
        process = subprocess.Popen([cli, "read", *[name for _, name in stalled], link,
                                    "--timeout", "10"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        start = time.perf_counter()
        process.send_signal(signal.SIGTERM)
        status = process.wait()
        print(f"  SIGTERM with 20 stalled ports: ended in {(time.perf_counter() - start) * 1000:.0f} ms,"
              f" status {status} (aim: within 100 ms)")
    finally:
        for master in masters:
            os.close(master)
        device.send_signal(signal.SIGTERM)
        device.wait()
