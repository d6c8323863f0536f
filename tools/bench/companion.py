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

        # What a shell does with the same device, and the companion doing nothing.
        shell = ["sh", "-c",
                 'exec 3<>"$0"; stty -F "$0" 19200 raw -echo; printf "^" >&3; head -c 8 <&3',
                 links[0]]
        tool, oneliner, version = [], [], []
        for _ in range(rounds):
            tool.append(timed([cli, "read", links[0]]))
            oneliner.append(timed(shell))
            version.append(timed([cli, "--version"]))
        t, o, v = (statistics.median(x) * 1000 for x in (tool, oneliner, version))
        print(f"brenhollow-cli read against the shell's stty+printf+head, {rounds} runs each, "
              "alternating; medians")
        print(f"  brenhollow-cli read:      {t:7.1f} ms")
        print(f"  stty+printf+head:         {o:7.1f} ms")
        print(f"  brenhollow-cli --version: {v:7.1f} ms (the start-up before any of its work)")
        print(f"  ratio: {t / o:.2f} (aim: at most 1.5)")

        # The trace's cost: the same read with every chunk written from the trace's thread.
        trace_file = os.path.join(scratch, "trace.txt")
        plain, traced = [], []
        for _ in range(rounds):
            plain.append(timed([cli, "read", links[0]]))
            traced.append(timed([cli, "read", links[0], "--trace=" + trace_file]))
        p, q = statistics.median(plain) * 1000, statistics.median(traced) * 1000
        print(f"brenhollow-cli read with --trace against without, {rounds} runs each, "
              "alternating; medians")
        print(f"  without:        {p:7.1f} ms")
        print(f"  --trace=FILE:   {q:7.1f} ms")
        print(f"  ratio: {q / p:.2f} (aim: at most 1.1)")
        plain, traced = [], []
        for _ in range(max(3, rounds // 4)):
            plain.append(timed([cli, "read", *links]))
            traced.append(timed([cli, "read", *links, "--trace=" + trace_file, "--json"]))
        p, q = statistics.median(plain) * 1000, statistics.median(traced) * 1000
        print(f"  16 devices at once, without: {p:7.1f} ms; --trace --json: {q:7.1f} ms "
              f"(ratio {q / p:.2f})")

        # A verified write to a device that applies at once against a read of it: one exchange
        # more (the ask that proves the line), no wait.
        reads, writes = [], []
        for i in range(rounds):
            reads.append(timed([cli, "read", links[1]]))
            writes.append(timed([cli, "write", links[1], "--address", str(10 + i % 200),
                                 "--rate", "9600"]))
        r, w = statistics.median(reads) * 1000, statistics.median(writes) * 1000
        print(f"brenhollow-cli write, verified, against read, one device, {rounds} runs each, "
              "alternating; medians")
        print(f"  read:  {r:7.1f} ms")
        print(f"  write: {w:7.1f} ms")
        print(f"  ratio: {w / r:.2f} (aim: at most 1.3)")

        one, sixteen = [], []
        for i in range(max(3, rounds // 4)):
            address = str(10 + i % 200)
            one.append(timed([cli, "write", links[0], "--address", address, "--rate", "9600"]))
            sixteen.append(timed([cli, "write", *links, "--address", address, "--rate", "9600"]))
        o, s = statistics.median(one) * 1000, statistics.median(sixteen) * 1000
        print(f"brenhollow-cli write, verified, {len(one)} runs each, alternating; medians")
        print(f"  one device:         {o:7.1f} ms ({o / t:.2f} times the read; aim: at most 2)")
        print(f"  16 devices at once: {s:7.1f} ms")
        print(f"  ratio: {s / o:.2f} (aim: at most 1.2)")

        # The same with devices that take a real line's time for every byte: what a cabinet of
        # devices on their own adapters does, where the line, not the processor, sets the pace.
        paced = []
        for i in range(16):
            link = os.path.join(scratch, f"paced{i}")
            paced.append(subprocess.Popen([sim, "--link", link, "--line-time"],
                                          stdout=subprocess.PIPE))
            paced[-1].stdout.readline()
        paced_links = [os.path.join(scratch, f"paced{i}") for i in range(16)]
        try:
            one, sixteen, reads = [], [], []
            for i in range(max(3, rounds // 4)):
                address = str(10 + i % 200)
                reads.append(timed([cli, "read", paced_links[0]]))
                one.append(timed([cli, "write", paced_links[0], "--address", address, "--rate",
                                  "9600"]))
                sixteen.append(timed([cli, "write", *paced_links, "--address", address,
                                      "--rate", "9600"]))
            r = statistics.median(reads) * 1000
            o, s = statistics.median(one) * 1000, statistics.median(sixteen) * 1000
            print(f"the same with --line-time devices (19200 bit/s per byte), {len(one)} runs")
            print(f"  read:               {r:7.1f} ms")
            print(f"  write, one device:  {o:7.1f} ms ({o / r:.2f} times the read; aim: at most 2)")
            print(f"  16 devices at once: {s:7.1f} ms")
            print(f"  ratio: {s / o:.2f} (aim: at most 1.2)")
        finally:
            for device in paced:
                device.send_signal(signal.SIGTERM)
                device.wait()

        # The same device behind a line that echoes: the ask before the frame proves the line
        # either way, and the report that confirms is taken as it comes.
        echo_link = os.path.join(scratch, "echoing")
        echoing = subprocess.Popen([sim, "--link", echo_link, "--echo"], stdout=subprocess.PIPE)
        echoing.stdout.readline()
        try:
            plain, echoed = [], []
            for i in range(max(3, rounds // 4)):
                address = str(10 + i % 200)
                plain.append(timed([cli, "write", links[0], "--address", address, "--rate",
                                    "9600"]))
                echoed.append(timed([cli, "write", echo_link, "--address", address, "--rate",
                                     "9600"]))
            p, e = statistics.median(plain) * 1000, statistics.median(echoed) * 1000
            print(f"brenhollow-cli write, plain line against an echoing one, {len(plain)} runs")
            print(f"  plain line:     {p:7.1f} ms")
            print(f"  echoing line:   {e:7.1f} ms (ratio {e / p:.2f})")
        finally:
            echoing.send_signal(signal.SIGTERM)
            echoing.wait()

        # A device that takes 0.3 s to store what it is sent.
        log_path = os.path.join(scratch, "slow.log")
        slow_link = os.path.join(scratch, "slow")
        with open(log_path, "w") as log:
            slow = subprocess.Popen([sim, "--link", slow_link, "--apply-delay", "0.3", "--verbose"],
                                    stdout=subprocess.PIPE, stderr=log)
            slow.stdout.readline()
        try:
            times, frames = [], []
            for i in range(5):
                before = open(log_path).read().count(" in  @")
                times.append(timed([cli, "write", slow_link, "--address", str(50 + i),
                                    "--rate", "4800"]))
                time.sleep(0.05)
                frames.append(open(log_path).read().count(" in  @") - before)
            m = statistics.median(times) * 1000
            print(f"brenhollow-cli write to a device with --apply-delay 0.3, {len(times)} runs")
            print(f"  confirmed after: {m:7.1f} ms median, {max(times) * 1000:.1f} ms at most"
                  f" (aim: within 500 ms)")
            print(f"  frames sent: {frames} (aim: exactly one each)")
        finally:
            slow.send_signal(signal.SIGTERM)
            slow.wait()
    finally:
        for device in devices:
            device.send_signal(signal.SIGTERM)
            device.wait()
