#!/usr/bin/env python3
"""Watches a namespace LAN's lobbies from a host of its own: a discovery
probe to the LAN's broadcast address every 50 ms, and one JSON line per round
with the time and every server that answered it, as front ends would see
them. Run inside the observer's namespace until killed.

  lobby_watch.py BROADCAST PORT OUT_FILE
"""
import json
import os
import socket
import struct
import sys
import time

broadcast, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
sock.bind(("0.0.0.0", 0))
sock.settimeout(0.005)

with open(out, "w", buffering=1) as log:
    while True:
        nonce = os.urandom(8)
        probe = b"Q7LD" + bytes([1, 1, 0, 0]) + nonce + bytes(48)
        sent = time.time()
        sock.sendto(probe, (broadcast, port))
        servers = {}
        while time.time() - sent < 0.045:
            try:
                data, (address, _) = sock.recvfrom(2048)
            except socket.timeout:
                continue
            if len(data) != 80 or data[:4] != b"Q7LD" or data[5] != 2 or data[8:16] != nonce:
                continue
            games, players, family, flags, members = struct.unpack_from("<HHBBH", data, 24)
            name = data[48:80].split(b"\0", 1)[0].decode("utf-8", "replace")
            servers[data[16:24].hex()] = {
                "instance": data[16:24].hex(), "address": address, "port": struct.unpack_from("<H", data, 6)[0], "name": name,
                "games": games, "players": players, "members": members,
                "lobby": bool(flags & 1), "closing": bool(flags & 2),
            }
        log.write(json.dumps({"t": int(sent * 1000), "servers": list(servers.values())}) + "\n")
        time.sleep(max(0.0, 0.05 - (time.time() - sent)))
