// The server's side of the front end's secure channel: the key exchange,
// unsealing requests, sealing answers, the front end's proven identity, and
// refusing what comes in the clear.
#include <sodium.h>

#include <cstring>

#include "log.h"
#include "request_handler.h"

namespace q7lan {
namespace {

template <class Record>
q7proto::Bytes RecordBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return q7proto::Bytes(bytes, bytes + sizeof(Record));
}

std::string Tag(ConnectionId connection) { return "#" + std::to_string(connection); }

bool IsKeepalive(const q7proto::Bytes &inner) { return inner.size() == 1 && inner[0] == q7proto::LAN_KEEPALIVE; }

bool IsProvenHello(const q7proto::Bytes &inner) {
    return inner.size() == sizeof(q7proto::LanProvenHello) && inner[0] == q7proto::LAN_HELLO;
}

template <class Record>
Record FromInner(const q7proto::Bytes &inner) {
    Record record;
    std::memcpy(&record, inner.data(), sizeof record);
    return record;
}

}  // namespace

void RequestHandler::RefuseChannel(ConnectionId connection, uint8_t reason, const std::string &why, Reply &reply) {
    reply.messages = {RecordBytes(q7proto::LanSecureRefused{q7proto::LAN_SECURE_REFUSED, reason, q7proto::kLanProtocolVersion})};
    reply.drop = "refused: " + why;
    reply.log.clear();
    Note(connection, ClientLog::Kind::kChannel, "secure channel refused " + Tag(connection) + ": " + why, reply.log);
}

Reply RequestHandler::SecureHello(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    std::lock_guard guard(lock_);
    if (superseded_.count(connection)) return reply;
    if (channels_.count(connection)) {
        channels_.erase(connection);
        RefuseChannel(connection, q7proto::LAN_REFUSED_SEQUENCE, "a second secure hello", reply);
        return reply;
    }
    q7proto::Bytes answer;
    std::string error;
    auto channel = q7proto::SecureChannel::Server(message, length, *identity_, &answer, &error);
    if (!channel) {
        RefuseChannel(connection, answer.size() > 1 ? answer[1] : uint8_t{q7proto::LAN_REFUSED_SEQUENCE}, error, reply);
        return reply;
    }
    channels_.emplace(connection, std::move(*channel));
    connections_[connection].lastRequest = Now();
    reply.messages.push_back(std::move(answer));
    reply.introduces = true;
    Note(connection, ClientLog::Kind::kChannel,
         "secure channel " + Tag(connection) + " open (LAN protocol version " +
             std::to_string(q7proto::kLanProtocolVersion) + ")",
         reply.log);
    return reply;
}

void RequestHandler::SetStandingMove(const q7proto::Bytes &inner) {
    std::lock_guard guard(lock_);
    standingMove_ = inner;
}

Reply RequestHandler::Sealed(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    std::lock_guard guard(lock_);
    if (superseded_.count(connection)) return reply;
    auto it = channels_.find(connection);
    if (it == channels_.end()) {
        RefuseChannel(connection, q7proto::LAN_REFUSED_SEQUENCE, "a sealed message before the secure hello", reply);
        return reply;
    }
    std::optional<q7proto::Bytes> inner = it->second.Unseal(message, length);
    if (!inner) {
        channels_.erase(it);
        RefuseChannel(connection, q7proto::LAN_REFUSED_BROKEN, q7proto::RefusalText(q7proto::LAN_REFUSED_BROKEN), reply);
        return reply;
    }
    if (!IsKeepalive(*inner)) connections_[connection].lastRequest = Now();
    reply.frontEnd = true;
    Reply inside;
    if (IsProvenHello(*inner)) {
        auto hello = FromInner<q7proto::LanProvenHello>(*inner);
        std::optional<q7proto::Identity> identity = q7proto::VerifyHello(hello, it->second.Binding());
        if (!identity) {
            channels_.erase(it);
            RefuseChannel(connection, q7proto::LAN_REFUSED_BROKEN,
                          "its hello's identity is not proven on this channel (a signature that fails its check)",
                          reply);
            return reply;
        }
        Hello(connection, inner->data(), inside);
        ProveIdentity(connection, *identity, inside);
        // A front end that comes to a lobby after its host moved it is told
        // where it went as it arrives.
        if (standingMove_) inside.messages.push_back(*standingMove_);
    } else {
        HandleInner(connection, *inner, it->second.Binding(), inside);
    }
    // A create's inner message holds a game key.
    sodium_memzero(inner->data(), inner->size());
    for (const auto &answer : inside.messages) reply.messages.push_back(it->second.Seal(answer));
    reply.log = std::move(inside.log);
    reply.close = inside.close;
    reply.delay = inside.delay;
    reply.resume = inside.resume;
    reply.drop = std::move(inside.drop);
    reply.superseded = std::move(inside.superseded);
    return reply;
}

