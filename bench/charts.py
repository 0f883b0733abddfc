#!/usr/bin/env python3
"""Draws the benchmark charts of docs/performance.md and the load charts of
docs/reliability.md from the data files that bench/run_bench.sh and
bench/load_figures.sh write: charts.py DATA_DIR OUT_DIR."""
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


def save(fig, out, file):
    """Lays the figure out, writes it to OUT/FILE and returns that path."""
    fig.tight_layout()
    name = os.path.join(out, file)
    fig.savefig(name, dpi=100)
    return name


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
    return save(fig, out, "bench-floors.png")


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
    return save(fig, out, "bench-loops.png")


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
    return save(fig, out, "bench-programs.png")


# The load charts of docs/reliability.md, from bench/load_figures.sh's data files.

def mib(kib):
    return float(kib) / 1024 if kib not in (None, "") else float("nan")


def load_range(runs):
    """The machine's one-minute load average over some runs, lowest to highest."""
    values = [float(r[c]) for r in runs for c in ("load1_before", "load1_after") if r.get(c)]
    return f"load average {min(values):.1f} to {max(values):.1f} (1 min)" if values else ""


def load_clients(data, out):
    """Clients every 100 ms against latency and the server's memory."""
    runs = sorted(rows(os.path.join(data, "load-every100.tsv")), key=lambda r: int(r["clients"]))
    if not runs:
        return None
    clients = [int(r["clients"]) for r in runs]
    fig, (left, right) = plt.subplots(1, 2, figsize=(9, 3.4))
    for column, label, style in (("latency_p50_ms", "p50", "o-"), ("latency_p99_ms", "p99", "s-"),
                                 ("latency_max_ms", "max", "^:")):
        left.plot(clients, [float(r[column]) for r in runs], style, label=label)
    left.set_yscale("log")
    left.set_ylabel("ms, request to its whole answer")
    left.set_title("latency, each client asking every 100 ms", fontsize=9)
    for column, label, style in (("rss_before_kib", "before the load", "o--"), ("rss_max_kib", "at most", "s-"),
                                 ("rss_after_kib", "after the drain", "^:")):
        right.plot(clients, [mib(r[column]) for r in runs], style, label=label)
    right.set_ylabel("MiB resident (VmRSS)")
    right.set_ylim(bottom=0)
    right.set_title("server memory", fontsize=9)
    for ax in (left, right):
        ax.set_xscale("log", base=2)
        ax.set_xticks(clients)
        ax.set_xticklabels([str(c) for c in clients])
        ax.set_xlabel("clients (answers asked a second: 10 per client)")
        ax.legend(fontsize=8)
    fig.suptitle(f"{load_range(runs)} during these runs", fontsize=8)
    return save(fig, out, "reliability-clients.png")


def load_past(data, out):
    """Past capacity: answers a second for each server, in all and over time."""
    runs = rows(os.path.join(data, "load-past.tsv"))
    if not runs:
        return None
    series = defaultdict(list)
    for s in rows(os.path.join(data, "load-past-series.tsv")):
        series[s["label"]].append(s)
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.8))
    y = range(len(runs))
    # Answers a second from the first request to the last answer (the drain included);
    # requests a second over the load.
    answered = [int(r["complete"]) / float(r["last_answer_s"]) for r in runs]
    asked = [int(r["requests"]) / float(r["seconds"]) for r in runs]
    demand = [int(r["clients"]) * 1000 / int(r["interval_ms"]) for r in runs]
    left.barh([i + 0.2 for i in y], asked, height=0.4, color="lightgray", label="asked (the tool's pace)")
    left.barh([i - 0.2 for i in y], answered, height=0.4, label="answered, complete and in order")
    left.scatter(demand, list(y), marker="|", s=300, color="black", zorder=3, label="the period's demand")
    for i, (a, r) in enumerate(zip(answered, runs)):
        p50 = float(r["latency_p50_ms"])
        left.text(a, i - 0.2, f" {a:,.0f}, p50 " + (f"{p50 / 1000:.1f} s" if p50 >= 1000 else f"{p50:.3g} ms"),
                  va="center", fontsize=7)
    left.set_yticks(list(y))
    left.set_yticklabels([r["label"] for r in runs], fontsize=8)
    left.invert_yaxis()
    left.set_xlabel("a second, to the last answer")
    left.legend(fontsize=7, loc="upper right")
    left.set_title("each client asking every 10 ms", fontsize=9)
    for r in runs:
        samples = [s for s in series.get(r["label"], []) if s["phase"] != "settle"]
        # Answers a second over each 1 s (five samples).
        t = [float(s["seconds"]) for s in samples]
        n = [int(s["answers"]) for s in samples]
        pts = [((t[i] + t[i - 5]) / 2, (n[i] - n[i - 5]) / (t[i] - t[i - 5])) for i in range(5, len(t), 5)]
        if pts:
            right.plot([p[0] for p in pts], [p[1] for p in pts], label=r["label"])
    right.axvline(float(runs[0]["seconds"]), color="gray", linestyle=":", linewidth=1)
    right.text(float(runs[0]["seconds"]), 0, " asking stops", fontsize=7, color="gray", va="bottom")
    right.set_xlabel("s since the load began")
    right.set_ylabel("answers a second, 1 s windows")
    right.set_ylim(bottom=0)
    right.legend(fontsize=7)
    right.set_title("over time (the drain answers what is still due)", fontsize=9)
    fig.suptitle(f"{load_range(runs)} during these runs", fontsize=8)
    return save(fig, out, "reliability-past.png")


