"""The pieces escape_bench.py drives the programs with: processes whose output
lines are read as they come, X displays of their own with a key sent by
XTEST, a server that accepts and never answers, and the receive queues of
a listening port's connections."""
import ctypes
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time

# Every reader's new line wakes every waiter.
NEWS = threading.Condition()

_LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
CLONE_NEWNET = 0x40000000


def _die_with_the_bench():
    """In each child before it runs: killed when the bench ends, however it ends."""
    _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def in_namespace(path, fn):
    """fn() on a thread of its own that has entered the network namespace at
    path: a socket it makes belongs there (an X connection by its abstract
    address, which a namespace keeps to itself)."""
    result = {}

    def run():
        fd = os.open(path, os.O_RDONLY)
        try:
            if _LIBC.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns " + path)
            result["value"] = fn()
        except Exception as e:  # handed to the caller's thread
            result["error"] = e
        finally:
            os.close(fd)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


class Missed(Exception):
    """A state the trial waited for did not come: the trial is run again."""


def until(check, limit, what, poll=None):
    """check() until it gives something other than None, within limit seconds.
    Without poll it is tried again whenever a program says something; with
    poll, every poll seconds (for what nobody announces: a file, a queue)."""
    end = time.monotonic() + limit
    while True:
        if poll is None:
            with NEWS:
                found = check()
                left = end - time.monotonic()
                if found is None and left > 0:
                    NEWS.wait(left)
        else:
            found = check()
            left = end - time.monotonic()
            if found is None and left > 0:
                time.sleep(min(poll, left))
        if found is not None:
            return found
        if left <= 0:
            raise Missed(what)


class Lines:
    """A pipe's lines, each with the moment it was read."""

    def __init__(self, pipe):
        self.items = []
        self.closed = False
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            now = time.monotonic()
            with NEWS:
                self.items.append((now, raw.decode("utf-8", "replace").rstrip("\r\n")))
                NEWS.notify_all()
        with NEWS:
            self.closed = True
            NEWS.notify_all()

    def mark(self):
        with NEWS:
            return len(self.items)

    def find(self, pattern, start=0):
        """The first line from index start that matches: (index, match), or None."""
        rx = re.compile(pattern)
        with NEWS:
            for i in range(start, len(self.items)):
                m = rx.search(self.items[i][1])
                if m:
                    return i, m
        return None

    def wait(self, pattern, start=0, limit=15, what=None):
        return until(lambda: self.find(pattern, start), limit, what or "a line matching " + pattern)

    def text(self):
        with NEWS:
            return "\n".join(line for _, line in self.items)


class Program:
    """A process of the bench's, its stdout and stderr read line by line."""

    def __init__(self, argv, env, cwd=None):
        self.argv = argv
        self.cwd = cwd
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=_die_with_the_bench)
        self.pid = self.proc.pid
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)
        self.pidfd = os.pidfd_open(self.pid)
        self.stopped = False

    def ended_by(self, limit):
        """The moment the process ended, or None when it still runs after limit
        seconds. Its pidfd turns readable as it exits, before it is reaped."""
        poller = select.poll()
        poller.register(self.pidfd, select.POLLIN)
        if not poller.poll(int(limit * 1000)):
            return None
        return time.monotonic()

    def alive(self):
        return self.proc.poll() is None

    def pause(self):
        os.kill(self.pid, signal.SIGSTOP)
        self.stopped = True

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)
        self.stopped = False

    def stop(self):
        """Asked to end, then made to; reaped. Once is enough."""
        if self.pidfd < 0:
            return
        if self.alive():
            if self.stopped:
                self.resume()
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.pidfd)
        self.pidfd = -1
        if self.cwd:
            for name, lines in (("out.log", self.out), ("err.log", self.err)):
                with open(os.path.join(self.cwd, name), "w") as f:
                    f.write(lines.text() + "\n")

    def code(self):
        return self.proc.wait()


class _XTest:
    """One X connection that presses keys the way a keyboard does (XTEST),
    so the window gets them as any key, through its focus."""

    XK_ESCAPE = 0xFF1B

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the X display " + display)
        self.escape_code = self.x11.XKeysymToKeycode(self.dpy, self.XK_ESCAPE)

    def escape(self):
        """Presses and lets go of Escape; the moment just before the press."""
        t0 = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.dpy, self.escape_code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, self.escape_code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return t0

    def click(self, x, y):
        """The pointer to x, y of the screen, and a click of its first button."""
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


