#!/usr/bin/env python3
"""Discovery answers for one of the swapping attack's two lobbies, from its
own address (its server answers no probe itself): a lobby of 1000 front ends
in the seconds whose number has the given parity, of 5 in the others, so the
two lobbies swap which looks better every second. With --fresh its instance
is new every second, so no front end can tell it is the lobby it left. It
answers every broadcast probe it sees and stops by itself after SECONDS.

  swap_answers.py PORT SECONDS PARITY NAME [--fresh]
"""
import os
import socket
import struct
import sys
import time

port, seconds, parity, name = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
fresh = "--fresh" in sys.argv[5:]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("0.0.0.0", port))
sock.settimeout(0.1)
instance = os.urandom(8)
instances = {}
end = time.time() + seconds
while time.time() < end:
    try:
        data, who = sock.recvfrom(2048)
    except socket.timeout:
        continue
    if len(data) < 64 or data[:4] != b"Q7LD" or data[4] != 1 or data[5] != 1:
        continue
    second = int(time.time())
    members = 1000 if second % 2 == parity else 5
    if fresh:
        instance = instances.setdefault(second, os.urandom(8))
        instances = {second: instance}
    answer = (b"Q7LD" + bytes([1, 2]) + struct.pack("<H", port) + data[8:16] + instance +
              struct.pack("<HHBBH", 0, 0, 0, 1, members) + bytes(16) + name.encode()[:31].ljust(32, b"\0"))
    sock.sendto(answer, who)
