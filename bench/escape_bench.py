#!/usr/bin/env python3
"""How long Escape takes to end q7frontend in its window, from the key's press
to the end of the process, while the front end is at each of its slow steps:

  idle          the LAN screen open, nothing under way (the floor)
  connect       connecting to a server that accepts and never answers
  create        waiting for the answer to a create that never comes
  join-key      joining a protected game, its key being derived
  join-answer   joining a protected game, the join's answer awaited
  join-key-made as join-key, the game made by a front end (a creator's key)
  reregister    registering 8 games again on a restarted server where
                another front end holds their names (so they are renamed)
  move          moving from its own lobby to another one
  move-renamed  the same, with 4 games whose names the other lobby holds
  host-start    starting to host a lobby, nobody having answered
  host-keys     starting to host with 8 protected games, their keys derived
  host-leave    leaving as the host of a lobby another front end plays in
                (the two in network namespaces of the bench's own, joined
                by a veth pair, 198.18.0.1 and .2: the lobby is handed over
                to the player's address)
  host-stop     stopping the lobby it hosted, its players having moved on

Every case runs the real programs: the front end in an Xvfb display of its
own (SDL's x11 driver), q7lanserver, and for `connect` a listener of this
script's that reads and never answers. The key goes in through XTEST, as a
keyboard's would; the time runs from just before its press to the moment the
process has ended (its pidfd turns readable). Each state is recognised from
what the programs say or show, never by waiting a while: the front end's
debug log, its list stamps (Q7WIN_LIST_STAMP: the screen shows N lines), the
server's debug log, for a server stopped with SIGSTOP the bytes waiting in
its connections' receive queues (a create or a join arrived), and for
host-keys the front end's address space growing by a password hash's memory
(nothing is logged as the lobby's server begins to start). After the figure
each case checks that the Escape did come in its state (the result line
says the player left before the answer came, no join reached the server,
the games were not all registered yet, ...); a trial that fails the check,
or whose setup missed a state, runs again (--unchecked counts them all, for
an older build whose words differ).

All traffic stays on loopback. As root the whole run happens in a network
namespace of its own with nothing but a loopback interface (unshare --net),
so the lobbies, which listen on every interface, are reachable from nowhere
else, and nftables there keeps two lobbies from hearing each other until
both stand. Without root the lobby cases are skipped.

Nothing is asserted: the figures are printed (median, largest, smallest of
the trials), with a warning line for a figure past the goal of 100 ms, and
written to --data as tab-separated lines.

Usage: escape_bench.py BIN_DIR [--trials N] [--cases NAME,...] [--data FILE] [--keep] [--unchecked]
"""
import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from escape_lib import (Display, MessageWatch, Missed, MuteServer, NamespacePair, Program, until,  # noqa: E402
                        wait_address_space_growth)

GOAL_MS = 100
END_LIMIT_S = 20          # a front end still running this long after Escape is a fault
ATTEMPTS = 3              # a trial whose setup missed a state is run again, this often at most

# Two seeded games; the list shows them in this order.
TWO_GAMES = "Vault|secret|Behind a password|Ann:1:3\nQuay Side||Open to all|Bo:1:3\n"
# One: the list stamps only a list with lines, so no server here starts empty.
ONE_GAME = "Dock||Seeded here|Cy:1:3\n"
# Where the screen's controls are, in window pixels (800x600, as a dump gives them).
FIRST_LINE = (470, 234)
JOIN_PASSWORD_BOX = (687, 146)
JOIN_BUTTON = (600, 492)
# A sealed create (its record 38 bytes, then the frame's length and tag) or
# join is larger than this; a sealed keepalive (20 bytes) is smaller.
REQUEST_BYTES = 40
EIGHT = ["Game %d" % k for k in range(1, 9)]
# A lobby's server takes at most 4 games from one front end.
FOUR = EIGHT[:4]
EIGHT_LOCKED = "".join("Locked %d|word%d|Behind a password|\n" % (k, k) for k in range(1, 9))
LEFT = "the player left before the answer came"


class Scene:
    """What one trial started, stopped at its end whatever happened."""

    def __init__(self):
        self.programs = []
        self.cleanups = []
        self.note = None  # what the case saw beside the figure: see NOTES

    def add(self, program):
        self.programs.append(program)
        return program

    def close(self):
        for program in reversed(self.programs):
            program.stop()
        for fn in reversed(self.cleanups):
            fn()


