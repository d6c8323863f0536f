"""Fifty ports in one run: brenhollow-cli read and a plan write, beside a pyserial script that
opens each port, asks and reads its answer, in one process, on the same devices.

usage: fifty_ports.py BUILD_DIR ROUNDS
Prints figures; asserts nothing. The script needs Debian's python3-serial.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build, rounds = sys.argv[1], int(sys.argv[2])
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")
PORTS = 50

PYSERIAL = """
import sys, serial
for name in sys.argv[1:]:
    port = serial.Serial(name, 19200, timeout=1)
    port.write(b"^")
    answer = port.read(8)
    port.close()
    if len(answer) != 8:
        sys.exit("no answer from " + name)
"""


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


# Debian's python3 has python3-serial; another python3 on the PATH may not.
python = next((p for p in (sys.executable, "/usr/bin/python3")
               if subprocess.run([p, "-c", "import serial"], stderr=subprocess.DEVNULL).returncode == 0),
              None)
have_pyserial = python is not None

with tempfile.TemporaryDirectory() as scratch:
    simulators, links = [], []
    try:
        for i in range(PORTS):
            link = os.path.join(scratch, f"sim{i}")
            simulators.append(subprocess.Popen([sim, "--link", link], stdout=subprocess.PIPE))
            simulators[-1].stdout.readline()
            links.append(link)
        plan = os.path.join(scratch, "plan.csv")
        with open(plan, "w") as f:
            f.write("port,address,rate\n")
            for i, link in enumerate(links):
                f.write(f"{link},{10 + i},9600\n")
        script = os.path.join(scratch, "fifty.py")
        with open(script, "w") as f:
            f.write(PYSERIAL)
        runs = {"read": [], "plan": [], "pyserial": []}
        for _ in range(max(3, rounds)):
            runs["read"].append(timed([cli, "read"] + links))
            runs["plan"].append(timed([cli, "write", "--plan", plan]))
            if have_pyserial:
                runs["pyserial"].append(timed([python, script] + links))
        print(f"{PORTS} ports in one run, {len(runs['read'])} runs each, interleaved; medians")
        peer = statistics.median(runs["pyserial"]) * 1000 if have_pyserial else None
        for name, label in (("read", "brenhollow-cli read"), ("plan", "brenhollow-cli write --plan"),
                            ("pyserial", "pyserial: open, ask, read, close each")):
            if not runs[name]:
                print(f"  {label}: python3-serial is not installed")
                continue
            ms = statistics.median(runs[name]) * 1000
            ratio = f"   ratio {ms / peer:.2f} (aim: at most 2)" if peer and name != "pyserial" else ""
            print(f"  {label:40} {ms:8.1f} ms{ratio}")
    finally:
        for process in simulators:
            process.terminate()
            process.wait()
