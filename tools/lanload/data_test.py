#!/usr/bin/env python3
"""q7lanload's data files hold what it prints: two short runs on loopback
append to one --data and one --series file, and every column is checked
against the printed figures of its run; so do two short attacks' rows.
Usage: data_test.py BIN_DIR"""
import csv
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(name, condition):
    print(("ok: " if condition else "FAILED: ") + name)
    if not condition:
        failures.append(name)


def load(binary, *args):
    run = subprocess.run([binary, *args], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def printed(out):
    """The figures of the printed summary, by the names of the data file's columns."""
    def grab(pattern, *names):
        m = re.search(pattern, out, re.M)
        return dict(zip(names, m.groups())) if m else {}
    f = {}
    f.update(grab(r"^requests sent +(\d+)$", "requests"))
    f.update(grab(r"^answers complete +(\d+) \((\d+) a second\)$", "complete", "answers_per_s"))
    f.update(grab(r"^answers wrong +(\d+)", "wrong"))
    f.update(grab(r"^answers never given +(\d+)$", "never_given"))
    f.update(grab(r"^stray frames +(\d+)$", "stray_frames"))
    f.update(grab(r"^clients dropped +(\d+) of (\d+)", "dropped", "clients"))
    f.update(grab(r"^connect failures +(\d+), bad greetings (\d+)$", "connect_failures", "bad_greetings"))
    f.update(grab(r"^stalled clients +(\d+) asked and never read: the server dropped (\d+)$",
                  "stalled", "stalled_dropped"))
    f.update(grab(r"^most answers due +(\d+) ", "most_due"))
    f.update(grab(r"^latency ms +p50 (\S+)  p90 (\S+)  p99 (\S+)  p99\.9 (\S+)  max (\S+)$",
                  "latency_p50_ms", "latency_p90_ms", "latency_p99_ms", "latency_p999_ms", "latency_max_ms"))
    f.update(grab(r"^server RSS KiB +before (\d+)  min (\d+)  max (\d+)  at the end of the load (\d+)"
                  r"  after the drain (\d+)  \((\d+) samples\)$",
                  "rss_before_kib", "rss_min_kib", "rss_max_kib", "rss_end_kib", "rss_after_kib", "rss_samples"))
    f.update(grab(r"^server RSS KiB +(\d+) s after the clients left: (\d+)$", "settle_s", "rss_settled_kib"))
    f.update(grab(r"^server log +\d+ connects, \d+ disconnects, (\d+) dropped for not reading$",
                  "server_dropped_not_reading"))
    return f


BASE = ["requests", "complete", "answers_per_s", "wrong", "never_given", "stray_frames", "dropped", "clients",
        "connect_failures", "bad_greetings", "most_due", "latency_p50_ms", "latency_p90_ms", "latency_p99_ms",
        "latency_p999_ms", "latency_max_ms", "rss_before_kib", "rss_min_kib", "rss_max_kib", "rss_end_kib",
        "rss_after_kib", "rss_samples", "server_dropped_not_reading"]


def same(column, tsv, shown):
    """A data column equals its printed figure; latencies are printed to 2 decimals, answers a second to 0."""
    if column.startswith("latency_"):
        return f"{float(tsv):.2f}" == shown
    if column == "answers_per_s":
        return abs(float(tsv) - float(shown)) <= 0.5
    return tsv == shown


def main():
    binary = os.path.join(sys.argv[1], "q7lanload")
    work = tempfile.mkdtemp()
    data, series = os.path.join(work, "load.tsv"), os.path.join(work, "series.tsv")
    runs = [("small run", ["--clients", "20", "--games", "50", "--seconds", "2", "--drain-s", "2",
                           "--settle-s", "1", "--stalled", "2", "--server-threads", "2"]),
            ("second", ["--clients", "3", "--games", "10", "--seconds", "1", "--drain-s", "1"])]
    shown = {}
    for label, args in runs:
        rc, out, err = load(binary, *args, "--data", data, "--series", series, "--label", label)
        check(f"{label}: held, exit 0 (exit {rc}; {err.strip()})", rc == 0 and "result: held" in out)
        shown[label] = printed(out)
        print(out, end="")

    with open(data) as f:
        lines = f.read().splitlines()
    check("the data file has one header line and a row per run",
          len(lines) == 3 and lines[0].startswith("label\t") and not lines[1].startswith("label\t"))
    rows = {r["label"]: r for r in csv.DictReader(lines, delimiter="\t")}
    check("every row has every column", all(None not in r and None not in r.values() for r in rows.values()))
    for label, args in runs:
        row, figures = rows.get(label, {}), shown[label]
        expected = set(BASE) | ({"stalled", "stalled_dropped"} if "--stalled" in args else set()) | (
            {"settle_s", "rss_settled_kib"} if "--settle-s" in args else set())
        check(f"{label}: every figure compared was printed {sorted(expected ^ set(figures))}", set(figures) == expected)
        wrong = [f"{c}: file {row.get(c)!r}, printed {v!r}" for c, v in figures.items() if not same(c, row.get(c, ""), v)]
        check(f"{label}: each column equals its printed figure {wrong}", not wrong)
        options = dict(zip(args[::2], args[1::2]))
        check(f"{label}: the run's settings", row.get("seconds") == options["--seconds"]
              and row.get("drain_s") == options["--drain-s"] and row.get("interval_ms") == "100"
              and row.get("server_threads") == options.get("--server-threads", "0")
              and row.get("stalled") == options.get("--stalled", "0") and row.get("server") == "q7lanserver"
              and row.get("held") == "1")
        check(f"{label}: the load average before and after", all(
            re.fullmatch(r"\d+\.\d\d", row.get(c, "")) for c in ("load1_before", "load1_after")))
    check("a run without --settle-s has no settled figure",
          rows.get("second", {}).get("settle_s") == "0" and rows.get("second", {}).get("rss_settled_kib") == "")

    with open(series) as f:
        lines = f.read().splitlines()
    check("the series file has one header line", lines[0].startswith("label\t") and
          sum(line.startswith("label\t") for line in lines) == 1)
    samples = list(csv.DictReader(lines, delimiter="\t"))
    for label, args in runs:
        mine = [s for s in samples if s["label"] == label]
        figures = shown[label]
        options = dict(zip(args[::2], args[1::2]))
        phases = [s["phase"] for s in mine]
        order = ["load", "drain", "settle"]
        # The drain may end between two samples, so it need not have one.
        check(f"{label}: samples run load, drain, then settle",
              phases[0] == "load" and phases == sorted(phases, key=order.index))
        check(f"{label}: time and answers only go up", all(
            float(a["seconds"]) < float(b["seconds"]) and int(a["answers"]) <= int(b["answers"])
            for a, b in zip(mine, mine[1:])))
        measured = [int(s["rss_kib"]) for s in mine if s["phase"] != "settle"]
        check(f"{label}: the load's and the drain's samples are the printed ones",
              str(len(measured)) == figures.get("rss_samples") and str(max(measured)) == figures.get("rss_max_kib")
              and str(min(measured)) == figures.get("rss_min_kib"))
        last = float(rows[label]["last_answer_s"])
        check(f"{label}: the last answer came within the load and the drain, and no sample after it saw more",
              0 < last <= float(options["--seconds"]) + float(options["--drain-s"]) and all(
                  s["answers"] == figures.get("complete") for s in mine if float(s["seconds"]) > last + 0.01))
        settle = [s for s in mine if s["phase"] == "settle"]
        if "--settle-s" in args:
            check(f"{label}: the settle samples, every 200 ms, end with the printed figure",
                  len(settle) >= 4 and settle[-1]["rss_kib"] == figures.get("rss_settled_kib")
                  and settle[-1]["answers"] == figures.get("complete"))
        else:
            check(f"{label}: no settle samples", not settle)

    attacks = os.path.join(work, "attacks.tsv")
    for attack in ("guess", "squat"):
        rc, out, err = load(binary, "--attack", attack, "--seconds", "3", "--data", attacks, "--label", attack)
        print(out, end="")
        check(f"--attack {attack}: served, exit 0 (exit {rc}; {err.strip()})", rc == 0 and "result: served" in out)
        row = {r["label"]: r for r in csv.DictReader(open(attacks), delimiter="\t")}.get(attack, {})
        check(f"--attack {attack}: a row with every column", row and None not in row and None not in row.values())
        if attack == "guess":
            m = re.search(r"^verdicts +(\d+) \((\S+) a second from the first to the last, at most (\d+) in one second, "
                          r"the closest two (\d+) ms apart\), (\d+) told to try later$", out, re.M)
            # The row keeps a decimal more than the printed figures, so those two may round apart.
            check("--attack guess: the row's verdicts are the printed ones", m is not None and (
                row.get("verdicts"), row.get("verdicts_max_1s"), row.get("try_later")) == m.group(1, 3, 5)
                and abs(float(row.get("verdicts_per_s", "nan")) - float(m.group(2))) <= 0.006
                and abs(float(row.get("verdicts_closest_ms", "nan")) - float(m.group(4))) <= 0.51)
        else:
            m = re.search(r"^squatters +(\d+) connections, (\d+) games$", out, re.M)
            check("--attack squat: the row's squatters and newcomer are the printed ones", m is not None and (
                row.get("squat_connections"), row.get("squat_games")) == m.groups() and row.get("newcomer_ok") == "1")

    rc, out, err = load(binary, "--clients", "1", "--data", os.path.join(work, "no", "such", "folder", "x.tsv"))
    check(f"a data file that cannot be written fails at once with 2 (exit {rc})",
          rc == 2 and "cannot write" in err and out == "")
    subprocess.run(["rm", "-rf", work])
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
