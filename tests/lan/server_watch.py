#!/usr/bin/env python3
"""Asks one server what it says of itself, from a host the attacker cannot
overhear: a discovery probe by unicast every 500 ms (within the server's
per-sender rate), one JSON line a round with what answered (and from where),
for SECONDS. Given the broadcast address, what the whole LAN answers.

  server_watch.py ADDRESS PORT SECONDS OUT
"""
import json
import os
import socket
import struct
import sys
import time

address, port, seconds, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)  # a look at what the whole LAN answers
sock.bind(("0.0.0.0", 0))
sock.settimeout(0.02)
end = time.time() + seconds
with open(out, "w", buffering=1) as log:
    while time.time() < end:
        nonce = os.urandom(8)
        sent = time.time()
        sock.sendto(b"Q7LD" + bytes([1, 1, 0, 0]) + nonce + bytes(48), (address, port))
        heard = []
        while time.time() - sent < 0.4:
            try:
                data, (who, wport) = sock.recvfrom(2048)
            except socket.timeout:
                continue
            if len(data) != 80 or data[:4] != b"Q7LD" or data[5] != 2 or data[8:16] != nonce:
                continue
            games, players, _, flags, members = struct.unpack_from("<HHBBH", data, 24)
            heard.append({"from": "%s:%d" % (who, wport), "instance": data[16:24].hex(), "games": games,
                          "members": members, "lobby": bool(flags & 1), "closing": bool(flags & 2)})
        log.write(json.dumps({"t": int(sent * 1000), "heard": heard}) + "\n")
        time.sleep(max(0.0, 0.5 - (time.time() - sent)))
