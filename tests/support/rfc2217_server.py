#!/usr/bin/python3
"""An RFC 2217 server in front of one serial port, made with python3-serial's PortManager: a
server this project did not write, set up as that library's users set it up.

    rfc2217_server.py DEVICE PORT_FILE

Listens on 127.0.0.1 at a port the system picks, writes its number to PORT_FILE once it
listens, and serves one client after another until it is ended.
"""
import os
import select
import socket
import sys

import serial
import serial.rfc2217


class PtyFriendlySerial(serial.Serial):
    # A pseudo-terminal has no modem lines: setting them fails there, and a real port's
    # server would have them. The line settings themselves are set as on any port.
    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    def _update_break_state(self):
        pass

    @property
    def cts(self):
        return False

    @property
    def dsr(self):
        return False

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return False


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def serve(device, listener):
    client, _ = listener.accept()
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    port = PtyFriendlySerial(device, 9600, timeout=0)
    try:
        manager = serial.rfc2217.PortManager(port, Connection(client))
        while True:
            readable, _, _ = select.select([client, port.fileno()], [], [])
            if client in readable:
                data = client.recv(4096)
                if not data:
                    return
                port.write(b"".join(manager.filter(data)))
            if port.fileno() in readable:
                data = os.read(port.fileno(), 4096)
                if data:
                    client.sendall(b"".join(manager.escape(data)))
    except (ConnectionError, OSError) as error:
        print("rfc2217_server.py: client gone:", error, file=sys.stderr)
        return
    finally:
        port.close()
        client.close()


def main():
    device, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".part", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    while True:
        serve(device, listener)


if __name__ == "__main__":
    main()
