#!/usr/bin/python3
"""The real program read and worked through the accessibility bus, as a screen reader hears it.

Starts its own Xvfb with a window manager, a private session bus, the accessibility bus and
registry, and the program as `brenhollow-sim --window` starts it: in a private mount namespace
where the simulator's pty stands at /dev/ttyS0 (the port the window starts on) and the window's
locks stay in the namespace. No real port is opened and nothing is left on the machine. Then, with an AT-SPI client, checks
every control (role, name, labelled-by, value or text, children, actions, states) and does what
a screen reader user does: CONNECT, Read, set the address through its value, pick a rate,
Write, read and dismiss the message boxes, File > Exit.

usage: accessibility_bus_test.py BUILD_DIR     exit 0 passed, 1 failed, 77 skipped
Debian's python3 with python3-gi and gir1.2-atspi-2.0; run as root or where unprivileged user
namespaces are allowed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
PORT = "/dev/ttyS0"
TITLE = "Varnolt - Brenhollow"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def wait_until(predicate, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the tree may change under the client while it looks
            value = None
        if value:
            return value
        time.sleep(0.05)
    return None


class Session:
    """Every process of the run, ended in reverse order whatever happens."""

    def __init__(self):
        self.processes = []
        self.scratch = tempfile.mkdtemp(prefix="brenhollow-a11y-")

    def start(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def read_fd_line(self, command, **options):
        """Starts a program that writes one line to a descriptor it is given as "{fd}"."""
        read_end, write_end = os.pipe()
        self.start([part.replace("{fd}", str(write_end)) for part in command],
                   pass_fds=(write_end,), **options)
        os.close(write_end)
        with os.fdopen(read_end) as lines:
            return lines.readline().strip()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)


def parent_of(pid):
    """The parent's pid: the window is the simulator's child."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def names(accessible):
    return [accessible.get_child_at_index(i).get_name() for i in range(accessible.get_child_count())]


def main():
    build = os.path.abspath(sys.argv[1])
    program = os.path.join(build, "app", "brenhollow")
    simulator = os.path.join(build, "simulator", "brenhollow-sim")
    if not os.path.exists(PORT):
        print(f"SKIP: {PORT} does not exist here, and the window starts on it")
        return SKIP
    session = Session()
    try:
        return run(session, program, simulator)
    finally:
        session.close()


