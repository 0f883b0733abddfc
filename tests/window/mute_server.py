#!/usr/bin/env python3
"""A LAN server that never attaches the screen's connection: the first
connection (the front end's own) is relayed to the real server at
127.0.0.1:UPSTREAM_PORT, so its greeting and secure channel are the real
ones; every later connection is accepted and left silent.
Usage: mute_server.py UPSTREAM_PORT"""
import os
import signal
import socket
import sys
import threading


def pipe(source, target):
    try:
        while True:
            data = source.recv(4096)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def drain(conn):
    # Read and drop whatever comes, so the client's sends never block.
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def main():
    upstream_port = int(sys.argv[1])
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
            first = False
            upstream = socket.create_connection(("127.0.0.1", upstream_port))
            held.append(upstream)
            threading.Thread(target=pipe, args=(conn, upstream), daemon=True).start()
            threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
        else:
            threading.Thread(target=drain, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
