#!/usr/bin/env python3
"""A TCP listener that never speaks: it takes every connection, writes one
JSON line for it (the time in epoch milliseconds, the peer's address and
port) and holds it, answering nothing and dropping what it is sent, until
the peer closes it or SECONDS pass; then it stops by itself. What a front end sent anywhere an attacker pointed it.

  tcp_trap.py ADDRESS PORT SECONDS OUT
"""
import json
import select
import socket
import sys
import time

address, port, seconds, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, port))
listener.listen(64)
held = []
end = time.time() + seconds
with open(out, "w", buffering=1) as log:
    while time.time() < end:
        ready, _, _ = select.select([listener] + held, [], [], 0.1)
        for sock in ready:
            if sock is listener:
                conn, (peer, peer_port) = listener.accept()
                log.write(json.dumps({"t": int(time.time() * 1000), "from": peer, "port": peer_port}) + "\n")
                held.append(conn)
            else:
                try:
                    if sock.recv(4096):
                        continue  # bytes, dropped; the peer waits on
                except OSError:
                    pass
                held.remove(sock)
                sock.close()
