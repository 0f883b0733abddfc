// The thread that watches the front end's server while screens run: it
// notices a server that was lost (the screen's connection or the front end's
// own closed, or a keepalive went unanswered) and ends the screen, so the
// player hears of it at once; with --server lan it also runs the lobby's
// rules (lobby.h) on what discovery hears: it hosts a lobby here when nobody
// answers, and moves when a lobby that stays over this one shows up. Moving
// itself (connecting, registering this player's games again) is the screen
// flow's, between screens; the watcher says where to.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "lan_session.h"
#include "lobby.h"

namespace q7fe {

class EmbeddedServer;

// A server the screens go to.
struct Destination {
    std::string host;
    uint16_t port = 0;
    std::string name;  // as it announces itself; empty for one given by address
    bool own = false;  // the lobby this front end hosts
};

std::string Describe(const Destination &d);  // "\"Ada's LAN\" (198.18.0.11:39217)", or "HOST:PORT"
std::string AddressOf(const Destination &d);  // "HOST:PORT", an IPv6 host in brackets

struct LobbySettings {
    std::vector<ProbeTarget> targets;  // where probes go
    uint16_t hostPort = kDiscoveryPort;  // where a lobby hosted here listens
    std::string lobbyName;             // what a lobby hosted here announces
    std::string gamesFile;             // what it is seeded with (none when empty)
    LobbyTiming timing;
};

class LanWatch {
public:
    // A server at a fixed address: watched only. After a loss the watch
    // connects the session again by itself, once a second, until it is back.
    LanWatch(LanSession &session, const Player &player, Destination fixed);
    // The LAN's lobby, from the first look on.
    LanWatch(LanSession &session, const Player &player, LobbySettings lobby);
    ~LanWatch();
    LanWatch(const LanWatch &) = delete;
    LanWatch &operator=(const LanWatch &) = delete;

    // Whether it follows the lobby's rules (--server lan), or watches one server.
    bool OnLan() const { return lobby_ != nullptr; }
    // Where to go next: at once for a fixed server; in a lobby, once the
    // rules have chosen (waiting at most wait). The flow connects there and
    // says how that went with Arrived.
    std::optional<Destination> Next(std::chrono::milliseconds wait);
    bool HasNext();
    void Arrived(const Destination &d, bool ok);

    // While a screen is open, a loss or a move ends it (q7win::EndScreen).
    void ScreenOpen(bool open);
    struct Event {
        enum class Kind { None, Lost, Move } kind = Kind::None;
        std::string reason;  // Lost: why
    };
    // What ended the last screen; taken once.
    Event TakeEvent();
    // The flow found the server lost between screens.
    void ReportLost();
    // A fixed server lost is watched until the session is connected again.
    void WatchForReturn();
    bool Returned();

private:
    void Run();
    void RunLobby(std::unique_lock<std::mutex> &guard);
    void Notice(Event::Kind kind, std::string reason);
    bool CheckLost(std::string *reason);
    void Carry(const Lobby::Decision &decision, std::chrono::steady_clock::time_point now);

    LanSession &session_;
    Player player_;
    std::optional<LobbySettings> settings_;
    std::unique_ptr<q7fe::Lobby> lobby_;
    std::unique_ptr<Prober> prober_;
    std::unique_ptr<EmbeddedServer> hosted_;  // the lobby hosted here
    std::optional<LobbySeen> hostedSeen_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool screenOpen_ = false;
    uint64_t lostConnections_ = 0;  // the screen's, when it opened
    Event event_;
    std::optional<Destination> next_;
    std::optional<Destination> here_;
    std::optional<Destination> fixed_;
    bool watchingForReturn_ = false;
    bool retryNow_ = false;
    bool returned_ = false;
    // Results handed from the flow to the lobby's rules.
    std::optional<bool> arrived_;
    bool lostSeen_ = false;
    std::thread thread_;
};

}  // namespace q7fe
