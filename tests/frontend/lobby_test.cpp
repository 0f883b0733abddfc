// The lobby's rules on a clock the test moves: the order of lobbies, the
// back-off before hosting, and whole LAN parties of simulated front ends
// (start together, lose datagrams, lose their host) that must end in one
// lobby, many times over with different random draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "frontend/q7frontend/lobby.h"

namespace {

using namespace std::chrono_literals;
using q7fe::Lobby;
using q7fe::ServerAnswer;
using Clock = Lobby::Clock;
using Kind = Lobby::Decision::Kind;

q7proto::Nonce Instance(uint8_t first) {
    q7proto::Nonce n{};
    n[0] = first;
    return n;
}

ServerAnswer Server(uint8_t instance, bool lobby, uint16_t members, bool closing = false) {
    ServerAnswer s;
    s.instance = Instance(instance);
    s.name = "server " + std::to_string(instance);
    s.address = "198.18.0." + std::to_string(instance);
    s.port = 39217;
    s.lobby = lobby;
    s.members = members;
    s.closing = closing;
    return s;
}

TEST(LobbyRule, WhichLobbyStays) {
    struct Case {
        const char *what;
        ServerAnswer a, b;
        bool aStays;
    } cases[] = {
        {"a dedicated server over a lobby with more front ends", Server(9, false, 1), Server(1, true, 5), true},
        {"more front ends", Server(9, true, 3), Server(1, true, 2), true},
        {"fewer front ends", Server(1, true, 2), Server(9, true, 3), false},
        {"as many: the lower instance", Server(1, true, 2), Server(9, true, 2), true},
        {"as many: not the higher instance", Server(9, true, 2), Server(1, true, 2), false},
        {"a closing lobby never stays", Server(1, true, 8, true), Server(9, true, 1), false},
        {"a closing dedicated server neither", Server(1, false, 8, true), Server(9, true, 1), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(q7fe::Stays(c.a, c.b), c.aStays) << c.what;
        // A total order: exactly one of two different servers stays.
        EXPECT_NE(q7fe::Stays(c.a, c.b), q7fe::Stays(c.b, c.a)) << c.what;
    }
}

TEST(LobbyRule, HostsOnlyAfterTheLookAndItsBackOffAndNeverWhenAServerAnswers) {
    q7fe::LobbyTiming timing;
    for (double r : {0.0, 0.5, 0.99}) {
        Lobby lobby(timing, [r] { return r; });
        Clock::time_point t0{};
        lobby.Start(t0);
        const auto hostAt = t0 + timing.firstLook + std::chrono::duration_cast<Clock::duration>(timing.backOff * r);
        EXPECT_EQ(lobby.Next(hostAt - 1ms).kind, Kind::None) << r;
        EXPECT_EQ(lobby.Next(hostAt).kind, Kind::Host) << r;
        EXPECT_EQ(lobby.Next(hostAt + 1s).kind, Kind::None) << r << ": asked to host twice";

        // The same draw, but a server answers late in the back-off: joined, no lobby of its own.
        Lobby heard(timing, [r] { return r; });
        heard.Start(t0);
        heard.Heard(Server(4, false, 0), hostAt - 1ms);
        Lobby::Decision d = heard.Next(hostAt - 1ms);
        EXPECT_EQ(d.kind, Kind::Join) << r;
        EXPECT_EQ(d.target.instance, Instance(4)) << r;
        EXPECT_EQ(heard.Next(hostAt + 1s).kind, Kind::None) << r;
    }
}

// Only a lobby's host moves it, on what it heard: a member moves by its
// server's word or when its server is lost, and a front end on a dedicated
// server stays there.
TEST(LobbyRule, OnlyAHostMovesItsLobbyAndAMemberByItsServersWord) {
    Clock::time_point t{};
    q7fe::LobbyTiming timing;
    for (bool dedicated : {true, false}) {
        Lobby lobby(timing, [] { return 0.0; });
        lobby.Start(t);
        lobby.Heard(Server(5, !dedicated, 1), t);
        ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
        lobby.Joined(t);
        lobby.Heard(Server(5, !dedicated, 2), t + 1s);
        lobby.Heard(Server(1, true, 4), t + 1s);
        EXPECT_EQ(lobby.Next(t + 1s).kind, Kind::None) << dedicated << ": a member moved on what it heard";
    }
}

// A LAN of front ends and the servers they host, with datagrams lost at
// random, stepped 5 ms at a time. A front end's join or start of a server
// takes a few steps; a server that stops, or whose host is killed, is lost
// to every front end on it.
class Party {
public:
    struct Settings {
        int frontEnds = 8;
        double loss = 0.0;
        std::chrono::milliseconds spread{50};  // start times, spread at random over this
        bool dedicated = false;                // a dedicated server runs from the start
    };

    Party(Settings settings, uint32_t seed) : settings_(settings), random_(seed) {
        if (settings.dedicated) AddServer(-1, false);
        for (int i = 0; i < settings.frontEnds; ++i) {
            auto fe = std::make_unique<FrontEnd>();
            fe->lobby = std::make_unique<Lobby>(q7fe::LobbyTiming{}, [this] { return Uniform(); });
            fe->startAt = t0_ + std::chrono::milliseconds(int(Uniform() * settings.spread.count()));
            frontEnds_.push_back(std::move(fe));
        }
    }

    // Runs until every live front end is on one server, or until limit.
    // Returns the time that took, or nothing.
    std::optional<std::chrono::milliseconds> RunUntilOneLobby(std::chrono::milliseconds limit) {
        for (; now_ - t0_ <= limit; now_ += kStep) {
            Step();
            if (OneLobby()) return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - t0_);
        }
        return std::nullopt;
    }

    // Kills the front end that hosts the lobby everyone is on, as kill -9 would.
    bool KillTheHost() {
        for (auto &fe : frontEnds_) {
            if (!fe->alive || fe->hosts < 0) continue;
            if (servers_[fe->hosts].running && servers_[fe->hosts].members > 0) {
                fe->alive = false;
                StopServer(fe->hosts);
                if (fe->on >= 0) --servers_[fe->on].members;
                t0_ = now_;
                return true;
            }
        }
        return false;
    }

    int Live() const {
        int n = 0;
        for (const auto &fe : frontEnds_) n += fe->alive;
        return n;
    }

private:
    static constexpr auto kStep = 5ms;

    struct ServerState {
        q7proto::Nonce instance{};
        bool lobby = true;
        bool running = true;
        bool closing = false;
        int members = 0;
        int host = -1;  // the front end hosting it; -1: dedicated
        int movedTo = -1;  // where its host moved it
    };
    struct FrontEnd {
        std::unique_ptr<Lobby> lobby;
        Clock::time_point startAt;
        bool started = false, alive = true;
        int on = -1;     // the server it is on
        int hosts = -1;  // the server it started
        // A decision being carried out: done at doneAt.
        Kind pending = Kind::None;
        int target = -1;
        Clock::time_point doneAt;
    };

    double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
    bool Lost() { return Uniform() < settings_.loss; }

    int AddServer(int host, bool lobby) {
        ServerState s;
        for (auto &b : s.instance) b = static_cast<uint8_t>(random_());
        s.lobby = lobby;
        s.host = host;
        servers_.push_back(s);
        return static_cast<int>(servers_.size()) - 1;
    }
    ServerAnswer Seen(int index) const {
        const ServerState &s = servers_[index];
        ServerAnswer seen;
        seen.instance = s.instance;
        seen.address = "198.18.0." + std::to_string(index);
        seen.port = 39217;
        seen.lobby = s.lobby;
        seen.closing = s.closing;
        seen.members = static_cast<uint16_t>(s.members);
        return seen;
    }
    int IndexOf(const q7proto::Nonce &instance) const {
        for (size_t i = 0; i < servers_.size(); ++i)
            if (servers_[i].instance == instance) return static_cast<int>(i);
        return -1;
    }
    void StopServer(int index) {
        servers_[index].running = false;
        for (auto &fe : frontEnds_) {
            if (!fe->alive || fe->on != index) continue;
            fe->on = -1;
            fe->lobby->Lost(now_);
        }
        servers_[index].members = 0;
    }

    void Step() {
        for (size_t i = 0; i < frontEnds_.size(); ++i) {
            FrontEnd &fe = *frontEnds_[i];
            if (!fe.alive) continue;
            if (!fe.started) {
                if (now_ < fe.startAt) continue;
                fe.started = true;
                fe.lobby->Start(now_);
            }
            if (fe.pending != Kind::None && now_ >= fe.doneAt) Finish(static_cast<int>(i), fe);
            if (fe.hosts >= 0 && servers_[fe.hosts].running) fe.lobby->Own(Seen(fe.hosts));
            if (now_ >= fe.lobby->NextProbe()) {
                fe.lobby->Probed(now_);
                for (size_t s = 0; s < servers_.size(); ++s)
                    if (servers_[s].running && !Lost() && !Lost()) fe.lobby->Heard(Seen(static_cast<int>(s)), now_);
            }
            Lobby::Decision d = fe.lobby->Next(now_);
            switch (d.kind) {
            case Kind::None: break;
            case Kind::Host:
                fe.pending = Kind::Host;
                fe.doneAt = now_ + 5ms;
                break;
            case Kind::Join:
                fe.pending = Kind::Join;
                fe.target = IndexOf(d.target.instance);
                fe.doneAt = now_ + 20ms;  // the connection, the channel and the games again
                break;
            case Kind::Stop:
                if (fe.hosts >= 0) StopServer(fe.hosts);
                fe.hosts = -1;
                break;
            }
        }
    }

    void Finish(int index, FrontEnd &fe) {
        Kind kind = fe.pending;
        fe.pending = Kind::None;
        if (kind == Kind::Host) {
            fe.hosts = AddServer(index, true);
            ServerAnswer own = Seen(fe.hosts);
            own.address = "127.0.0.1";
            fe.lobby->Hosted(own, now_);
            return;
        }
        if (fe.target < 0 || !servers_[fe.target].running) {
            fe.lobby->JoinFailed(now_);
            return;
        }
        if (fe.on >= 0) --servers_[fe.on].members;
        fe.on = fe.target;
        ++servers_[fe.on].members;
        fe.lobby->Joined(now_);
        // A lobby that moved tells whoever comes to it after where it went.
        if (servers_[fe.on].movedTo >= 0 && fe.lobby->Follow(Seen(servers_[fe.on].movedTo), now_)) {
            fe.pending = Kind::Join;
            fe.target = servers_[fe.on].movedTo;
            fe.doneAt = now_ + 20ms;
            return;
        }
        // A host that moved its lobby says so to those looking, and tells
        // its players over their channels, who follow at once.
        if (fe.lobby->TakeMoved() && fe.hosts >= 0) {
            servers_[fe.hosts].closing = true;
            servers_[fe.hosts].movedTo = fe.on;
            for (auto &other : frontEnds_) {
                if (!other->alive || other.get() == &fe || other->on != fe.hosts) continue;
                other->lobby->Follow(Seen(fe.on), now_);
                other->pending = Kind::Join;
                other->target = fe.on;
                other->doneAt = now_ + 20ms;
            }
        }
    }

    bool OneLobby() const {
        int on = -2;
        for (const auto &fe : frontEnds_) {
            if (!fe->alive) continue;
            if (fe->on < 0 || fe->pending != Kind::None) return false;
            if (on != -2 && fe->on != on) return false;
            on = fe->on;
        }
        // And no other lobby is left running for a newcomer to find.
        for (size_t s = 0; s < servers_.size(); ++s)
            if (servers_[s].running && static_cast<int>(s) != on && !servers_[s].closing) return false;
        return on >= 0;
    }

    Settings settings_;
    std::mt19937 random_;
    Clock::time_point t0_{};
    Clock::time_point now_{};
    std::vector<std::unique_ptr<FrontEnd>> frontEnds_;
    std::vector<ServerState> servers_;
};

struct Figures {
    std::vector<int64_t> ms;
    int failed = 0;
    int64_t Median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? -1 : ms[ms.size() / 2];
    }
    int64_t Max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

TEST(LobbyParty, FrontEndsStartedTogetherEndInOneLobby) {
    struct Case {
        const char *what;
        Party::Settings settings;
        std::chrono::milliseconds within;
    } cases[] = {
        {"2 front ends", {2, 0.0}, 3000ms},
        {"8 front ends", {8, 0.0}, 3000ms},
        {"8 front ends, 10% of datagrams lost", {8, 0.1}, 3000ms},
        {"16 front ends, 20% lost", {16, 0.2}, 5000ms},
        {"8 front ends and a dedicated server", {8, 0.1, 50ms, true}, 3000ms},
    };
    for (const auto &c : cases) {
        Figures figures;
        for (uint32_t seed = 1; seed <= 500; ++seed) {
            Party party(c.settings, seed);
            if (auto took = party.RunUntilOneLobby(c.within)) figures.ms.push_back(took->count());
            else ++figures.failed;
        }
        EXPECT_EQ(figures.failed, 0) << c.what;
        std::printf("%s: one lobby after %lld ms (median), %lld ms (max) of simulated time\n", c.what,
                    static_cast<long long>(figures.Median()), static_cast<long long>(figures.Max()));
    }
}

TEST(LobbyParty, TheOthersMeetAgainWhenTheirHostIsKilled) {
    for (double loss : {0.0, 0.1}) {
        Figures figures;
        for (uint32_t seed = 1; seed <= 500; ++seed) {
            Party party({6, loss}, seed);
            ASSERT_TRUE(party.RunUntilOneLobby(5000ms)) << seed;
            ASSERT_TRUE(party.KillTheHost()) << seed;
            if (auto took = party.RunUntilOneLobby(5000ms)) figures.ms.push_back(took->count());
            else ++figures.failed;
            EXPECT_EQ(party.Live(), 5);
        }
        EXPECT_EQ(figures.failed, 0) << loss;
        std::printf("host killed, %.0f%% lost: one lobby again after %lld ms (median), %lld ms (max) of simulated time\n",
                    loss * 100, static_cast<long long>(figures.Median()), static_cast<long long>(figures.Max()));
    }
}

// The lobby hosted here, up and with front ends of its own on it: the host
// is on it too.
Lobby HostingWithMembers(const q7fe::LobbyTiming &timing, Clock::time_point *t, uint16_t members) {
    Lobby lobby(timing, [] { return 0.0; });
    lobby.Start(*t);
    *t += timing.firstLook;
    EXPECT_EQ(lobby.Next(*t).kind, Kind::Host);
    ServerAnswer own = Server(7, true, 0);
    lobby.Hosted(own, *t);
    EXPECT_EQ(lobby.Next(*t).kind, Kind::Join);
    lobby.Joined(*t);
    own.members = members;
    lobby.Own(own);
    return lobby;
}

TEST(LobbyRule, AHostThatMovesKeepsItsLobbyUntilItsFrontEndsFollowedOrTheGraceEnds) {
    q7fe::LobbyTiming timing;
    for (bool followed : {true, false}) {
        Clock::time_point t{};
        Lobby lobby = HostingWithMembers(timing, &t, 3);
        t += 1s;
        lobby.Heard(Server(1, true, 5), t);
        Lobby::Decision d = lobby.Next(t);
        ASSERT_EQ(d.kind, Kind::Join) << followed;
        EXPECT_TRUE(d.leavingOwn) << followed;
        lobby.Joined(t);
        // Its three front ends are still on it, and are told it is closing.
        EXPECT_EQ(lobby.Next(t).kind, Kind::None) << followed;
        EXPECT_TRUE(lobby.HostsOwn()) << followed;
        const Clock::time_point gone = followed ? t + timing.closingGrace / 2 : t + timing.closingGrace;
        if (followed) {
            ServerAnswer left = Server(7, true, 0);
            lobby.Own(left);
        } else {
            EXPECT_EQ(lobby.Next(gone - 1ms).kind, Kind::None) << "stopped before the grace ended";
        }
        EXPECT_EQ(lobby.Next(gone).kind, Kind::Stop) << followed;
        EXPECT_FALSE(lobby.HostsOwn()) << followed;
        EXPECT_EQ(lobby.Next(gone + 1s).kind, Kind::None) << followed << ": stopped twice";
    }
}

// A lobby that answers discovery but cannot be joined (full, or its port
// refuses) is passed over for a while: the next best is tried, then, once
// the while is over, the first again.
TEST(LobbyRule, AServerThatCouldNotBeJoinedIsPassedOverForAWhile) {
    q7fe::LobbyTiming timing;
    Lobby lobby(timing, [] { return 0.0; });
    Clock::time_point t{};
    lobby.Start(t);
    auto hear = [&lobby](Clock::time_point at) {
        lobby.Heard(Server(1, true, 5), at);
        lobby.Heard(Server(2, true, 1), at);
    };
    hear(t);
    Lobby::Decision d = lobby.Next(t);
    ASSERT_EQ(d.kind, Kind::Join);
    EXPECT_EQ(d.target.instance, Instance(1));
    lobby.JoinFailed(t + 20ms);

    t += 100ms;
    hear(t);
    d = lobby.Next(t);
    ASSERT_EQ(d.kind, Kind::Join);
    EXPECT_EQ(d.target.instance, Instance(2)) << "the server that failed was tried again at once";
    lobby.JoinFailed(t + 20ms);

    // Both failed lately: neither is tried again yet.
    t += 100ms;
    hear(t);
    EXPECT_EQ(lobby.Next(t).kind, Kind::None);

    t = Clock::time_point{} + 20ms + timing.avoidAfterFailure;
    hear(t);
    d = lobby.Next(t);
    ASSERT_EQ(d.kind, Kind::Join);
    EXPECT_EQ(d.target.instance, Instance(1)) << "passed over for good";
}

// What a host weighs once it has come to its lobby: only servers heard
// since. Counts from before its arrival would send it back and forth.
TEST(LobbyRule, AHostThatJustArrivedWeighsOnlyWhatItHeardSince) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby(timing, [] { return 0.0; });
    lobby.Start(t);
    t += timing.firstLook + 1ms;
    ASSERT_EQ(lobby.Next(t).kind, Kind::Host);
    ServerAnswer own = Server(7, true, 1);
    own.address = "127.0.0.1";
    lobby.Hosted(own, t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.Heard(Server(1, true, 6), t);  // bigger, but heard before the arrival only
    lobby.Joined(t + 10ms);
    EXPECT_EQ(lobby.Next(t + 20ms).kind, Kind::None) << "moved on what it heard before it arrived";
    lobby.Heard(Server(1, true, 6), t + 30ms);
    Lobby::Decision d = lobby.Next(t + 30ms);
    ASSERT_EQ(d.kind, Kind::Join);
    EXPECT_EQ(d.target.instance, Instance(1));
    EXPECT_TRUE(d.leavingOwn);
}

// How lobbies move, and what moves nobody: each row is a party of a host
// and a member of its lobby, and what they hear; the front ends that move,
// and how often, within a minute.
TEST(LobbyRule, ALobbyMovesByItsHostsWordAndSeldom) {
    q7fe::LobbyTiming timing;
    struct Case {
        const char *what;
        // Heard by both, every 100 ms for a minute: (instance, lobby, members, closing) at time t.
        std::function<std::vector<ServerAnswer>(Clock::duration since)> heard;
        int hostMovesAtMost, hostMovesAtLeast;
    } cases[] = {
        {"a spoofed answer that says the lobby closes", [](Clock::duration) {
             return std::vector<ServerAnswer>{Server(7, true, 2, true)};
         }, 0, 0},
        {"a lobby that claims more front ends, and stays so", [](Clock::duration) {
             return std::vector<ServerAnswer>{Server(8, true, 0xFFFF)};
         }, 1, 1},
        {"two lobbies swapping which looks better every second", [](Clock::duration since) {
             bool even = std::chrono::duration_cast<std::chrono::seconds>(since).count() % 2 == 0;
             return std::vector<ServerAnswer>{Server(8, true, even ? 90 : 10), Server(9, true, even ? 10 : 90)};
         }, 6, 1},
    };
    for (const Case &c : cases) {
        Clock::time_point t{};
        Lobby host = HostingWithMembers(timing, &t, 2);
        Lobby member(timing, [] { return 0.0; });
        member.Start(t);
        member.Heard(Server(7, true, 2), t);
        ASSERT_EQ(member.Next(t).kind, Kind::Join);
        member.Joined(t);
        const Clock::time_point start = t;
        int hostMoves = 0, memberMoves = 0;
        std::optional<ServerAnswer> going;
        for (; t < start + 60s; t += 100ms) {
            for (const ServerAnswer &s : c.heard(t - start)) {
                host.Heard(s, t);
                member.Heard(s, t);
            }
            Lobby::Decision d = host.Next(t);
            if (d.kind == Kind::Join) {
                ++hostMoves;
                going = d.target;
            } else if (going) {
                host.Joined(t);  // its own connection stands there
                going.reset();
            }
            memberMoves += member.Next(t).kind == Kind::Join;
        }
        EXPECT_LE(hostMoves, c.hostMovesAtMost) << c.what;
        EXPECT_GE(hostMoves, c.hostMovesAtLeast) << c.what;
        EXPECT_EQ(memberMoves, 0) << c.what << ": a member moved on what it heard";
    }
}

// A member follows its server's word, but not back and forth: past the
// moves at hand (two, then one every moveEvery), or back to a lobby it left
// within notBackFor, a move is refused; a loss gives all of them back.
TEST(LobbyRule, AMemberFollowsItsServersWordButNotBackAndForth) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby member(timing, [] { return 0.0; });
    member.Start(t);
    member.Heard(Server(7, true, 2), t);
    ASSERT_EQ(member.Next(t).kind, Kind::Join);
    member.Joined(t);
    t += 1s;
    ASSERT_TRUE(member.Follow(Server(8, true, 0), t)) << "a move by its server's word";
    member.Joined(t + 10ms);
    EXPECT_FALSE(member.Follow(Server(7, true, 0), t + 1s)) << "moved back within the minute";
    ASSERT_TRUE(member.Follow(Server(9, true, 0), t + 1s)) << "the second of the two at hand";
    member.Joined(t + 1s + 10ms);
    EXPECT_FALSE(member.Follow(Server(10, true, 0), t + 2s)) << "moved past the moves at hand";
    EXPECT_TRUE(member.Follow(Server(10, true, 0), t + 2s + timing.moveEvery)) << "one more every moveEvery";
    member.Joined(t + 2s + timing.moveEvery);
    member.Lost(t + 3s + timing.moveEvery);
    member.Heard(Server(11, true, 1), t + 3s + timing.moveEvery);
    ASSERT_EQ(member.Next(t + 3s + timing.moveEvery).kind, Kind::Join);
    member.Joined(t + 3s + timing.moveEvery);
    EXPECT_TRUE(member.Follow(Server(12, true, 0), t + 4s + timing.moveEvery)) << "a loss gives them back";
}

