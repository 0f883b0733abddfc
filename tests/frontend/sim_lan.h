// A LAN without sockets for the front end's rules: servers are the real
// server's rules (lanserver/request_handler), front ends are LinkRules, and
// everything between them (connections, discovery answers, what a join
// passes from one connection to another, a join's rechecks, slow work) is an
// event on one clock that the test moves. Nothing sleeps. A game's owner is
// the front end that created it, answering its asks through its own rules.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "frontend/q7frontend/link_rules.h"
#include "lanserver/request_handler.h"
#include "protocol/frame_codec.h"

namespace q7sim {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Server {
    std::string name;
    std::string address;
    uint16_t port = 39217;
    q7proto::Nonce instance{};
    bool lobby = false;           // a player's lobby (hosted by a front end)
    bool closing = false;
    bool up = true;               // accepts connections and answers probes
    bool answersProbes = true;
    bool answers = true;          // answers what its connections send
    int sealedAnswered = -1;      // answers only this many sealed messages a connection (the hello is one); -1: all
    bool refuses = false;         // answers probes, but its port refuses connections
    int refused = 0;              // connections it refused
    int frontEnd = -1;            // the front end that hosts it, for a lobby
    int sealedReceived = 0;       // sealed messages its connections sent (the player's hello is the first)
    std::unique_ptr<q7lan::RequestHandler> handler;
    q7lan::ConnectionId nextConnection = 1;
    // The handler whose wakes reach the front ends (a test may put in a new one).
    const q7lan::RequestHandler *woken = nullptr;
};

class Lan;

struct FrontEnd {
    std::string address;
    std::unique_ptr<q7fe::LinkRules> rules;
    struct Wire {
        Server *server = nullptr;
        q7lan::ConnectionId connection = 0;
        q7proto::FrameDecoder decoder;
        int sealed = 0;
        uint64_t recheck = 0;  // the latest recheck asked for: only it runs
    };
    std::map<uint64_t, Wire> wires;  // by the rules' connection id
    std::map<uint64_t, q7fe::Outcome> results;
    Server *hosted = nullptr;
    std::vector<q7fe::LinkView::State> states;  // every state the view went through, in order
    bool gone = false;                          // the program ended
    std::vector<std::string> problems;          // every problem it showed
    int probeRounds = 0;
    int derives = 0;                            // keys of a password it derived
};

class Lan {
public:
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::chrono::milliseconds latency{1};
    std::chrono::milliseconds hostTakes{1};  // from a Host action to its server up
    int refuseHosting = 0;  // so many Host actions fail (the port taken) before one succeeds
    int hostAttempts = 0;

    Server &AddServer(const std::string &name, const std::string &address, uint16_t port = 39217, bool lobby = false) {
        auto s = std::make_unique<Server>();
        s->name = name;
        s->address = address;
        s->port = port;
        s->lobby = lobby;
        s->instance[0] = static_cast<uint8_t>(servers_.size() + 1);
        s->instance[1] = static_cast<uint8_t>(0xA0 + servers_.size());
        s->handler = std::make_unique<q7lan::RequestHandler>(Limits(), [this] { return now; });
        servers_.push_back(std::move(s));
        return *servers_.back();
    }

    // book: the player's known servers; none, and no identity is checked.
    FrontEnd &AddFrontEnd(const std::string &address, q7fe::LinkMode mode, const std::string &player = "Player",
                          double random = 0.5, q7fe::ServerBook book = {}) {
        auto f = std::make_unique<FrontEnd>();
        f->address = address;
        q7fe::Player p{player, 0, 1};
        f->rules = std::make_unique<q7fe::LinkRules>(std::move(mode), p, q7fe::SessionTiming{}, [random] { return random; },
                                                     std::move(book));
        frontEnds_.push_back(std::move(f));
        return *frontEnds_.back();
    }

    void Start(FrontEnd &f) {
        f.rules->Start(now);
        Carry(f);
    }

