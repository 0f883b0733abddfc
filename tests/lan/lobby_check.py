#!/usr/bin/env python3
"""Reads the observer's rounds (lobby_watch.py) and tells when the LAN had
come to one lobby: of the servers heard in the last WINDOW rounds (a lost
answer hides a server for a round, not for a window), exactly one is not
closing, and it holds GAMES games, for HOLD rounds in a row. Prints the
milliseconds from SINCE (epoch milliseconds) to the first round of that
run, and the server as JSON; exits 1 when it never did.

  lobby_check.py ROUNDS_FILE SINCE GAMES
"""
import json
import sys

WINDOW, HOLD = 6, 4
rounds_file, since, games = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
try:
    lines = open(rounds_file).readlines()
except FileNotFoundError:
    sys.exit(1)  # the observer has not begun yet
rounds = []
for line in lines:
    try:
        r = json.loads(line)
    except ValueError:
        continue  # the line being written
    if r["t"] >= since:
        rounds.append(r)
run, first = 0, None
for i, r in enumerate(rounds):
    heard = {}
    for earlier in rounds[max(0, i - WINDOW + 1):i + 1]:
        for s in earlier["servers"]:
            heard[s["instance"]] = s  # the latest answer of each
    open_servers = [s for s in heard.values() if not s["closing"]]
    if r["servers"] and len(open_servers) == 1 and open_servers[0]["games"] == games:
        if run == 0:
            first = (r["t"], open_servers[0])
        run += 1
        if run >= HOLD:
            print(first[0] - since, json.dumps(first[1]))
            sys.exit(0)
    elif r["servers"]:
        run = 0
sys.exit(1)
