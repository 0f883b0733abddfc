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
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"

namespace q7lan {

struct Reply {
    std::vector<q7proto::Bytes> messages;  // unframed, to be sent in this order
    std::vector<std::string> log;          // lines for the log; never holds a password
    bool close = false;                    // the client asked to be disconnected
    // Not empty: send the messages, then close the connection for this reason
    // (a refused or broken secure channel; the messages say why to the client).
    std::string closeWhy;
};

// Every call locks, so the games may be read from another thread while
// connections are served. Connection ids are the caller's, from 1 up
// (0 is kNoConnection, the owner of seeded games).
class RequestHandler {
public:
    // params: the Argon2id cost of every game's verifier (tests and the fuzz
    // target use the smallest, which keeps them fast and changes no rule).
    explicit RequestHandler(q7proto::HashParams params = q7proto::kDefaultHashParams) : hashParams_(params) {}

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
    void CreateGame(ConnectionId connection, const uint8_t *message, PasswordVerifier verifier, Reply &reply);
    void JoinGame(ConnectionId connection, const uint8_t *message, const q7proto::ChannelBinding &binding, Reply &reply);
    void Hello(ConnectionId connection, const uint8_t *message);

    // The front end's secure channel (secure_requests.cpp).
    Reply SecureHello(ConnectionId connection, const uint8_t *message, size_t length);
    Reply Sealed(ConnectionId connection, const uint8_t *message, size_t length);
    void HandleInner(ConnectionId connection, const q7proto::Bytes &inner, PasswordVerifier verifier,
                     const q7proto::ChannelBinding &binding, Reply &reply);
    void DescribeJoin(const uint8_t *message, Reply &reply) const;
    void RefusePlain(ConnectionId connection, const char *what, Reply &reply) const;
    void DescribeGame(const uint8_t *message, Reply &reply) const;
    Player PlayerOf(ConnectionId connection, std::string name, uint16_t kind, uint16_t level) const;

    const q7proto::HashParams hashParams_;
    mutable std::mutex lock_;
    GameRegistry registry_;
    std::map<ConnectionId, Player> hellos_;
    std::map<ConnectionId, q7proto::SecureChannel> channels_;
};

}  // namespace q7lan