    // Runs everything due up to now + d, in order.
    void Run(std::chrono::milliseconds d) {
        const Clock::time_point end = now + d;
        // Rules whose wake-up stays in the past would spin here for ever: a fault, said as one.
        Clock::time_point last{};
        int spins = 0;
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            if (!events_.empty()) next = std::min(next, events_.top().at);
            for (auto &f : frontEnds_)
                if (!f->gone) next = std::min(next, f->rules->NextWake());
            if (next > end) break;
            now = std::max(now, next);
            spins = now == last ? spins + 1 : 0;
            last = now;
            if (spins > 100000) {
                ADD_FAILURE() << "the simulated LAN makes no progress: a wake-up stays due";
                now = end;
                return;
            }
            while (!events_.empty() && events_.top().at <= now) {
                auto fn = events_.top().fn;
                events_.pop();
                fn();
            }
            for (auto &f : frontEnds_)
                if (!f->gone && f->rules->NextWake() <= now) {
                    if (f->hosted) f->rules->HostedFrontEnds(f->hosted->handler->FrontEnds());
                    f->rules->Tick(now);
                    Carry(*f);
                }
        }
        now = end;
    }

    // Runs until pred holds, up to limit; whether it did.
    bool RunUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit = 30s) {
        const Clock::time_point end = now + limit;
        while (!pred()) {
            if (now >= end) return false;
            Run(10ms);
        }
        return true;
    }

    // A window's request, and its result once it came.
    uint64_t Create(FrontEnd &f, const std::string &name, const std::string &password = "") {
        const uint64_t ticket = nextTicket_++;
        f.rules->Create(ticket, name, q7fe::Secret(password), now);
        Carry(f);
        return ticket;
    }
    uint64_t Join(FrontEnd &f, uint16_t id, const std::string &name, const std::string &password = "") {
        const uint64_t ticket = nextTicket_++;
        f.rules->Join(ticket, id, name, q7fe::Secret(password), now);
        Carry(f);
        return ticket;
    }

    // The program ends cleanly (its exit button): a host hands its lobby
    // over first; then everything of it goes.
    void Leave(FrontEnd &f) {
        std::vector<q7fe::LinkRules::Member> members;
        if (f.hosted)
            for (const auto &m : f.hosted->handler->FrontEndList())
                members.push_back({m.connection, m.address.substr(0, m.address.rfind(':')), m.identity});
        f.rules->Leave(members, now);
        Carry(f);
        FrontEnd *fe = &f;
        RunUntil([fe] { return fe->rules->View().left; }, 2s);
        Run(10ms);  // what it said goes out before its connections close
        End(f);
    }
    // The program begins to end, and the test looks at what follows.
    void BeginLeave(FrontEnd &f) {
        f.rules->Leave({}, now);
        Carry(f);
    }
    // It is killed: its lobby stops, its connections end.
    void End(FrontEnd &f) {
        f.gone = true;
        for (auto &[id, w] : f.wires) w.server->handler->Disconnect(w.connection, "gone");
        f.wires.clear();
        if (f.hosted) Stop(*f.hosted);
        f.hosted = nullptr;
    }

    // The player's choice in the server browser.
    void Choose(FrontEnd &f, const q7fe::Destination &d, bool trustNewIdentity = false) {
        f.rules->ChooseServer(d, "the LAN server at " + q7fe::AddressOf(d), now, trustNewIdentity);
        Carry(f);
    }

    // The server tells its front ends over their channels that its lobby moves to host:port.
    void TellMove(Server &s, const std::string &host, uint16_t port = 39217) { Announce(s, host, port); }

    // A discovery answer reaches the front end as it stands (a forger's, say).
    void Hear(FrontEnd &f, const q7fe::ServerAnswer &answer) {
        f.rules->Heard(answer, now);
        Carry(f);
    }

    // The server goes away without a word (a kill, a cut cable): its
    // connections and probes get nothing from now on.
    void Silence(Server &s) { s.up = false, s.answers = false; }
    // The server stops: every connection to it ends.
    void Stop(Server &s) {
        s.up = false;
        for (auto &f : frontEnds_)
            for (auto it = f->wires.begin(); it != f->wires.end();) {
                if (it->second.server == &s) {
                    uint64_t id = it->first;
                    it = f->wires.erase(it);
                    FrontEnd *fe = f.get();
                    Later([this, fe, id] {
                        fe->rules->SocketEnded(id, "", now);
                        Carry(*fe);
                    });
                } else {
                    ++it;
                }
            }
    }

    // The server starts again proving identity (its own key, or another
    // machine's at its address): no games, no connections.
    void Restart(Server &s, std::shared_ptr<const q7proto::IdentityKey> identity) {
        q7lan::HandlerLimits limits = Limits();
        limits.identity = std::move(identity);
        s.handler = std::make_unique<q7lan::RequestHandler>(limits, [this] { return now; });
        s.up = true;
        s.answers = true;
    }

    std::vector<q7lan::GameInfo> Games(Server &s) { return s.handler->Games(); }
    std::vector<std::string> GameNames(Server &s) {
        std::vector<std::string> names;
        for (const auto &g : s.handler->Games()) names.push_back(g.name);
        return names;
    }
    Server *ServerAt(const std::string &address, uint16_t port) {
        for (auto &s : servers_)
            if (s->address == address && s->port == port) return s.get();
        return nullptr;
    }
    const std::vector<std::unique_ptr<Server>> &Servers() const { return servers_; }

