// The link's rules: connections made and given up, games registered again,
// the window's requests carried out, and where to go next.
#include "link_rules.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <asio/ip/address.hpp>

#include "cli/host_port.h"
#include "cli/log_line.h"
#include "player_join.h"
#include "known_servers.h"
#include "protocol/text_rule.h"
#include "protocol/lan_messages.h"
#include "protocol/secure_channel.h"

namespace q7fe {
namespace {

using Clock = LinkRules::Clock;
using State = LinkView::State;

// The heartbeat datagram goes to the server this often; the browser looks
// again this often.
constexpr auto kBeatEvery = std::chrono::milliseconds(500);
constexpr auto kBrowserEvery = std::chrono::seconds(2);
// Connects to one address and port are this far apart at least, whoever
// asks for them: answers on the LAN cannot make a front end knock on a
// port over and over.
constexpr auto kConnectSpacing = std::chrono::seconds(1);
// A game the player had joined and that was not on so many lobbies in a row
// is given up.
constexpr int kJoinedMisses = 2;
// A look sends its probes at its start, a third and two thirds in.
constexpr int kLookRounds = 3;

std::string Sentence(const std::string &head, const std::string &games) {
    return head + (games.empty() ? "." : "; " + games + ".");
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Where the creator of a game joined plays, as the server told: its address,
// or for the server's own game the server's.
std::string CreatorText(const q7proto::CreatorAddress &creator, const std::string &server) {
    if (std::all_of(creator.begin(), creator.end(), [](uint8_t b) { return b == 0; })) return server;
    asio::ip::address_v6::bytes_type bytes;
    std::copy(creator.begin(), creator.end(), bytes.begin());
    asio::ip::address_v6 v6(bytes);
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    return v6.to_string();
}

// Two parts of an arrival's news, either of them empty.
std::string Also(const std::string &a, const std::string &b) { return a.empty() ? b : b.empty() ? a : a + "; " + b; }

// "\"Ada's LAN\" at 198.18.0.11:39217"
std::string NameAt(const Destination &d) { return "\"" + q7proto::PrintableText(d.name) + "\" at " + AddressOf(d); }

Destination DestinationOf(const ServerAnswer &s, bool own) {
    Destination d;
    d.host = own ? "127.0.0.1" : s.address;
    d.port = s.port;
    d.name = s.name;
    d.own = own;
    return d;
}

}  // namespace

std::string AddressOf(const Destination &d) { return q7cli::HostPort(d.host, d.port); }

std::string Describe(const Destination &d) {
    if (d.name.empty()) return AddressOf(d);
    return "\"" + q7proto::PrintableText(d.name) + "\" (" + AddressOf(d) + ")";
}

struct LinkRules::Impl {
    Impl(LinkMode m, Player p, SessionTiming t, std::function<double()> r, ServerBook b, LinkView &v)
        : mode(std::move(m)), player(std::move(p)), timing(t), random(std::move(r)), book(std::move(b)), view(v) {
        if (!mode.acceptIdentity.empty()) accepting.insert(mode.acceptIdentity);
    }

    struct Conn {
        uint64_t id = 0;
        Destination dest;
        SessionRules rules;
        uint64_t number = 0;   // its place among the connections that opened
        std::string peer;      // the address it connected to, for its heartbeat
        std::string pin;       // the name its server's identity is checked by; empty: none
        std::string refusal;   // why its server's identity was refused
        // Once open: the player's games registered on it, whose joins it checks.
        std::optional<q7proto::GameOwner> owner;
        Conn(uint64_t i, Destination d, SessionTiming t, const Player &p, const q7proto::FrontEndIdentity &identity,
             Clock::time_point now)
            : id(i), dest(std::move(d)), rules(t, p, identity, now) {}
    };

    // What a request or a job in flight was for.
    struct Pending {
        enum class Kind { KeeperCreate, DeriveCreate, Create } kind;
        uint64_t ticket = 0;
        OwnGame game;
        q7proto::Salt salt{};          // DeriveCreate: the new game's own
        q7proto::HashParams params{};
        uint64_t conn = 0;  // the connection it went on
    };

    // The join under way, one at a time as a server keeps one per
    // connection: the player's (its ticket), or with ticket 0 the game the
    // player is in taken up again on a new connection.
    struct Joining {
        uint64_t ticket = 0;
        uint64_t conn = 0;
        uint64_t job = 0;  // the key being derived
        std::unique_ptr<PlayerJoin> flow;
    };
    // The game the player joined last, kept while the program runs so that
    // it is joined again wherever the link goes: by its name, and for a game
    // with a password the key proved, never the password.
    struct Joined {
        std::string name;
        std::optional<PlayerJoin::Key> key;
        uint64_t on = 0;  // the connection it is joined on
        // Looked for on this connection and not there: taken up again on the
        // next one (its creator may be on its way there), but not for ever.
        uint64_t missedOn = 0;
        int misses = 0;
    };

    // Why the link is going where it goes: what the player hears when it gets there.
    enum class Why { First, Moved, AfterLoss, Back, Chosen, Succeeded };

    LinkMode mode;
    Player player;
    SessionTiming timing;
    // Fresh for each run, the same on all its connections: a server that sees
    // it again closes the connection this front end left behind.
    const q7proto::FrontEndIdentity identity;
    std::function<double()> random;
    ServerBook book;
    LinkView &view;
    std::vector<Action> actions;

    // Trust on first use. accepting: names whose next identity is taken
    // whatever the one kept, as the player chose; changed: names whose last
    // connect was refused for another identity (the browser marks them).
    std::set<std::string> accepting, changed;
    // --server-name: servers of that name refused for their identity, passed
    // over while another of that name may be the one the player knows.
    std::vector<std::string> refusedAt;
    std::string namedRefusal;

    uint64_t nextConn = 1, nextJob = 1;
    std::unique_ptr<Conn> current, joining;
    uint64_t opened = 0;
    bool registering = false;  // current stands; its games are being registered
    Why why = Why::First;
    std::string lostHead;      // "Lost the LAN game ... (reason); " before the next arrival's news
    bool closedWithWord = false;  // the lobby said it closes: its end is no loss
    // The current lobby's words to move: one followed is the last heeded on
    // that connection; those refused are logged once, then counted.
    bool followedWord = false;
    uint64_t wordsRefused = 0;
    // Leaving: a host's handover under way.
    bool leaving = false;
    std::optional<Destination> handoverTo;
    bool succeeding = false;  // told to host the lobby next
    Clock::time_point leaveBy{}, nextHandoverProbe{};
    GameKeeper keeper;
    std::map<uint64_t, Pending> requests;  // by request id (on the connection in pending.conn)
    std::map<uint64_t, Pending> jobs;      // by job id
    std::optional<Joining> join;
    std::optional<Joined> joined;
    std::string joinedNews;  // what the arrival tells of the game joined again
    Clock::time_point nextBeat{};
    std::map<std::string, Clock::time_point> lastConnect;  // by "HOST:PORT"
    // The lobby's last step to a server elsewhere: such steps are spaced
    // whatever their address, or answers from many hosts of the LAN would
    // make a front end knock on each in turn.
    std::optional<Clock::time_point> lastLobbyConnect;
    std::optional<std::pair<Destination, Why>> deferred;  // a connect waiting for its spacing
    Clock::time_point deferredAt{};
    bool deferredByAddress = true;