// A host whose move cannot be carried out (nothing answers at that port)
// stays on its own lobby, passes that one over for a while, and its players
// were never told anything.
TEST(LobbyRule, AHostWhoseMoveCannotBeReachedStaysOnItsOwnLobby) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby = HostingWithMembers(timing, &t, 2);
    t += 1s;
    lobby.Heard(Server(1, true, 9), t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.JoinFailed(t + 20ms);
    EXPECT_FALSE(lobby.TakeMoved());
    EXPECT_TRUE(lobby.HostsOwn());
    t += 100ms;
    lobby.Heard(Server(1, true, 9), t);
    EXPECT_EQ(lobby.Next(t).kind, Kind::None) << "the unreachable lobby was tried again at once";
    EXPECT_EQ(lobby.Next(t + 1s).kind, Kind::None) << "the host looked again instead of staying";

    // A move that could not be reached spends none of the moves at hand:
    // after a second one, a lobby that can be reached is still moved to.
    t += 1s;
    lobby.Heard(Server(3, true, 9), t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.JoinFailed(t + 20ms);
    t += 100ms;
    lobby.Heard(Server(2, true, 9), t);
    Lobby::Decision d = lobby.Next(t);
    ASSERT_EQ(d.kind, Kind::Join) << "the moves that could not be reached were counted";
    EXPECT_EQ(d.target.instance, Instance(2));
}

TEST(LobbyRule, AFrontEndThatHostedAndMovedHostsAgainWhenItsLobbyIsLostAndNobodyAnswers) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby = HostingWithMembers(timing, &t, 1);
    t += 1s;
    lobby.Heard(Server(1, true, 5), t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.Joined(t);
    lobby.Own(Server(7, true, 0));
    ASSERT_EQ(lobby.Next(t + 1ms).kind, Kind::Stop);
    // The lobby it moved to is lost, and nobody else answers.
    t += 2s;
    lobby.Lost(t);
    Clock::time_point hostAt = t + timing.firstLook + timing.backOff;
    bool hosts = false;
    for (Clock::time_point at = t; at <= hostAt && !hosts; at += 50ms) hosts = lobby.Next(at).kind == Kind::Host;
    EXPECT_TRUE(hosts) << "it looks for ever";
}

TEST(LobbyRule, ALookingFrontEndNeverJoinsALobbyThatSaysItIsClosing) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby(timing, [] { return 0.5; });
    lobby.Start(t);
    const Clock::time_point hostAt =
        t + timing.firstLook + std::chrono::duration_cast<Clock::duration>(timing.backOff * 0.5);
    for (Clock::time_point at = t; at < hostAt; at += timing.probeEvery) {
        lobby.Heard(Server(3, true, 4, true), at);
        EXPECT_EQ(lobby.Next(at).kind, Kind::None);
    }
    lobby.Heard(Server(3, true, 4, true), hostAt);
    EXPECT_EQ(lobby.Next(hostAt).kind, Kind::Host);
}

