#!/usr/bin/env python3
"""The front end's suites, their wall time against their CPU time: a suite
whose wall time is many times its CPU time spends it waiting on a clock it
cannot move (a sleep, a timeout, a deadline run out for real).

Runs, one at a time, with nothing else of this script's beside them:
  - frontend_tests in one process, then each of its fixtures in a process of
    its own (--gtest_filter=FIXTURE.*);
  - the front end's end-to-end scripts, with the command lines and working
    folders ctest gives them (ctest --show-only=json-v1);
  - with --lan, the namespace LAN's suites too (root only; they also run the
    Win32 build under Wine when build/win32 has one);
  - any --suite NAME=PATH: a gtest binary of another build, for a
    comparison (its fixtures too).
Wall time is from the start to the end of the process; CPU time is user plus
system of the process and of every process under it, orphans included (this
script makes itself their reaper), from getrusage.

Nothing is asserted; the figures are printed and written to --data as
tab-separated lines: suite, passed, wall s, cpu s, wall/cpu.

Usage: suite_times.py BUILD_DIR [--data FILE] [--lan] [--suite NAME=PATH]... [--no-fixtures]
"""
import argparse
import ctypes
import json
import os
import re
import resource
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36

# The end-to-end scripts whose subject is the front end (server_log_e2e is the server's).
FRONT_END_SCRIPTS = ["lan_e2e", "discovery_e2e", "browser_e2e", "settings_e2e", "notices", "first_list",
                     "list_at_once", "readme_examples", "window_join", "window_browser", "window_library",
                     "faults", "bad_input"]
LAN_SCRIPTS = ["lan_namespaces", "lan_browser", "lan_lobby"]


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def reap_orphans(limit):
    """Waits for what the suite left running under us, up to limit seconds;
    how many were still running then."""
    end = time.monotonic() + limit
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0
        if pid:
            continue
        if time.monotonic() >= end:
            return len([p for p in os.listdir("/proc") if p.isdigit() and _parent_of(p) == os.getpid()])
        time.sleep(0.05)


def _parent_of(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return -1


def timed(name, argv, cwd=None, env=None, timeout=1800, slow_tests=False):
    """One run: (passed, wall s, cpu s), printed as it ends; with slow_tests,
    the gtest cases of it that took 200 ms or more, as gtest times them."""
    cpu0 = cpu_of_children()
    t0 = time.monotonic()
    out = ""
    try:
        run = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE if slow_tests else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=timeout, text=True)
        code, out = run.returncode, run.stdout or ""
    except subprocess.TimeoutExpired:
        code = "timeout"
    wall = time.monotonic() - t0
    left = reap_orphans(10)
    cpu = cpu_of_children() - cpu0
    passed = code in (0, 77)
    ratio = wall / cpu if cpu > 0 else float("inf")
    note = "" if code == 0 else " (skipped)" if code == 77 else " (FAILED: %s)" % code
    if left:
        note += " (%d processes still ran 10 s after it)" % left
    print("%-40s wall %8.2f s  cpu %8.2f s  wall/cpu %6.1f%s" % (name, wall, cpu, ratio, note), flush=True)
    for m in re.finditer(r"^\[ +OK \] (\S+) \((\d+) ms\)$", out, re.M):
        if int(m.group(2)) >= 200:
            print("      %-52s %6.2f s" % (m.group(1), int(m.group(2)) / 1000))
    return passed, wall, cpu


def fixtures(binary):
    out = subprocess.run([binary, "--gtest_list_tests"], stdout=subprocess.PIPE, text=True).stdout
    return [line[:-1] for line in out.splitlines() if line.endswith(".") and not line.startswith(" ")]


def main():
    parser = argparse.ArgumentParser(description="The front end's suites: wall time against CPU time.")
    parser.add_argument("build", help="the native build folder (build/native)")
    parser.add_argument("--data", help="tab-separated figures: suite, passed, wall s, cpu s")
    parser.add_argument("--lan", action="store_true", help="the namespace LAN's suites too (root)")
    parser.add_argument("--suite", action="append", default=[], metavar="NAME=PATH",
                        help="a gtest binary of another build, timed alike")
    parser.add_argument("--no-fixtures", action="store_true", help="each gtest binary in one process only")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("suites: cannot become the reaper of orphans; their CPU time is not counted", file=sys.stderr)

    print("suites: nproc %d, load average %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    rows = []

    def gtest(name, binary):
        rows.append((name,) + timed(name, [binary, "--gtest_color=no"], cwd=os.path.dirname(binary)))
        if not args.no_fixtures:
            for fixture in fixtures(binary):
                label = "  %s.%s" % (name, fixture)
                rows.append((label.strip(),) + timed(label, [binary, "--gtest_color=no",
                                                             "--gtest_filter=%s.*" % fixture],
                                                     cwd=os.path.dirname(binary), slow_tests=True))

    gtest("frontend_tests", os.path.join(build, "bin", "frontend_tests"))
    for given in args.suite:
        name, _, path = given.partition("=")
        gtest(name, os.path.abspath(path))

    listing = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                                        stdout=subprocess.PIPE, text=True, check=True).stdout)
    tests = {t["name"]: t for t in listing["tests"]}
    wanted = FRONT_END_SCRIPTS + (LAN_SCRIPTS if args.lan else [])
    for name in wanted:
        t = tests.get(name)
        if not t:
            print("%-40s not in this build" % name)
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        rows.append((name,) + timed(name, t["command"], cwd=props.get("WORKING_DIRECTORY"), env=env,
                                    timeout=int(props.get("TIMEOUT", 1800))))

    scripts = [r for r in rows if r[0] in wanted]
    if scripts:
        wall = sum(r[2] for r in scripts)
        cpu = sum(r[3] for r in scripts)
        print("%-40s wall %8.2f s  cpu %8.2f s  wall/cpu %6.1f" % ("the scripts together", wall, cpu,
                                                                  wall / cpu if cpu else float("inf")))
    print("suites: load average at the end %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    if args.data:
        with open(args.data, "w") as f:
            f.write("suite\tpassed\twall_s\tcpu_s\twall_per_cpu\n")
            for name, passed, wall, cpu in rows:
                f.write("%s\t%s\t%.3f\t%.3f\t%.2f\n" % (name, "yes" if passed else "no", wall, cpu,
                                                       wall / cpu if cpu else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