    // Where to go.
    std::optional<LobbyDriver> lobby;
    std::optional<FixedWatch> fixed;
    uint64_t hostJob = 0, embedJob = 0;
    bool hosting = false;  // a lobby (or the browser's choice) runs here
    bool ownLeft = false;

    // A look: the first one, one by name, or one of the browser's rounds.
    enum class Look { None, First, Named, Browser } look = Look::None;
    Clock::time_point lookStart{}, lookNext{}, lookEnd{};
    int lookRound = 0;
    std::vector<ServerAnswer> looked;
    Clock::time_point browseAt{};
    bool refreshAsked = false;
    std::string chosenWhat;  // the browser's choice, as the log names it

    // --- output ---

    void Do(Action a) { actions.push_back(std::move(a)); }
    static Action Plain(Action::Kind kind) {
        Action a;
        a.kind = kind;
        return a;
    }
    void Result(uint64_t ticket, Outcome o) {
        Action a;
        a.kind = Action::Kind::Result;
        a.id = ticket;
        a.outcome = std::move(o);
        Do(std::move(a));
    }
    void SetState(State s) { view.state = s; }
    void Problem(State s, const std::string &text) {
        view.state = s;
        view.problem = text;
        ++view.problems;
    }

    // --- connections ---

    // byAddress: a server without a name is checked by its address (the
    // player gave it so); false for the lobby's steps.
    void Go(const Destination &d, Why w, Clock::time_point now, bool byAddress = true) {
        if (current && current->dest == d && !registering && current->rules.Open()) return;
        if (joining && joining->dest == d) return;
        const std::string key = AddressOf(d);
        const bool lobbyStep = !byAddress && !d.own;
        std::optional<Clock::time_point> notBefore;
        if (auto last = lastConnect.find(key); last != lastConnect.end() && now - last->second < kConnectSpacing)
            notBefore = last->second + kConnectSpacing;
        if (lobbyStep && lastLobbyConnect && now - *lastLobbyConnect < kConnectSpacing)
            notBefore = std::max(notBefore.value_or(now), *lastLobbyConnect + kConnectSpacing);
        if (notBefore) {
            deferred = std::make_pair(d, w);
            deferredAt = *notBefore;
            deferredByAddress = byAddress;
            return;
        }
        deferred.reset();
        lastConnect[key] = now;
        if (lobbyStep) lastLobbyConnect = now;
        if (lastConnect.size() > 64) {
            for (auto it = lastConnect.begin(); it != lastConnect.end();)
                it = now - it->second >= kConnectSpacing ? lastConnect.erase(it) : std::next(it);
        }
        if (joining) Drop(joining, "gave up for another server", now);
        why = w;
        joining = std::make_unique<Conn>(nextConn++, d, timing, player, identity, now);
        Pin(*joining, byAddress);
        Action a;
        a.kind = Action::Kind::Connect;
        a.id = joining->id;
        a.host = d.host;
        a.port = d.port;
        Do(std::move(a));
        view.going = d;
        // A loss or a server out of reach stays what the player sees until the link arrives.
        if (view.state != State::Ready && view.state != State::Lost && view.state != State::Unreachable)
            SetState(State::Connecting);
        q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: connecting to " + Describe(d));
    }

    // --- the servers the player knows ---

    std::string PinName(const Destination &d, bool byAddress) const {
        if (d.own || mode.kind == LinkMode::Kind::Embedded) return {};
        if (!d.name.empty()) return d.name;
        return byAddress ? AddressOf(d) : std::string();
    }

    void Pin(Conn &c, bool byAddress) {
        if (!book.identityOf) return;
        c.pin = PinName(c.dest, byAddress);
        if (c.pin.empty()) return;
        Conn *conn = &c;
        c.rules.VetIdentity([this, conn](const q7proto::Identity &presented) { return Vet(*conn, presented); });
    }

    // The identity a connection's server proved, against the one kept for
    // its name: empty to go on, or the words it is refused with.
    std::string Vet(Conn &c, const q7proto::Identity &presented) {
        const std::string &name = c.pin;
        // The player's acceptance is for the identity the name proves next, whatever it is.
        const bool accepted = accepting.erase(name) > 0;
        const std::string quoted = "\"" + q7proto::PrintableText(name) + "\"";
        std::optional<q7proto::Identity> known = book.identityOf(name);
        if (known && sodium_memcmp(known->data(), presented.data(), presented.size()) == 0) {
            changed.erase(name);
            return {};
        }
        if (known && !accepted) {
            changed.insert(name);
            c.refusal = ChangedIdentityMessage(name, *known, presented);
            return c.refusal;
        }
        if (known)
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: trusting the new identity " + q7proto::Fingerprint(presented) +
                                                  " of the LAN server " + quoted + ", as the player chose (the one known was " +
                                                  q7proto::Fingerprint(*known) + ")");
        else
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: first time on the LAN server " + quoted +
                                                  ": its identity " + q7proto::Fingerprint(presented) + " is kept");
        changed.erase(name);
        if (book.remember) book.remember(name, presented);
        return {};
    }

    // The browser's rows, each marked by what the player's known servers say of its name.
    std::vector<ServerAnswer> Marked(std::vector<ServerAnswer> servers) const {
        if (!book.identityOf) return servers;
        for (ServerAnswer &s : servers)
            s.trust = changed.count(s.name)       ? q7proto::NameTrust::kChanged
                      : book.identityOf(s.name) ? q7proto::NameTrust::kKnown
                                                : q7proto::NameTrust::kNew;
        return servers;
    }

