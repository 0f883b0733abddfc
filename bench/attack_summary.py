#!/usr/bin/env python3
"""The median and the most of each attack's figures over its repeated runs,
from the rows q7lanload --attack --data appended (bench/attack_figures.sh).
Usage: attack_summary.py load-attacks.tsv"""
import csv
import statistics
import sys
from collections import defaultdict

# The figures of each attack that docs/reliability.md reports, with their units.
FIGURES = {
    "creates": [("requests", "refused creates", ""), ("list_p50_ms", "list p50", " ms"), ("list_max_ms", "list max", " ms"),
                ("join_p50_ms", "join p50", " ms"), ("join_max_ms", "join max", " ms"), ("cpu_percent", "CPU", " %"),
                ("log_kb_per_s", "log", " KB/s"), ("log_max_kb_1s", "log in one second", " KB")],
    "guess": [("verdicts_per_s", "verdicts a second", ""), ("verdicts_max_1s", "verdicts in one second", ""),
              ("verdicts_closest_ms", "closest two", " ms"),
              ("try_later", "told to try later", ""), ("rightful_from_s", "game's player tries from", " s"),
              ("rightful_joins", "game's player's joins", ""), ("rightful_p50_ms", "game's player in, p50", " ms"),
              ("rightful_max_ms", "game's player in, max", " ms"), ("rightful_failed", "game's player refused", ""),
              ("after_ms", "player in after the guessers stop", " ms"),
              ("join_max_ms", "join of another game, max", " ms"), ("cpu_percent", "CPU", " %"),
              ("log_kb_per_s", "log", " KB/s"), ("log_max_kb_1s", "log in one second", " KB")],
    "squat": [("squat_connections", "squatting connections", ""), ("squat_games", "their games", ""),
              ("newcomer_ok", "newcomer got in", ""), ("newcomer_ms", "newcomer connect, list, create, join", " ms"),
              ("log_kb_per_s", "log", " KB/s"), ("log_max_kb_1s", "log in one second", " KB")],
    "churn": [("requests", "connections", ""), ("list_p50_ms", "list p50", " ms"), ("join_max_ms", "join max", " ms"),
              ("cpu_percent", "CPU", " %"), ("log_kb_per_s", "log", " KB/s"), ("log_max_kb_1s", "log in one second", " KB")],
}


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def main():
    rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
    groups = defaultdict(list)
    for row in rows:
        label = row["label"]
        where = "Wine" if label.startswith("wine-") else "before, native" if label.startswith("before-") else "native"
        # The guessing attack by its number of addresses.
        name = row["attack"] + (f" from {row['attackers']} addresses" if row["attack"] == "guess" else "")
        groups[(name, where)].append(row)
    for (attack, where), runs in sorted(groups.items()):
        served = sum(r["served"] == "1" for r in runs)
        print(f"{attack}, {where}: {len(runs)} runs, honest player served in {served}; "
              f"load average {min(r['load1_before'] for r in runs)} to {max(r['load1_after'] for r in runs)}")
        for column, name, unit in FIGURES[attack.split(" ")[0]]:
            values = [v for v in (number(r[column]) for r in runs) if v is not None]
            if not values:
                print(f"  {name}: none")
                continue
            # The closest two verdicts matter by the closest of all runs.
            least = column == "verdicts_closest_ms"
            median, edge = statistics.median(values), min(values) if least else max(values)
            digits = 0 if all(v == int(v) for v in values) and abs(edge) >= 10 else 2
            print(f"  {name}: median {median:.{digits}f}{unit}, {'least' if least else 'most'} {edge:.{digits}f}{unit}")


if __name__ == "__main__":
    main()
