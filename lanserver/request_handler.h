// One decoded client message in, the answers out: the server's rules without sockets.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    // The answer to a list request, framed, shared by every connection until
    // the games change; sent after messages.
    std::shared_ptr<const q7proto::Bytes> list;
    std::vector<std::string> log;          // lines for the log; never holds a password
    bool close = false;                    // the client asked to be disconnected
    bool introduces = false;               // a hello or a list request: the connection said what it is
    // Wrong-password throttling: hold this answer, and read nothing more from
    // the connection, for this long; then, when drop is set, close it with
    // that reason once the answer is sent.
    std::chrono::milliseconds delay{0};
    std::string drop;
};

// The handler's share of the server's limits (the Options of the same names).
struct HandlerLimits {
    size_t maxGamesPerClient = 4;
    std::chrono::milliseconds passwordDelay{250};
    size_t wrongPasswords = 5;
    std::chrono::milliseconds logPeriod{10000};
    // The Argon2id cost of the verifiers of the games file's games (tests and
    // the fuzz target use the smallest, which keeps them fast and changes no
    // rule). Created games come with their key, derived by their creator.
    q7proto::HashParams hashParams = q7proto::kSeedHashParams;
};

// Every call locks, so the games may be read from another thread while
// connections are served. Connection ids are the caller's, from 1 up
// (0 is kNoConnection, the owner of seeded games).
class RequestHandler {
public:
    using Clock = std::chrono::steady_clock;
    // now: the clock the throttling reads; tests pass one they move by hand.
    explicit RequestHandler(HandlerLimits limits = {}, std::function<Clock::time_point()> now = {});
    explicit RequestHandler(q7proto::HashParams params) : RequestHandler(HandlerLimits{.hashParams = params}) {}

    // Adds a game that no connection owns. Returns what is wrong, or empty.
    std::string Seed(const GameSeed &seed);

    // The games file read again (seed_reload.cpp): the seeded games become
    // those of seeds; games that connections created are not touched.
    struct SeedChanges {
        size_t added = 0, removed = 0, kept = 0;
        size_t changed = 0;                // of the kept: a new password, description or players
        std::vector<std::string> skipped;  // one reason per game of the file not added
    };
    SeedChanges ReplaceSeeds(const std::vector<GameSeed> &seeds);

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
    // Front ends connected: connections with the secure channel open.
    size_t FrontEnds() const;

    // Called once per log period: the count of wrong passwords per address
    // that were not logged one by one, and forgetting addresses long quiet.
    std::vector<std::string> Tick();

private:
    // Per peer address: wrong passwords in a row (across its connections),
    // the earliest time its next wrong answer may go out, and what the log
    // has not said yet this period.
    struct AddressRecord {
        size_t wrongInARow = 0;
        Clock::time_point lastWrong{};
        Clock::time_point notBefore{};
        bool loggedThisPeriod = false;
        size_t unlogged = 0;
        size_t closed = 0;
    };
    struct ConnectionRecord {
        std::string address;
        size_t wrongInARow = 0;
    };
    // Sets the reply's delay and drop; returns the note for the log line, or
    // none when this period's line for the address was written already.
    std::optional<std::string> ThrottleWrongPassword(ConnectionId connection, Reply &reply);
    Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

    void ListGames(Reply &reply) const;
    void CreateGame(ConnectionId connection, const uint8_t *message, Reply &reply);
    void JoinGame(ConnectionId connection, const uint8_t *message, const q7proto::ChannelBinding &binding, Reply &reply);
    void Hello(ConnectionId connection, const uint8_t *message);

    // The front end's secure channel (secure_requests.cpp).
    Reply SecureHello(ConnectionId connection, const uint8_t *message, size_t length);
    Reply Sealed(ConnectionId connection, const uint8_t *message, size_t length);
    void HandleInner(ConnectionId connection, const q7proto::Bytes &inner, const q7proto::ChannelBinding &binding,
                     Reply &reply);
    void DescribeJoin(const uint8_t *message, Reply &reply) const;
    void RefusePlain(ConnectionId connection, const char *what, Reply &reply) const;
    void DescribeGame(const uint8_t *message, Reply &reply) const;
    Player PlayerOf(ConnectionId connection, std::string name, uint16_t kind, uint16_t level) const;

    mutable std::mutex lock_;
    HandlerLimits limits_;
    std::function<Clock::time_point()> now_;
    GameRegistry registry_;
    std::map<ConnectionId, Player> hellos_;
    std::map<ConnectionId, ConnectionRecord> connections_;
    std::map<std::string, AddressRecord, std::less<>> addresses_;
    // Rebuilt on the first list request after the registry's version moves.
    mutable std::shared_ptr<const q7proto::Bytes> listAnswer_;
    mutable uint64_t listVersion_ = 0;
    std::map<ConnectionId, q7proto::SecureChannel> channels_;
};

}  // namespace q7lan
