"""The companion through ser2net on the loopback against the same devices' local ports.

usage: network.py BUILD_DIR ROUNDS
Prints figures; asserts nothing. Needs /usr/sbin/ser2net (./dev bench installs it).
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build, rounds = sys.argv[1], int(sys.argv[2])
cli = os.path.join(build, "cli", "brenhollow-cli")
sim = os.path.join(build, "simulator", "brenhollow-sim")
SER2NET = "/usr/sbin/ser2net"

if not os.path.exists(SER2NET):
    print("ser2net is not installed: no network figures")
    sys.exit(0)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def released(server, device, limit=2.0):
    """Waits until SERVER has closed DEVICE: ser2net lets a device go a moment after its
    client has gone, and a local read meanwhile finds it busy (rightly)."""
    deadline = time.monotonic() + limit
    folder = f"/proc/{server.pid}/fd"
    while time.monotonic() < deadline:
        try:
            held = any(os.readlink(os.path.join(folder, fd)) == device
                       for fd in os.listdir(folder))
        except OSError:
            held = False
        if not held:
            return
        time.sleep(0.002)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(ports):
    table = ""
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            table += f.read()
    found = set()
    for line in table.splitlines()[1:]:
        fields = line.split()
        if len(fields) > 3 and fields[3] == "0A":
            found.add(int(fields[1].rsplit(":", 1)[1], 16))
    return all(p in found for p in ports)


def measured(command):
    """Wall time (s), peak RSS (KiB) and the most descriptors open at once of COMMAND."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    most_fds = 0
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        try:
            most_fds = max(most_fds, len(os.listdir(f"/proc/{process.pid}/fd")))
        except OSError:
            pass
        time.sleep(0.002)
    took = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[:3]} ended with {process.returncode}")
    return took, usage.ru_maxrss, most_fds