    // A connection whose server proved another identity than the one the
    // player knows it by: closed before the player's hello, and the player
    // told where a server out of reach or a failed choice is told.
    void IdentityRefused(const Destination &d, const std::string &message, Clock::time_point now) {
        view.going.reset();
        if (lobby) {
            // Passed over for a while, as a lobby that could not be joined is.
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + message);
            lobby->Arrived(false, now);
            followedWord = false;
            if (view.state == State::Connecting) SetState(current ? State::Ready : State::Looking);
            return;
        }
        if (mode.kind == LinkMode::Kind::Named) {
            // Another server of that name may be the one the player knows.
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: passed over " + NameAt(d) +
                                                  ": it proved another identity than the one known for that name; "
                                                  "looking for another");
            refusedAt.push_back(AddressOf(d));
            namedRefusal = message;
            fixed.reset();
            StartLook(Look::Named, now);
            if (view.state == State::Connecting) SetState(State::Looking);
            return;
        }
        if (fixed) {
            // Tried again once a second, as a server out of reach is: its own key may come back.
            fixed->CouldNotReach(now);
            view.unreachable = message;
            ++view.failedConnects;
            if (view.state == State::Unreachable && view.problem == message) return;
            q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + message);
            Problem(State::Unreachable, message);
            return;
        }
        // A choice made in the browser: its rows come back at once, marked.
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + message);
        Problem(State::Browsing, message);
        StartBrowsing(now, true);
    }

    // Ends a connection of ours: what it still owed fails; its end is no loss.
    void Drop(std::unique_ptr<Conn> &c, const std::string &why, Clock::time_point now) {
        if (!c) return;
        std::unique_ptr<Conn> gone = std::move(c);
        FailJobsOn(gone->id, why, now);
        gone->rules.Close(why, now);
        for (SessionRules::Event &e : gone->rules.TakeEvents())
            if (e.kind == SessionRules::Event::Kind::Failed) Settle(gone->id, e, now);
        Action a;
        a.kind = Action::Kind::Close;
        a.id = gone->id;
        Do(std::move(a));
    }

    Conn *ById(uint64_t id) {
        if (current && current->id == id) return current.get();
        if (joining && joining->id == id) return joining.get();
        return nullptr;
    }

    // Takes a connection's output and events. Handling an event may end the
    // connection or make another: it is looked up again by id each time.
    void Flush(uint64_t id, Clock::time_point now) {
        for (;;) {
            Conn *c = ById(id);
            if (!c) return;
            q7proto::Bytes out = c->rules.TakeOutput();
            if (!out.empty()) {
                Action a;
                a.kind = Action::Kind::Write;
                a.id = id;
                a.bytes = std::move(out);
                Do(std::move(a));
            }
            std::vector<SessionRules::Event> events = c->rules.TakeEvents();
            if (events.empty()) return;
            for (SessionRules::Event &e : events) {
                if (!ById(id)) return;
                Handle(id, e, now);
            }
        }
    }

    // A request's answer, or its failure, to whoever asked.
    void Settle(uint64_t conn, SessionRules::Event &e, Clock::time_point now) {
        auto it = requests.find(e.request);
        if (it == requests.end() || it->second.conn != conn) return;
        Pending p = std::move(it->second);
        requests.erase(it);
        const bool answered = e.kind == SessionRules::Event::Kind::Answer;
        Answered(p, answered ? &e.message : nullptr, e.reason, now);
    }

    void Handle(uint64_t id, SessionRules::Event &e, Clock::time_point now) {
        using Kind = SessionRules::Event::Kind;
        switch (e.kind) {
        case Kind::Opened:
            if (joining && joining->id == id) Opened(now);
            return;
        case Kind::Answer:
        case Kind::Failed:
            return Settle(id, e, now);
        case Kind::Pushed:
            return Pushed(id, e.message, now);
        case Kind::Lost:
            return Ended(id, e.reason, now);
        }
    }

    // What a server says unasked. A lobby's move is taken from the server the
    // link is on only: it speaks over that server's own channel.
    void Pushed(uint64_t id, const q7proto::Bytes &message, Clock::time_point now) {
        if (JoinMessage(id, message, now)) return;
        // The lobby hosted here says so to its players; its host moves by its own decision.
        if (!lobby || !current || current->id != id || current->dest.own) return;
        std::optional<q7proto::LanLobbyMoving> move = q7proto::ReadLobbyMoving(message.data(), message.size());
        if (!move || followedWord) return;
        // Whether or not this front end follows, the lobby ends by its word.
        closedWithWord = true;
        if (move->bFlags & q7proto::LOBBY_MOVE_SUCCESSOR) {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the host of " + Describe(current->dest) +
                                                  " leaves and hands the LAN game to this machine; hosting it now");
            succeeding = true;
            lobby->Succeed(now);
            return;
        }
        if (move->bFlags & q7proto::LOBBY_MOVE_TO) {
            ServerAnswer to;
            to.address = move->bFamily == 4 ? asio::ip::address_v4(Bytes4(move->abAddress)).to_string()
                                            : asio::ip::address_v6(Bytes16(move->abAddress)).to_string();
            to.port = move->wPort;
            to.lobby = true;
            const bool follows = lobby->Follow(to, now);
            followedWord = follows;
            // A lobby that keeps saying it moves cannot fill the log.
            const uint64_t refused = follows ? 0 : ++wordsRefused;
            if (refused <= 1 || (refused & (refused - 1)) == 0)
                q7cli::Log(q7cli::LogLevel::Info,
                           "q7frontend: the LAN game " + Describe(current->dest) + " moves to " +
                               q7cli::HostPort(to.address, to.port) +
                               (follows ? "; following it"
                                        : "; staying: it moved too lately, or back" +
                                              (refused > 1 ? " (" + std::to_string(refused) +
                                                                 " such words on this connection)"
                                                           : std::string())));
        } else {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the LAN game " + Describe(current->dest) +
                                                  " closes with nowhere to go; looking for another");
            closedWithWord = true;
            why = Why::Moved;
            lobby->Closes(now);
        }
    }

    static asio::ip::address_v4::bytes_type Bytes4(const uint8_t *b) {
        asio::ip::address_v4::bytes_type out;
        std::copy(b, b + out.size(), out.begin());
        return out;
    }
    static asio::ip::address_v6::bytes_type Bytes16(const uint8_t *b) {
        asio::ip::address_v6::bytes_type out;
        std::copy(b, b + out.size(), out.begin());
        return out;
    }

    // The connection being made stands: it takes the old one's place.
    void Opened(Clock::time_point now) {
        if (current) Drop(current, "moved to another server", now);
        // The word the old lobby gave of its end was for its end: the next lobby's loss is a loss.
        closedWithWord = false;
        followedWord = false;
        wordsRefused = 0;
        current = std::move(joining);
        current->number = ++opened;
        registering = true;
        keeper.Arrived(current->number, now);
        nextBeat = now;
        SetState(State::Connecting);
        view.going = current->dest;
        Register(now);
    }

    // The keeper's next create, or the arrival once there is none.
    void Register(Clock::time_point now) {
        if (!current || !registering || !current->rules.Open()) return;
        if (requests.end() != std::find_if(requests.begin(), requests.end(), [](const auto &r) {
                return r.second.kind == Pending::Kind::KeeperCreate;
            }))
            return;
        if (std::optional<q7proto::LanCreateGame> create = keeper.Next(player, now)) {
            uint64_t id = current->rules.Request(&*create, sizeof *create, q7proto::LAN_CREATE_RESULT,
                                                 sizeof(q7proto::LanResult), now);
            if (id) {
                Pending p;
                p.kind = Pending::Kind::KeeperCreate;
                p.conn = current->id;
                requests.emplace(id, std::move(p));
            }
            Flush(current->id, now);
            return;
        }
        // The rejoin may end at once, and arrive by itself. The arrival waits
        // for its first try only: a game not there yet is looked for while
        // the screen is open, since its creator may come only once this
        // front end is here (a host that moves its lobby tells its players
        // once it has arrived).
        if (!keeper.Settled() || !registering) return;
        const bool rejoining = Rejoining(now);
        if (registering && (!rejoining || join->flow->Pausing())) Arrive(now);
    }

    void Arrive(Clock::time_point now) {
        registering = false;
        const Destination &d = current->dest;
        const bool first = view.arrival == 0;
        view.here = d;
        view.going.reset();
        ++view.arrival;
        SetState(State::Ready);
        if (fixed) fixed->Arrived();
        std::string games = Also(keeper.TakeNews(), std::exchange(joinedNews, {}));
        std::string head;
        switch (why) {
        case Why::First:
        case Why::Chosen:
            break;
        case Why::Moved:
            head = "The LAN game moved: ";
            break;
        case Why::AfterLoss:
            head = lostHead;
            break;
        case Why::Back:
            head = "The LAN server at " + Describe(d) + " is back";
            break;
        case Why::Succeeded:
            head = "The host left and handed the LAN game over: ";
            break;
        }
        std::string news;
        if (why == Why::Back) {
            news = Sentence(head, games);
        } else if (why == Why::Succeeded) {
            news = Sentence(head + "this machine hosts it now, as \"" + q7proto::PrintableText(d.name) + "\"", games);
        } else if (lobby && (why == Why::Moved || why == Why::AfterLoss)) {
            std::string where = d.own ? "no other LAN game answered, so this machine hosts \"" + d.name + "\" now"
                                      : "you are now in the LAN game " + Describe(d);
            news = Sentence(head + where, games);
        } else if (!games.empty()) {
            news = Sentence(first ? "Connected to the LAN server at " + Describe(d)
                                  : "Connected again to the LAN server at " + Describe(d),
                            games);
        }
        view.news = news;
        lostHead.clear();
        if (why == Why::Chosen)
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: chose " + chosenWhat + "; connected");
        else if (first && lobby)
            q7cli::Log(q7cli::LogLevel::Info, d.own ? "q7frontend: on the LAN game hosted here, \"" + d.name + "\""
                                                    : "q7frontend: found the LAN server " + NameAt(d) + "; connected");
        else if (first)
            q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: the LAN server is " + Describe(d));
        if (!news.empty()) q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + news);
        why = Why::First;
        if (lobby) lobby->Arrived(true, now);
        // A hosted lobby or a fixed server chosen in the browser is where the screens stay.
        if (!lobby && !fixed) {
            fixed.emplace(d);
            fixed->Arrived();
        }
    }

    // A connection of ours ended by itself. What it owed failed already
    // (the rules fail every request before they say the connection is lost).
    void Ended(uint64_t id, const std::string &reason, Clock::time_point now) {
        FailJobsOn(id, reason, now);
        Action a;
        a.kind = Action::Kind::Close;
        a.id = id;
        Do(std::move(a));
        if (joining && joining->id == id) {
            std::unique_ptr<Conn> gone = std::move(joining);
            if (!gone->refusal.empty()) return IdentityRefused(gone->dest, gone->refusal, now);
            CouldNotReach(gone->dest, reason, now);
            return;
        }
        if (!current || current->id != id) return;
        std::unique_ptr<Conn> gone = std::move(current);
        registering = false;
        Lost(gone->dest, reason, now);
    }

    // A join is bound to its connection: it fails with it.
    void FailJobsOn(uint64_t conn, const std::string &why, Clock::time_point now) {
        if (!join || join->conn != conn) return;
        join->flow->Lost(why);
        JoinEnded(true, now);
    }

    void CouldNotReach(const Destination &d, const std::string &reason, Clock::time_point now) {
        const std::string line = "Cannot reach the LAN server at " + Describe(d) + ": " + reason;
        view.going.reset();
        if (lobby) {
            // A host that checked a lobby it heard of stays where it is.
            if (current && current->rules.Open())
                q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + line + "; staying in " + Describe(current->dest));
            else
                q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + line + "; looking again");
            lobby->Arrived(false, now);
            followedWord = false;
            if (view.state == State::Connecting) SetState(current ? State::Ready : State::Looking);
            return;
        }
        if (fixed) {
            // Tried again once a second; a window also offers Retry.
            fixed->CouldNotReach(now);
            view.unreachable = line;
            ++view.failedConnects;
            if (view.state == State::Lost) return;  // still lost: the notice says so already
            if (view.state == State::Unreachable && view.problem == line) return;
            q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
            Problem(State::Unreachable, line);
            return;
        }
        // A choice made in the browser: told, and the browser comes back.
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
        Problem(State::Browsing, line);
        StartBrowsing(now, false);
    }

    void Lost(const Destination &d, const std::string &reason, Clock::time_point now) {
        keeper.Unanswered();
        view.here = d;
        if (lobby && (joining || closedWithWord)) {
            // Its host said it moves (the link is on its way there) or closes:
            // nothing was lost.
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the LAN game " + Describe(d) + " closed, as it said");
            if (!joining) {
                SetState(State::Looking);
                lobby->Lost(now);
            } else {
                SetState(State::Connecting);
            }
            closedWithWord = false;
            why = Why::Moved;
            return;
        }
        if (lobby) {
            Problem(State::Lost, "Lost the LAN game " + Describe(d) + ": " + reason +
                                     ". Looking for another on the LAN\u2026");
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + view.problem);
            lostHead = "Lost the LAN game " + Describe(d) + " (" + reason + "); ";
            why = Why::AfterLoss;
            lobby->Lost(now);
            return;
        }
        Problem(State::Lost, "Lost the LAN server at " + Describe(d) + ": " + reason + ". Trying again\u2026");
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + view.problem);
        why = Why::Back;
        fixed->Lost(now);
    }

    // --- answers to requests ---

    void Answered(Pending &p, const q7proto::Bytes *answer, const std::string &reason, Clock::time_point now) {
        using Kind = Pending::Kind;
        q7proto::LanResult result{};
        if (answer) std::memcpy(&result, answer->data(), sizeof result);
        switch (p.kind) {
        case Kind::KeeperCreate:
            if (!answer) keeper.Unanswered();
            else if (const OwnGame *game = keeper.Answered(result.bStatus, now)) Own(p.conn, result.wGameId, *game);
            Register(now);
            return;
        case Kind::Create: {
            Outcome o;
            o.error = reason;
            if (answer) {
                o.done = true;
                o.status = result.bStatus;
                o.gameId = result.wGameId;
                if (o.status == q7proto::LAN_OK) {
                    Own(p.conn, result.wGameId, p.game);
                    keeper.Keep(std::move(p.game), current ? current->number : 0);
                }
            } else if (lobby) {
                // Its lobby moved or was lost meanwhile: the next lobby gets it.
                keeper.Keep(std::move(p.game), 0);
                o.kept = true;
            }
            Result(p.ticket, std::move(o));
            return;
        }
        case Kind::DeriveCreate:
            return;
        }
    }

    static Outcome Failed(const std::string &why) {
        Outcome o;
        o.error = why;
        return o;
    }

    // Sends a request of the window's on the current connection; false when there is none.
    bool Send(Pending &p, const void *message, size_t length, uint8_t answerType, size_t answerSize,
              Clock::time_point now) {
        if (!current || !current->rules.Open()) return false;
        uint64_t id = current->rules.Request(message, length, answerType, answerSize, now);
        if (!id) return false;
        p.conn = current->id;
        requests.emplace(id, std::move(p));
        Flush(current->id, now);
        return true;
    }

    std::string NotConnected() const {
        if (view.state == State::Lost || view.state == State::Unreachable) return view.problem;
        return "not connected to a LAN server";
    }

    void SendCreate(Pending p, Clock::time_point now) {
        q7proto::LanCreateGame record = p.game.Record(player.name, player.kind, player.level);
        const uint64_t ticket = p.ticket;
        p.kind = Pending::Kind::Create;
        OwnGame game = p.game;
        if (Send(p, &record, sizeof record, q7proto::LAN_CREATE_RESULT, sizeof(q7proto::LanResult), now)) return;
        Outcome o = Failed(NotConnected());
        if (lobby) {
            keeper.Keep(std::move(game), 0);
            o.kept = true;
        }
        Result(ticket, std::move(o));
    }

    // --- the player's games and joins ---

    // The connection's owner of the player's games, which answers the asks for them.
    q7proto::GameOwner &OwnerOf(Conn &c) {
        if (!c.owner) c.owner.emplace(c.rules.ServerIdentity());
        return *c.owner;
    }

    // A game of the player's registered on a connection as id: its joins are checked here.
    void Own(uint64_t conn, uint16_t id, const OwnGame &game) {
        if (!game.protectedGame) return;
        if (Conn *c = ById(conn)) OwnerOf(*c).Add(id, game.name, game.secret);
    }

    // A join's messages, whichever connection they came on: true when they were one.
    bool JoinMessage(uint64_t id, const q7proto::Bytes &m, Clock::time_point now) {
        if (m.empty()) return false;
        switch (m[0]) {
        case q7proto::LAN_OWNER_ASK:
        case q7proto::LAN_OWNER_PROOF:
            // A few scalar multiplications, no key derived: answered here, at once.
            if (Conn *c = ById(id)) {
                q7proto::Bytes answer =
                    OwnerOf(*c).Take(m.data(), m.size(), now, join ? join->flow->Nonce() : std::nullopt);
                if (!answer.empty()) c->rules.Send(answer.data(), answer.size(), now);
            }
            return true;
        case q7proto::LAN_JOIN_OFFER:
        case q7proto::LAN_JOIN_OUTCOME:
            if (join && join->conn == id) JoinOut(join->flow->Take(m.data(), m.size(), now), now);
            return true;
        default:
            return false;
        }
    }

    // A join begins on the current connection, in place of any before it.
    void StartJoin(uint64_t ticket, std::unique_ptr<PlayerJoin> flow, Clock::time_point now) {
        if (join) {
            join->flow->Lost("another join took its place");
            JoinEnded(false, now);
        }
        join = Joining{ticket, current->id, 0, std::move(flow)};
        JoinOut(join->flow->Begin(current->rules.Binding(), current->rules.ServerIdentity(), now), now);
    }

    // Carries out what the join says.
    void JoinOut(PlayerJoin::Out out, Clock::time_point now) {
        if (!join) return;
        Conn *c = ById(join->conn);
        if (!out.send.empty() && c) c->rules.Send(out.send.data(), out.send.size(), now);
        if (out.derive) {
            // Off this thread: tens of milliseconds and up to 64 MiB.
            Action a;
            a.kind = Action::Kind::Derive;
            a.id = join->job = nextJob++;
            a.password = join->flow->TakePassword();
            a.salt = join->flow->Salt();
            a.params = join->flow->Params();
            Do(std::move(a));
        }
        if (!out.banner.empty()) {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + out.banner);
            if (join->ticket) {
                view.banner = out.banner;
                ++view.banners;
            }
        }
        if (join->flow->Finished()) JoinEnded(false, now);
        else if (!join->ticket && join->flow->Pausing()) Register(now);  // its first try is over
    }

    // The join ended (lost: with its connection). The window hears of the
    // player's own; the game taken up again counts toward the arrival.
    void JoinEnded(bool lost, Clock::time_point now) {
        Joining j = std::move(*join);
        join.reset();
        const PlayerJoin::Ending &r = j.flow->Result();
        Conn *c = lost ? nullptr : ById(j.conn);
        const std::string quoted = "\"" + q7proto::PrintableText(j.flow->Name()) + "\"";
        // What a join took, from the request to its end, the owner's check and the key's derivation in it.
        const auto took = std::chrono::duration<double, std::milli>(now - j.flow->Began()).count();
        char span[32];
        std::snprintf(span, sizeof span, "%.1f ms", took);
        q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: the join of " + quoted + (j.ticket ? "" : ", taken up again,") +
                                               " ended in " + span + ", " + std::to_string(r.tries) +
                                               (r.tries == 1 ? " try: " : " tries: ") +
                                               (r.answered ? q7proto::StatusText(r.status) : r.error));
        if (r.admittedUnproven && c) {
            // The server let the player in on an owner's word that proved
            // nothing: a fake game, which the player leaves at once.
            const uint8_t leave = q7proto::LAN_LEAVE_GAME;
            c->rules.Send(&leave, 1, now);
            joined.reset();
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: the owner of " + quoted + " on " + Describe(c->dest) +
                                                  " did not prove it knows the password; left the game");
        }
        if (j.ticket) {
            Outcome o;
            o.done = r.answered;
            o.status = r.status;
            o.error = r.error;
            if (r.status == q7proto::LAN_OK) {
                o.gameId = r.gameId;
                if (c) o.creatorAddress = CreatorText(r.creator, c->peer.empty() ? c->dest.host : c->peer);
                joined = Joined{j.flow->Name(), j.flow->Proved(), c ? c->number : 0};
            }
            Result(j.ticket, std::move(o));
            return;
        }
        // Lost with its connection: the next connection takes it up.
        if (lost || !c) return;
        if (r.status == q7proto::LAN_OK) {
            joined->on = c->number;
            joined->misses = 0;
            joinedNews = "you are in " + quoted + " again";
        } else if (r.answered && r.status == q7proto::LAN_NO_SUCH_GAME && ++joined->misses < kJoinedMisses) {
            // Not on this lobby (one hosted here a moment ago, say, while its
            // creator went to another): looked for again on the next.
            joined->missedOn = c->number;
            joinedNews = "could not take your place in " + quoted + " again (" + q7proto::StatusText(r.status) +
                         "); it is looked for on the next LAN game";
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + joinedNews);
        } else {
            const std::string why = r.answered ? q7proto::StatusText(r.status) : r.error;
            joinedNews = "could not take your place in " + quoted + " again (" + why + ")";
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + joinedNews);
            joined.reset();
        }
        // Arrived already (the game was not there at first): the news is a banner of its own.
        if (!registering && !joinedNews.empty()) {
            view.banner = Capitalised(std::exchange(joinedNews, {})) + ".";
            ++view.banners;
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + view.banner);
        }
        Register(now);
    }

    // The game the player is in is joined again on a new connection before
    // the arrival: true while that is under way.
    bool Rejoining(Clock::time_point now) {
        if (join && join->ticket == 0) return true;
        if (!joined || joined->on == current->number || joined->missedOn == current->number || join) return false;
        auto flow = std::make_unique<PlayerJoin>(joined->name, joined->key, player, now);
        // On a LAN party the screen opens meanwhile, so the game's creator
        // has as long as a join's patience to come to the same lobby.
        if (lobby) flow->LookFor(PlayerJoin::kPatience);
        StartJoin(0, std::move(flow), now);
        Flush(current->id, now);
        return join && join->ticket == 0;
    }

    // --- where to go ---

    void StartLook(Look kind, Clock::time_point now) {
        look = kind;
        lookStart = now;
        lookNext = now;
        lookEnd = now + mode.look;
        lookRound = 0;
        looked.clear();
    }

    void StartBrowsing(Clock::time_point now, bool at_once) {
        if (look == Look::Browser) return;
        look = Look::None;
        browseAt = at_once ? now : now + kBrowserEvery;
    }

    void LookStep(Clock::time_point now) {
        if (look == Look::None) {
            if (view.state == State::Browsing && !joining && (refreshAsked || now >= browseAt)) {
                refreshAsked = false;
                StartLook(Look::Browser, now);
            } else {
                return;
            }
        }
        if (lookRound < kLookRounds && now >= lookNext) {
            Do(Plain(Action::Kind::ProbeRound));
            ++lookRound;
            lookNext = lookStart + mode.look * lookRound / kLookRounds;
        }
        if (now < lookEnd) return;
        const Look ended = look;
        look = Look::None;
        switch (ended) {
        case Look::None:
            return;
        case Look::First:
            if (mode.browser && looked.size() >= 2) {
                q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + std::to_string(looked.size()) +
                                                      " LAN servers answered; the player chooses one in the server browser");
                view.servers = Marked(looked);
                ++view.round;
                SetState(State::Browsing);
                browseAt = now + kBrowserEvery;
                return;
            }
            // What is left before hosting here is the back-off.
            StartLobby(looked.empty() ? std::chrono::milliseconds(0) : mode.timing.firstLook, now);
            return;
        case Look::Named:
            return NotFound();
        case Look::Browser:
            view.servers = Marked(looked);
            ++view.round;
            browseAt = now + kBrowserEvery;
            q7cli::Log(q7cli::LogLevel::Debug,
                       "q7frontend: discovery round: " + std::to_string(looked.size()) + " servers answered");
            return;
        }
    }

    void NotFound() {
        if (!namedRefusal.empty()) return Problem(State::Failed, namedRefusal);
        std::string text = "no LAN server named \"" + mode.serverName + "\" answered";
        if (!looked.empty()) {
            text += " (these did:";
            for (const ServerAnswer &s : looked) text += " \"" + s.name + "\"";
            text += ")";
        }
        Problem(State::Failed, text);
    }

    void StartLobby(std::chrono::milliseconds firstLook, Clock::time_point now) {
        LobbyTiming t = mode.timing;
        t.firstLook = firstLook;
        lobby.emplace(t, random);
        view.lan = true;
        for (const ServerAnswer &s : looked) lobby->HeardBefore(s, now);
        lobby->Start(now);
        SetState(State::Looking);
    }

    void LobbyStep(Clock::time_point now) {
        if (!lobby) return;
        LobbyDriver::Step step = lobby->Next(now);
        if (step.probe) Do(Plain(Action::Kind::ProbeRound));
        if (step.host && !hostJob) {
            Action a;
            a.kind = Action::Kind::Host;
            a.id = hostJob = nextJob++;
            a.port = mode.hostPort;
            a.name = mode.lobbyName;
            Do(std::move(a));
        }
        if (step.closing) {
            // Said to those who look, and to its players over their channels: they follow at once.
            Do(Plain(Action::Kind::Closing));
            if (step.announceTo) {
                Action a;
                a.kind = Action::Kind::Announce;
                a.host = step.announceTo->address;
                a.port = step.announceTo->port;
                Do(std::move(a));
            }
        }
        if (step.stopHosting && hosting) {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: stopping the LAN game hosted here: its players moved on");
            hosting = false;
            Do(Plain(Action::Kind::StopHosting));
        }
        if (step.go) {
            Destination d = DestinationOf(*step.go, step.goOwn);
            q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: lobby: going to " + Describe(d));
            Go(d,
               succeeding && step.goOwn ? Why::Succeeded
               : !lostHead.empty()      ? Why::AfterLoss
               : view.arrival == 0      ? Why::First
                                        : Why::Moved,
               now, false);
            if (step.goOwn) succeeding = false;
        }
    }

    void FixedStep(Clock::time_point now) {
        if (!fixed || joining || current || deferred || !fixed->ConnectNow(now)) return;
        Go(fixed->Server(), view.arrival == 0 ? Why::First : Why::Back, now);
    }

    void Beat(Clock::time_point now) {
        if (!current || !current->rules.Open() || current->peer.empty() || now < nextBeat) return;
        nextBeat = now + kBeatEvery;
        Action a;
        a.kind = Action::Kind::ProbeServer;
        a.host = current->peer;
        a.port = current->dest.port;
        Do(std::move(a));
    }

    // The others are told where the lobby went, and the link is done.
    void HandOver() {
        if (handoverTo) {
            Action a;
            a.kind = Action::Kind::Announce;
            a.host = handoverTo->host;
            a.port = handoverTo->port;
            Do(std::move(a));
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the LAN game hosted here moved to " + AddressOf(*handoverTo));
        }
        handoverTo.reset();
        view.left = true;
    }

    void LeaveStep(Clock::time_point now) {
        if (!leaving || view.left) return;
        if (now >= leaveBy) return HandOver();
        if (handoverTo && now >= nextHandoverProbe) {
            nextHandoverProbe = now + std::chrono::milliseconds(25);
            Action a;
            a.kind = Action::Kind::ProbeServer;
            a.host = handoverTo->host;
            a.port = handoverTo->port;
            Do(std::move(a));
        }
    }

    void Step(Clock::time_point now) {
        LeaveStep(now);
        if (leaving) return;
        if (join) JoinOut(join->flow->Tick(now), now);
        if (deferred && now >= deferredAt) {
            auto [d, w] = *std::exchange(deferred, std::nullopt);
            Go(d, w, now, deferredByAddress);
        }
        if (current) {
            current->rules.Tick(now);
            Flush(current->id, now);
        }
        if (joining) {
            joining->rules.Tick(now);
            Flush(joining->id, now);
        }
        Register(now);
        LookStep(now);
        LobbyStep(now);
        FixedStep(now);
        Beat(now);
    }

    Clock::time_point NextWake() const {
        Clock::time_point wake = Clock::time_point::max();
        if (leaving) return view.left ? wake : std::min(leaveBy, handoverTo ? nextHandoverProbe : leaveBy);
        if (current) wake = std::min(wake, current->rules.NextWake());
        if (joining) wake = std::min(wake, joining->rules.NextWake());
        if (registering) wake = std::min(wake, keeper.NextWake());
        if (look != Look::None) wake = std::min(wake, std::min(lookRound < kLookRounds ? lookNext : lookEnd, lookEnd));
        if (view.state == State::Browsing && look == Look::None && !joining) wake = std::min(wake, browseAt);
        if (lobby) wake = std::min(wake, lobby->NextWake());
        if (fixed && !joining && !current && !deferred) wake = std::min(wake, fixed->NextWake());
        if (current && current->rules.Open() && !current->peer.empty()) wake = std::min(wake, nextBeat);
        if (deferred) wake = std::min(wake, deferredAt);
        if (join) wake = std::min(wake, join->flow->NextWake());
        return wake;
    }
};

