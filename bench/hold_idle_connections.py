#!/usr/bin/env python3
"""Holds COUNT idle TCP connections to 127.0.0.1:PORT open: connects them, sends
nothing, and opens a new one whenever the server closes one (servers close idle
connections after their head time-out). Prints "ready" once all are open; on
SIGTERM prints how many the server closed meanwhile and ends.

    hold_idle_connections.py PORT COUNT
"""
import resource
import selectors
import signal
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    selector = selectors.DefaultSelector()

    def open_one():
        sock = socket.create_connection(("127.0.0.1", port))
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)

    for _ in range(count):
        open_one()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    print("ready", flush=True)
    closed = 0
    while not stop:
        for key, _ in selector.select(timeout=0.2):
            sock = key.fileobj
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if data:
                continue  # an answer to nothing; keep the connection
            selector.unregister(sock)
            sock.close()
            closed += 1
            open_one()
    print(f"closed by the server and opened again: {closed}", flush=True)


if __name__ == "__main__":
    main()