TEST(LobbyRule, AMemberProbesAtTheHostsRateWhileTheLanSettlesThenSeldom) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby(timing, [] { return 0.0; });
    lobby.Start(t);
    lobby.Heard(Server(4, false, 1), t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.Joined(t);
    auto probes = [&](Clock::time_point from, Clock::time_point to) {
        int n = 0;
        for (Clock::time_point at = from; at < to; at += 5ms)
            if (at >= lobby.NextProbe()) {
                lobby.Probed(at);
                ++n;
            }
        return n;
    };
    const int settling = probes(t, t + timing.settleFor);
    const int settled = probes(t + timing.settleFor, t + timing.settleFor + 10s);
    // The first of them went out as it arrived (Joined).
    EXPECT_EQ(settling + 1, timing.settleFor / timing.hostProbeEvery);
    EXPECT_EQ(settled, 10s / timing.memberProbeEvery);
}

TEST(LobbyRule, TheServersInViewAreBoundedAndThoseOutOfViewForgotten) {
    q7fe::LobbyTiming timing;
    Clock::time_point t{};
    Lobby lobby(timing, [] { return 0.0; });
    lobby.Start(t);
    lobby.Heard(Server(200, false, 1), t);
    ASSERT_EQ(lobby.Next(t).kind, Kind::Join);
    lobby.Joined(t);
    // A host answering with a new instance every millisecond, for a minute.
    for (int i = 0; i < 60000; ++i) {
        q7proto::Nonce n{};
        n[0] = 7;
        std::memcpy(n.data() + 1, &i, sizeof i);
        ServerAnswer s = Server(7, true, 1);
        s.instance = n;
        lobby.Heard(s, t + std::chrono::milliseconds(i));
        ASSERT_LE(lobby.InView(), Lobby::kMostHeard);
    }
    // The server it is on is still the one it weighs against.
    lobby.Heard(Server(200, false, 1), t + 60s);
    EXPECT_EQ(lobby.Current()->instance, Instance(200));
    // Quiet for the forget time, they are gone at the next answer.
    lobby.Heard(Server(200, false, 1), t + 60s + timing.forgetAfter + 1ms);
    EXPECT_EQ(lobby.InView(), 1u);
}

}  // namespace
