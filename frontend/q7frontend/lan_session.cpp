// A blocking client for the front end's requests, each under one deadline,
// and the thread that keeps the connection alive between them.
//
// One mutex guards the connection and its secure channel: a request holds it
// from its first byte sent to its answer, the keepalive thread while it seals
// and writes its frame or takes in what arrived. So a keepalive never lands
// inside a request's frame, and the channel's message counters never move on
// two threads at once. Only the holder runs the connection's io_context.
#include "lan_session.h"

#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "protocol/join_proof.h"
#include "secure_connection.h"

namespace q7fe {
namespace {

using Clock = std::chrono::steady_clock;

// Why a join's challenge is refused: too weak a hash makes a recorded proof
// cheap to test guesses against; too costly a one is a server's way to
// make this machine spend seconds or its memory.
std::string WeakOrCostly(const q7proto::HashParams &params) {
    std::string asked = std::to_string(params.opsLimit) + " passes, " + std::to_string(params.memKiB) + " KiB";
    if (params.opsLimit < q7proto::kMinHashParams.opsLimit || params.memKiB < q7proto::kMinHashParams.memKiB)
        return "the server asked for password hashing weaker than front ends accept (" + asked + "; at least " +
               std::to_string(q7proto::kMinHashParams.opsLimit) + " passes and " +
               std::to_string(q7proto::kMinHashParams.memKiB) + " KiB): refused, the password was not used";
    return "the server asked for password hashing far past what a LAN server needs (" + asked + "): refused";
}

}  // namespace

struct LanSession::Impl {
    explicit Impl(SessionTiming t)
        : timing(t), connection(std::make_unique<SecureConnection>(t.requestDeadline, identity)) {}

    const SessionTiming timing;
    // Fresh for each front end, the same on all its connections: a server
    // that sees it again closes the connection this front end left behind.
    const q7proto::FrontEndIdentity identity;

    std::mutex lock;
    std::unique_ptr<SecureConnection> connection;
    std::string host;
    uint16_t port = 0;
    Player player;
    uint64_t connections = 0;
    // The oldest keepalive sent that nothing has come back after, if any.
    std::optional<Clock::time_point> unanswered;
    std::string lost;  // why the connection was given up, until the next one

    std::condition_variable wake;  // the keepalive thread's: the end, or a new connection
    bool stopping = false;
    std::thread keepalive;

    // A connection begun to this server, or one that ended, is made again in
    // its place; otherwise the new one is made beside the old, which stays
    // as it was when the new one cannot be had: a front end that fails to
    // move keeps its server.
    bool Open(Clock::time_point deadline, std::string *error) {
        if (connection->PendingTo(host, port) || !connection->IsOpen()) {
            if (!connection->Open(host, port, player, deadline, error)) return false;
        } else {
            auto next = std::make_unique<SecureConnection>(timing.requestDeadline, identity);
            if (!next->Open(host, port, player, deadline, error)) return false;
            connection = std::move(next);
        }
        ++connections;
        unanswered.reset();
        lost.clear();
        wake.notify_all();
        return true;
    }

    // Before a request: a refusal not yet reported is reported now, and a
    // connection that ended is made again.
    bool Ready(Clock::time_point deadline, std::string *error) {
        if (std::string refusal = connection->TakeRefusal(); !refusal.empty()) {
            *error = refusal;
            return false;
        }
        if (connection->IsOpen()) return true;
        if (Open(deadline, error)) return true;
        *error = "cannot connect again: " + *error;
        return false;
    }

    // Takes in what arrived and looks at the keepalive's answer; false with
    // *reason once the connection is gone.
    bool Check(std::string *reason) {
        if (!lost.empty()) {
            *reason = lost;
            return false;
        }
        if (!connection->IsOpen()) {
            *reason = "not connected";
            return false;
        }
        if (!connection->Consume(reason)) {
            lost = *reason;
            return false;
        }
        if (unanswered && connection->LastHeard() >= *unanswered) unanswered.reset();
        if (unanswered && Clock::now() - *unanswered > timing.keepaliveAnswer) {
            lost = "the server left a keepalive unanswered for " + std::to_string(timing.keepaliveAnswer.count()) + " ms";
            connection->Close();
            *reason = lost;
            return false;
        }
        return true;
    }

    bool SendKeepalive(Clock::time_point deadline, std::string *error) {
        const uint8_t type = q7proto::LAN_KEEPALIVE;
        Clock::time_point sent = Clock::now();
        if (!connection->Send(&type, 1, deadline, error)) return false;
        if (!unanswered) unanswered = sent;
        return true;
    }

    Outcome Result(std::optional<q7proto::Bytes> answer, std::string error) {
        Outcome out;
        out.error = std::move(error);
        if (!answer) return out;
        q7proto::LanResult result;
        std::memcpy(&result, answer->data(), sizeof result);
        out.done = true;
        out.status = result.bStatus;
        out.gameId = result.wGameId;
        return out;
    }

    // Sends a keepalive whenever the connection has said nothing for an
    // interval, and takes in the answers; sleeps while there is no
    // connection to keep.
    void KeepAlive() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (!connection->IsOpen()) {
                wake.wait(guard);
                continue;
            }
            std::string reason;
            if (!Check(&reason)) continue;
            Clock::time_point due = connection->LastSent() + timing.keepaliveInterval;
            if (Clock::now() >= due) {
                // A failure closes the connection; the next request opens a new one.
                if (!SendKeepalive(Clock::now() + timing.requestDeadline, &reason)) lost = reason;
                continue;
            }
            // Awake often enough to see an answer that is overdue.
            wake.wait_until(guard, std::min(due, Clock::now() + timing.keepaliveAnswer / 4));
        }
    }
};

