#!/usr/bin/env python3
"""A host on the namespace LAN that lies in discovery, as an attacker would.
It answers every broadcast probe it sees (bound to the discovery port on its
own address) with whichever of these it is told to send, and stops by itself
after SECONDS:

  --server HOST:PORT  the server it impersonates: what it says of itself is
                      learned by probing it once a second
  --forge             answers from that server's own address and port (a raw
                      socket, IP_HDRINCL) with its own instance, name and
                      counts, saying it is closing
  --claims            from its own address and the discovery port: a
                      dedicated server, a lobby of 65,535 front ends and a
                      lobby with the lowest instance (as many front ends as
                      the forged server has), each with a fresh instance
                      every round, so no failed join of one is remembered
  --next-port         "from" the server's HOST:PORT+1 announcing PORT+1, a
                      dedicated server with a fresh instance every round: a
                      server's host made to look like it runs a second one
  --claims-from A,B   claims of a dedicated server forged from each of these
                      addresses (their discovery port), a fresh instance
                      every round: servers where other hosts of the LAN are

It writes one JSON line a second to OUT: the probes it answered and the
answers it sent of each kind, and what the server it impersonates last
said of itself.

  spoof_attacker.py OWN_ADDRESS SECONDS OUT [options]
"""
import argparse
import json
import os
import select
import socket
import struct
import time

MAGIC = b"Q7LD"
PROBE, ANSWER = 1, 2
FLAG_LOBBY, FLAG_CLOSING = 1, 2


def answer(port, nonce, instance, games, players, flags, members, name):
    # family 0: "the address the answer came from", which is the forged one.
    return (MAGIC + bytes([1, ANSWER]) + struct.pack("<H", port) + nonce + instance +
            struct.pack("<HHBBH", games, players, 0, flags, members) + bytes(16) +
            name.encode()[:31].ljust(32, b"\0"))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def forged_datagram(src, sport, dst, dport, payload):
    """An IPv4 packet carrying a UDP datagram from src:sport, checksums and all."""
    s, d = socket.inet_aton(src), socket.inet_aton(dst)
    length = 8 + len(payload)
    udp = struct.pack("!HHHH", sport, dport, length, 0) + payload
    pseudo = s + d + struct.pack("!BBH", 0, socket.IPPROTO_UDP, length)
    udp = udp[:6] + struct.pack("!H", checksum(pseudo + udp) or 0xFFFF) + udp[8:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + length, os.getpid() & 0xFFFF, 0, 64,
                         socket.IPPROTO_UDP, 0, s, d)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp


def main():
    p = argparse.ArgumentParser()
    p.add_argument("own")
    p.add_argument("seconds", type=float)
    p.add_argument("out")
    p.add_argument("--port", type=int, default=39217)
    p.add_argument("--server")
    p.add_argument("--forge", action="store_true")
    p.add_argument("--claims", action="store_true")
    p.add_argument("--next-port", action="store_true")
    p.add_argument("--claims-from", default="")
    a = p.parse_args()

    listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listen.bind(("0.0.0.0", a.port))
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    target = None
    asker = None
    if a.server:
        host, port = a.server.rsplit(":", 1)
        target = (host, int(port))
        asker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        asker.bind((a.own, 0))
    victim = None  # what the forged server says of itself
    counts = {"probes": 0, "forged_closing": 0, "claims": 0, "next_port": 0, "forged_claims": 0}
    claims_from = [x for x in a.claims_from.split(",") if x]
    ask_nonce = None
    end = time.time() + a.seconds
    next_ask = next_report = time.time()
    with open(a.out, "w", buffering=1) as out:
        while time.time() < end:
            now = time.time()
            if asker and now >= next_ask:
                ask_nonce = os.urandom(8)
                asker.sendto(MAGIC + bytes([1, PROBE, 0, 0]) + ask_nonce + bytes(48), target)
                next_ask = now + 1.0
            if now >= next_report:
                out.write(json.dumps({"t": int(now * 1000), "victim": victim, **counts}) + "\n")
                next_report = now + 1.0
            ready, _, _ = select.select([listen] + ([asker] if asker else []), [], [], 0.05)
            for sock in ready:
                data, (who, wport) = sock.recvfrom(2048)
                if len(data) < 16 or data[:4] != MAGIC or data[4] != 1:
                    continue
                if sock is asker:
                    if data[5] == ANSWER and len(data) == 80 and data[8:16] == ask_nonce:
                        games, players, _, flags, members = struct.unpack_from("<HHBBH", data, 24)
                        victim = {"instance": data[16:24].hex(), "games": games, "players": players, "flags": flags,
                                  "members": members, "name": data[48:80].split(b"\0", 1)[0].decode("utf-8", "replace")}
                    continue
                if data[5] != PROBE or len(data) < 64 or who == a.own:
                    continue
                nonce = data[8:16]
                counts["probes"] += 1
                if a.forge and victim:
                    payload = answer(target[1], nonce, bytes.fromhex(victim["instance"]), victim["games"],
                                     victim["players"], victim["flags"] | FLAG_CLOSING, victim["members"], victim["name"])
                    raw.sendto(forged_datagram(target[0], target[1], who, wport, payload), (who, 0))
                    counts["forged_closing"] += 1
                if a.claims:
                    members = victim["members"] if victim else 4
                    for flags, count, instance, name in (
                            (0, 0, os.urandom(8), "Dedicated"),
                            (FLAG_LOBBY, 65535, os.urandom(8), "Crowd"),
                            (FLAG_LOBBY, members, b"\0" + os.urandom(7), "Lowest")):
                        listen.sendto(answer(a.port, nonce, instance, 9, 9, flags, count, name), (who, wport))
                        counts["claims"] += 1
                if a.next_port and victim:
                    payload = answer(target[1] + 1, nonce, os.urandom(8), 9, 9, 0, 0, "Next door")
                    raw.sendto(forged_datagram(target[0], target[1] + 1, who, wport, payload), (who, 0))
                    counts["next_port"] += 1
                for source in claims_from:
                    payload = answer(a.port, nonce, os.urandom(8), 9, 9, 0, 0, "Elsewhere")
                    raw.sendto(forged_datagram(source, a.port, who, wport, payload), (who, 0))
                    counts["forged_claims"] += 1
        out.write(json.dumps({"t": int(time.time() * 1000), "victim": victim, **counts}) + "\n")


if __name__ == "__main__":
    main()
