// The front end's own connection to the LAN server, for carrying out creates
// and joins. It stays open while the program runs, so the games it created
// stay registered; while it is idle (the player is on a screen, whose module
// runs a connection of its own) a small thread sends a keepalive now and
// then, which the server answers: so the server never takes it for a silent
// connection, and a server that vanished without closing the connection is
// noticed. Everything after the key exchange goes through the secure channel
// (protocol/secure_channel.h); no request carries a password.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "own_game.h"
#include "protocol/lan_messages.h"

namespace q7fe {

struct Player {
    std::string name;
    uint16_t kind = 0;
    uint16_t level = 0;
};

struct Outcome {
    bool done = false;           // the server answered
    uint8_t status = q7proto::LAN_BAD_REQUEST;
    uint16_t gameId = 0;
    std::string error;           // why there was no answer
};

// How long a connect or request may take in all; how often an idle
// connection says it is still there; and how long its answer may take
// before the server counts as lost. The server closes connections that stay
// silent for 60 s, far longer than the interval.
constexpr std::chrono::milliseconds kRequestDeadline{5000};
constexpr std::chrono::milliseconds kKeepaliveInterval{300};
constexpr std::chrono::milliseconds kKeepaliveAnswer{1500};

struct SessionTiming {
    std::chrono::milliseconds requestDeadline = kRequestDeadline;
    std::chrono::milliseconds keepaliveInterval = kKeepaliveInterval;
    std::chrono::milliseconds keepaliveAnswer = kKeepaliveAnswer;
};

class LanSession {
public:
    explicit LanSession(SessionTiming timing = {});
    ~LanSession();
    LanSession(const LanSession &) = delete;
    LanSession &operator=(const LanSession &) = delete;

    // Connects, opens the secure channel and introduces the player, all within
    // one deadline; false with *error when the server cannot be reached.
    // Called again, the new connection takes the old one's place once it
    // stands; until then, and when it fails, the old one stays.
    bool Connect(const std::string &host, uint16_t port, const Player &player, std::string *error);
    // Begins Connect without waiting: the connection is made and the server's
    // greeting sent while the caller does other work, and the next Connect to
    // the same server goes on from there, within the deadline that began here.
    void BeginConnect(const std::string &host, uint16_t port, const Player &player);
    // Drops the connection (the server then removes this front end's games).
    void Disconnect();
    // Whether the connection still stands, without waiting: false with
    // *reason once the server closed it, it broke, or the server left a
    // keepalive unanswered for keepaliveAnswer. When the server refused the
    // secure channel, *reason is the server's reason. Takes in what the
    // server sent meanwhile, so nothing piles up between requests.
    bool Alive(std::string *reason);
    // Counts the connections made: a new one holds none of the games an
    // earlier one created.
    uint64_t Connections() const;

    // Each has one deadline for the whole exchange. A request that runs out of
    // time ends the connection (a late answer must not be taken for the next
    // request's); the next request connects again, with a new key exchange.
    // When the server refused the channel (a message failed its check, or
    // another version), the next request fails with the server's reason, even
    // if the connection was made again meanwhile, so the player hears why.
    // Registers a game whose key the front end derived (own_game.h).
    Outcome Create(const OwnGame &game);
    // The same for a game made from a password here and now.
    Outcome Create(const std::string &name, const std::string &password);
    Outcome Join(uint16_t gameId, const std::string &name, const std::string &password);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