LinkRules::LinkRules(LinkMode mode, Player player, SessionTiming timing, std::function<double()> random,
                     ServerBook book)
    : impl_(std::make_unique<Impl>(std::move(mode), std::move(player), timing, std::move(random), std::move(book),
                                   view_)) {}

LinkRules::~LinkRules() = default;

void LinkRules::Start(Clock::time_point now) {
    Impl &s = *impl_;
    switch (s.mode.kind) {
    case LinkMode::Kind::Fixed:
        s.fixed.emplace(s.mode.fixed);
        break;
    case LinkMode::Kind::Embedded: {
        Action a;
        a.kind = Action::Kind::Embed;
        a.id = s.embedJob = s.nextJob++;
        a.name = s.mode.gamesFile;
        s.Do(std::move(a));
        break;
    }
    case LinkMode::Kind::Lobby:
        if (s.mode.browser) s.StartLook(Impl::Look::First, now);
        else s.StartLobby(s.mode.timing.firstLook, now);
        break;
    case LinkMode::Kind::Named:
        s.StartLook(Impl::Look::Named, now);
        break;
    }
    s.Step(now);
}

void LinkRules::Connected(uint64_t connection, const std::string &peer, Clock::time_point now) {
    Impl &s = *impl_;
    if (Impl::Conn *c = s.ById(connection)) {
        c->peer = peer;
        c->rules.Connected(now);
        s.Flush(c->id, now);
    }
}

