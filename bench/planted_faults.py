#!/usr/bin/env python3
"""Plants realistic faults in a scratch clone, one at a time, and runs the
whole native suite for each: a fault that no test catches is a test missing.

    git clone . /tmp/planted && cmake --preset native -S /tmp/planted
    bench/planted_faults.py /tmp/planted --jobs 4            # every fault, 2 to 7 min each
    bench/planted_faults.py /tmp/planted 05 13 --jobs 4      # some of them
    bench/planted_faults.py --list                           # what each one is

Each fault is an exact replacement in one file; it is applied, the native
build is made and `ctest --preset native` run, then the file is restored and
built again. The namespace LAN's suites (label lan, root only) run for the
faults in lobby and discovery code alone (marked lan); give them a
Q7_LAN_PREFIX of the run's own. The tests that failed are run once more
with the fault still in: a test that fails only once is named apart, since
a loaded machine can fail a test by itself. One tab-separated row per fault
goes to --out (the fault, its file, the status, the seconds it took, the
tests that failed, and those of them that failed again). The tree must be a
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
    def __init__(self, nn, path, old, new, wrong, meets, lan=False):
        self.nn, self.path, self.old, self.new, self.wrong, self.meets = nn, path, old, new, wrong, meets
        self.lan = lan


FAULTS = [
    Fault('01', 'frontend/q7frontend/lobby.cpp',
          'return a.members > b.members;',
          'return a.members < b.members;',
          'Stays(): the lobby with FEWER front ends is the one that stays (> became <)',
          "when two lobbies meet, the bigger one's players all move to the smaller: most players are interrupted instead of few",
          lan=True),
    Fault('02', 'frontend/q7frontend/lobby.cpp',
          '        stopOwnBy_ = now + timing_.closingGrace;\n',
          '',
          'Joined(): the closing grace of the lobby left behind is not started (stopOwnBy_ not set)',
          'the moment the host follows another lobby, the lobby it hosted is stopped before its players could follow; they see "Lost the LAN game"',
          lan=True),
    Fault('03', 'frontend/q7frontend/lobby.cpp',
          'if (instance == server.instance && now < until) return true;',
          'if (instance == server.instance && now > until) return true;',
          'Avoided(): the test is inverted (now > until): a server just failed is not avoided',
          'a front end that could not get onto a lobby tries the same one again at once, over and over, instead of another or hosting',
          lan=True),
    Fault('07', 'frontend/q7frontend/discovery.cpp',
          '        if (sender.port() != answer->port) return std::nullopt;\n',
          '',
          'an answer whose port is not the port it came from is accepted',
          "a forged answer sends the front end and its secure hello to another host's service",
          lan=True),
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
    Fault('16', 'frontend/q7frontend/server_choice.cpp',
          'options.discoverPorts[i]});',
          'options.discoverPorts[0]});',
          "every --discover target is probed at the first target's port",
          'a front end told to look at two servers on different ports finds only those on the first port',
          lan=True),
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
          'front ends cannot tell a lobby from a dedicated server nor see a lobby closing: lobbies never merge, players do not follow a leaving host',
          lan=True),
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
    Fault('24', 'lanserver/secure_requests.cpp',
          '    if (!IsKeepalive(*inner)) connections_[connection].lastRequest = Now();',
          '    connections_[connection].lastRequest = Now();',
          'a sealed keepalive counts as a request (IsKeepalive dropped)',
          'a full server evicts a front end that made a request over one that only keeps its connection alive'),
    Fault('27', 'frontend/q7win/notice.cpp',
          '    if (key == Key::Escape) Answer(static_cast<int>(n.buttons.size()) - 1);',
          '    if (key == Key::Escape) Answer(0);',
          'Escape answers a notice with its first button instead of its last',
          'Escape on "Retry / Exit" retries instead of leaving'),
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
    # Moved with their code since the last run: the same slip where that code is now.
    Fault('04', 'frontend/q7frontend/screen_flow.cpp',
          '        const uint64_t lostBefore = q7net::ConnectionsLost();',
          '        static const uint64_t lostBefore = q7net::ConnectionsLost();',
          "the count of lost screen connections is taken once for the run, not as each screen's baseline",
          'after one screen connection was lost (a move, a lost server), every later screen closes at once'),
    Fault('11', 'frontend/q7frontend/link_rules.cpp',
          '        p.game.secret = q7proto::OwnerSecret(p.salt, p.params, *key);\n        sodium_memzero(key->data(), key->size());\n',
          '        p.game.secret = q7proto::OwnerSecret(p.salt, p.params, *key);\n',
          "the game key a create's secret was made from is not wiped after use",
          'nothing a user sees: the key stays in freed stack memory (cannot be seen from outside)'),
    Fault('15', 'frontend/q7frontend/link_rules.cpp',
          '            } else if (lobby) {\n                // Its lobby moved',
          '            } else {\n                // Its lobby moved',
          'a create that got no answer is kept for the next server on a fixed server too, not only on a LAN party',
          'on a fixed server a create that timed out shows no failure notice ("opens on the next LAN game found"), and the game is opened later without the player knowing'),
    Fault('23', 'lanserver/request_handler.cpp',
          '        channels_.erase(connection);\n        identities_.erase(connection);',
          '        identities_.erase(connection);',
          "a disconnecting front end's secure channel is not removed",
          "the count of front ends on a lobby (discovery's members) only grows: a lobby left behind never looks empty, lobbies merge the wrong way"),
    Fault('25', 'lanserver/session.cpp',
          '    if (decoder_.Partial() == 0) clocks_.frameBegun = Clock::now();',
          '    clocks_.frameBegun = Clock::now();',
          'the stall clock restarts on every read, not only when a frame is done',
          'a client that trickles one byte at a time holds a connection open for ever'),
    Fault('26', 'lanserver/server.cpp',
          'perAddress[it->second.address].size() < mine + 2) {',
          'perAddress[it->second.address].size() < mine + 1) {',
          "a full server makes room when the busiest address holds one more than the newcomer's would (mine + 2 became mine + 1)",
          'two addresses with equal shares evict each other back and forth on a full server'),
    Fault('28', 'frontend/q7win/turns.cpp',
          '        BannerTurn();\n',
          '',
          "the toolkit's turn loop no longer lets a banner expire",
          'a banner ("Connected again ...", "you are now in the LAN game ...") stays over the screen for as long as it runs'),

    # This round: the front end's connection as rules (session_rules).
    Fault('32', 'frontend/q7frontend/session_rules.cpp',
          'const bool beating = !owed_.empty() || (lastBeat_ && now - *lastBeat_ <= timing_.silenceLimit);',
          'const bool beating = lastBeat_ && now - *lastBeat_ <= timing_.silenceLimit;',
          "an answer still owed no longer speaks for the server's silence",
          "a join whose wrong password the server holds for its delay ends as a lost server: \"left keepalives unanswered\""),
    Fault('33', 'frontend/q7frontend/session_rules.cpp',
          '    if (owed_.empty() && now - lastHeard_ > timing_.stallLimit)\n'
          '        return Lose("the server sent nothing over the connection for " + Ms(timing_.stallLimit), now);\n',
          '',
          'the stall limit is never looked at: datagrams from the server keep its connection counted alive for ever',
          "a server whose connection hangs while its discovery answers go on (a stuck session, a half-dead link) is never taken for lost: the screen stays on it"),
    Fault('34', 'frontend/q7frontend/session_rules.cpp',
          'owed_.push_back({id, answerType, answerSize, now + timing_.requestDeadline});',
          'owed_.push_back({id, answerType, answerSize, openBy_});',
          "a request's deadline is the opening's, not its own",
          'every create or join made more than 5 s after the connection opened fails: "the server did not answer in time"'),
    Fault('35', 'frontend/q7frontend/session_rules.cpp',
          '    if (IsRefusal(m)) return Lose(RefusalOf(m), now, true);',
          '    if (phase_ != Phase::Open && IsRefusal(m)) return Lose(RefusalOf(m), now, true);',
          'a refusal in the clear is taken only while the channel opens',
          "when a server refuses an open channel (a message that failed its check, a second hello) the player hears only \"the server closed the connection\", not the server's reason"),
    Fault('36', 'frontend/q7frontend/session_rules.cpp',
          '    phase_ = Phase::Closed;\n    for (const Owed &o : owed_) {',
          '    phase_ = Phase::Closed;\n    owed_.clear();\n    for (const Owed &o : owed_) {',
          'the requests owed are forgotten before they are failed',
          'a create or join in flight when the connection ends never gets its result: the busy word stays until the player leaves'),

    # The link's rules (link_rules, fixed_watch).
    Fault('37', 'frontend/q7frontend/link_rules.cpp',
          'constexpr auto kConnectSpacing = std::chrono::seconds(1);',
          'constexpr auto kConnectSpacing = std::chrono::milliseconds(1);',
          'connects to one address are spaced by a millisecond, not a second',
          'a fixed server that closes every connection right after it opens (full, or refusing this front end) is connected to again back to back, hundreds of times a second'),
    Fault('38', 'frontend/q7frontend/link_rules.cpp',
          '        if (joining) Drop(joining, "gave up for another server", now);\n',
          '',
          'a connection being made is not closed when the link goes elsewhere instead',
          'the connection given up stays open: the server it went to counts a player who is not there until it times out'),
    Fault('39', 'frontend/q7frontend/link_rules.cpp',
          '            if (e.kind == SessionRules::Event::Kind::Failed) Settle(gone->id, e, now);',
          '            (void)e;',
          'a connection dropped for another does not fail the requests it owed',
          'a create or join in flight when the link moves on (a lobby move, a browser choice) never gets its result: "Creating ..." stays'),
    Fault('40', 'frontend/q7frontend/link_rules.cpp',
          '        view.news = news;\n        lostHead.clear();',
          '        view.news = news;',
          "the lost lobby's words are not cleared once told",
          'after a lobby was lost once, every later move of the lobby is told again as "Lost the LAN game ..."',
          lan=True),
    Fault('41', 'frontend/q7frontend/link_rules.cpp',
          '            closedWithWord = false;\n            why = Why::Moved;',
          '            why = Why::Moved;',
          "a lobby's word that it closes is not forgotten once its end came",
          "the next real loss of a lobby is taken for one it said: no \"Lost the LAN game\" notice",
          lan=True),
    Fault('42', 'frontend/q7frontend/link_rules.cpp',
          '                if (o.status == q7proto::LAN_OK) {\n                    Own(p.conn, result.wGameId, p.game);\n'
          '                    keeper.Keep(std::move(p.game), current ? current->number : 0);\n                }',
          '                if (o.status == q7proto::LAN_OK) Own(p.conn, result.wGameId, p.game);\n'
          '                keeper.Keep(std::move(p.game), current ? current->number : 0);',
          'a create the server refused is kept with the games registered again later',
          'a game the server refused (its name taken, too many games) opens anyway on the next server the front end comes to'),
    Fault('44', 'protocol/join_pake.cpp',
          '        if (!acceptable_(params))\n'
          '            return Finish(LAN_BAD_REQUEST, "the game\'s key is derived with " + std::to_string(params.opsLimit) +\n'
          '                                               " passes and " + std::to_string(params.memKiB) +\n'
          '                                               " KiB, outside what this front end takes: the password was not used");\n',
          '',
          "a join's hash parameters are taken from the server unchecked",
          'a server that asks for a weak hash gets a proof it can test guesses against offline; one that asks for gigabytes makes the machine spend them'),
    Fault('45', 'frontend/q7frontend/link_rules.cpp',
          '            ++view.round;\n            browseAt = now + kBrowserEvery;\n            q7cli::Log',
          '            ++view.round;\n            q7cli::Log',
          "the browser's next round is not put off after a round",
          'the server browser looks again back to back: three probes every 0.7 s instead of one look every 2.7 s'),
    Fault('46', 'frontend/q7frontend/link_rules.cpp',
          '            refusedAt.push_back(AddressOf(d));\n',
          '',
          'with --server-name, a server refused for its identity is not passed over',
          'a server of that name that proves another identity is connected to again and again; the one the player knows is never reached'),
    Fault('47', 'frontend/q7frontend/link_rules.cpp',
          '== 0) {\n            changed.erase(name);\n            return {};',
          '== 0) {\n            return {};',
          "a name's changed mark is not cleared when it proves the known identity again",
          'a browser row stays marked as a changed identity after the server proved the one the player knows'),
    Fault('48', 'frontend/q7frontend/link_rules.cpp',
          '        changed.erase(name);\n        if (book.remember) book.remember(name, presented);',
          '        changed.erase(name);',
          "a server's identity met for the first time is not kept",
          'the front end keeps no identities: a machine posing as a server the player played on is never noticed'),
    Fault('49', 'frontend/q7frontend/link_rules.cpp',
          '            if (!m.identity || *m.identity == s.identity.PublicKey()) continue;',
          '            if (!m.identity) continue;',
          "a host that leaves may name its own screen's connection to host next",
          'when the host has the lowest identity it hands the lobby to itself as it leaves: nobody hosts it, and the players lose it',
          lan=True),
    Fault('50', 'frontend/q7frontend/link_rules.cpp',
          '            succeeding = true;\n            lobby->Succeed(now);',
          '            lobby->Succeed(now);',
          'the front end named to host next does not remember why it hosts',
          'the player named to host is told "no other LAN game answered, so this machine hosts ..." instead of "The host left and handed the LAN game over"',
          lan=True),
    Fault('51', 'frontend/q7frontend/link_rules.cpp',
          '        // Whether or not this front end follows, the lobby ends by its word.\n        closedWithWord = true;\n',
          '',
          "a lobby's word that it moves is not taken as its word that it ends",
          'a member that does not follow a move (too soon after the last), or the player named to host next, is told "Lost the LAN game" when the old lobby stops',
          lan=True),
    Fault('52', 'frontend/q7frontend/fixed_watch.h',
          '        standing_ = false;\n        connectAt_ = now;',
          '        standing_ = false;\n        connectAt_ = now + kRetryEvery;',
          "after a loss, a fixed server is tried again a second later, not at once",
          "after the connection to its fixed server broke, the front end waits a second before connecting again, though the server is right there"),

    # The games kept (game_keeper).
    Fault('53', 'frontend/q7frontend/game_keeper.cpp',
          '        k.game.name = Renamed(k.chosen, ++k.rename);',
          '        k.game.name = Renamed(k.game.name, ++k.rename);',
          "a taken name is numbered from the last name tried, not the player's own",
          'a game whose name is taken twice opens as "Attic 2 3"'),
    Fault('54', 'frontend/q7frontend/game_keeper.cpp',
          '        if (k.due) k.game.name = k.chosen;\n',
          '',
          "a game due on a new connection does not go back to the name the player chose",
          'a game renamed "Attic 2" on one server keeps that name on the next, though "Attic" is free there'),
    Fault('55', 'frontend/q7frontend/game_keeper.cpp',
          '        k.takenTries = 0;\n        k.rename = 1;',
          '        k.rename = 1;',
          "a game's tries of a taken name are not started again on a new connection",
          'after a server where its name was taken, a game whose own old registration is still on its way out is renamed at once on the next'),
    Fault('56', 'frontend/q7frontend/game_keeper.cpp',
          '    again_.clear();\n    renamed_.clear();',
          '    renamed_.clear();',
          "the games registered again are not cleared once told",
          'each arrival\'s news repeats the games of every earlier one: "your games "Attic", "Attic" and "Attic" are open there again"'),

    # The lobby's rules (lobby, lobby_driver).
    Fault('57', 'frontend/q7frontend/lobby.cpp',
          '    movesAt_ = now;\n    if (moves_ < 1) return false;',
          '    if (moves_ < 1) return false;',
          'the time moves were last topped up is never kept: every move finds them all at hand',
          'moves are never damped: answers or words that swap which lobby looks better move the party back and forth',
          lan=True),
    Fault('58', 'frontend/q7frontend/lobby.cpp',
          'void Lobby::Lost(Clock::time_point now) {\n    moves_ = timing_.moveBurst;\n',
          'void Lobby::Lost(Clock::time_point now) {\n',
          'moves are not all at hand again after a loss',
          'a front end that lost its lobby and found another cannot follow that one as it moves: it stays behind in a lobby that closes',
          lan=True),
    Fault('59', 'frontend/q7frontend/lobby.cpp',
          '    if (current_ && current_->instance != joining_->instance) Leave(*current_, now);\n',
          '',
          'a lobby left is not remembered as left',
          'a host moves its lobby back to the one it left within seconds when the counts swap',
          lan=True),
    Fault('60', 'frontend/q7frontend/lobby.cpp',
          '    if (target.instance != q7proto::Nonce{} && LeftLately(target, now)) return false;\n',
          '',
          "a member follows its server's word back to a lobby it left lately",
          'a server that tells its players to go back and forth moves them each time, up to the damping',
          lan=True),
    Fault('61', 'frontend/q7frontend/lobby.cpp',
          '        moves_ = std::min<double>(timing_.moveBurst, moves_ + 1);\n',
          '',
          "a host's move that could not be reached is counted as a move",
          'a host whose moves went to a lobby that refuses connections cannot move its lobby for a while after, even to a good one',
          lan=True),
    Fault('62', 'frontend/q7frontend/lobby.cpp',
          'if (now - h.at > timing_.forgetAfter || h.at < heardSince || Avoided(h.server, now)) continue;',
          'if (now - h.at > timing_.forgetAfter || Avoided(h.server, now)) continue;',
          'a host weighs answers heard before it came to its lobby',
          'a host that just moved its lobby moves it again on counts heard before its move',
          lan=True),
    Fault('63', 'frontend/q7frontend/lobby_driver.cpp',
          '    if (std::exchange(hostOvertaken_, false)) return false;',
          '    if (hostOvertaken_) return false;',
          'a lobby overtaken while it started leaves every later one overtaken too',
          'after one lobby it started was overtaken by another found meanwhile, the front end never hosts again: when its lobby is lost and nobody answers, it looks for ever',
          lan=True),
    Fault('64', 'frontend/q7frontend/lobby_driver.cpp',
          '        if (hostAsked_) hostOvertaken_ = true;\n',
          '',
          'a lobby started here while another was found is not marked overtaken',
          'that lobby keeps running beside the one joined, announced on the LAN: late comers may join it and the party splits',
          lan=True),

    # Discovery and the I/O thread.
    Fault('65', 'frontend/q7frontend/discovery.cpp',
          '        if (!ports.count(sender.port())) return std::nullopt;\n',
          '',
          'an answer from a port no probe went to is taken',
          "an answer \"from\" another port of a server's host sends connects to whatever listens there",
          lan=True),
    Fault('66', 'frontend/q7frontend/discovery.cpp',
          '    if (to.is_loopback()) p.probesLoopback = true;\n    p.ports.insert(port);',
          '    if (to.is_loopback()) p.probesLoopback = true;',
          "a lone probe's port is not among those answers may come from",
          'the heartbeat probe of a server on a port no look probes is never answered as far as the front end knows: on a lossy LAN that server is taken for lost',
          lan=True),
    Fault('67', 'frontend/q7frontend/link_thread.cpp',
          'Ended(id, s, e == asio::error::eof ? std::string() : e.message());',
          'Ended(id, s, e.message());',
          "the end of the server's stream is told as an error",
          'a server that closes the connection is said to have lost it with "End of file", and a message cut short is not told apart'),
    Fault('68', 'frontend/q7frontend/link_thread.cpp',
          '            leaveDeadline.expires_after(std::chrono::milliseconds(50));',
          '            leaveDeadline.expires_after(std::chrono::milliseconds(0));',
          'a front end that left stops at once, without a moment for its last words to go out',
          "a host that leaves stops before its last word (where the lobby went) reaches its players: they see the lobby lost",
          lan=True),
    Fault('69', 'frontend/q7frontend/link_thread.cpp',
          '            rules.HostedFrontEnds(hosted->FrontEnds());\n',
          '',
          'the lobby hosted here is never asked how many front ends it has',
          'the lobby hosted here counts no players: its host moves a full lobby to a smaller one, and a lobby it left stops only at the grace',
          lan=True),

    # The run of screens, the command after a choice, the files kept.
    Fault('70', 'frontend/q7frontend/screen_flow.cpp',
          'if (endedByLink && result != MODSTATE_ENTER_GAME) {',
          'if (endedByLink) {',
          'a choice made as the link ended the screen is dropped',
          'a join or create chosen in the moment the link ended the screen is dropped without a word'),
    Fault('71', 'frontend/q7frontend/screen_flow.cpp',
          '            if (!lan && !lossShown) {',
          '            if (!lan) {',
          'a screen ended by the loss of its fixed server is taken for a loss found between screens',
          'the loss of the fixed server is not told in a notice: the front end waits under "Connecting to ..." and then says it cannot reach it'),
    Fault('72', 'frontend/q7frontend/screen_flow.cpp',
          '    if (v.arrival == told_) return;\n    told_ = v.arrival;',
          '    if (v.arrival == told_) return;',
          "an arrival's news is not marked as told",
          "an arrival's banner (\"The LAN game moved ...\") shows again every time a screen opens"),
    Fault('73', 'frontend/q7frontend/on_enter.cpp',
          "        if (!Ours(entry.substr(0, entry.find('=')))) entries.emplace_back(entry);",
          '        entries.emplace_back(entry);',
          "the front end's own Q7_ variables are passed on beside the choice's",
          "a Q7_GAME_NAME in the front end's environment reaches the --on-enter command ahead of the choice's: the command acts on another game"),
    Fault('74', 'frontend/q7frontend/on_enter.cpp',
          '!o.done || o.status != q7proto::LAN_OK)',
          '!o.done)',
          'the command runs after any answer, not only an accepted one',
          "a refused join or create (wrong password, name taken) still runs the player's --on-enter command"),
    Fault('75', 'frontend/q7frontend/known_servers.cpp',
          '        if (read.status == q7proto::FileRead::kRead) lines_ = Parse(path_, read.text, nullptr);\n'
          '        else if (read.status == q7proto::FileRead::kRefused) writable_ = false;',
          '        if (read.status == q7proto::FileRead::kRefused) writable_ = false;',
          'the known servers file is not read again before a save',
          "two front ends of the player's that keep servers in turn lose each other's: a server kept by one counts as new for the other's next run"),
    Fault('76', 'frontend/q7frontend/settings.cpp',
          '    if (!readable_) {\n        *error = path_ + " was not read whole, so it is not written over";\n        return false;\n    }\n',
          '',
          'a settings file that could not be read is written over',
          "a settings file too large or unreadable is replaced by one holding only the keys the front end saves: the player's lines are lost"),
    Fault('77', 'frontend/q7frontend/settings.cpp',
          'if (name.empty() || name.size() > 15) return',
          'if (name.empty() || name.size() > 16) return',
          "the settings' player name may be one byte longer than the server's field",
          'a 16-byte player name is taken from the settings and then cut to 15 bytes on the server'),
    Fault('78', 'frontend/q7frontend/settings.cpp',
          '        if (line.size() > q7cli::kMaxTextLineBytes) {',
          '        if (line.size() >= q7cli::kMaxTextLineBytes) {',
          'a settings line exactly at its cap is refused',
          'a settings line of exactly 4096 bytes (the cap) is ignored'),
    Fault('79', 'frontend/q7frontend/signals.cpp',
          '    sigaddset(&impl_->set, SIGTERM);\n    // Blocked here',
          '    // Blocked here',
          'SIGTERM is not among the signals watched',
          'SIGTERM (a shutdown, a kill) ends the front end at once: no handover of a hosted lobby, no result line, no exit code 143'),

    # The server: timeouts, the secure channel's requests, slots and lobby words.
    Fault('80', 'lanserver/session.cpp',
          '            clocks_.frontEnd = true;\n            WatchFrom(clocks_.lastHeard + SilenceLimit(clocks_, context_.options));',
          '            clocks_.frontEnd = true;',
          "the watchdog is not brought forward to the front end's silence limit",
          "a front end that vanished (a cut cable, a crash) keeps its games listed for a minute instead of four seconds"),
    Fault('81', 'lanserver/session_timeouts.cpp',
          '    if (!state.blocked) {',
          '    {',
          'a session the server has stopped reading is held to the silence and stall limits',
          "a front end waiting out a wrong password's delay, or one the send cap paused, is closed as silent"),
    Fault('82', 'lanserver/secure_requests.cpp',
          '        if (standingMove_) inside.messages.push_back(*standingMove_);\n',
          '',
          'a front end that arrives after the lobby moved is not told where it went',
          'a late comer to a lobby its host just moved stays until that lobby stops, then looks again and may start a lobby of its own',
          lan=True),
    Fault('83', 'lanserver/secure_requests.cpp',
          '        superseded_.insert(earlier);\n        reply.superseded.push_back(earlier);',
          '        superseded_.insert(earlier);',
          'the connection a front end left behind is not closed when it proves its identity again',
          'the ghost connection stays open until it times out, holding a client slot of a full server'),
    Fault('84', 'lanserver/server.cpp',
          '    record.bFlags |= q7proto::LOBBY_MOVE_SUCCESSOR;\n',
          '',
          'the successor is told the lobby moves to its own address, not to host it',
          'the player a leaving host names goes to its own address, where nothing runs: the handover fails and the players see the lobby lost',
          lan=True),
    Fault('85', 'lanserver/server.cpp',
          '        if (mine >= options.maxPerAddress) {',
          '        if (mine > options.maxPerAddress) {',
          'the per-address cap lets one more in (>= became >)',
          'one address holds one connection more than --max-per-address'),

    # Identities, the channel and the text rule (protocol).
    Fault('86', 'protocol/front_end_identity.cpp',
          '    std::memcpy(message.data() + sizeof kIdentityContext, binding.data(), binding.size());\n',
          '',
          "the front end's signature leaves out the channel binding",
          "a proven hello is good on any channel: a lobby host that saw it can replay it to another server and have the player's connection there closed as left behind"),
    Fault('87', 'protocol/secure_channel.cpp',
          '    data.insert(data.end(), clientKey, clientKey + 32);\n    data.insert(data.end(), serverKey, serverKey + 32);',
          '    data.insert(data.end(), serverKey, serverKey + 32);',
          "the server's signed welcome leaves out the front end's key",
          'a welcome recorded from a server passes for it on any later connection: an impostor replaying it passes the known-servers check'),
    Fault('88', 'protocol/secure_channel.cpp',
          '    serverIdentity_ = identity;\n',
          '',
          'the identity the welcome proved is not kept',
          'every server reads as the same zero identity: the first one is kept, and a machine posing as a known server is never refused'),
    Fault('89', 'protocol/text_rule.cpp',
          '(c >= 0x202A && c <= 0x202E)',
          '(c >= 0x202A && c < 0x202E)',
          'U+202E (right-to-left override) passes the text rule (<= became <)',
          'a game or server name ending in U+202E prints what follows it backwards on the screen, in the log and the result line'),
    Fault('90', 'protocol/text_rule.cpp',
          '    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;',
          '    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;',
          'overlong UTF-8 sequences pass as characters',
          'a name in overlong UTF-8 (C0 AF for "/") passes the rule, and logs and screens get bytes that are not UTF-8'),

    # The options and config files (cli).
    Fault('91', 'cli/config_file.cpp',
          '            if (option && option->count() == 0) origins_[option->get_name()] = number;',
          '            if (option) origins_[option->get_name()] = number;',
          "a config line is taken as the origin of a value the command line gave",
          'a bad value given on the command line is said to come from the --config line that set the same option'),
    Fault('92', 'cli/config_file.cpp',
          '        if (line->size() == kMaxTextLineBytes) throw',
          '        if (line->size() > kMaxTextLineBytes) throw',
          'a --config line one byte past its cap is read',
          'a --config line of 4097 bytes is taken'),
    Fault('93', 'cli/text_file.cpp',
          '    if (static_cast<unsigned long long>(info.st_size) > kMaxTextFileBytes) {',
          '    if (static_cast<unsigned long long>(info.st_size) >= kMaxTextFileBytes) {',
          'a file exactly at its cap is refused as too large',
          'a settings or config file of exactly 256 KiB is refused'),

    # The toolkit (q7win) and the screen's connection (q7net).
    Fault('94', 'frontend/q7win/notice.cpp',
          'q7host::Ticks() - start < wait.showAfterMs) return;',
          'q7host::Ticks() - start > wait.showAfterMs) return;',
          'the busy word shows at once, not once the wait has lasted (< became >)',
          'the busy word flashes over the screen at every quick connect or join'),
    Fault('95', 'frontend/q7win/notice.cpp',
          'constexpr uint32_t kBannerBaseMs = 2000, kBannerWordMs = 60;',
          'constexpr uint32_t kBannerBaseMs = 2000, kBannerWordMs = 6;',
          "a banner's time per word is 6 ms, not 60",
          'a long banner (three lines of news) goes after about 2 s, before it can be read'),
    Fault('96', 'frontend/q7win/script_run.cpp',
          '        if (S().notice.busyActive) {\n            WaitTurn(UINT32_MAX);\n            break;\n        }\n',
          '',
          "a script's dump does not wait while the front end is busy",
          "a dump during a connect or a join writes the busy wait's state, not the screen the work ends on"),
    Fault('97', 'frontend/q7win/script_run.cpp',
          '    case Step::Op::Key: return step.key != Key::Escape;',
          '    case Step::Op::Key: return true;',
          "a script's Escape waits for a screen like the other keys",
          "a script's `key Escape` while the front end connects waits up to 10 s instead of leaving at once"),
    Fault('98', 'frontend/q7win/browser.cpp',
          '    return list.selected >= 0 && list.selected < static_cast<int>(list.rows.size()) &&\n'
          '           !list.rows[static_cast<size_t>(list.selected)].greyed();',
          '    return list.selected >= 0 && list.selected < static_cast<int>(list.rows.size());',
          'a greyed row counts as joinable',
          'a greyed row (a server that missed a round and may be gone) can be joined'),
    Fault('99', 'frontend/q7win/browser.cpp',
          'server.trust == q7proto::NameTrust::kChanged;',
          'server.trust != q7proto::NameTrust::kKnown;',
          'Trust new identity is offered on any row not known',
          'Trust new identity is offered on a server never played on'),
    Fault('100', 'frontend/q7win/server_list.cpp',
          'row.missedRounds >= kRoundsBeforeDropped;',
          'row.missedRounds > kRoundsBeforeDropped;',
          'a row is dropped one missed round late (>= became >)',
          'a server that left stays greyed in the browser a round longer'),
    Fault('101', 'frontend/q7win/model.cpp',
          '        if (shown)\n            for (std::string &cell : cells) cell = ShownText(cell);\n',
          '',
          "the list's cells are handed to the renderer unescaped",
          "the window draws a game's name from the LAN as it is: U+202E reverses what follows it (the dump still shows it escaped)"),
    Fault('102', 'frontend/q7net/tcp_transport.cpp',
          '        lastSent_ = Clock::now();\n        ScheduleKeepalive();\n        WriteNext();',
          '        lastSent_ = Clock::now();\n        WriteNext();',
          "the screen's connection never schedules its keepalive",
          'a screen left open without asking (waiting to be attached, a player away) sends nothing: the server closes it after a minute and the screen ends'),
    Fault('103', 'frontend/q7net/tcp_transport.cpp',
          '    bool ListsOnOpen() const override { return true; }',
          '    bool ListsOnOpen() const override { return false; }',
          'the TCP transport no longer asks for the list as a screen opens',
          'each screen opens with an empty game list until the module asks, a moment later'),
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
        return 'no longer matches', 0, [], []
    target.write_text(text.replace(fault.old, fault.new))
    start = time.monotonic()
    try:
        build = subprocess.run(['cmake', '--build', '--preset', 'native', '-j', str(jobs)], cwd=tree,
                               capture_output=True, text=True, errors='replace')
        (logs / f'{fault.nn}.build.log').write_text(build.stdout + build.stderr)
        if build.returncode != 0:
            return 'does not build', time.monotonic() - start, [], []
        ctest = ['ctest', '--preset', 'native', '-j', str(jobs), '--timeout', '1200']
        if not fault.lan:
            ctest += ['-LE', '^lan$']
        # A fault in the text rule lets bytes that are not UTF-8 into the tests' output.
        suite = subprocess.run(ctest, cwd=tree, capture_output=True, text=True, errors='replace')
        (logs / f'{fault.nn}.ctest.log').write_text(suite.stdout + suite.stderr)
        failed = failed_tests(suite.stdout)
        again = []
        if failed:
            rerun = subprocess.run(ctest + ['--rerun-failed'], cwd=tree, capture_output=True, text=True,
                                   errors='replace')
            (logs / f'{fault.nn}.rerun.log').write_text(rerun.stdout + rerun.stderr)
            again = failed_tests(rerun.stdout)
        status = 'caught' if again else 'failed once' if failed else 'not caught'
        return status, time.monotonic() - start, failed, again
    finally:
        git(tree, 'checkout', '--', fault.path)
        subprocess.run(['cmake', '--build', '--preset', 'native', '-j', str(jobs)], cwd=tree, capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('tree', type=pathlib.Path, nargs='?', help='a clean scratch clone, configured with the native preset')
    parser.add_argument('faults', nargs='*', help='numbers of the faults to plant (all by default)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    parser.add_argument('--out', type=pathlib.Path, default=pathlib.Path('planted-faults.tsv'))
    parser.add_argument('--list', action='store_true', help='print the faults and what a user would meet')
    args = parser.parse_args()
    chosen = [f for f in FAULTS if not args.faults or f.nn in args.faults]
    if args.list:
        for f in chosen:
            lan = '  (with the namespace LAN)' if f.lan else ''
            print(f'{f.nn}  {f.path}: {f.wrong}{lan}\n    a user meets: {f.meets}')
        return 0
    if not args.tree:
        parser.error('give the scratch clone to plant the faults in')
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
            status, seconds, failed, again = run(tree, f, args.jobs, logs)
            row = '\t'.join([f.nn, f.path, status, f'{seconds:.0f}', ';'.join(failed), ';'.join(again)])
            print(row, flush=True)
            out.write(row + '\n')
            out.flush()
    return 0


if __name__ == '__main__':
    sys.exit(main())