void RequestHandler::ProveIdentity(ConnectionId connection, const q7proto::Identity &identity, Reply &reply) {
    identities_[connection] = identity;
    for (auto it = identities_.begin(); it != identities_.end();) {
        ConnectionId earlier = it->first;
        if (earlier == connection || it->second != identity) {
            ++it;
            continue;
        }
        it = identities_.erase(it);
        Note(connection, ClientLog::Kind::kDisconnect,
             "front end " + q7proto::ShortIdentity(identity) + " proved its identity again on " + Tag(connection) +
                 ": closing " + Tag(earlier) + ", the connection it left behind",
             reply.log);
        for (const Game &game : registry_.Leave(earlier))
            Note(earlier, ClientLog::Kind::kGameRemoved,
                 "remove game " + std::to_string(game.id) + " " + Quoted(game.name) + ": its creator " +
                     Tag(earlier) + " was left behind by its front end",
                 reply.log);
        hellos_.erase(earlier);
        channels_.erase(earlier);
        if (auto record = connections_.find(earlier); record != connections_.end()) record->second.held.reset();
        throttle_.Forget(earlier);
        superseded_.insert(earlier);
        reply.superseded.push_back(earlier);
    }
}

void RequestHandler::HandleInner(ConnectionId connection, const q7proto::Bytes &inner,
                                 const q7proto::ChannelBinding &binding, Reply &reply) {
    const uint8_t *message = inner.data();
    switch (message[0]) {
    case q7proto::LAN_HELLO:
        if (inner.size() == sizeof(q7proto::LanHello)) Hello(connection, message, reply);
        break;
    case q7proto::LAN_CREATE:
        if (inner.size() == sizeof(q7proto::LanCreate)) CreateGame(connection, message, reply);
        break;
    case q7proto::LAN_JOIN_BEGIN:
        if (inner.size() == sizeof(q7proto::LanJoinBegin)) DescribeJoin(message, reply);
        break;
    case q7proto::LAN_JOIN:
        if (inner.size() == sizeof(q7proto::LanJoin)) JoinGame(connection, message, binding, reply);
        break;
    case q7proto::LAN_KEEPALIVE:
        // The front end watches for the answer, so that it notices a server
        // that vanished without closing the connection.
        if (inner.size() == 1) reply.messages.push_back({q7proto::LAN_KEEPALIVE_ANSWER});
        break;
    default:
        break;
    }
}

// What a join of the game must prove. The salt is no secret from the player,
// but it travels sealed so that an observer has nothing to test guesses with.
void RequestHandler::DescribeJoin(const uint8_t *message, Reply &reply) const {
    q7proto::LanJoinBegin begin;
    std::memcpy(&begin, message, sizeof begin);
    q7proto::LanJoinChallenge challenge{};
    challenge.bType = q7proto::LAN_JOIN_CHALLENGE;
    const void *zero = std::memchr(begin.szName, 0, sizeof begin.szName);
    challenge.bStatus = zero && begin.szName[0] ? q7proto::LAN_NO_SUCH_GAME : q7proto::LAN_BAD_REQUEST;
    for (const Game &game : registry_.Games()) {
        if (!zero || game.id != begin.wGameId || game.name != std::string(begin.szName)) continue;
        challenge.bStatus = q7proto::LAN_OK;
        challenge.wGameId = game.id;
        if (game.verifier.Protected()) {
            challenge.bProtected = 1;
            std::memcpy(challenge.abSalt, game.verifier.Salt().data(), sizeof challenge.abSalt);
            challenge.dwOpsLimit = game.verifier.Params().opsLimit;
            challenge.dwMemKiB = game.verifier.Params().memKiB;
        }
        break;
    }
    reply.messages.push_back(RecordBytes(challenge));
}

void RequestHandler::RefusePlain(ConnectionId connection, const char *what, Reply &reply) {
    uint8_t type = std::strcmp(what, "create") == 0 ? q7proto::LAN_CREATE_RESULT : q7proto::LAN_JOIN_RESULT;
    // The result first, which a front end of the old protocol understands, then the refusal.
    reply.messages.push_back(RecordBytes(q7proto::LanResult{type, q7proto::LAN_NOT_SECURE, 0}));
    Reply refused;
    RefuseChannel(connection, q7proto::LAN_REFUSED_NOT_SECURE,
           std::string("a ") + what + " in the clear, from a front end of LAN protocol version 1; this server takes them only over the secure channel of version " +
               std::to_string(q7proto::kLanProtocolVersion),
           refused);
    reply.messages.push_back(refused.messages[0]);
    reply.drop = refused.drop;
    reply.log = refused.log;
}

}  // namespace q7lan