void LinkRules::Received(uint64_t connection, const uint8_t *data, size_t length, Clock::time_point now) {
    Impl &s = *impl_;
    if (Impl::Conn *c = s.ById(connection)) {
        c->rules.Received(data, length, now);
        s.Flush(c->id, now);
    }
    s.Step(now);
}

void LinkRules::SocketEnded(uint64_t connection, const std::string &why, Clock::time_point now) {
    Impl &s = *impl_;
    if (Impl::Conn *c = s.ById(connection)) {
        c->rules.SocketEnded(why, now);
        s.Flush(c->id, now);
    }
    s.Step(now);
}

void LinkRules::Heard(const ServerAnswer &server, Clock::time_point now) {
    Impl &s = *impl_;
    // The successor's lobby answers: the others can go there now.
    if (s.leaving && s.handoverTo && server.address == s.handoverTo->host && server.port == s.handoverTo->port &&
        server.lobby && !server.closing) {
        s.HandOver();
        return;
    }
    if (s.leaving) return;
    // Only the answer to its own heartbeat says the server is there: anyone
    // on the LAN can answer a broadcast probe in its name.
    if (s.current && server.direct && server.address == s.current->peer && server.port == s.current->dest.port)
        s.current->rules.Heartbeat(now);
    if (s.look != Impl::Look::None) {
        bool known = std::any_of(s.looked.begin(), s.looked.end(),
                                 [&](const ServerAnswer &f) { return f.instance == server.instance; });
        if (!known) s.looked.push_back(server);
        if (s.look == Impl::Look::Named && server.name == s.mode.serverName && !server.closing &&
            std::find(s.refusedAt.begin(), s.refusedAt.end(), q7cli::HostPort(server.address, server.port)) ==
                s.refusedAt.end()) {
            s.look = Impl::Look::None;
            Destination d = DestinationOf(server, false);
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: found the LAN server " + NameAt(d) + "; connecting");
            s.fixed.emplace(d);
        }
    }
    if (s.lobby) s.lobby->Heard(server, now);
    s.Step(now);
}