class FrontEnd:
    def __init__(self, program, stamps):
        self.program = program
        self.stamps = stamps
        self.out = program.out
        self.err = program.err

    def publishes(self):
        """The line counts of the game list each time it was published."""
        try:
            with open(self.stamps) as f:
                return [int(line.split()[2]) for line in f if len(line.split()) == 3]
        except OSError:
            return []

    def wait_lines(self, count, since=0, limit=15):
        """Until a publish from index since shows count lines (count None: any)."""
        def shown():
            seen = self.publishes()[since:]
            return True if any(count is None or n == count for n in seen) else None
        until(shown, limit, "the game list showing %s lines" % count, poll=0.002)


class Bench:
    def __init__(self, bin_dir, work, root):
        self.bin = bin_dir
        self.work = work
        self.root = root  # in a namespace of our own, with nftables
        self.displays = [Display(work), Display(work)]
        self.count = 0
        self.games_files = {}
        # An older build, run for a comparison, may have servers without identities.
        helptext = subprocess.run([os.path.join(bin_dir, "q7lanserver"), "--help"], stdout=subprocess.PIPE,
                                  text=True).stdout
        self.identity = ["--identity", os.path.join(work, "server.key")] if "--identity" in helptext else []

    def folder(self, name):
        self.count += 1
        d = os.path.join(self.work, "%03d-%s" % (self.count, name))
        os.makedirs(d)
        return d

    def env(self, folder, display=None):
        env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
        env.pop("STATE_DIRECTORY", None)
        if display:
            env.update(display.env(), SDL_VIDEODRIVER="x11", Q7WIN_LIST_STAMP=os.path.join(folder, "list.stamps"))
        else:
            env.pop("DISPLAY", None)
        return env

    def frontend(self, scene, display, args, name="frontend", script=None, prefix=()):
        d = self.folder(name)
        argv = [*prefix, os.path.join(self.bin, "q7frontend"), "--json", "--log-level", "debug", *args]
        if script is not None:
            path = os.path.join(d, "script.txt")
            with open(path, "w") as f:
                f.write(script)
            argv += ["--headless", "--script", path]
        program = scene.add(Program(argv, self.env(d, display), cwd=d))
        return FrontEnd(program, os.path.join(d, "list.stamps"))

    def server(self, scene, games=None, port=0, extra=()):
        d = self.folder("server")
        argv = [os.path.join(self.bin, "q7lanserver"), "--listen", "127.0.0.1:%d" % port, *self.identity,
                "--log-level", "debug", "--client-log-lines", "100000", *extra]
        if games:
            path = os.path.join(d, "games.txt")
            with open(path, "w") as f:
                f.write(games)
            argv += ["--games", path]
        program = scene.add(Program(argv, self.env(d), cwd=d))
        _, m = program.err.wait(r"listening on 127\.0\.0\.1:(\d+)", what="the server listening")
        program.port = int(m.group(1))
        return program

    def games_file(self, text):
        """A games file holding text, one per text for the whole run."""
        if text not in self.games_files:
            path = os.path.join(self.work, "games-%d.txt" % len(self.games_files))
            with open(path, "w") as f:
                f.write(text)
            self.games_files[text] = path
        return self.games_files[text]

    def block_discovery(self, ports):
        """Datagrams to these ports dropped: lobbies there hear nobody and nobody hears them."""
        rule = "udp dport { %s } drop" % ", ".join(str(p) for p in ports)
        subprocess.run(["nft", "-f", "-"], check=True, text=True,
                       input="table inet q7escape {\n chain input {\n  type filter hook input priority 0;\n  %s\n }\n}\n" % rule)

    def unblock_discovery(self):
        subprocess.run(["nft", "delete", "table", "inet", "q7escape"], stderr=subprocess.DEVNULL)

    def close(self):
        for d in self.displays:
            d.close()


def escape(display, fe):
    """Escape pressed; ms to the end of the process, or None when it did not end."""
    fe.escaped_wall = time.time()
    t0 = display.escape()
    end = fe.program.ended_by(END_LIMIT_S)
    if end is None:
        return None, None
    code = fe.program.code()
    until(lambda: True if fe.out.closed and fe.err.closed else None, 5, "the front end's output")
    return (end - t0) * 1000, code


def logged_at(line):
    """The UTC time a log line starts with, in seconds since the epoch."""
    stamp = line.split()[0].rstrip("Z")
    return datetime.datetime.fromisoformat(stamp).replace(tzinfo=datetime.timezone.utc).timestamp()


CHECKS = True


