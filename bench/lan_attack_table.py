#!/usr/bin/env python3
"""The table of the LAN attacks in docs/reliability.md, from the data file of
bench/lan_attack_bench.sh: for each case, per front end over all its runs,
the median and the most of the figure that case measures, for each build
in the file ("main" first, then "before" and any other). Connects are told
for the lobby's host and for its members apart: only a host checks a lobby
it would move to.

  bench/lan_attack_table.py DATA_FILE
"""
import json
import statistics
import sys

# case: (what it is, the figure, how it is read from one front end's counts, whose)
CASES = {
    "swap": ("two lobbies whose answers swap which looks better every second", "moves in a minute",
             lambda f, s: f["moves"] * 60 / s, "all"),
    "swap-moving": ("the same, and each tells its front ends to move to the other every second",
                    "moves in a minute", lambda f, s: f["moves"] * 60 / s, "all"),
    "swap-fresh": ("the same, with a fresh instance every second", "moves in a minute",
                   lambda f, s: f["moves"] * 60 / s, "all"),
    "next-port": ("answers \"from\" the lobby host's next port, announcing it", "connects a second there",
                  lambda f, s: f["at_listener"] / s, "apart"),
    "claims": ("claims from the attacker's address, fresh instances, a listener that never speaks",
               "connects a second there", lambda f, s: f["at_listener"] / s, "apart"),
    "claims-closed": ("the same with nothing listening", "connects a second (logged)",
                      lambda f, s: f["connects"] / s, "apart"),
    "claims-forged": ("claims forged from the addresses of the LAN's 6 other hosts", "connects a second (logged)",
                      lambda f, s: f["connects"] / s, "apart"),
    "partition": ("the lobby's host cut off", "ms until a member counts it lost",
                  lambda f, s: f.get("noticed_ms"), "members"),
    "partition-forged": ("the same, answers forged from its address meanwhile", "ms until a member counts it lost",
                         lambda f, s: f.get("noticed_ms"), "members"),
}


def cell(values):
    values = [v for v in values if v is not None]
    if not values:
        return "none"
    fmt = (lambda v: "%.0f" % v) if max(values) >= 100 else (lambda v: "%.2g" % v if v else "0")
    return "%s / %s" % (fmt(statistics.median(values)), fmt(max(values)))


rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
builds = sorted({r["build"] for r in rows}, key=lambda b: (b != "main", b))
print("| attack | figure, per front end | " + " | ".join("%s: runs, median / most" % b for b in builds) + " |")
print("|---|---|" + "---|" * len(builds))
for case, (what, figure, read, whose) in CASES.items():
    cells = []
    for build in builds:
        runs = [r for r in rows if r["case"] == case and r["build"] == build]
        def over(players):
            return [read(r[p], r["seconds"]) for r in runs for p in players]
        if not runs:
            cells.append("")
        elif whose == "apart":
            cells.append("%d, host %s, members %s" % (len(runs), cell(over(["p1"])), cell(over(["p2", "p3", "p4"]))))
        else:
            cells.append("%d, %s" % (len(runs), cell(over(["p2", "p3", "p4"] if whose == "members" else
                                                            ["p1", "p2", "p3", "p4"]))))
    if any(cells):
        print("| %s (`%s`) | %s | %s |" % (what, case, figure, " | ".join(cells)))
lost = {b: sum(r[p]["lost"] for r in rows if r["build"] == b and not r["case"].startswith("partition")
               for p in ("p1", "p2", "p3", "p4")) for b in builds}
print()
print("Losses logged outside the partition cases: " + ", ".join("%s %d" % (b, n) for b, n in lost.items()))
