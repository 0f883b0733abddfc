#!/usr/bin/env python3
"""The LAN server's resident memory with its client table full.

    bench/client_slots_memory.py [--bin DIR] [--runs N]

Starts q7lanserver on a loopback port with its default limits, reads its
resident memory (VmRSS), fills every client slot with idle connections from
127.0.1.1 and up (the cap per address each, each greeted and introduced as a
screen introduces itself), reads it again, and prints both and the cost of a
connection, one line a run. Only loopback traffic; Linux only (/proc).
"""
import argparse
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time

MAX_CLIENTS = 4352  # the server's default --max-clients
PER_ADDRESS = 16    # and --max-per-address
HELLO = struct.pack("<B16sHH", 0x40, b"Squatter", 1, 1)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))


def connect(port, local):
    """A connection from local that the server greets, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.bind((local, 0))
        s.connect(("127.0.0.1", port))
        greeting = b""
        while len(greeting) < 3:
            chunk = s.recv(3 - len(greeting))
            if not chunk:
                break
            greeting += chunk
        if greeting != b"\x01\x00\x00":
            s.close()
            return None
        s.sendall(struct.pack("<H", len(HELLO)) + HELLO)
        return s
    except OSError:
        s.close()
        return None


def run(binary):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, MAX_CLIENTS + 256), hard))
    with tempfile.TemporaryDirectory(prefix="q7-slots-") as work:
        log_path = os.path.join(work, "server.log")
        with open(log_path, "wb") as log:
            server = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--no-discovery", "--quiet",
                                       "--identity", os.path.join(work, "server.key")], stderr=log)
        try:
            port = None
            for _ in range(100):
                found = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log_path).read())
                if found:
                    port = int(found.group(1))
                    break
                time.sleep(0.05)
            if port is None:
                sys.exit("the server did not start: " + open(log_path).read())
            time.sleep(0.2)
            before = resident_kib(server.pid)
            held = []
            address = 0
            while len(held) < MAX_CLIENTS:
                local = f"127.0.{1 + address // 255}.{1 + address % 255}"
                for _ in range(PER_ADDRESS):
                    if len(held) == MAX_CLIENTS:
                        break
                    s = connect(port, local)
                    if s is None:
                        sys.exit(f"connection {len(held) + 1} from {local} was not let in")
                    held.append(s)
                address += 1
            time.sleep(0.5)
            full = resident_kib(server.pid)
            print(f"{len(held)} connections from {address} addresses: resident {before} KiB idle, {full} KiB full, "
                  f"{(full - before) * 1024 / len(held):.0f} bytes a connection")
            for s in held:
                s.close()
        finally:
            server.terminate()
            server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/native/bin")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(args.bin, "q7lanserver")
    if not os.access(binary, os.X_OK):
        sys.exit(f"client_slots_memory: no {binary}; build first (cmake --build --preset native)")
    with open("/proc/loadavg") as load:
        print("load average " + " ".join(load.read().split()[:3]))
    for _ in range(args.runs):
        run(binary)


if __name__ == "__main__":
    main()
