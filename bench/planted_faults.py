#!/usr/bin/env python3
"""Plants realistic faults in a scratch clone, one at a time, and runs the
whole native suite for each: a fault that no test catches is a test missing.

    git clone . /tmp/planted && cmake --preset native -S /tmp/planted
    bench/planted_faults.py /tmp/planted                 # every fault, about 4 min each
    bench/planted_faults.py /tmp/planted 05 13 --jobs 6  # some of them

Each fault is an exact replacement in one file; it is applied, the native
build is made and `ctest --preset native` run, then the file is restored and
built again. One tab-separated row per fault goes to --out (the fault, the
ctest status, the seconds it took, the tests that failed). The tree must be a
clean scratch clone, never the checkout you work in: a run that is stopped
half-way leaves its fault in place (`git checkout -- .` there mends it).
The replacements are written against the code as it stands; one that no
longer matches is reported and skipped.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time


class Fault:
    def __init__(self, nn, path, old, new, wrong, meets):
        self.nn, self.path, self.old, self.new, self.wrong, self.meets = nn, path, old, new, wrong, meets


FAULTS = [
    Fault('01', 'frontend/q7frontend/lobby.cpp',
          'return a.members > b.members;',
          'return a.members < b.members;',
          'Stays(): the lobby with FEWER front ends is the one that stays (> became <)',
          "when two lobbies meet, the bigger one's players all move to the smaller: most players are interrupted instead of few"),
    Fault('02', 'frontend/q7frontend/lobby.cpp',
          '        stopOwnBy_ = now + timing_.closingGrace;\n',
          '',
          'Joined(): the closing grace of the lobby left behind is not started (stopOwnBy_ not set)',
          'the moment the host follows another lobby, the lobby it hosted is stopped before its players could follow; they see "Lost the LAN game"'),
    Fault('03', 'frontend/q7frontend/lobby.cpp',
          'if (instance == server.instance && now < until) return true;',
          'if (instance == server.instance && now > until) return true;',
          'Avoided(): the test is inverted (now > until): a server just failed is not avoided',
          'a front end that could not get onto a lobby tries the same one again at once, over and over, instead of another or hosting'),
    Fault('04', 'frontend/q7frontend/lan_watch.cpp',
          '    if (open) lostConnections_ = q7net::ConnectionsLost();\n',
          '',
          "ScreenOpen(): the count of lost screen connections is not taken as the new screen's baseline",
          'after one screen connection was lost (a move, a lost server), every later screen closes at once with "the screen\'s connection to the server was lost"'),
    Fault('05', 'frontend/q7frontend/lan_watch.cpp',
          '                watchingForReturn_ = false;\n',
          '',
          'after the fixed server came back, the watcher does not stop watching for its return',
          "the front end connects again and again, back to back; each new connection replaces the old, and the server drops the player's games with it"),
    Fault('06', 'frontend/q7frontend/lan_watch.cpp',
          '        if (decision.leavingOwn && hosted_) hosted_->SetClosing();\n',
          '',
          'leaving the lobby hosted here does not mark it closing',
          'the other players on it do not follow; the lobby stays split until it is stopped under them'),
    Fault('07', 'frontend/q7frontend/discovery.cpp',
          '        if (sender.port() != answer->port) return std::nullopt;\n',
          '',
          'an answer whose port is not the port it came from is accepted',
          "a forged answer sends the front end and its secure hello to another host's service"),
    Fault('08', 'frontend/q7frontend/secure_connection.cpp',
          '    decoder_ = q7proto::FrameDecoder{};\n',
          '',
          'Close() does not reset the frame decoder',
          'after a connection that ended inside a frame, the next connection to a server reads the old bytes first: "did not greet the connection as a LAN server does" / broken frame'),
    Fault('09', 'frontend/q7frontend/secure_connection.cpp',
          '        if (!refusal_.empty()) *error = TakeRefusal();\n',
          '',
          'Exchange(): a refusal the server sent before closing is not given as the reason of a failed request',
          'a refused create/join says "sending to the server failed: Broken pipe" instead of why the server refused'),
    Fault('10', 'frontend/q7frontend/lan_session.cpp',
          '        if (!unanswered) unanswered = sent;',
          '        unanswered = sent;',
          'each keepalive sent replaces the time of the oldest unanswered one',
          'a server that vanished without closing is never noticed (keepalives go out every 300 ms, the answer limit is 1500 ms)'),
    Fault('11', 'frontend/q7frontend/lan_session.cpp',
          '    sodium_memzero(&message, sizeof message);\n    return s.Result',
          '    return s.Result',
          'the create record, which holds the game key, is not wiped after the request',
          'nothing a user sees: the key stays in freed stack memory (cannot be seen from outside)'),
    Fault('12', 'frontend/q7frontend/game_keeper.cpp',
          '        if (k.on == connection) {\n            kept.push_back(k);\n            continue;\n        }\n',
          '',
          'games already registered on this very connection are registered again',
          'before every screen the player\'s games are created again: "a game of the same name was there, so your game ... is open there as ... 2"'),
    Fault('13', 'frontend/q7frontend/game_keeper.cpp',
          'sizeof field - suffix.size(),',
          'sizeof field - suffix.size() + 1,',
          "the renamed game's cut is one byte too long for the name field",
          'a game of 14-15 bytes whose name is taken on the new lobby is opened as a name cut inside its suffix ("Attic of Granny " instead of "Attic of Gran 2")'),
    Fault('14', 'frontend/q7frontend/own_game.cpp',
          '        record.dwOpsLimit = params.opsLimit;\n        record.dwMemKiB = params.memKiB;',
          '        record.dwOpsLimit = params.memKiB;\n        record.dwMemKiB = params.opsLimit;',
          'the create record carries the memory limit as the pass count and the pass count as the memory',
          'a protected game cannot be created (refused: outside what front ends accept), or cannot be joined'),
    Fault('15', 'frontend/q7frontend/screen_flow.cpp',
          '(!out.done && watch.OnLan())',
          '(!out.done)',
          'a create that got no answer is kept for the next server on a fixed server too, not only on a LAN party',
          'on a fixed server a create that timed out shows no failure notice, and the game is opened later without the player knowing'),
    Fault('16', 'frontend/q7frontend/server_choice.cpp',
          'options.discoverPorts[i]});',
          'options.discoverPorts[0]});',
          "every --discover target is probed at the first target's port",
          'a front end told to look at two servers on different ports finds only those on the first port'),
    Fault('17', 'frontend/q7frontend/settings.cpp',
          'for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {',
          'for (auto line = lines_.begin(); line != lines_.end(); ++line) {',
          'Set() changes the FIRST line with the key, while the last one is what counts when read',
          'a player whose settings file has a key twice changes it in the front end, and the next start still has the old value'),
    Fault('18', 'protocol/staggered_connect.h',
          '        if (finished_) return;\n',
          '',
          'the first attempt to end no longer decides: a later attempt that connects too replaces the connection, done runs twice',
          'on a LAN that loses a SYN, a connection that was already greeted is swapped under the front end: its hello goes to a connection that is then dropped'),
    Fault('19', 'protocol/frame_codec.cpp',
          '    return n == 0 || n > kMaxMessage;',
          '    return n == 0 || n >= kMaxMessage;',
          'a frame length of exactly 512 bytes (the largest allowed) is refused (> became >=)',
          "a server's or client's 512-byte message (a game's details with a full player list) breaks the connection"),
    Fault('20', 'lanserver/discovery_responder.cpp',
          '        a.flags = counts.flags;\n',
          '',
          "the answer's flags (lobby, closing) are not copied into it",
          'front ends cannot tell a lobby from a dedicated server nor see a lobby closing: lobbies never merge, players do not follow a leaving host'),
    Fault('21', 'lanserver/password_throttle.cpp',
          '    if (from.wrongInARow > 0 && now - from.lastWrong > Forgetting()) from.wrongInARow = 0;\n',
          '',
          "an address's count of wrong passwords in a row is never forgotten",
          'a player who mistyped a password an hour ago still waits doubled delays, and is closed after fewer tries'),
    Fault('22', 'lanserver/client_log.cpp',
          '    peers_.clear();\n',
          '',
          'the per-address counts are not cleared at the end of a period',
          'every period repeats and adds to the last one\'s "more lines ... were not written" counts, and an address once over its share is never logged again'),
    Fault('23', 'lanserver/request_handler.cpp',
          '    channels_.erase(connection);\n    throttle_',
          '    throttle_',
          "a disconnecting front end's secure channel is not removed",
          "the count of front ends on a lobby (discovery's members) only grows: a lobby left behind never looks empty, lobbies merge the wrong way"),
    Fault('24', 'lanserver/secure_requests.cpp',
          '    if (!IsKeepalive(*inner)) connections_[connection].lastRequest = Now();',
          '    connections_[connection].lastRequest = Now();',
          'a sealed keepalive counts as a request (IsKeepalive dropped)',
          'a full server evicts a front end that made a request over one that only keeps its connection alive'),
    Fault('25', 'lanserver/session.cpp',
          '    if (decoder_.Partial() == 0) frameBegun_ = Clock::now();',
          '    frameBegun_ = Clock::now();',
          'the stall clock restarts on every read, not only when a frame is done',
          'a client that trickles one byte at a time holds a connection open for ever'),
    Fault('26', 'lanserver/server.cpp',
          'most->second < mine + 2) return nullptr;',
          'most->second < mine + 1) return nullptr;',
          "a full server makes room when the busiest address holds one more than the newcomer's would (mine + 2 became mine + 1)",
          'two addresses with equal shares evict each other back and forth on a full server'),
    Fault('27', 'frontend/q7win/notice.cpp',
          '    if (key == Key::Escape) Answer(static_cast<int>(n.buttons.size()) - 1);',
          '    if (key == Key::Escape) Answer(0);',
          'Escape answers a notice with its first button instead of its last',
          'Escape on "Retry / Exit" retries instead of leaving'),
    Fault('28', 'frontend/q7win/loop.cpp',
          '        attachWait.Turn();\n        BannerTurn();\n',
          '        attachWait.Turn();\n',
          "the screen's loop no longer lets a banner expire",
          'a banner ("Connected again ...", "you are now in the LAN game ...") stays over the screen for as long as it runs'),
    Fault('29', 'frontend/q7win/browser.cpp',
          '            b.refreshing = false;\n            KeepInView();',
          '            KeepInView();',
          '"refreshing" is not cleared when a round arrives',
          '"Looking for servers..." stays in the browser for ever after the first Refresh'),
    Fault('30', 'frontend/q7net/tcp_transport.cpp',
          '            CountLostConnection();\n',
          '',
          'a lost screen connection is not counted',
          "the watcher never notices that the screen's own connection was lost while the front end's connection stands: the screen stays on a dead list"),
    Fault('31', 'cli/host_port.cpp',
          "    const bool ipv6 = host.find(':') != std::string::npos;",
          '    const bool ipv6 = false;',
          'an IPv6 address is written without its brackets',
          'logs and notices show "::1:7777", which cannot be told from an address'),
]


def git(tree, *args):
    return subprocess.run(['git', *args], cwd=tree, capture_output=True, text=True)


def failed_tests(log):
    names, listing = [], False
    for line in log.splitlines():
        if line.startswith('The following tests FAILED:'):
            listing = True
        elif listing and ' - ' in line:
            names.append(line.split(' - ', 1)[1].strip())
    return names


def run(tree, fault, jobs, logs):
    target = tree / fault.path
    text = target.read_text()
    if text.count(fault.old) != 1:
        return 'no longer matches', 0, []
    target.write_text(text.replace(fault.old, fault.new))
    start = time.monotonic()
    try:
        build = subprocess.run(['cmake', '--build', '--preset', 'native', '-j', str(jobs)], cwd=tree,
                               capture_output=True, text=True)
        (logs / f'{fault.nn}.build.log').write_text(build.stdout + build.stderr)
        if build.returncode != 0:
            return 'does not build', time.monotonic() - start, []
        suite = subprocess.run(['ctest', '--preset', 'native', '-j', str(jobs), '--timeout', '900'], cwd=tree,
                               capture_output=True, text=True)
        (logs / f'{fault.nn}.ctest.log').write_text(suite.stdout + suite.stderr)
        failed = failed_tests(suite.stdout)
        return ('caught' if failed else 'not caught'), time.monotonic() - start, failed
    finally:
        git(tree, 'checkout', '--', fault.path)
        subprocess.run(['cmake', '--build', '--preset', 'native', '-j', str(jobs)], cwd=tree, capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('tree', type=pathlib.Path, help='a clean scratch clone, configured with the native preset')
    parser.add_argument('faults', nargs='*', help='numbers of the faults to plant (all by default)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    parser.add_argument('--out', type=pathlib.Path, default=pathlib.Path('planted-faults.tsv'))
    parser.add_argument('--list', action='store_true', help='print the faults and what a user would meet')
    args = parser.parse_args()
    chosen = [f for f in FAULTS if not args.faults or f.nn in args.faults]
    if args.list:
        for f in chosen:
            print(f'{f.nn}  {f.path}: {f.wrong}\n    a user meets: {f.meets}')
        return 0
    tree = args.tree.resolve()
    here = pathlib.Path(__file__).resolve().parent.parent
    if tree == here:
        sys.exit('planted_faults: give a scratch clone, not this checkout')
    if git(tree, 'status', '--porcelain', '--untracked-files=no').stdout.strip():
        sys.exit(f'planted_faults: {tree} has changes; it must be clean')
    logs = args.out.resolve().parent / 'planted-faults-logs'
    logs.mkdir(exist_ok=True)
    with args.out.open('a') as out:
        for f in chosen:
            status, seconds, failed = run(tree, f, args.jobs, logs)
            row = '\t'.join([f.nn, f.path, status, f'{seconds:.0f}', ';'.join(failed)])
            print(row, flush=True)
            out.write(row + '\n')
            out.flush()
    return 0


if __name__ == '__main__':
    sys.exit(main())