def load_stalled(data, out):
    """The server's memory over time with 20 clients that never read."""
    samples = rows(os.path.join(data, "load-stalled-series.tsv"))
    runs = rows(os.path.join(data, "load-stalled.tsv"))
    if not samples or not runs:
        return None
    run = runs[-1]
    samples = [s for s in samples if s["label"] == run["label"] and s["rss_kib"]]
    t = [float(s["seconds"]) for s in samples]
    fig, ax = plt.subplots(figsize=(8, 3.4))
    ax.plot(t, [mib(s["rss_kib"]) for s in samples], label="server RSS")
    for phase, color in (("drain", "khaki"), ("settle", "lightgreen")):
        ts = [float(s["seconds"]) for s in samples if s["phase"] == phase]
        if ts:
            ax.axvspan(min(ts), max(ts), color=color, alpha=0.4, label="after the load" if phase == "drain"
                       else "the clients gone (settle)")
    ax.set_ylim(bottom=0)
    ax.set_ylabel("MiB resident (VmRSS)")
    ax.set_xlabel("s since the load began")
    twin = ax.twinx()
    twin.step(t, [int(s["stalled_dropped"]) for s in samples], where="post", color="tab:red",
              label="stalled clients dropped (seen by the tool)")
    twin.set_ylim(0, int(run["stalled"]) * 1.15)
    twin.set_ylabel("stalled clients dropped")
    lines = ax.get_legend_handles_labels()
    more = twin.get_legend_handles_labels()
    ax.legend(lines[0] + more[0], lines[1] + more[1], fontsize=7, loc="lower right")
    ax.set_title(f"{run['clients']} clients reading and {run['stalled']} never reading, every 100 ms; "
                 f"{load_range([run])}", fontsize=9)
    return save(fig, out, "reliability-stalled.png")


def load_probe_storm(data, out):
    """List latency alone and beside a probe storm, for each number of clients."""
    runs = rows(os.path.join(data, "load-probe-storm.tsv"))
    if not runs:
        return None
    storms = [("0", "no probes"), ("1", "10,000 probes/s, 1 address"), ("250", "10,000 probes/s, 250 addresses")]
    sizes = sorted({int(r["clients"]) for r in runs})
    found = {(int(r["clients"]), r["storm_senders"]): r for r in runs}
    fig, ax = plt.subplots(figsize=(8, 3.4))
    width = 0.8 / len(storms)
    for i, (senders, label) in enumerate(storms):
        xs = [j + (i - 1) * width for j in range(len(sizes))]
        picked = [found.get((c, senders)) for c in sizes]
        p50 = [float(r["latency_p50_ms"]) if r else float("nan") for r in picked]
        p99 = [float(r["latency_p99_ms"]) if r else float("nan") for r in picked]
        bars = ax.bar(xs, p99, width=width * 0.9, alpha=0.45, color=f"C{i}")
        ax.bar(xs, p50, width=width * 0.9, color=f"C{i}", label=f"{label} (dark: p50, light: p99)")
        for x, r, b in zip(xs, picked, bars):
            if r:
                ax.text(x, b.get_height(), f"{float(r['answers_per_s']):,.0f}/s\ndropped {r['dropped']}",
                        ha="center", va="bottom", fontsize=6)
    ax.set_xticks(range(len(sizes)))
    ax.set_xticklabels([f"{c} clients every 100 ms" for c in sizes])
    ax.set_yscale("log")
    ax.set_ylabel("ms, list request to its whole answer")
    ax.legend(fontsize=7, loc="upper left")
    ax.set_title(f"list answers beside a probe storm; {load_range(runs)}", fontsize=9)
    return save(fig, out, "reliability-probe-storm.png")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: charts.py DATA_DIR OUT_DIR")
    data, out = sys.argv[1], sys.argv[2]
    for draw in (floors, loops, programs):
        name = draw(data, out)
        print(f"chart: {name}" if name else f"chart: {draw.__name__}: no data")
    for draw in (load_clients, load_past, load_stalled, load_probe_storm):
        name = draw(data, out)
        print(f"chart: {name}" if name else f"chart: {draw.__name__}: no data")


if __name__ == "__main__":
    main()
