#!/usr/bin/env python3
"""A LAN server that greets the front end's own connection and then never
attaches the screen's: every later connection is accepted and left silent."""
import os
import signal
import socket
import struct
import threading

ATTACHED = bytes([0])


def frame(body):
    return struct.pack("<H", len(body)) + body


def main():
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("listening on %d" % listener.getsockname()[1], flush=True)
    held = []
    first = True
    while True:
        conn, _ = listener.accept()
        held.append(conn)
        if first:
            conn.sendall(frame(ATTACHED))
            first = False
        # Read and drop whatever comes, so the client's sends never block.
        threading.Thread(target=lambda c=conn: [None for _ in iter(lambda: c.recv(4096), b"")], daemon=True).start()


if __name__ == "__main__":
    main()