LanSession::LanSession(SessionTiming timing) : impl_(std::make_unique<Impl>(timing)) {}

LanSession::~LanSession() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->keepalive.joinable()) impl_->keepalive.join();
}

void LanSession::BeginConnect(const std::string &host, uint16_t port, const Player &player) {
    std::lock_guard guard(impl_->lock);
    impl_->host = host;
    impl_->port = port;
    impl_->player = player;
    impl_->connection->Begin(host, port, Clock::now() + impl_->timing.requestDeadline);
}

bool LanSession::Connect(const std::string &host, uint16_t port, const Player &player, std::string *error) {
    {
        std::lock_guard guard(impl_->lock);
        Impl &s = *impl_;
        std::string oldHost = std::exchange(s.host, host);
        uint16_t oldPort = std::exchange(s.port, port);
        s.player = player;
        if (!s.Open(Clock::now() + s.timing.requestDeadline, error)) {
            // The connection that stays is still the old server's.
            if (s.connection->IsOpen()) {
                s.host = oldHost;
                s.port = oldPort;
            }
            return false;
        }
    }
    if (!impl_->keepalive.joinable()) impl_->keepalive = std::thread([this] { impl_->KeepAlive(); });
    return true;
}

void LanSession::Disconnect() {
    std::lock_guard guard(impl_->lock);
    impl_->connection->Close();
}

bool LanSession::Alive(std::string *reason) {
    std::lock_guard guard(impl_->lock);
    bool alive = impl_->Check(reason);
    // A refusal is the reason, and stays for the next request to report too.
    if (const std::string &refusal = impl_->connection->Refusal(); !refusal.empty()) {
        *reason = refusal;
        impl_->connection->Close();
        return false;
    }
    return alive;
}

uint64_t LanSession::Connections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connections;
}

Outcome LanSession::Create(const OwnGame &game) {
    std::lock_guard guard(impl_->lock);
    Impl &s = *impl_;
    q7proto::LanCreate message = game.Record(s.player.name, s.player.kind, s.player.level);
    Clock::time_point deadline = Clock::now() + s.timing.requestDeadline;
    std::string error;
    std::optional<q7proto::Bytes> answer;
    if (s.Ready(deadline, &error))
        answer = s.connection->Exchange(&message, sizeof message, q7proto::LAN_CREATE_RESULT, sizeof(q7proto::LanResult),
                                       deadline, &error);
    sodium_memzero(&message, sizeof message);
    return s.Result(std::move(answer), std::move(error));
}

Outcome LanSession::Create(const std::string &name, const std::string &password) {
    Outcome out;
    std::optional<OwnGame> game = NewOwnGame(name, password, &out.error);
    if (!game) return out;
    return Create(*game);
}

// Two round trips on one connection: the game's salt and parameters, then the proof.
Outcome LanSession::Join(uint16_t gameId, const std::string &name, const std::string &password) {
    std::lock_guard guard(impl_->lock);
    Impl &s = *impl_;
    Outcome out;
    Clock::time_point deadline = Clock::now() + s.timing.requestDeadline;
    if (!s.Ready(deadline, &out.error)) return out;
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = gameId;
    q7proto::CopyField(begin.szName, name.c_str());
    std::optional<q7proto::Bytes> answer = s.connection->Exchange(&begin, sizeof begin, q7proto::LAN_JOIN_CHALLENGE,
                                                      sizeof(q7proto::LanJoinChallenge), deadline, &out.error);
    if (!answer) return out;
    q7proto::LanJoinChallenge challenge;
    std::memcpy(&challenge, answer->data(), sizeof challenge);
    if (challenge.bStatus != q7proto::LAN_OK) {
        out.done = true;
        out.status = challenge.bStatus;
        return out;
    }

    q7proto::LanJoin message{};
    message.bType = q7proto::LAN_JOIN;
    message.wGameId = gameId;
    q7proto::CopyField(message.szName, name.c_str());
    std::string given = q7proto::FieldPassword(password);
    if (!given.empty()) {
        message.bWithPassword = 1;
        // An open game refuses any password: the proof's bytes do not matter then.
        if (challenge.bProtected) {
            q7proto::HashParams params{challenge.dwOpsLimit, challenge.dwMemKiB};
            if (!q7proto::HashParamsAcceptable(params)) {
                sodium_memzero(given.data(), given.size());
                out.error = WeakOrCostly(params);
                return out;
            }
            q7proto::Salt salt;
            std::memcpy(salt.data(), challenge.abSalt, salt.size());
            q7proto::GameKey key;
            // The hashing is this machine's work, not the server's delay: the
            // deadline moves on by as long as it takes.
            Clock::time_point hashing = Clock::now();
            bool derived = q7proto::DeriveGameKey(given, salt, params, &key);
            deadline += Clock::now() - hashing;
            if (!derived) {
                sodium_memzero(given.data(), given.size());
                out.error = "not enough memory to hash the password";
                return out;
            }
            q7proto::JoinProof proof = q7proto::MakeJoinProof(key, s.connection->Binding(), gameId, message.szName);
            std::memcpy(message.abProof, proof.data(), proof.size());
            sodium_memzero(key.data(), key.size());
        }
        sodium_memzero(given.data(), given.size());
    }
    q7proto::CopyField(message.szPlayer, s.player.name.c_str());
    message.wKind = s.player.kind;
    message.wLevel = s.player.level;
    answer = s.connection->Exchange(&message, sizeof message, q7proto::LAN_JOIN_RESULT, sizeof(q7proto::LanResult), deadline,
                        &out.error);
    return s.Result(std::move(answer), std::move(out.error));
}

}  // namespace q7fe