void LinkRules::Derived(uint64_t job, std::optional<q7proto::GameKey> key, const std::string &why,
                        Clock::time_point now) {
    Impl &s = *impl_;
    if (s.leaving) {  // its request is not sent any more
        if (key) sodium_memzero(key->data(), key->size());
        return;
    }
    if (s.join && s.join->job == job) {
        s.join->job = 0;
        const uint64_t conn = s.join->conn;
        s.JoinOut(s.join->flow->Derived(key, why, now), now);
        if (key) sodium_memzero(key->data(), key->size());
        s.Flush(conn, now);
        s.Step(now);
        return;
    }
    auto it = s.jobs.find(job);
    if (it == s.jobs.end()) {
        // A join that ended meanwhile: its key goes unused.
        if (key) sodium_memzero(key->data(), key->size());
        return;
    }
    Impl::Pending p = std::move(it->second);
    s.jobs.erase(it);
    if (!key) {
        s.Result(p.ticket, Impl::Failed(why));
    } else {
        p.game.secret = q7proto::OwnerSecret(p.salt, p.params, *key);
        sodium_memzero(key->data(), key->size());
        s.SendCreate(std::move(p), now);
    }
    s.Step(now);
}

void LinkRules::Hosted(uint64_t job, std::optional<q7proto::Nonce> instance, const std::string &why,
                       Clock::time_point now) {
    Impl &s = *impl_;
    if (job != s.hostJob) return;
    s.hostJob = 0;
    if (s.leaving) return;  // the link thread stops what started meanwhile
    if (s.lobby) {
        const bool wanted = s.lobby->Hosted(instance, s.mode.lobbyName, s.mode.hostPort, now);
        if (wanted) {
            s.hosting = true;
            q7cli::Log(q7cli::LogLevel::Info,
                       std::string(s.succeeding ? "q7frontend: handed the LAN game over; hosting \""
                                                : "q7frontend: no LAN game answered; hosting \"") +
                           s.mode.lobbyName + "\" on 0.0.0.0:" +
                           std::to_string(s.mode.hostPort) +
                           ", which answers discovery probes, so the other players of the LAN find this one");
        } else if (instance) {
            // Another lobby was found while this one started: it goes again at once.
            q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: lobby: another LAN game was found while this one started");
            s.Do(Impl::Plain(Action::Kind::StopHosting));
        } else {
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + why + "; looking for a LAN game again");
        }
    } else if (instance) {
        // The browser's "Host a LAN game here".
        s.hosting = true;
        q7cli::Log(q7cli::LogLevel::Info, "q7frontend: hosting a LAN server on 0.0.0.0:" +
                                              std::to_string(s.mode.hostPort) +
                                              " that answers discovery probes, as the player chose");
        Destination d;
        d.host = "127.0.0.1";
        d.port = s.mode.hostPort;
        d.name = s.mode.lobbyName;
        d.own = true;
        s.chosenWhat = "the LAN server hosted here";
        s.Go(d, Impl::Why::Chosen, now);
    } else {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + why);
        s.Problem(State::Browsing, Capitalised(why));
        s.StartBrowsing(now, false);
    }
    s.Step(now);
}