def check(ok, what):
    """After the figure: the Escape must have come in the state the case is about."""
    if CHECKS and not ok:
        raise Missed("the Escape came after the state: " + what)


def open_screen(bench, scene, display, args, count, name="frontend"):
    """A front end in the window, its screen showing count lines, the pointer over it."""
    fe = bench.frontend(scene, display, args, name)
    window = display.window_of(fe.program)
    display.point_into(window)
    fe.wait_lines(count)
    return fe, window


def create_games(display, fe, names, shown):
    """Each name typed into the create half and Enter pressed, one after the
    other once the screen is open again (it shows the game just made)."""
    for k, name in enumerate(names):
        mark = fe.out.mark()
        before = len(fe.publishes())
        display.type(name)
        display.key("Return")
        fe.out.wait(r'"gameName": "%s".*"outcome": "created"' % name, mark, what="the create of " + name)
        fe.wait_lines(shown + k + 1, since=before)


# --- the cases: each returns what escape() does ---

def case_idle(bench, scene, shared, n):
    display = bench.displays[0]
    fe, _ = open_screen(bench, scene, display, ["--server", "127.0.0.1:%d" % shared["server"].port], 2)
    return escape(display, fe)


def case_connect(bench, scene, shared, n):
    display = bench.displays[0]
    mute = shared["mute"]
    heard = mute.heard
    fe = bench.frontend(scene, display, ["--server", "127.0.0.1:%d" % mute.port])
    scene.cleanups.append(mute.drop_all)
    window = display.window_of(fe.program)
    display.point_into(window)
    # Its secure hello came: the front end waits for the greeting that never comes.
    until(lambda: True if mute.heard > heard else None, 10, "the front end's hello")
    return escape(display, fe)


def case_create(bench, scene, shared, n):
    display = bench.displays[0]
    server = shared["server"]
    fe, _ = open_screen(bench, scene, display, ["--server", "127.0.0.1:%d" % server.port], None)
    server.pause()
    scene.cleanups.append(server.resume)
    sent = MessageWatch(server.port)
    display.type("Create %d" % n)
    display.key("Return")
    sent.wait(REQUEST_BYTES)
    result = escape(display, fe)
    check(fe.out.find(LEFT), "the create was answered")
    return result


def start_join(bench, scene, server, display):
    """A join of the protected game (the list's first line), up to the
    server's challenge; the server's log line for it, as the front end
    starts deriving the key."""
    mark = server.err.mark()
    fe, window = open_screen(bench, scene, display, ["--server", "127.0.0.1:%d" % server.port], None)
    _, m = server.err.wait(r"secure channel #(\d+) open", mark, what="the front end's secure channel")
    conn = m.group(1)
    sent = r"#%s sent message type 0x46, (\d+) bytes" % conn
    before = server.err.mark()
    sizes = set()
    i = mark
    while (found := server.err.find(sent, i)) and found[0] < before:
        sizes.add(found[1].group(1))
        i = found[0] + 1
    display.click(window, *FIRST_LINE)
    display.click(window, *JOIN_PASSWORD_BOX)
    display.type("secret")
    display.click(window, *JOIN_BUTTON)

    # The first sealed message on its channel that is neither the welcome nor a keepalive's answer.
    def challenge():
        j = before
        while (found := server.err.find(sent, j)):
            if found[1].group(1) not in sizes:
                return True
            j = found[0] + 1
        return None
    until(challenge, 10, "the join's challenge")
    return fe, conn


def case_join_key(bench, scene, shared, n):
    """Escape as the key is being derived: a seeded game's costs what the
    server seeds with (19 MiB), one a front end made what a creator's does (64 MiB)."""
    display = bench.displays[0]
    server = shared["server"]
    fe, conn = start_join(bench, scene, server, display)
    result = escape(display, fe)
    # The join goes out once its key is ready: after the Escape, if it goes at all.
    server.err.wait(r"disconnect #%s \(" % conn, what="the front end's disconnect")
    joined = server.err.find(r"join #%s:" % conn)
    check(not joined or logged_at(joined[1].string) >= fe.escaped_wall - 0.001, "the key was derived and the join sent")
    return result


def case_join_answer(bench, scene, shared, n):
    display = bench.displays[0]
    server = shared["server"]
    fe, _ = start_join(bench, scene, server, display)
    # The key takes tens of milliseconds: the server is stopped before the join comes.
    server.pause()
    scene.cleanups.append(server.resume)
    MessageWatch(server.port).wait(REQUEST_BYTES)
    result = escape(display, fe)
    check(fe.out.find(LEFT), "the join was answered")
    return result


