"""The station: a device's first answer to its done line against the companion's write of the
same device, twenty devices in a row, and what sixty seconds of waiting cost.

usage: station.py BUILD_DIR ROUNDS [WAIT_SECONDS]
Prints figures; asserts nothing.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

build, rounds = sys.argv[1], int(sys.argv[2])
idle = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")


def simulator(scratch, name, *options, bench=None):
    link = os.path.join(scratch, name)
    command = [sim, "--link", link, "--line-time", *options]
    if bench is not None:
        path = os.path.join(scratch, name + ".bench")
        with open(path, "w") as f:
            f.write("\n".join(bench) + "\n")
        command += ["--bench", path]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdout.readline()  # the terminal's path: ready
    return process, link


def stop(process):
    process.terminate()
    process.wait()


def station(link, *options):
    """Runs a station to its end; its JSON events and its wall time."""
    start = time.perf_counter()
    done = subprocess.run([cli, "station", link, "--json", *options], check=False,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    took = time.perf_counter() - start
    return [json.loads(line) for line in done.stdout.splitlines()], took


def answer_to_done(events):
    """Seconds from each device's first answer to its device line, as the station counts."""
    return [event["seconds"] for event in events if event["event"] == "device"]


with tempfile.TemporaryDirectory() as scratch:
    # The companion's write and the station's, side by side on one simulator at line speed.
    writes, reads = [], []
    device, link = simulator(scratch, "ttyWRITE")
    for i in range(rounds):
        start = time.perf_counter()
        subprocess.run([cli, "read", link], check=True, stdout=subprocess.DEVNULL)
        reads.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run([cli, "write", link, "--address", str(10 + i % 2), "--rate", "19200"],
                       check=True, stdout=subprocess.DEVNULL)
        writes.append(time.perf_counter() - start)
    stop(device)
    steps = []
    for i in range(rounds):
        # Factory settings alternate, so that each device is told from the last at once.
        steps += [f"device {5 + i % 2} 9600", "written", "wait 0.1"]
    device, link = simulator(scratch, "ttyROW", bench=steps)
    events, _ = station(link, "--address-from", "10", "--rate", "19200", "--count", str(rounds))
    stop(device)
    spans = answer_to_done(events)
    write_ms = statistics.median(writes) * 1000
    read_ms = statistics.median(reads) * 1000
    span_ms = statistics.median(spans) * 1000
    print(f"station: a device's first answer to its done line, {rounds} devices, --line-time")
    print(f"  companion read, whole run (start-up included):  median {read_ms:.1f} ms")
    print(f"  companion write, whole run (start-up included): median {write_ms:.1f} ms")
    print(f"  station, first answer to done:                  median {span_ms:.1f} ms, "
          f"max {max(spans) * 1000:.1f} ms")
    print(f"  ratio to the write {span_ms / write_ms:.2f} (aim: at most 2), "
          f"to the read {span_ms / read_ms:.2f} (aim: at most 1.3)")

    # Twenty devices in a row, as a technician moves the cable, and with an adapter each. The
    # bench's waits start once a device has taken its frame, so what is left is the time from
    # a device's arrival to its frame; the confirmation runs under the wait. The last device's
    # own waits come after the station has ended.
    print("station: twenty devices in a row, total minus the bench's own waits, per device")
    for kind, each, waits in (
        ("cable moved, 0.5 s off the line", ["device 5 9600", "written", "wait 0.5", "gone",
                                            "wait 0.5"], 1.0),
        ("cable moved at once", ["device 5 9600", "written", "wait 0.2", "gone"], 0.2),
        ("an adapter per device", ["device 5 9600", "plug", "written", "wait 0.2", "unplug",
                                   "wait 0.3"], 0.5),
    ):
        steps = each * 20
        if kind == "an adapter per device":
            steps = ["unplug"] + steps
        device, link = simulator(scratch, "ttyTWENTY", bench=steps)
        events, took = station(link, "--address-from", "100", "--rate", "19200", "--count", "20")
        stop(device)
        confirmed = sum(1 for e in events if e["event"] == "device" and e["confirmed"])
        print(f"  {kind:34} {(took - 19 * waits) / 20 * 1000:7.1f} ms a device "
              f"({confirmed} of 20 confirmed, {took:.1f} s in all)")

    # Waiting: for a port that is not there, and on a port with no device.
    print(f"station: waiting {idle:.0f} s, processor time and wake-ups (aim: under 10 ms)")
    for kind in ("for the port to appear", "for a device to answer"):
        if kind.startswith("for the port"):
            device, link = simulator(scratch, "ttyIDLE", bench=["unplug"])
        else:
            device, link = simulator(scratch, "ttyIDLE", bench=[])
        waiting = subprocess.Popen([cli, "station", link, "--address-from", "1", "--rate",
                                    "9600"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # past the start-up

        def sample():
            # schedstat counts in nanoseconds; stat's ticks are too coarse for this.
            cpu, switches = 0.0, 0
            for name in os.listdir(f"/proc/{waiting.pid}/task"):
                with open(f"/proc/{waiting.pid}/task/{name}/schedstat") as f:
                    cpu += int(f.read().split()[0]) / 1e9
                with open(f"/proc/{waiting.pid}/task/{name}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches",
                                            "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
            return cpu, switches

        cpu0, wake0 = sample()
        time.sleep(idle)
        cpu1, wake1 = sample()
        waiting.terminate()
        waiting.wait()
        stop(device)
        print(f"  {kind:24} {(cpu1 - cpu0) * 1000:6.1f} ms processor time, "
              f"{wake1 - wake0} wake-ups")
    floor = os.path.join(build, "tools", "bench", "bench_wait_floor")
    if os.path.exists(floor):
        used = subprocess.run([floor, str(int(idle))], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        print(f"  the same asks and waits in bare C, no event loop: {used} ms")
