// The front end's LAN logic as rules without sockets: its own connection to
// a LAN server (SessionRules), the games it keeps (GameKeeper), where it
// goes (a fixed server, the lobby's rules, or the player's choice in the
// server browser), and the window's requests (create, join, retry).
//
// Fed with what the network brought, what slow work finished and the time,
// the rules say what the I/O thread must do (Action) and keep the record the
// window's thread reads (LinkView). link_thread.h runs them on sockets.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "destination.h"
#include "discovery.h"
#include "fixed_watch.h"
#include "game_keeper.h"
#include "lobby_driver.h"
#include "own_game.h"
#include "protocol/identity_key.h"
#include "protocol/join_proof.h"
#include "secret.h"
#include "session_rules.h"

namespace q7fe {

// What became of a create or join the player chose.
struct Outcome {
    bool done = false;  // the server answered
    uint8_t status = q7proto::LAN_BAD_REQUEST;
    uint16_t gameId = 0;
    std::string error;  // why there was no answer
    bool kept = false;  // a create with no answer, kept for the next LAN game
    // An accepted join's: where the game's creator plays, which the server
    // hands to an admitted player only. Empty until the server sends it.
    std::string creatorAddress;
};

// Where the front end plays: chosen once, at the start.
struct LinkMode {
    enum class Kind {
        Fixed,     // a server given by address
        Embedded,  // the loopback server started here, with gamesFile's or the sample games
        Lobby,     // --server lan: the lobby's rules; the browser when it is wanted and 2 or more answer
        Named,     // --server lan --server-name: the first server of that name that answers
    } kind = Kind::Fixed;
    Destination fixed;
    std::string gamesFile;
    std::vector<ProbeTarget> targets;
    uint16_t hostPort = kDiscoveryPort;
    std::string lobbyName;
    LobbyTiming timing;
    std::chrono::milliseconds look{700};  // the first look; each of the browser's rounds
    bool browser = false;                 // the player chooses when 2 or more answer the first look
    std::string serverName;
    // --accept-server-identity: the server, by the name the player knows it
    // by, whose identity is trusted the next time it proves one, in place of
    // the one kept for it.
    std::string acceptIdentity;
};

// The servers the player has played on, by the name each is known by
// (known_servers.h), as the rules ask about them: the I/O thread backs it
// with the file in the player's settings folder, tests with a map. Without
// identityOf no server's identity is checked.
//
// A server is known by the name it announced; one the player gave by
// address (--server HOST:PORT, the browser's address box) by that address
// as "HOST:PORT". The embedded loopback server and the lobby hosted here
// are this program's own and are not checked, nor is a server a lobby
// moved to that was not heard, whose name is not known.
struct ServerBook {
    std::function<std::optional<q7proto::Identity>(const std::string &name)> identityOf;
    // A first use, or a new identity the player accepted.
    std::function<void(const std::string &name, const q7proto::Identity &identity)> remember;
};

// The record the window's thread reads.
struct LinkView {
    enum class State {
        Starting,     // the first look, or the embedded server starting
        Looking,      // for a lobby to go to (or hosting one)
        Connecting,   // to `going`, or registering the player's games there
        Ready,        // on `here`, the games registered: a screen may run
        Lost,         // `here` was lost: problem says why (the lobby looks again; a fixed server is tried again)
        Unreachable,  // the fixed server cannot be reached: problem (a window offers Retry)
        Browsing,     // the player chooses in the browser: servers, round; problem: why the last choice failed
        Failed,       // nothing to play on (no server of that name, no embedded server): problem
    } state = State::Starting;
    std::optional<Destination> here;   // Ready; Lost: where it was
    std::optional<Destination> going;  // Connecting
    uint64_t arrival = 0;              // counts arrivals; a screen runs on one
    std::string news;                  // what the last arrival tells the player; empty for nothing
    std::string problem;
    uint64_t problems = 0;             // counts problems, so the same words twice are two
    // A fixed server's last connect that failed ("Cannot reach the LAN server
    // at ...: why"), and how many did: while Lost, the link tries again.
    std::string unreachable;
    uint64_t failedConnects = 0;
    std::vector<ServerAnswer> servers;  // Browsing: the newest round, each marked by the player's known servers
    uint64_t round = 0;
    bool lan = false;                  // the lobby's rules run
    // News while a request of the window's is carried out (a join told to
    // try later, which tries again by itself), and how many there were, so
    // that each is shown once.
    std::string banner;
    uint64_t banners = 0;
    bool left = false;                 // Leave is done: the link may stop
};

// What the I/O thread does for the rules.
struct Action {
    enum class Kind {
        Connect,      // connection id: to host:port (resolving a name off the I/O thread)
        Write,        // connection id: bytes
        Close,        // connection id
        ProbeRound,   // a round of probes to the targets
        ProbeServer,  // one probe to host:port, the server the link is on: its heartbeat
        Derive,       // job id: the key of password with salt and params, on a worker (Derived comes back);
                      // nothing derived from a password leaves the machine
        Host,         // job id: the lobby here on port, announced as name (Hosted comes back)
        Embed,        // job id: the loopback server with gamesFile (Embedded comes back)
        StopHosting,  // the lobby hosted here goes
        Closing,      // the lobby hosted here says it is closing
        Announce,     // the lobby hosted here tells its front ends it moves to host:port
        TellSuccessor,  // id: the connection (on the lobby hosted here) told to host it next, at host:port
        Result,       // ticket: the outcome of a request of the window's
    } kind = Kind::Connect;
    uint64_t id = 0;
    std::string host;
    uint16_t port = 0;
    q7proto::Bytes bytes;
    Secret password;
    q7proto::Salt salt{};
    q7proto::HashParams params{};
    std::string name;  // Host: the lobby's; Embed: the games file
    Outcome outcome;
};

class LinkRules {
public:
    using Clock = std::chrono::steady_clock;

