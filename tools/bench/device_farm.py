"""Many simulated devices in one process, each on a pseudo-terminal of its own: for runs of
hundreds of ports, where a simulator process per device would measure the machine instead.

usage: device_farm.py N
Prints each device's terminal path on a line, then "ready", and answers until its standard
input closes. Each device answers "^" with its settings and takes a write frame, as the
protocol has it.
"""
import os
import re
import selectors
import sys
import tty

FRAME = re.compile(rb"@(\d{3})\}(\d{3})")


def main():
    count = int(sys.argv[1])
    selector = selectors.DefaultSelector()
    devices = {}
    keep = []
    for _ in range(count):
        master, slave = os.openpty()
        tty.setraw(master)
        os.set_blocking(master, False)
        keep.append(slave)  # the far side stays there between opens
        devices[master] = {"address": 5, "code": 4, "buffer": b""}
        selector.register(master, selectors.EVENT_READ)
        print(os.ttyname(slave))
    print("ready", flush=True)
    selector.register(sys.stdin.fileno(), selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            fd = key.fd
            if fd == sys.stdin.fileno():
                if not os.read(fd, 4096):
                    return
                continue
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                continue
            device = devices[fd]
            device["buffer"] += data
            out = b""
            while device["buffer"]:
                buffer = device["buffer"]
                if buffer.startswith(b"^"):
                    device["buffer"] = buffer[1:]
                    out += b"@%03d}%03d" % (device["address"], device["code"])
                    continue
                match = FRAME.match(buffer)
                if match:
                    device["address"], device["code"] = int(match[1]), int(match[2])
                    device["buffer"] = buffer[match.end():]
                    continue
                if buffer.startswith(b"@") and len(buffer) < 8:
                    break  # the rest of a frame is on its way
                device["buffer"] = buffer[1:]
            if out:
                try:
                    os.write(fd, out)
                except OSError:
                    pass


if __name__ == "__main__":
    main()
