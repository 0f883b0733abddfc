// One decoded client message in, the answers out: the server's rules without sockets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "game_registry.h"
#include "games_file.h"
#include "protocol/frame_codec.h"

namespace q7lan {

struct Reply {
    std::vector<q7proto::Bytes> messages;  // unframed, to be sent in this order
    std::vector<std::string> log;          // lines for the log; never holds a password
    bool close = false;                    // the client asked to be disconnected
};

// Every call locks, so the games may be read from another thread while
// connections are served. Connection ids are the caller's, from 1 up
// (0 is kNoConnection, the owner of seeded games).
class RequestHandler {
public:
    // Adds a game that no connection owns. Returns what is wrong, or empty.
    std::string Seed(const GameSeed &seed);

    // A new connection: its first message, SYSMSG_ATTACHED, and a log line.
    Reply Connect(ConnectionId connection, std::string_view peer);
    // One whole message as it came out of a frame. Malformed messages get no answer.
    Reply Handle(ConnectionId connection, const uint8_t *message, size_t length);
    Reply Handle(ConnectionId connection, const q7proto::Bytes &message) {
        return Handle(connection, message.data(), message.size());
    }
    // The connection is gone: its games and joined players go with it.
    std::vector<std::string> Disconnect(ConnectionId connection, std::string_view why);

    std::vector<GameInfo> Games() const;

private:
    void ListGames(Reply &reply) const;
    void CreateGame(ConnectionId connection, const uint8_t *message, Reply &reply);
    void JoinGame(ConnectionId connection, const uint8_t *message, Reply &reply);
    void DescribeGame(const uint8_t *message, Reply &reply) const;
    Player PlayerOf(ConnectionId connection, std::string name, uint16_t kind, uint16_t level) const;

    mutable std::mutex lock_;
    GameRegistry registry_;
    std::map<ConnectionId, Player> hellos_;
};

}  // namespace q7lan