    LinkRules(LinkMode mode, Player player, SessionTiming timing = {}, std::function<double()> random = {},
              ServerBook book = {});
    ~LinkRules();

    void Start(Clock::time_point now);
    // A connection's events.
    // peer: the address the connection reached, where the heartbeat goes.
    void Connected(uint64_t connection, const std::string &peer, Clock::time_point now);
    void Received(uint64_t connection, const uint8_t *data, size_t length, Clock::time_point now);
    void SocketEnded(uint64_t connection, const std::string &why, Clock::time_point now);
    // A discovery answer (already checked against its sender and our nonces).
    void Heard(const ServerAnswer &server, Clock::time_point now);
    // Slow work done. Derived: the key, or nothing with why.
    void Derived(uint64_t job, std::optional<q7proto::GameKey> key, const std::string &why, Clock::time_point now);
    void Hosted(uint64_t job, std::optional<q7proto::Nonce> instance, const std::string &why, Clock::time_point now);
    void Embedded(uint64_t job, std::optional<uint16_t> port, const std::string &why, Clock::time_point now);
    // The lobby hosted here, as its server counts: front ends on it.
    void HostedFrontEnds(size_t count);

    // A front end on the lobby hosted here, as its server lists them.
    struct Member {
        uint64_t connection = 0;
        std::string host;
        std::optional<q7proto::Identity> identity;
    };
    // The program ends. A host hands its lobby over: it tells one of its
    // players (the one with the lowest identity) to host it next, waits for
    // that lobby to answer (a moment), and then tells the others where it
    // is, so they go straight there. View().left says when it is done.
    void Leave(const std::vector<Member> &members, Clock::time_point now);

    // The window's requests. Each ticket gets one Result.
    void Create(uint64_t ticket, const std::string &name, Secret password, Clock::time_point now);
    void Join(uint64_t ticket, uint16_t gameId, const std::string &name, Secret password, Clock::time_point now);
    // A fixed server out of reach or lost: try again now.
    void Retry(Clock::time_point now);
    // The screen's own connection was lost: the server counts as lost.
    void ScreenLost(const std::string &why, Clock::time_point now);
    // The browser's choices.
    void Refresh(Clock::time_point now);
    // what: how the log names the choice ("the address 192.0.2.7:39217");
    // trustNewIdentity: the player accepts the identity it proves, in place
    // of the one known for its name (the browser's "Trust new identity").
    void ChooseServer(const Destination &d, const std::string &what, Clock::time_point now,
                      bool trustNewIdentity = false);
    void ChooseHost(Clock::time_point now);

    void Tick(Clock::time_point now);
    std::vector<Action> TakeActions();
    Clock::time_point NextWake() const;
    const LinkView &View() const { return view_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    LinkView view_;
};

}  // namespace q7fe