def made_game(bench, scene):
    """A server whose one game, with the password secret, another front end made and keeps."""
    server = bench.server(scene)
    script = "type Locked\nkey Tab\ntype secret\nkey Enter\nwait 600000\n"
    maker = bench.frontend(scene, None, ["--server", "127.0.0.1:%d" % server.port, "--player", "Cy"], "maker",
                           script=script)
    maker.out.wait(r'"gameName": "Locked".*"passwordBytes": 6.*"outcome": "created"', what="the protected game made")
    return server


def case_reregister(bench, scene, shared, n):
    display = bench.displays[0]
    extra = ["--max-games-per-client", "8"]
    first = bench.server(scene, games=ONE_GAME, extra=extra)
    port = first.port
    a, _ = open_screen(bench, scene, display, ["--server", "127.0.0.1:%d" % port, "--player", "Ada"], 1, "ada")
    create_games(display, a, EIGHT, 1)
    mark = a.err.mark()
    first.stop()
    a.err.wait(r"Lost the LAN server", mark, what="the loss of the first server")
    # Held until the names are taken, so that its tries once a second cannot come first.
    a.program.pause()
    second = bench.server(scene, games=ONE_GAME, port=port, extra=extra)
    script = "".join("type %s\nkey Enter\n" % name for name in EIGHT) + "wait 600000\n"
    b = bench.frontend(scene, None, ["--server", "127.0.0.1:%d" % port, "--player", "Bob"], "bob", script=script)
    until(lambda: True if len([1 for _, l in b.out.items if '"outcome": "created"' in l]) == 8 else None, 15,
          "the other front end's 8 games")
    mark = second.err.mark()
    a.program.resume()
    second.err.wait(r"create refused #\d+", mark, what="a create of the first front end's refused")
    result = escape(display, a)
    check(not a.err.find(r"Connected again to the LAN server"), "the games were all registered")
    return result


def lobby_port(n):
    """Trial n's lobby ports: below the ephemeral range, where a prober's own
    datagram socket could otherwise hold one of them."""
    return 21000 + 4 * n


def lobby_pair(bench, scene, n, games):
    """Two front ends, each hosting a lobby of its own (they cannot hear each
    other yet), their screens open, with games when asked; then they can."""
    p1, p2 = lobby_port(n), lobby_port(n) + 1
    bench.block_discovery([p1, p2])
    scene.cleanups.append(bench.unblock_discovery)
    sides = []
    for display, player, ports in ((bench.displays[0], "Ann", (p1, p2)), (bench.displays[1], "Bob", (p2, p1))):
        args = ["--server", "lan", "--player", player, "--games", bench.games_file(ONE_GAME)]
        for p in ports:
            args += ["--discover-address", "127.0.0.1:%d" % p]
        sides.append((display, bench.frontend(scene, display, args, player.lower())))
    for display, fe in sides:
        fe.err.wait(r"no LAN game answered; hosting", what="a lobby hosted")
        display.point_into(display.window_of(fe.program))
        fe.wait_lines(1)
        if games:
            create_games(display, fe, games, 1)
    marks = [fe.err.mark() for _, fe in sides]
    bench.unblock_discovery()
    return sides, marks


def on_either(sides, marks, pattern, what):
    """The side whose log says it first."""
    def said():
        for (display, fe), mark in zip(sides, marks):
            if fe.err.find(pattern, mark):
                return display, fe
        return None
    return until(said, 15, what)


def case_move(bench, scene, shared, n):
    sides, marks = lobby_pair(bench, scene, n, [])
    display, fe = on_either(sides, marks, r"lobby: going to", "a lobby moving")
    return escape(display, fe)


def case_move_renamed(bench, scene, shared, n):
    sides, marks = lobby_pair(bench, scene, n, FOUR)
    display, fe = on_either(sides, marks, r"lobby: going to", "a lobby moving")
    result = escape(display, fe)
    check(not fe.err.find(r"The LAN game moved"), "the move was over")
    return result


def case_host_start(bench, scene, shared, n):
    display = bench.displays[0]
    fe = bench.frontend(scene, display, ["--server", "lan", "--discover-address", "127.0.0.1:%d" % lobby_port(n)])
    display.point_into(display.window_of(fe.program))
    fe.err.wait(r"no LAN game answered; hosting", what="hosting")
    return escape(display, fe)