void LinkRules::Embedded(uint64_t job, std::optional<uint16_t> port, const std::string &why, Clock::time_point now) {
    Impl &s = *impl_;
    if (job != s.embedJob) return;
    if (!port) {
        s.Problem(State::Failed, why);
        return;
    }
    Destination d;
    d.host = "127.0.0.1";
    d.port = *port;
    s.fixed.emplace(d);
    s.Step(now);
}

void LinkRules::HostedFrontEnds(size_t count) {
    if (impl_->lobby) impl_->lobby->HostedFrontEnds(count);
}

void LinkRules::Create(uint64_t ticket, const std::string &name, Secret password, Clock::time_point now) {
    Impl &s = *impl_;
    if (s.leaving) return s.Result(ticket, Impl::Failed("the program ends"));
    Impl::Pending p;
    p.ticket = ticket;
    p.game.name = name;
    std::string given = q7proto::FieldPassword(password.Text());
    const bool protectedGame = !given.empty();
    sodium_memzero(given.data(), given.size());
    if (!protectedGame) {
        s.SendCreate(std::move(p), now);
    } else {
        // The key is derived off this thread: tens of milliseconds and 64 MiB.
        // The owner keeps it, with a salt of its own, and gives neither away.
        p.game.protectedGame = true;
        p.salt = q7proto::NewSalt();
        p.params = q7proto::kCreatorHashParams;
        p.kind = Impl::Pending::Kind::DeriveCreate;
        Action a;
        a.kind = Action::Kind::Derive;
        a.id = s.nextJob++;
        a.password = std::move(password);
        a.salt = p.salt;
        a.params = p.params;
        s.jobs.emplace(a.id, std::move(p));
        s.Do(std::move(a));
    }
    s.Step(now);
}

