#!/usr/bin/env python3
"""Draws the benchmark charts of docs/performance.md from the data files that
bench/run_bench.sh writes: charts.py DATA_DIR OUT_DIR."""
import csv
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def rows(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def floors(data, out):
    """The 1000-game list against its floors, in microseconds (log scale)."""
    wanted = ["list cycle of 1000 vs table + vector", "same vs linear search + vector",
              "collect vs the same linear search", "collect vs a table by game id",
              "publish vs a vector of text pairs"]
    found = {r["label"]: r for r in rows(os.path.join(data, "module_ratios.tsv"))}
    picked = [found[w] for w in wanted if w in found]
    if not picked:
        return None
    fig, ax = plt.subplots(figsize=(8, 3.6))
    y = range(len(picked))
    path = [float(r["path_ns"]) / 1e3 for r in picked]
    floor = [float(r["floor_ns"]) / 1e3 for r in picked]
    ax.barh([i + 0.2 for i in y], path, height=0.4, label="the module, through the toolkit")
    ax.barh([i - 0.2 for i in y], floor, height=0.4, label="its floor")
    for i, (p, f) in enumerate(zip(path, floor)):
        ax.text(p, i + 0.2, f" {p:.0f} us ({p / f:.1f}x)", va="center", fontsize=8)
    ax.set_yticks(list(y))
    ax.set_yticklabels([r["label"].replace(" of 1000", "") for r in picked], fontsize=8)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("microseconds per list of 1000 games (median), log scale")
    ax.legend(fontsize=8, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=2, frameon=False)
    fig.tight_layout()
    name = os.path.join(out, "bench-floors.png")
    fig.savefig(name, dpi=100)
    return name


def loops(data, out):
    """Request-to-list time per cycle and idle CPU, for each loop and list size."""
    screen = rows(os.path.join(data, "screen.tsv"))
    if not screen:
        return None
    cycles = defaultdict(list)
    idle = {}
    for r in screen:
        key = (r["loop"], int(r["games"]))
        if r["section"] == "cycle":
            cycles[key].append(float(r["value"]))
        elif r["section"] == "idle" and r["name"] == "screen_pct":
            idle[key] = float(r["value"])
    names = [n for n in ("ours", "busy", "frame60") if any(k[0] == n for k in idle)]
    sizes = sorted({k[1] for k in idle})
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6))
    width = 0.8 / max(len(names), 1)
    for i, n in enumerate(names):
        xs = [j + (i - (len(names) - 1) / 2) * width for j in range(len(sizes))]
        med = []
        for s in sizes:
            v = sorted(cycles.get((n, s), []))
            med.append(v[len(v) // 2] if v else float("nan"))
        left.bar(xs, med, width=width, label=n)
        for s, x in zip(sizes, xs):
            left.scatter([x] * len(cycles.get((n, s), [])), cycles.get((n, s), []), color="black", s=6, zorder=3)
        right.bar(xs, [idle.get((n, s), float("nan")) for s in sizes], width=width, label=n)
    for ax in (left, right):
        ax.set_xticks(range(len(sizes)))
        ax.set_xticklabels([f"{s} games" for s in sizes])
        ax.set_yscale("log")
    left.set_ylabel("ms, request to the list shown")
    left.set_title("each 5000 ms list cycle (bars: median, dots: cycles)", fontsize=9)
    right.set_ylabel("% of one core")
    right.set_title("idle CPU of the screen (loop and client threads)", fontsize=9)
    right.legend(fontsize=8)
    fig.tight_layout()
    name = os.path.join(out, "bench-loops.png")
    fig.savefig(name, dpi=100)
    return name


def programs(data, out):
    """Start-up and memory of the front end, native and under Wine."""
    prog = rows(os.path.join(data, "programs.tsv"))
    if not prog:
        return None
    start = {(r["build"], r["name"]): float(r["value"]) for r in prog if r["section"] == "startup"}
    mem = {(r["program"], r["build"], r["name"]): float(r["value"]) / 1024 for r in prog if r["section"] == "memory"}
    builds = [b for b in ("native", "win32") if any(k[0] == b for k in start)]
    kinds = [("help", "--help, warm"), ("cold_help", "--help, cold"), ("first_turn", "first loop turn, warm"),
             ("cold_first_turn", "first loop turn, cold"), ("list_1", "list of 1, warm"),
             ("list_1000", "list of 1000, warm"), ("cold_list_1000", "list of 1000, cold")]
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6))
    width = 0.8 / max(len(builds), 1)
    for i, b in enumerate(builds):
        xs = [j + (i - (len(builds) - 1) / 2) * width for j in range(len(kinds))]
        left.bar(xs, [start.get((b, k + "_median_ms"), float("nan")) for k, _ in kinds], width=width, label=b)
    left.set_xticks(range(len(kinds)))
    left.set_xticklabels([t for _, t in kinds], rotation=20, ha="right", fontsize=8)
    left.set_yscale("log")
    left.set_ylabel("ms from the start (median), log scale")
    left.set_title("q7frontend start-up", fontsize=9)
    left.legend(fontsize=8)
    bars = [("q7frontend", "native"), ("q7frontend", "win32"), ("q7lanserver", "native")]
    bars = [b for b in bars if (b[0], b[1], "rss_kib_0") in mem]
    for i, games in enumerate((0, 1000)):
        xs = [j + (i - 0.5) * 0.4 for j in range(len(bars))]
        right.bar(xs, [mem[(p, b, f"rss_kib_{games}")] for p, b in bars], width=0.4,
                  label="idle, no games" if games == 0 else "after a list of 1000")
    right.set_xticks(range(len(bars)))
    right.set_xticklabels([f"{p}\n{b}" for p, b in bars], fontsize=8)
    right.set_ylabel("MiB resident (VmRSS)")
    right.set_title("memory", fontsize=9)
    right.legend(fontsize=8)
    fig.tight_layout()
    name = os.path.join(out, "bench-programs.png")
    fig.savefig(name, dpi=100)
    return name


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: charts.py DATA_DIR OUT_DIR")
    data, out = sys.argv[1], sys.argv[2]
    for draw in (floors, loops, programs):
        name = draw(data, out)
        print(f"chart: {name}" if name else f"chart: {draw.__name__}: no data")


if __name__ == "__main__":
    main()