def case_host_keys(bench, scene, shared, n):
    """Hosting with 8 password-protected games of a games file: the lobby's
    server derives their keys as it starts, on the link's worker. Escape as
    the first of them begins (the address space grows by the hash's memory),
    counted only when the server's start ended after the Escape."""
    display = bench.displays[0]
    args = ["--server", "lan", "--discover-address", "127.0.0.1:%d" % lobby_port(n),
            "--games", bench.games_file(EIGHT_LOCKED)]
    fe = bench.frontend(scene, display, args)
    display.point_into(display.window_of(fe.program))
    fe.err.wait(r"connecting|screen module is loaded", what="the front end started")
    wait_address_space_growth(fe.program.pid, 16 << 20, limit=5)
    result = escape(display, fe)
    # The start ends listening, or given up between two games' keys.
    started = fe.err.find(r"embedded server: (listening on|start given up)")
    check(started and logged_at(started[1].string) >= fe.escaped_wall - 0.001, "the lobby's server had started")
    check(not fe.err.find(r"no LAN game answered; hosting"), "hosting had begun")
    scene.note = (logged_at(started[1].string) - fe.escaped_wall) * 1000  # the start's end after the Escape
    return result


def case_host_leave(bench, scene, shared, n):
    """Escape at the host of a lobby another front end plays in, each on an
    address of its own: the host hands its lobby over as it leaves."""
    pair, display = shared["pair"], shared["display"]
    port = lobby_port(n)
    args = ["--server", "lan", "--player", "Ann", "--games", bench.games_file(ONE_GAME),
            "--discover-address", "%s:%d" % (pair.ADDRESSES[1], port)]
    host = bench.frontend(scene, display, args, "host", prefix=pair.enter(0))
    host.err.wait(r"no LAN game answered; hosting", what="a lobby hosted")
    display.point_into(display.window_of(host.program))
    host.wait_lines(1)
    player = bench.frontend(scene, None, ["--server", "lan", "--player", "Bob", "--discover-address",
                                          "%s:%d" % (pair.ADDRESSES[0], port)], "player", script="wait 600000\n",
                            prefix=pair.enter(1))
    player.err.wait(r"found the LAN server .*; connected", what="the player in the host's lobby")
    result = escape(display, host)
    check(host.err.find(r"leaving: the LAN game hosted here goes to"), "the host had a player to hand it to")
    handed = host.err.find(r"the LAN game hosted here moved to")
    scene.note = 1 if handed else 0
    return result


def case_host_stop(bench, scene, shared, n):
    sides, marks = lobby_pair(bench, scene, n, [])
    display, fe = on_either(sides, marks, r"stopping the LAN game hosted here", "a hosted lobby stopping")
    return escape(display, fe)


# name, what the report calls it, the function, what it shares across trials, whether it needs the namespace
CASES = [
    ("idle", "the LAN screen open, nothing under way", case_idle, "server", False),
    ("connect", "connecting to a server that accepts and never answers", case_connect, "mute", False),
    ("create", "waiting for a create's answer (the server stopped)", case_create, "server", False),
    ("join-key", "joining a protected game: its key being derived", case_join_key, "server", False),
    ("join-answer", "joining a protected game: the answer awaited (server stopped)", case_join_answer, "server", False),
    ("join-key-made", "the same, the game made by a front end (a creator's key)", case_join_key, "made", False),
    ("reregister", "registering 8 games again, their names taken (renamed)", case_reregister, None, False),
    ("move", "moving from its own lobby to another", case_move, None, True),
    ("move-renamed", "moving to another lobby with 4 games it renames there", case_move_renamed, None, True),
    ("host-start", "starting to host a lobby, nobody having answered", case_host_start, None, True),
    ("host-keys", "starting to host with 8 protected games: their keys derived", case_host_keys, None, True),
    ("host-leave", "leaving as the host of a lobby with a player (it hands the lobby over)", case_host_leave,
     "pair", True),
    ("host-stop", "stopping its hosted lobby, its players moved on", case_host_stop, None, True),
]


