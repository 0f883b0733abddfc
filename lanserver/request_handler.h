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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client_log.h"
#include "game_registry.h"
#include "games_file.h"
#include "password_throttle.h"
#include "protocol/frame_codec.h"
#include "protocol/front_end_identity.h"
#include "protocol/join_pake.h"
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
    // Close the connection with this reason once the answer is sent.
    std::string drop;
    // A join of this connection waits for its turn or its owner: call
    // Pending after this long (reading goes on meanwhile). A later reply's
    // recheck replaces an earlier one.
    std::optional<std::chrono::milliseconds> recheck;
    // A sealed message came: the front end has opened its channel and keeps
    // it alive from now on, so its silence timeout is the front end's. (A
    // channel opened ahead, while the front end starts, is not kept alive yet.)
    bool frontEnd = false;
    // Connections to close at once: they proved the identity this one has
    // just proved, so they are the same front end's, left behind. The
    // handler has let their games go already.
    std::vector<ConnectionId> superseded;
};

// The handler's share of the server's limits (the Options of the same names).
struct HandlerLimits {
    // The server's long-term identity, which signs every secure welcome;
    // null: a key made for this handler alone, gone with it.
    std::shared_ptr<const q7proto::IdentityKey> identity = nullptr;
    size_t maxGamesPerClient = 4;
    // Half the interval between a game's password verdicts.
    std::chrono::milliseconds passwordDelay{250};
    size_t wrongPasswords = 5;
    // The places of one game the connections of one address may hold.
    size_t placesPerAddress = 2;
    std::chrono::milliseconds logPeriod{10000};
    size_t clientLogLines = 20;
    // The Argon2id cost of the verifiers of the games file's games (tests and
    // the fuzz target use the smallest, which keeps them fast and changes no
    // rule). Created games' passwords stay with their creators.
    q7proto::HashParams hashParams = q7proto::kSeedHashParams;
    // How long a join waits for its owner's answer, and for the joiner's proof.
    std::chrono::milliseconds ownerPatience{5000};
    std::chrono::milliseconds joinerPatience{10000};
};

// The last places of the game table, kept for addresses that hold no game,
// so that a newcomer can create one however many others hold.
inline constexpr size_t kGamesKeptForNewcomers = 100;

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
    // What waits for the connection: messages a join passed on to it from
    // another connection, and its own join's turn or timeout when they are
    // due. Called when the handler wakes the connection, or its recheck is due.
    Reply Pending(ConnectionId connection);
    // Called with a connection that has something waiting for Pending, from
    // whichever thread handled the message that caused it, never under the
    // handler's lock. Set before the first connection.
    void SetWake(std::function<void(ConnectionId)> wake) { wake_ = std::move(wake); }
    // The connection is gone: its games and joined players go with it.
    std::vector<std::string> Disconnect(ConnectionId connection, std::string_view why);

    std::vector<GameInfo> Games() const;
    // Front ends connected: connections with the secure channel open.
    size_t FrontEnds() const;
    // Starts a connection told to try later may send before its time (each
    // held in place of the one before) before it is closed.
    static constexpr size_t kEarlyStartsAllowed = 4;
    // The public half of the identity the welcomes prove.
    const q7proto::Identity &PublicIdentity() const { return identity_->Public(); }

    // A front end connected over its secure channel, as a lobby's host sees it
    // when it chooses who hosts next.
    struct FrontEndInfo {
        ConnectionId connection = 0;
        std::string address;  // HOST:PORT as the server sees it
        std::optional<q7proto::Identity> identity;  // none when its hello proved none
        std::string player;   // its hello's name; empty without one
    };
    std::vector<FrontEndInfo> FrontEndList() const;
    // An inner message of the server's own sealed for the connection's
    // channel, as the next it sends there; none without an open channel. The
    // caller sends it before anything sealed after it.
    std::optional<q7proto::Bytes> SealFor(ConnectionId connection, const q7proto::Bytes &inner);
    // The lobby's move, once announced: told also to every front end that
    // says hello after it (a LAN_LOBBY_MOVING with no successor flag).
    void SetStandingMove(const q7proto::Bytes &inner);

    // When every client slot is taken: of these connections (one peer's,
    // all of them), the one to close for a newcomer, or none when each is
    // one a player needs: one that created a game or is in one, or one of a
    // front end's pair (a connection that opened the secure channel and one
    // that did not, both from this peer and introduced with the same
    // player's name). Of the rest, the one whose last request (keepalives
    // aside) is oldest.
    std::optional<ConnectionId> Evictable(const std::vector<ConnectionId> &among) const {
        return FirstEvictable({among});
    }
    // The same over several peers' connections, each peer's all together,
    // in the order given: the first peer's that has one.
    std::optional<ConnectionId> FirstEvictable(const std::vector<std::vector<ConnectionId>> &peers) const;

    // Called once per log period: the counts of what the log did not write
    // one by one, and forgetting addresses long quiet.
    std::vector<std::string> Tick();

