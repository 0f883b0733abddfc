#!/usr/bin/env python3
"""Sends well-formed discovery probes to a server on loopback at a steady rate
and counts the answers: the storm half of the probe-storm benchmark
(docs/reliability.md). Loopback only: it refuses any other address.

usage: probe_storm.py PORT RATE SECONDS [SENDERS]
  SENDERS  how many loopback source addresses (127.0.0.1 up) the probes
           come from, spread evenly (default 1)
"""
import os
import socket
import struct
import sys
import time


def probe():
    # magic, version 1, type 1 (probe), reserved, an 8-byte nonce, 48 bytes of padding
    return b"Q7LD" + struct.pack("<BBH", 1, 1, 0) + os.urandom(8) + bytes(48)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    port, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    senders = int(sys.argv[4]) if len(sys.argv) == 5 else 1
    if not 1 <= senders <= 250:
        sys.exit("SENDERS: 1 to 250")
    sockets = []
    for i in range(senders):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((f"127.0.0.{i + 1}", 0))
        s.setblocking(False)
        sockets.append(s)
    datagram = probe()
    sent = answers = 0
    start = time.monotonic()
    end = start + seconds
    while True:
        now = time.monotonic()
        if now >= end:
            break
        due = int((now - start) * rate)
        while sent < due:
            try:
                sockets[sent % senders].sendto(datagram, ("127.0.0.1", port))
            except BlockingIOError:
                pass
            sent += 1
        for s in sockets:
            while True:
                try:
                    s.recv(600)
                    answers += 1
                except BlockingIOError:
                    break
        time.sleep(0.0005)
    elapsed = time.monotonic() - start
    print(f"probes sent {sent} ({sent / elapsed:.0f} a second) from {senders} addresses, answers {answers}")


if __name__ == "__main__":
    main()