void LinkRules::Join(uint64_t ticket, uint16_t gameId, const std::string &name, Secret password,
                     Clock::time_point now) {
    Impl &s = *impl_;
    if (s.leaving) return s.Result(ticket, Impl::Failed("the program ends"));
    if (!s.current || !s.current->rules.Open()) {
        s.Result(ticket, Impl::Failed(s.NotConnected()));
    } else {
        s.StartJoin(ticket, std::make_unique<PlayerJoin>(gameId, name, std::move(password), s.player, now), now);
        if (s.current) s.Flush(s.current->id, now);
    }
    s.Step(now);
}

void LinkRules::Retry(Clock::time_point now) {
    Impl &s = *impl_;
    if (s.fixed) s.fixed->Retry(now);
    s.Step(now);
}

void LinkRules::ScreenLost(const std::string &why, Clock::time_point now) {
    Impl &s = *impl_;
    if (!s.current) return;
    s.current->rules.Close(why, now);
    s.Flush(s.current->id, now);
    s.Step(now);
}

void LinkRules::Refresh(Clock::time_point now) {
    Impl &s = *impl_;
    s.refreshAsked = true;
    s.Step(now);
}

void LinkRules::ChooseServer(const Destination &d, const std::string &what, Clock::time_point now,
                             bool trustNewIdentity) {
    Impl &s = *impl_;
    if (s.leaving) return;
    if (trustNewIdentity) s.accepting.insert(s.PinName(d, true));
    s.look = Impl::Look::None;
    s.chosenWhat = what;
    s.Go(d, Impl::Why::Chosen, now);
    s.Step(now);
}

void LinkRules::Leave(const std::vector<Member> &members, Clock::time_point now) {
    Impl &s = *impl_;
    if (s.leaving) return;
    s.leaving = true;
    s.leaveBy = now + std::chrono::milliseconds(400);
    // A password still being hashed goes with its request, which is not sent.
    for (auto &[id, p] : s.jobs) s.Result(p.ticket, Impl::Failed("the program ends"));
    s.jobs.clear();
    if (s.join) {
        s.join->flow->Lost("the program ends");
        s.JoinEnded(true, now);
    }
    const Member *successor = nullptr;
    if (s.lobby && s.hosting) {
        for (const Member &m : members) {
            if (!m.identity || *m.identity == s.identity.PublicKey()) continue;
            if (!successor || *m.identity < *successor->identity) successor = &m;
        }
    }
    if (!successor) {
        s.view.left = true;
        return;
    }
    // Nobody joins it from now on, and its players hear where it goes next.
    s.Do(Impl::Plain(Action::Kind::Closing));
    Action a;
    a.kind = Action::Kind::TellSuccessor;
    a.id = successor->connection;
    a.host = successor->host;
    a.port = s.mode.hostPort;
    s.Do(std::move(a));
    Destination d;
    d.host = successor->host;
    d.port = s.mode.hostPort;
    s.handoverTo = d;
    s.nextHandoverProbe = now;
    q7cli::Log(q7cli::LogLevel::Info, "q7frontend: leaving: the LAN game hosted here goes to " + successor->host);
    s.Step(now);
}

void LinkRules::ChooseHost(Clock::time_point now) {
    Impl &s = *impl_;
    if (s.leaving) return;
    if (s.hosting) {
        Destination d;
        d.host = "127.0.0.1";
        d.port = s.mode.hostPort;
        d.name = s.mode.lobbyName;
        d.own = true;
        s.chosenWhat = "the LAN server hosted here";
        s.Go(d, Impl::Why::Chosen, now);
    } else if (!s.hostJob) {
        s.look = Impl::Look::None;
        Action a;
        a.kind = Action::Kind::Host;
        a.id = s.hostJob = s.nextJob++;
        a.port = s.mode.hostPort;
        a.name = s.mode.lobbyName;
        s.Do(std::move(a));
        s.SetState(State::Connecting);
    }
    s.Step(now);
}

void LinkRules::Tick(Clock::time_point now) { impl_->Step(now); }

std::vector<Action> LinkRules::TakeActions() { return std::exchange(impl_->actions, {}); }

LinkRules::Clock::time_point LinkRules::NextWake() const { return impl_->NextWake(); }

}  // namespace q7fe