def run(session, program, simulator):
    display = session.read_fd_line(["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    bus = session.read_fd_line(["dbus-daemon", "--session", "--nofork", "--print-address={fd}"],
                               stderr=subprocess.DEVNULL)
    runtime = os.path.join(session.scratch, "run")
    os.mkdir(runtime, 0o700)
    environment = dict(os.environ, DISPLAY=":" + display, DBUS_SESSION_BUS_ADDRESS=bus,
                       XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    environment.pop("NO_AT_BRIDGE", None)
    environment.pop("WAYLAND_DISPLAY", None)
    os.environ.update(environment)  # the client below reads the same bus
    session.start(["openbox"], env=environment, stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
    # A window manager that is up gives the window the focus, as a desktop does.
    wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=environment, capture_output=True)
               .returncode == 0, 10)
    session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                  env=environment, stderr=subprocess.DEVNULL)

    # The simulator starts the window with its terminal as the port the window starts on and a
    # lock folder of the window's own: only inside the window's namespace, gone with it.
    device = session.start([simulator, "--address", "17", "--rate", "4800", "--verbose",
                            "--window", "--window-program", program],
                           env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    device.stdout.readline()
    app = device  # it ends when the window ends, with the window's status

    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()

    def application():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            if child is not None and parent_of(child.get_process_id()) == app.pid:
                return child
        return None

    def top_level(predicate):
        found = application()
        if found is None:
            return None
        for i in range(found.get_child_count()):
            child = found.get_child_at_index(i)
            if child is not None and predicate(child):
                return child
        return None

    frame = wait_until(lambda: top_level(lambda w: w.get_name() == TITLE), 20)
    if not check(frame is not None, "the window is on the bus"):
        return 1

    def find(root, role, name=None):
        if root.get_role_name() == role and (name is None or root.get_name() == name):
            return root
        for i in range(root.get_child_count()):
            child = root.get_child_at_index(i)
            if child is not None:
                hit = find(child, role, name)
                if hit is not None:
                    return hit
        return None

    def actions(accessible):
        return [Atspi.Action.get_action_name(accessible, i)
                for i in range(Atspi.Action.get_n_actions(accessible))]

    def act(accessible, action):
        names_ = actions(accessible)
        if not check(action in names_, f"{accessible.get_name()!r} offers {action} ({names_})"):
            return
        Atspi.Action.do_action(accessible, names_.index(action))

    def labelled_by(accessible):
        for relation in accessible.get_relation_set():
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                return relation.get_target(0).get_name()
        return None

    def states(accessible):
        return {s.value_nick for s in accessible.get_state_set().get_states()}

    # Every control as a screen reader meets it.
    rows = [
        # role, name, labelled by, value or text, children, actions, states it must have
        ("menu item", "File", None, None, None, ["ShowMenu"], {"enabled"}),
        ("menu item", "CONNECT", None, None, [], ["Press"], {"enabled"}),
        ("menu item", "Port Setup", None, None, [], ["Press"], {"enabled"}),
        ("menu item", "Exit", None, None, [], ["Press"], {"enabled"}),
        ("separator", "", None, None, [], [], set()),
        ("panel", "Comm Port", None, None, ["ttyS0"], [], {"enabled"}),
        ("radio button", "ttyS0", "Comm Port", None, [], ["Toggle", "SetFocus"],
         {"enabled", "checked", "focused"}),
        ("label", "Unit Address", None, None, [], [], {"enabled"}),
        ("spin button", "Unit Address", "Unit Address", ("value", 0.0, 0.0, 255.0), [],
         ["SetFocus", "Increase", "Decrease"], {"enabled"}),
        ("label", "Bus Baud Rate", None, None, [], [], {"enabled"}),
        ("combo box", "1200bps", "Bus Baud Rate", None, [""], ["ShowMenu", "Press"],
         {"enabled"}),
        ("list", "", None, None, ["1200bps", "2400bps", "4800bps", "9600bps", "19200bps",
                                  "38400bps"], [], set()),
        ("push button", "Read", None, None, [], ["Press", "SetFocus"], {"enabled"}),
        ("push button", "Write", None, None, [], ["Press", "SetFocus"], {"enabled"}),
        ("label", " Version 3.0", None, None, [], [], {"enabled"}),
        ("label", " Release Date: 2008/06/26", None, None, [], [], {"enabled"}),
    ]
    # A loaded machine may take its time to give the window its focus: what is waited for is
    # the state, for as long as a slow machine may need.
    wait_until(lambda: "focused" in states(find(frame, "radio button", "ttyS0")), 60)
    for role, name, label, value, children, offered, must in rows:
        control = find(frame, role, name)
        if not check(control is not None, f"a {role} named {name!r}"):
            continue
        check(labelled_by(control) == label,
              f"{role} {name!r} labelled by {label!r}, not {labelled_by(control)!r}")
        if value is not None:
            current = Atspi.Value.get_current_value(control)
            check((current, Atspi.Value.get_minimum_value(control),
                   Atspi.Value.get_maximum_value(control)) == value[1:],
                  f"{name!r} value {current} in {value[2]}..{value[3]}")
        if children is not None:
            check(names(control) == children, f"{role} {name!r} children {names(control)}")
        check(actions(control) == offered, f"{role} {name!r} actions {actions(control)}")
        check(must <= states(control), f"{role} {name!r} states {sorted(states(control))}")
    rates = find(frame, "combo box", "1200bps")
    box = find(frame, "spin button", "Unit Address")
    if rates is None or box is None:
        return 1

    def rate_shown():
        return rates.get_name()

    def message_box():
        return top_level(lambda w: w.get_role_name() in ("alert", "dialog") and
                         "showing" in states(w))

    def dismiss(caption, text):
        shown = wait_until(message_box, 10)
        if not check(shown is not None, f"the box {text!r} is announced as an alert or dialog"):
            return
        check(shown.get_name() == caption, f"box caption {shown.get_name()!r}")
        print(f"box {text!r}: role {shown.get_role_name()}, caption {shown.get_name()!r}")
        label = find(shown, "label", text)
        check(label is not None, f"box text {text!r} readable; it has {names(shown)}")
        ok = find(shown, "push button", "OK")
        if check(ok is not None, "the box's OK button"):
            act(ok, "Press")
        check(wait_until(lambda: message_box() is None, 10), f"the box {text!r} goes away")

    # A screen reader user's session.
    connect = find(frame, "menu item", "CONNECT")
    act(connect, "Press")
    check(wait_until(lambda: find(frame, "menu item", "DISCONNECT")),
          "CONNECT reads DISCONNECT once connected")
    act(find(frame, "push button", "Read"), "Press")
    check(wait_until(lambda: Atspi.Value.get_current_value(box) == 17.0),
          "Read: the address the device reported is the box's value")
    check(wait_until(lambda: rate_shown() == "4800bps"),
          f"Read: the rate the device reported is the list's name, not {rate_shown()!r}")
    Atspi.Value.set_current_value(box, 7.0)
    check(wait_until(lambda: Atspi.Text.get_text(box, 0, -1) == "7"),
          "the address set through its value shows")
    item = find(rates, "list item", "9600bps")
    if check(item is not None, "the rate list's entries are its children"):
        act(item, "Toggle")
    check(wait_until(lambda: rate_shown() == "9600bps"),
          f"a rate picked through the bus is the list's rate, not {rate_shown()!r}")
    act(find(frame, "push button", "Write"), "Press")
    dismiss("Information", "Settings Downloaded.")
    device_log = []

    def frame_sent():
        return any(" in  @007}004" in line for line in device_log)

    act(find(frame, "menu item", "DISCONNECT"), "Press")
    check(wait_until(lambda: find(frame, "menu item", "CONNECT")), "DISCONNECT reads CONNECT")
    act(find(frame, "push button", "Read"), "Press")
    dismiss("Error", "Click on CONNECT first!")

    act(find(frame, "menu item", "File"), "ShowMenu")
    exit_item = wait_until(lambda: find(frame, "menu item", "Exit"))
    if check(exit_item is not None, "File shows Exit"):
        act(exit_item, "Press")
    try:
        status = app.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"File > Exit ends the program with 0, not {status}")
    device.send_signal(signal.SIGTERM)
    device_log = device.stderr.read().decode(errors="replace").splitlines()
    device.wait(5)
    check(frame_sent(), "Write sent the address and rate set through the bus: @007}004")

    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    print("the window on the accessibility bus: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
