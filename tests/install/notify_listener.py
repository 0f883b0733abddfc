#!/usr/bin/env python3
"""The service manager's side of a Type=notify start, for one test run.

    notify_listener.py SOCKET UID -- COMMAND...

Binds the datagram socket SOCKET, runs COMMAND with NOTIFY_SOCKET naming it
(as user and group UID unless UID is "-") and stderr to a file whose device
and inode JOURNAL_STREAM names, as systemd does. Once READY=1 arrives it
connects to the port the STATUS line names, stops the server with SIGTERM and
waits for it. Prints one JSON object: the messages, the exit code, the user
the server ran as, whether the port took a connection, and the log lines.
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

TIMEOUT = 30


def main():
    sock_path, uid = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(sock_path)
    os.chmod(sock_path, 0o777)  # the server's user may be any
    listener.settimeout(1)
    log_path = sock_path + ".log"
    log = open(log_path, "wb")
    status = os.fstat(log.fileno())
    env = dict(os.environ, NOTIFY_SOCKET=sock_path, JOURNAL_STREAM=f"{status.st_dev}:{status.st_ino}")
    extra = {}
    if uid != "-":
        extra = {"user": int(uid), "group": int(uid), "extra_groups": []}
    server = subprocess.Popen(command, env=env, stderr=log, stdout=subprocess.DEVNULL, **extra)
    result = {"messages": [], "user": None, "connected": False, "code": None}
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and server.poll() is None:
        try:
            message = listener.recv(4096).decode()
        except socket.timeout:
            continue
        result["messages"].append(message)
        if "READY=1" in message.split("\n"):
            with open(f"/proc/{server.pid}/status") as proc:
                result["user"] = int(re.search(r"^Uid:\s+(\d+)", proc.read(), re.M).group(1))
            port = re.search(r"STATUS=listening on 127\.0\.0\.1:(\d+)", message)
            if port:
                with socket.create_connection(("127.0.0.1", int(port.group(1))), timeout=5):
                    result["connected"] = True
            server.send_signal(signal.SIGTERM)
            break
    try:
        result["code"] = server.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        server.kill()
        result["code"] = "killed"
    # The STOPPING=1 sent on the way out.
    listener.settimeout(0.5)
    try:
        while True:
            result["messages"].append(listener.recv(4096).decode())
    except (socket.timeout, BlockingIOError):
        pass
    log.close()
    with open(log_path, "rb") as f:
        result["log"] = f.read().decode(errors="replace").splitlines()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