private:
    // One join of one connection, from its start to its outcome.
    struct JoinTry {
        enum class Stage { kQueued, kAsked, kOffered, kProved };
        Stage stage = Stage::kQueued;
        uint16_t gameId = 0;
        std::string name;
        Player player;
        q7proto::JoinNonce nonce{};
        ConnectionId owner = kNoConnection;  // the game's creator; kNoConnection: this server
        uint32_t askId = 0;
        Clock::time_point since{};
        Clock::time_point deadline{};        // of the stage it is in, once past the queue
    };
    struct ConnectionRecord {
        std::string peer;     // PeerKey of its address
        std::string address;  // HOST:PORT, as it connected
        Clock::time_point lastRequest{};
    };
    // What waits for a connection's channel from another's message.
    struct Outbox {
        std::vector<q7proto::Bytes> messages;
        std::string drop;
    };
    Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
    const std::string &PeerOf(ConnectionId connection);
    // Adds the line unless the log's share for the connection's peer is used up.
    void Note(ConnectionId connection, ClientLog::Kind kind, std::string line, std::vector<std::string> &log);

    void ListGames(Reply &reply) const;
    void CreateGame(ConnectionId connection, const uint8_t *message, Reply &reply);
    // A join's messages (join_requests.cpp). caller is the connection the
    // reply goes to; what is for another connection goes to its outbox.
    void StartJoin(ConnectionId connection, const uint8_t *message, Reply &reply);
    void ProveJoin(ConnectionId connection, const uint8_t *message, Reply &reply);
    void OwnerAnswer(ConnectionId owner, const q7proto::Bytes &inner, ConnectionId caller, Reply &reply);
    void AskOwner(ConnectionId joiner, ConnectionId caller, Reply &reply);
    // Ends a join with its outcome: status is the owner's verdict (with its
    // tag when accepting), or why the join ended without one.
    void EndJoin(ConnectionId joiner, uint8_t status, const uint8_t *ownerTag, ConnectionId caller, Reply &reply);
    void EndJoinsOwnedBy(ConnectionId owner, ConnectionId caller, Reply &reply);
    void DueJoin(ConnectionId connection, Reply &reply);
    // LAN_LEAVE_GAME: the connection's place in the game it joined goes.
    void LeaveJoined(ConnectionId connection, Reply &reply);
    void DropJoin(ConnectionId connection);
    // The connection is told to try later, after retry.
    void Pace(ConnectionId connection, std::chrono::milliseconds retry);
    // A start that came before its connection's retry time: held, or the
    // connection closed. False when it is on time.
    bool Early(ConnectionId connection, const uint8_t *message, Reply &reply);
    void Post(ConnectionId to, q7proto::Bytes inner, ConnectionId caller, Reply &reply);
    void PostDrop(ConnectionId to, std::string why, ConnectionId caller, Reply &reply);
    void Recheck(ConnectionId connection, Reply &reply) const;
    GameRegistry::Places PlacesFor(ConnectionId connection) const;
    q7proto::CreatorAddress CreatorOf(const Game &game) const;
    // Wakes the connections woken_ names; called with the lock free.
    void FlushWakes();
    Reply Dispatch(ConnectionId connection, const uint8_t *message, size_t length);
    void Hello(ConnectionId connection, const uint8_t *message, Reply &reply);
    // A proven hello's identity: the connections that proved it before are
    // the same front end's, left behind; their games go now.
    void ProveIdentity(ConnectionId connection, const q7proto::Identity &identity, Reply &reply);
    size_t GamesHeldBy(const std::string &peer) const;

    // The front end's secure channel (secure_requests.cpp).
    Reply SecureHello(ConnectionId connection, const uint8_t *message, size_t length);
    Reply Sealed(ConnectionId connection, const uint8_t *message, size_t length);
    void HandleInner(ConnectionId connection, const q7proto::Bytes &inner, Reply &reply);
    // The reply's messages and what waits in the connection's outbox, sealed for its channel.
    Reply SealedFor(ConnectionId connection, Reply inside);
    void RefusePlain(ConnectionId connection, const char *what, Reply &reply);
    // The client reads the reason; the log says it with the connection.
    void RefuseChannel(ConnectionId connection, uint8_t reason, const std::string &why, Reply &reply);
    void DescribeGame(const uint8_t *message, Reply &reply) const;
    Player PlayerOf(ConnectionId connection, std::string name, uint16_t kind, uint16_t level) const;

    mutable std::mutex lock_;
    HandlerLimits limits_;
    std::shared_ptr<const q7proto::IdentityKey> identity_;
    std::function<Clock::time_point()> now_;
    GameRegistry registry_;
    std::map<ConnectionId, Player> hellos_;
    std::map<ConnectionId, ConnectionRecord> connections_;
    PasswordThrottle throttle_;
    ClientLog clientLog_;
    // Rebuilt on the first list request after the registry's version moves.
    mutable std::shared_ptr<const q7proto::Bytes> listAnswer_;
    mutable uint64_t listVersion_ = 0;
    std::map<ConnectionId, q7proto::SecureChannel> channels_;
    std::map<ConnectionId, JoinTry> tries_;  // one per joining connection
    // A connection told to try later, until the time it was given: a start
    // that comes sooner is held, unanswered, and taken at that time (the
    // newest of them); past kEarlyStartsAllowed of them the connection is
    // closed. So a guesser that ignores the time costs the server one
    // unsealing a start, and gets no more answers than one that waits.
    struct Paced {
        Clock::time_point until{};
        std::optional<q7proto::Bytes> held;
        size_t early = 0;
    };
    std::map<ConnectionId, Paced> paced_;
    std::map<uint32_t, ConnectionId> asks_;  // ask id: the joining connection
    uint32_t nextAskId_ = 1;
    std::map<ConnectionId, Outbox> outboxes_;
    std::vector<ConnectionId> woken_;        // to wake once the lock is free
    std::function<void(ConnectionId)> wake_;
    q7proto::GameOwner fileOwner_;           // this server's answers for the games of its file
    std::map<ConnectionId, q7proto::Identity> identities_;
    std::optional<q7proto::Bytes> standingMove_;
    // Closed for a newer connection of the same front end and not yet gone:
    // nothing more of theirs is handled.
    std::set<ConnectionId> superseded_;
};

}  // namespace q7lan