def run_case(bench, case, trials, data):
    name, title, fn, shares, needs_root = case
    if needs_root and not bench.root:
        print("%-13s skipped: the lobbies need a network namespace of their own (run as root)" % name)
        return None
    shared_scene = Scene()
    shared = {}
    times, faults, missed, codes, notes = [], 0, [], set(), []
    try:
        try:
            if shares == "server":
                shared["server"] = bench.server(shared_scene, games=TWO_GAMES)
            elif shares == "made":
                shared["server"] = made_game(bench, shared_scene)
            elif shares == "mute":
                shared["mute"] = MuteServer()
            elif shares == "pair":
                shared["pair"] = NamespacePair()
                shared_scene.cleanups.append(shared["pair"].close)
                # The host's window on a display in the host's namespace.
                shared["display"] = Display(bench.work, netns=shared["pair"].path(0))
                shared_scene.cleanups.append(shared["display"].close)
        except Missed as e:
            print("%-13s no trial ran: its setup missed %s" % (name, e))
            return None
        for n in range(trials):
            for _ in range(ATTEMPTS):
                scene = Scene()
                try:
                    ms, code = fn(bench, scene, shared, n)
                except Missed as e:
                    missed.append(str(e))
                    continue
                finally:
                    scene.close()
                if ms is None:
                    faults += 1
                    print("%-13s trial %d: the front end still ran %d s after Escape" % (name, n + 1, END_LIMIT_S))
                else:
                    times.append(ms)
                    codes.add(code)
                    if scene.note is not None:
                        notes.append(scene.note)
                    data.write("%s\t%d\t%.2f\t%d\t%s\n" % (name, n + 1, ms, code,
                                                          "" if scene.note is None else "%.1f" % scene.note))
                break
    finally:
        shared_scene.close()
    if not times:
        print("%-13s no trial ran: %s" % (name, "; ".join(missed[-3:]) or "nothing measured"))
        return
    times.sort()
    line = "%-13s %8.1f ms median %8.1f ms largest %8.1f ms smallest  %2d trials  %s" % (
        name, statistics.median(times), times[-1], times[0], len(times), title)
    print(line, flush=True)
    if notes and name == "host-keys":
        print("%-13s the lobby's server ended its start a median %.1f ms after the Escape [%.1f..%.1f]" % (
            "", statistics.median(notes), min(notes), max(notes)))
    if notes and name == "host-leave":
        print("%-13s the successor's lobby answered before the host left in %d of %d trials" % (
            "", sum(notes), len(notes)))
    if missed:
        print("%-13s %d setups missed their state and ran again (last: %s)" % ("", len(missed), missed[-1]))
    if codes != {0}:
        print("%-13s exit codes: %s" % ("", sorted(codes)))
    if faults or times[-1] > GOAL_MS:
        print("%-13s WARNING: past the %d ms goal (largest %.1f ms%s)" % (
            "", GOAL_MS, times[-1], ", %d did not end" % faults if faults else ""))


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def into_namespace():
    """As root: this script again, in a network namespace with only loopback."""
    if os.environ.get("Q7_ESCAPE_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return True
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nft"):
        return False
    env = dict(os.environ, Q7_ESCAPE_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)


def main():
    parser = argparse.ArgumentParser(description="Escape to the end of q7frontend, at each of its slow steps.")
    parser.add_argument("bin", help="the folder of q7frontend and q7lanserver (build/bench/bin)")
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--cases", default=",".join(c[0] for c in CASES))
    parser.add_argument("--data", help="tab-separated figures: case, trial, ms, exit code, and a note: for "
                        "host-keys the ms from the Escape to the end of the lobby server's start, for host-leave "
                        "1 when the successor's lobby answered before the host left")
    parser.add_argument("--keep", action="store_true", help="keep the logs (the folder is printed)")
    parser.add_argument("--unchecked", action="store_true",
                        help="count every trial without checking afterwards that the Escape came in the state "
                             "(for an older build, whose words differ)")
    args = parser.parse_args()
    global CHECKS
    CHECKS = not args.unchecked
    wanted = args.cases.split(",")
    unknown = [w for w in wanted if w not in [c[0] for c in CASES]]
    if unknown:
        parser.error("unknown case: %s (cases: %s)" % (", ".join(unknown), ", ".join(c[0] for c in CASES)))
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("escape: skipped (%s is not installed; Debian packages xvfb, xdotool)" % tool)
            return 0
    root = into_namespace()
    # Stopped from outside, it still stops what it started (the children also die with it).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    bin_dir = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix="q7escape.")
    print("escape: %d trials a case, %s; load average %s" % (
        args.trials, "in a network namespace of its own" if root else "on this machine's loopback",
        load()))
    bench = Bench(bin_dir, work, root)
    data = open(args.data, "w") if args.data else open(os.devnull, "w")
    data.write("case\ttrial\tms\texit\tnote\n")
    try:
        for case in CASES:
            if case[0] in wanted:
                run_case(bench, case, args.trials, data)
    finally:
        data.close()
        bench.close()
        if args.keep:
            print("escape: the logs are in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("escape: load average at the end %s" % load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