private:
    static q7lan::HandlerLimits Limits() {
        q7lan::HandlerLimits l;
        l.hashParams = q7proto::kMinHashParams;
        l.maxGamesPerClient = 16;
        return l;
    }

    struct Event {
        Clock::time_point at;
        uint64_t order;
        std::function<void()> fn;
        bool operator<(const Event &o) const { return at != o.at ? at > o.at : order > o.order; }
    };
    void Later(std::function<void()> fn, std::chrono::milliseconds after = std::chrono::milliseconds(-1)) {
        events_.push({now + (after.count() < 0 ? latency : after), order_++, std::move(fn)});
    }

    void Carry(FrontEnd &f) {
        q7fe::LinkView::State before = f.states.empty() ? q7fe::LinkView::State::Starting : f.states.back();
        for (q7fe::Action &a : f.rules->TakeActions()) Do(f, a);
        const q7fe::LinkView &v = f.rules->View();
        if (f.states.empty() || v.state != before) f.states.push_back(v.state);
        if (!v.problem.empty() && (f.problems.empty() || f.problems.back() != v.problem)) f.problems.push_back(v.problem);
    }

    // Where a front end's connection to host:port leads.
    Server *Route(FrontEnd &f, const std::string &host, uint16_t port) {
        if (host == "127.0.0.1") return f.hosted && f.hosted->port == port ? f.hosted : nullptr;
        return ServerAt(host, port);
    }

    void Deliver(FrontEnd &f, uint64_t id, const q7lan::Reply &reply) {
        q7proto::Bytes bytes;
        for (const auto &m : reply.messages) {
            q7proto::Bytes frame = q7proto::EncodeFrame(m);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        if (reply.list) bytes.insert(bytes.end(), reply.list->begin(), reply.list->end());
        FrontEnd *fe = &f;
        auto wire = f.wires.find(id);
        if (wire == f.wires.end()) return;
        Server *s = wire->second.server;
        const q7lan::ConnectionId c = wire->second.connection;
        // The server closes the connection once the answer is out.
        const bool close = reply.close || !reply.drop.empty();
        for (q7lan::ConnectionId earlier : reply.superseded) Cut(*s, earlier);
        if (reply.recheck) {
            const uint64_t turn = ++wire->second.recheck;
            Later(
                [this, fe, id, s, c, turn] {
                    auto w = fe->wires.find(id);
                    if (w == fe->wires.end() || w->second.recheck != turn) return;
                    Deliver(*fe, id, s->handler->Pending(c));
                },
                std::max(*reply.recheck, std::chrono::milliseconds(0)));
        }
        if (!bytes.empty() || close)
            Later([this, fe, id, bytes, close] {
                if (!fe->wires.count(id)) return;
                if (!bytes.empty()) fe->rules->Received(id, bytes.data(), bytes.size(), now);
                if (close) {
                    auto w = fe->wires.find(id);
                    w->second.server->handler->Disconnect(w->second.connection, "closed");
                    fe->wires.erase(w);
                    fe->rules->SocketEnded(id, "", now);
                }
                Carry(*fe);
            });
    }

    // The front end's connection that the server's connection c is.
    std::pair<FrontEnd *, uint64_t> WireOf(const Server &s, q7lan::ConnectionId c) {
        for (auto &f : frontEnds_)
            for (auto &[id, w] : f->wires)
                if (w.server == &s && w.connection == c) return {f.get(), id};
        return {nullptr, 0};
    }

    // The server closes its connection c (one left behind by its front end).
    void Cut(Server &s, q7lan::ConnectionId c) {
        auto [fe, id] = WireOf(s, c);
        if (!fe) return;
        fe->wires.erase(id);
        s.handler->Disconnect(c, "superseded");
        Later([this, fe, id] {
            fe->rules->SocketEnded(id, "", now);
            Carry(*fe);
        });
    }

    // What one connection's message left for another reaches it as its
    // session would carry it: after the LAN's latency.
    void Wire(Server &s) {
        if (s.woken == s.handler.get()) return;
        s.woken = s.handler.get();
        Server *server = &s;
        s.handler->SetWake([this, server](q7lan::ConnectionId c) {
            Later([this, server, c] {
                auto [fe, id] = WireOf(*server, c);
                if (fe) Deliver(*fe, id, server->handler->Pending(c));
            });
        });
    }

    void Do(FrontEnd &f, q7fe::Action &a) {
        using Kind = q7fe::Action::Kind;
        FrontEnd *fe = &f;
        switch (a.kind) {
        case Kind::Connect: {
            Server *s = Route(f, a.host, a.port);
            const uint64_t id = a.id;
            if (s && s->refuses) ++s->refused;
            if (!s || !s->up || s->refuses) {
                Later([this, fe, id] {
                    fe->rules->SocketEnded(id, "Connection refused", now);
                    Carry(*fe);
                });
                return;
            }
            Wire(*s);
            FrontEnd::Wire w;
            w.server = s;
            w.connection = s->nextConnection++;
            f.wires[id] = std::move(w);
            q7lan::Reply hello = s->handler->Connect(f.wires[id].connection, f.address + ":40000");
            std::string peer = a.host;
            Later([this, fe, id, peer] {
                if (!fe->wires.count(id)) return;
                fe->rules->Connected(id, peer, now);
                Carry(*fe);
            });
            Deliver(f, id, hello);
            return;
        }
        case Kind::Write: {
            auto it = f.wires.find(a.id);
            if (it == f.wires.end()) return;
            FrontEnd::Wire &w = it->second;
            if (!w.server->answers) return;
            w.decoder.Feed(a.bytes.data(), a.bytes.size());
            while (auto m = w.decoder.Next()) {
                if ((*m)[0] == q7proto::LAN_SEALED) ++w.server->sealedReceived;
                if ((*m)[0] == q7proto::LAN_SEALED && w.server->sealedAnswered >= 0 &&
                    ++w.sealed > w.server->sealedAnswered)
                    return;
                q7lan::Reply r = w.server->handler->Handle(w.connection, *m);
                const bool ends = r.close || !r.drop.empty();
                Deliver(f, a.id, r);
                if (ends) return;
            }
            return;
        }
        case Kind::Close: {
            auto it = f.wires.find(a.id);
            if (it == f.wires.end()) return;
            it->second.server->handler->Disconnect(it->second.connection, "closed");
            f.wires.erase(it);
            return;
        }
        case Kind::ProbeRound:
            ++f.probeRounds;
            for (auto &s : servers_)
                if (s->up && s->answersProbes && s.get() != f.hosted) Answer(f, *s, s->address);
            if (f.hosted && f.hosted->up) Answer(f, *f.hosted, "127.0.0.1");
            return;
        case Kind::ProbeServer: {
            Server *s = Route(f, a.host, a.port);
            if (s && s->up && s->answersProbes) Answer(f, *s, a.host, true);
            return;
        }
        case Kind::Derive: {
            ++f.derives;
            q7proto::GameKey key{};
            bool ok = q7proto::DeriveGameKey(q7proto::FieldPassword(a.password.Text()), a.salt, a.params, &key);
            const uint64_t id = a.id;
            Later([this, fe, id, ok, key] {
                fe->rules->Derived(id, ok ? std::optional<q7proto::GameKey>(key) : std::nullopt, "no memory", now);
                Carry(*fe);
            });
            return;
        }
        case Kind::Host: {
            if (++hostAttempts <= refuseHosting) {
                const uint64_t id = a.id;
                Later([this, fe, id] {
                    fe->rules->Hosted(id, std::nullopt, "cannot host a LAN server: the port is in use", now);
                    Carry(*fe);
                });
                return;
            }
            Server &s = AddServer(a.name, f.address, a.port, true);
            s.frontEnd = -1;
            f.hosted = &s;
            const uint64_t id = a.id;
            q7proto::Nonce instance = s.instance;
            Later(
                [this, fe, id, instance] {
                    fe->rules->Hosted(id, instance, "", now);
                    Carry(*fe);
                },
                hostTakes);
            return;
        }
        case Kind::Embed:
            return;
        case Kind::StopHosting:
            if (f.hosted) Stop(*f.hosted);
            f.hosted = nullptr;
            return;
        case Kind::Closing:
            if (f.hosted) f.hosted->closing = true;
            return;
        case Kind::Announce:
            if (f.hosted) Announce(*f.hosted, a.host, a.port);
            return;
        case Kind::TellSuccessor:
            if (f.hosted) Announce(*f.hosted, a.host, a.port, a.id);
            return;
        case Kind::Result:
            f.results[a.id] = a.outcome;
            return;
        }
    }

    // Every front end on the server is told, over its channel, where its lobby moved.
    // successor: only that connection is told, to host it next.
    void Announce(Server &s, const std::string &host, uint16_t port, uint64_t successor = 0) {
        q7proto::LanLobbyMoving move{};
        move.bType = q7proto::LAN_LOBBY_MOVING;
        move.bFlags = q7proto::LOBBY_MOVE_TO | (successor ? q7proto::LOBBY_MOVE_SUCCESSOR : 0);
        move.bFamily = 4;
        unsigned a, b, c, d;
        if (std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return;
        move.abAddress[0] = static_cast<uint8_t>(a), move.abAddress[1] = static_cast<uint8_t>(b);
        move.abAddress[2] = static_cast<uint8_t>(c), move.abAddress[3] = static_cast<uint8_t>(d);
        move.wPort = port;
        const auto *p = reinterpret_cast<const uint8_t *>(&move);
        const q7proto::Bytes inner(p, p + sizeof move);
        if (!successor) s.handler->SetStandingMove(inner);
        for (auto &fe : frontEnds_)
            for (auto &[id, w] : fe->wires) {
                if (w.server != &s || (successor && w.connection != successor)) continue;
                std::optional<q7proto::Bytes> sealed = s.handler->SealFor(w.connection, inner);
                if (!sealed) continue;
                q7lan::Reply r;
                r.messages.push_back(*sealed);
                Deliver(*fe, id, r);
            }
    }

    void Answer(FrontEnd &f, Server &s, const std::string &from, bool direct = false) {
        q7fe::ServerAnswer found;
        found.direct = direct;
        found.name = s.name;
        found.address = from;
        found.port = s.port;
        found.games = static_cast<uint16_t>(s.handler->Games().size());
        found.members = static_cast<uint16_t>(s.handler->FrontEnds());
        found.lobby = s.lobby;
        found.closing = s.closing;
        found.instance = s.instance;
        FrontEnd *fe = &f;
        Later([this, fe, found] {
            fe->rules->Heard(found, now);
            if (fe->hosted) fe->rules->HostedFrontEnds(fe->hosted->handler->FrontEnds());
            Carry(*fe);
        });
    }

    std::vector<std::unique_ptr<Server>> servers_;
    std::vector<std::unique_ptr<FrontEnd>> frontEnds_;
    std::priority_queue<Event> events_;
    uint64_t order_ = 0;
    uint64_t nextTicket_ = 1;
};

}  // namespace q7sim
