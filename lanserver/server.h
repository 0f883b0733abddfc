// The LAN game server as a library: start it on its own thread, stop it, look at its games.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_registry.h"
#include "games_file.h"
#include "log.h"
#include "options.h"
#include "protocol/discovery.h"
#include "request_handler.h"

namespace q7lan {

// Where a lobby goes when its host moves it, for Server::AnnounceMove: an
// address as discovery answers carry it.
struct LobbyMove {
    uint8_t family = 0;                  // 4 or 6; 0: the lobby closes with nowhere to go
    std::array<uint8_t, 16> address{};  // IPv4 in the first 4 bytes, or IPv6
    uint16_t port = 0;
    std::array<uint8_t, 32> serverIdentity{};  // the identity of the server there; zero when not known
};

class Server {
public:
    // An empty sink logs to stderr; options.logLevel and quiet filter either.
    explicit Server(LogSink sink = {});
    ~Server();  // stops
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Seeds the games, listens and serves on a thread of its own. Returns the
    // port it listens on (the one given, or the free one taken for port 0), or
    // nothing with the reason in *error. Options.gamesFile is not read here:
    // load it with LoadGamesFile and pass the games.
    std::optional<uint16_t> Start(const Options &options, const std::vector<GameSeed> &seeds = {},
                                  std::string *error = nullptr);
    // Closes every connection and waits for the thread. Safe to call twice.
    void Stop();

    // Makes the seeded games those of seeds (the games file read again) and
    // logs what changed; games that clients created stay. Running only.
    RequestHandler::SeedChanges ReloadSeeds(const std::vector<GameSeed> &seeds, const std::string &file);
    // A lobby's host is leaving it: discovery answers say it is closing, so
    // front ends go elsewhere. Running only; any thread.
    void SetClosing();
    // A lobby's host moves it (or closes it, with move.family 0): every front
    // end connected over its secure channel is told, in LAN_LOBBY_MOVING, and
    // successor, when it names one of them, is told to host the lobby now.
    // Returns how many were told. Running only; any thread. SetClosing is
    // what tells those not connected.
    size_t AnnounceMove(const LobbyMove &move, std::optional<ConnectionId> successor = std::nullopt);
    // Tells only that connection's front end to host the lobby next (the
    // move with the successor flag), before the others are told where it
    // is: a host that leaves waits for its successor's lobby to be up.
    bool TellSuccessor(const LobbyMove &move, ConnectionId successor);
    // The front ends connected over their secure channel: whom a host may
    // choose as its successor. Running only; any thread.
    std::vector<RequestHandler::FrontEndInfo> FrontEndList() const;
    // A line for the server's log (the program's own events: signals, reloads).
    void LogLine(LogLevel level, const std::string &line);

    bool Running() const;
    // Safe from any thread while the server runs; after Stop, what was left.
    std::vector<GameInfo> Games() const;
    size_t Connections() const;
    // Front ends connected (their secure channel open).
    size_t FrontEnds() const;
    // Random per run, as discovery answers tell it; zero without discovery.
    q7proto::Nonce Instance() const;
    // The identity its secure welcomes prove (Options::identity, or the key
    // made at Start); zero when it has not started.
    q7proto::Identity PublicIdentity() const;

private:
    struct Impl;
    LogSink sink_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7lan