class Display:
    """An Xvfb display of its own (it picks its number: -displayfd), with no
    window manager: the key focus follows the pointer. Its clients reach it
    by its abstract address, which belongs to a network namespace, rather
    than its socket in /tmp/.X11-unix, which anyone may remove: with netns
    (a path in /proc), the display and all that drives it live there."""

    def __init__(self, work, netns=None):
        self.netns = netns
        self.prefix = ["nsenter", "--net=" + netns, "--"] if netns else []
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(self.prefix + ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                                    "1024x768x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_end,), preexec_fn=_die_with_the_bench,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "ab"))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            r, _, _ = select.select([read_end], [], [], 10)
            chunk = os.read(read_end, 16) if r else b""
            if not chunk:
                self.xvfb.kill()
                raise RuntimeError("Xvfb did not start (see %s/xvfb.log)" % work)
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.keys = in_namespace(netns, lambda: _XTest(self.name)) if netns else _XTest(self.name)
        self.origins = {}

    def env(self):
        return {"DISPLAY": self.name}

    def xdotool(self, *args):
        return subprocess.run(self.prefix + ["xdotool", *args], env=dict(os.environ, DISPLAY=self.name),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def window_of(self, program, limit=15):
        """The program's visible window (SDL names its process on it)."""
        def found():
            if not program.alive():
                raise Missed("the front end ended before its window showed")
            ids = self.xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split()
            return ids[0] if ids else None
        return until(found, limit, "the front end's window", poll=0.02)

    def point_into(self, window):
        """The pointer over the window, and so the key focus in it."""
        self.xdotool("mousemove", "--window", window, "400", "300")

    def click(self, window, x, y):
        """A click at window pixel x, y; it returns as soon as the X server has
        it (xdotool's click waits a while after it)."""
        if window not in self.origins:
            shell = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())
            self.origins[window] = (int(shell["X"]), int(shell["Y"]))
        ox, oy = self.origins[window]
        self.keys.click(ox + x, oy + y)

    def type(self, text):
        self.xdotool("type", "--delay", "2", text)

    def key(self, name):
        self.xdotool("key", name)

    def escape(self):
        return self.keys.escape()

    def close(self):
        self.keys.close()
        self.xvfb.terminate()
        self.xvfb.wait()


class MuteServer:
    """Accepts every connection on a loopback port, reads what comes and never
    answers a byte."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.heard = 0  # connections that sent something
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(conn)
            threading.Thread(target=self._drain, args=(conn,), daemon=True).start()

    def _drain(self, conn):
        first = True
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                if first:
                    first = False
                    with NEWS:
                        self.heard += 1
                        NEWS.notify_all()
        except OSError:
            return

    def drop_all(self):
        for conn in self.held:
            conn.close()
        self.held = []


def receive_queues(port):
    """Bytes waiting to be read on each established connection of a server
    listening on port, by the peer's port (from /proc/net/tcp, this network
    namespace's)."""
    queues = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            f = row.split()
            if f[3] != "01" or int(f[1].rsplit(":", 1)[1], 16) != port:
                continue
            queues[int(f[2].rsplit(":", 1)[1], 16)] = int(f[4].split(":")[1], 16)
    return queues


class MessageWatch:
    """The receive queues of a stopped server's connections, from a first look
    taken before the front end is made to send: wait() returns once one
    connection gained at least at_least bytes between two looks (a
    millisecond apart, the first against that first look): a message that
    large came in one write. The messages of interest (a create, a join) are
    larger than anything else the front end sends meanwhile (a keepalive,
    20 bytes), which come seldom enough never to add up within one look."""

    def __init__(self, port):
        self.port = port
        self.before = receive_queues(port)

    def wait(self, at_least, limit=5):
        def grown():
            now = receive_queues(self.port)
            for peer, queued in now.items():
                if queued - self.before.get(peer, 0) >= at_least:
                    return peer
            self.before = now
            return None
        return until(grown, limit, "a message of %d bytes or more to port %d" % (at_least, self.port), poll=0.0005)


def wait_address_space_growth(pid, at_least, limit=5):
    """Until the process's address space is at least at_least bytes larger
    than at the call: what a password hash's memory (19 MiB and up, mapped
    at once) shows from outside, there being no log line as one begins."""
    page = os.sysconf("SC_PAGE_SIZE")

    def size():
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[0]) * page
    base = size()
    return until(lambda: True if size() - base >= at_least else None, limit,
                 "the address space growing by %d MiB" % (at_least >> 20), poll=0.0005)


class NamespacePair:
    """Two network namespaces of the bench's own, joined by a veth pair:
    198.18.0.1/24 and 198.18.0.2/24, no other interface but loopback and
    no route out. They go with their holder processes, which close() ends.
    Two front ends on different addresses, as on a LAN: a host hands its
    lobby over to a player's address, which loopback cannot tell apart."""

    ADDRESSES = ("198.18.0.1", "198.18.0.2")

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        self.holders = [subprocess.Popen(["unshare", "--net", "--", "sleep", "86400"], preexec_fn=_die_with_the_bench)
                        for _ in self.ADDRESSES]
        for h in self.holders:
            until(lambda: True if self._ns(h) not in (None, own) else None, 5, "a namespace made", poll=0.005)
        ends = ("q7esc0", "q7esc1")
        self._ip("link", "add", ends[0], "type", "veth", "peer", "name", ends[1])
        for h, end, address in zip(self.holders, ends, self.ADDRESSES):
            self._ip("link", "set", end, "netns", str(h.pid))
            self._ip("addr", "add", address + "/24", "dev", end, inside=h)
            self._ip("link", "set", end, "up", inside=h)
            self._ip("link", "set", "lo", "up", inside=h)

    @staticmethod
    def _ns(holder):
        try:
            return os.readlink("/proc/%d/ns/net" % holder.pid)
        except OSError:
            return None

    def _ip(self, *args, inside=None):
        prefix = ["nsenter", "--net=/proc/%d/ns/net" % inside.pid, "--"] if inside else []
        subprocess.run(prefix + ["ip", *args], check=True)

    def path(self, k):
        return "/proc/%d/ns/net" % self.holders[k].pid

    def enter(self, k):
        """The argv prefix that runs a program in namespace k (nsenter execs it: the same pid)."""
        return ["nsenter", "--net=" + self.path(k), "--"]

    def close(self):
        for h in self.holders:
            h.kill()
            h.wait()