def server(scratch, name, devices, rfc2217=True):
    """ser2net in front of DEVICES; returns the process and the companion's names."""
    config, names, ports = "", [], []
    for device in devices:
        port = free_port()
        accepter = "telnet(rfc2217),tcp" if rfc2217 else "tcp"
        config += (f"connection: &c{port}\n  accepter: {accepter},127.0.0.1,{port}\n"
                   f"  connector: serialdev,{device},9600n81,local\n")
        names.append(f"{'rfc2217' if rfc2217 else 'tcp'}://127.0.0.1:{port}")
        ports.append(port)
    path = os.path.join(scratch, f"{name}.yaml")
    with open(path, "w") as f:
        f.write(config)
    process = subprocess.Popen([SER2NET, "-n", "-d", "-u", "-c", path, "-P",
                                os.path.join(scratch, f"{name}.pid")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not listening(ports) and time.monotonic() < deadline:
        time.sleep(0.01)
    return process, names


with tempfile.TemporaryDirectory() as scratch:
    simulators, links = [], []
    for i in range(21):
        link = os.path.join(scratch, f"sim{i}")
        simulators.append(subprocess.Popen([sim, "--link", link], stdout=subprocess.PIPE))
        simulators[-1].stdout.readline()
        links.append(link)
    devices = [os.path.realpath(link) for link in links]
    servers = []
    try:
        one, (telnet,) = server(scratch, "one", [devices[0]])
        servers.append(one)
        raw, (plain,) = server(scratch, "raw", [devices[1]], rfc2217=False)
        servers.append(raw)
        for _ in range(3):
            released(one, devices[0])
            timed([cli, "read", links[0]])
            timed([cli, "read", telnet])
        local, remote, direct, rawtcp = [], [], [], []
        for _ in range(rounds):
            released(one, devices[0])
            local.append(timed([cli, "read", links[0]]))
            remote.append(timed([cli, "read", telnet]))
            released(raw, devices[1])
            direct.append(timed([cli, "read", links[1]]))
            rawtcp.append(timed([cli, "read", plain]))
        lo, re, di, ra = (statistics.median(x) * 1000 for x in (local, remote, direct, rawtcp))
        print(f"brenhollow-cli read through ser2net on the loopback, {rounds} runs each, "
              "alternating; medians")
        print(f"  local pty:            {lo:7.1f} ms")
        print(f"  rfc2217:// (telnet):  {re:7.1f} ms   ratio {re / lo:.2f} (aim: at most 1.5)")
        print(f"  local pty (another):  {di:7.1f} ms")
        print(f"  tcp:// (raw):         {ra:7.1f} ms   ratio {ra / di:.2f}")

        # Twenty devices behind four servers, five each, in one plan, against the same local.
        groups = [devices[1 + 5 * k:6 + 5 * k] for k in range(4)]
        remote_names, four = [], []
        for k, group in enumerate(groups):
            process, names = server(scratch, f"four{k}", group)
            servers.append(process)
            four.append((process, group))
            remote_names += names
        local_plan = os.path.join(scratch, "local.csv")
        remote_plan = os.path.join(scratch, "remote.csv")
        for path, ports in ((local_plan, links[1:21]), (remote_plan, remote_names)):
            with open(path, "w") as f:
                f.write("port,address,rate\n")
                for i, port in enumerate(ports):
                    f.write(f"{port},{10 + i},9600\n")
        lp, rp = [], []
        for _ in range(max(3, rounds // 4)):
            for process, group in four:
                for device in group:
                    released(process, device)
            released(raw, devices[1])
            lp.append(timed([cli, "write", "--plan", local_plan]))
            rp.append(timed([cli, "write", "--plan", remote_plan]))
        l, r = statistics.median(lp) * 1000, statistics.median(rp) * 1000
        print(f"a plan of 20 verified writes, {len(lp)} runs each, alternating; medians")
        print(f"  20 local ptys:                 {l:7.1f} ms")
        print(f"  the same behind 4 ser2nets:    {r:7.1f} ms   ratio {r / l:.2f} (aim: at most 1.3)")
    finally:
        for process in servers:
            process.terminate()
            process.wait()
        for process in simulators:
            process.terminate()
            process.wait()

# Scale: 200 devices behind 10 ser2nets (20 each), all in one run, against one of them alone.
SERVERS, PER_SERVER = 10, 20
with tempfile.TemporaryDirectory() as scratch:
    farm = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "device_farm.py"),
                             str(SERVERS * PER_SERVER)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    devices = [farm.stdout.readline().strip() for _ in range(SERVERS * PER_SERVER)]
    farm.stdout.readline()  # ready
    servers, names = [], []
    try:
        for k in range(SERVERS):
            process, group = server(scratch, f"scale{k}", devices[k * PER_SERVER:(k + 1) * PER_SERVER])
            servers.append(process)
            names += group
        plans = {}
        for count in (1, 20, 200):
            path = os.path.join(scratch, f"plan{count}.csv")
            with open(path, "w") as f:
                f.write("port,address,rate\n")
                for i, port in enumerate(names[:count]):
                    f.write(f"{port},{10 + i % 240},9600\n")
            plans[count] = path
        for _ in range(2):
            measured([cli, "read", names[0]])
        runs = {}
        for _ in range(max(3, rounds // 4)):
            for count in (1, 20, 200):
                runs.setdefault(("read", count), []).append(measured([cli, "read"] + names[:count]))
                runs.setdefault(("write", count), []).append(
                    measured([cli, "write", "--plan", plans[count]]))
        print(f"{SERVERS * PER_SERVER} devices behind {SERVERS} ser2nets on the loopback, rfc2217://, "
              f"{len(runs[('read', 1)])} runs each, interleaved; medians")
        print(f"  {'':24} {'ms':>8} {'ratio':>6} {'peak RSS KiB':>13} {'descriptors':>12}")
        for what in ("read", "write"):
            one = statistics.median(r[0] for r in runs[(what, 1)])
            for count in (1, 20, 200):
                rows = runs[(what, count)]
                took = statistics.median(r[0] for r in rows)
                rss = statistics.median(r[1] for r in rows)
                fds = statistics.median(r[2] for r in rows)
                label = f"{what} of {count} device{'s' if count > 1 else ''}" + (
                    " (a plan)" if what == "write" else "")
                print(f"  {label:24} {took * 1000:8.1f} {took / one:6.2f} {rss:13.0f} {fds:12.0f}")
            rss1 = statistics.median(r[1] for r in runs[(what, 1)])
            rss200 = statistics.median(r[1] for r in runs[(what, 200)])
            fds1 = statistics.median(r[2] for r in runs[(what, 1)])
            fds200 = statistics.median(r[2] for r in runs[(what, 200)])
            print(f"  {what}: {(rss200 - rss1) / 199:.1f} KiB and {(fds200 - fds1) / 199:.2f} "
                  "descriptors more per device (aim: the whole run at most 2 times one device's)")
    finally:
        for process in servers:
            process.terminate()
            process.wait()
        farm.stdin.close()
        farm.wait()
