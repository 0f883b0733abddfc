#!/usr/bin/env python3
"""Start of a headless front end to its screen's first loop turn.

Usage: first_turn.py RUNS WARMUPS CLOCK PREPARE COMMAND...

Runs COMMAND (a front end with a script that leaves at once) RUNS times after
WARMUPS runs, with Q7WIN_FIRST_TURN_STAMP set: the program writes the steady
clock at its screen's first loop turn, and this holds it against the same
clock read just before the process was started. CLOCK names that clock as the
program reads it: "monotonic" natively, "raw" under Wine (whose performance
counter counts CLOCK_MONOTONIC_RAW). A stamp outside the run (before its
start or after its exit) means the clocks do not match, and the run is
reported as such rather than counted. PREPARE is a shell command run before
each run ("" for none), e.g. stopping the wineserver for a cold start.

Prints a line for a reader, first turn and exit, median [min..max] in ms,
then "values FIRST_MEDIAN EXIT_MEDIAN" for the bench's data file.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    runs, warmups, clock, prepare = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    command = sys.argv[5:]
    clock_id = time.CLOCK_MONOTONIC_RAW if clock == "raw" else time.CLOCK_MONOTONIC
    stamp = tempfile.mktemp(prefix="q7_first_turn_")
    env = dict(os.environ, Q7WIN_FIRST_TURN_STAMP=stamp)
    first, whole, bad = [], [], 0
    for i in range(warmups + runs):
        if prepare:
            subprocess.run(prepare, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.exists(stamp):
            os.remove(stamp)
        t0 = time.clock_gettime_ns(clock_id)
        code = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        t1 = time.clock_gettime_ns(clock_id)
        if i < warmups:
            continue
        try:
            with open(stamp) as f:
                at = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            at = None
        if code != 0 or at is None or not t0 <= at <= t1:
            bad += 1
            continue
        first.append((at - t0) / 1e6)
        whole.append((t1 - t0) / 1e6)
    if os.path.exists(stamp):
        os.remove(stamp)
    if not first:
        print(f"no run gave a stamp inside it ({bad} runs)")
        return 1
    print(f"first turn {statistics.median(first):.2f} ms [{min(first):.2f}..{max(first):.2f}], "
          f"exit {statistics.median(whole):.2f} ms [{min(whole):.2f}..{max(whole):.2f}] "
          f"({len(first)} runs" + (f", {bad} without a stamp inside the run" if bad else "") + ")")
    print(f"values {statistics.median(first):.3f} {statistics.median(whole):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
