#!/usr/bin/env python3
"""The table of docs/reliability.md section 7 from the LAN party figures
(bench/lan_party_bench.sh's data file): each case's trials, median and
maximum, and the goal it is held to where it has one.

  lan_party_table.py docs/data/lan_party.jsonl
"""
import json
import sys

GOALS = {
    "8 together": "one lobby within 3 s",
    "8 together, 10% lost": "one lobby within 3 s",
    "host killed": "one lobby within 5 s",
    "host killed, 10% lost": "one lobby within 5 s",
    "host killed: the last of the five noticed": "noticed within 2 s",
    "host killed, 10% lost: the last of the five noticed": "noticed within 2 s",
    "screen reached and left, --server lan": "within 100 ms of the address given",
}

rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
print("| case | trials | median | maximum | goal |")
print("|---|---|---|---|---|")
for r in rows:
    goal = GOALS.get(r["case"], "")
    median = "%g ms" % r["median_ms"] if r["median_ms"] is not None else "-"
    most = "%g ms" % r["max_ms"] if r["max_ms"] is not None else "-"
    print("| %s | %d | %s | %s | %s |" % (r["case"], r["trials"], median, most, goal))
