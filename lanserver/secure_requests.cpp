// The server's side of the front end's secure channel: the key exchange,
// unsealing requests, sealing answers, the front end's proven identity, and
// refusing what comes in the clear.
#include <cstring>

#include "handler_records.h"
#include "log.h"
#include "request_handler.h"

namespace q7lan {
namespace {

using namespace records;

// Answers a front end's messages under the lock: SecureHello opens a channel per connection, and
// Sealed unseals with it, dispatches what was inside and seals the answers through SealedFor.
// Pending sends by the same route what has come due or what other connections left in the outbox.
// A failure on a channel erases it and answers with an unsealed refusal that carries a drop
// reason. A proven hello also ends whatever earlier connection held the same identity, and that
// connection's later messages get empty replies.
bool IsKeepalive(const q7proto::Bytes &inner) { return inner.size() == 1 && inner[0] == q7proto::LAN_KEEPALIVE; }

// Both kinds of hello start with LAN_HELLO, so the length tells them apart; the shorter unproven
// one is left to HandleInner, which checks its own size.
bool IsProvenHello(const q7proto::Bytes &inner) {
    return inner.size() == sizeof(q7proto::LanProvenHello) && inner[0] == q7proto::LAN_HELLO;
}

}  // namespace

// Overwrites the messages, drop and log the reply held. It leaves channels_ alone, so a caller
// with an open channel erases it first.
void RequestHandler::RefuseChannel(ConnectionId connection, uint8_t reason, const std::string &why, Reply &reply) {
    reply.messages = {ToBytes(q7proto::LanSecureRefused{q7proto::LAN_SECURE_REFUSED, reason, q7proto::kLanProtocolVersion})};
    reply.drop = "refused: " + why;
    reply.log.clear();
    Note(connection, ClientLog::Kind::kChannel, "secure channel refused " + Tag(connection) + ": " + why, reply.log);
}

Reply RequestHandler::SecureHello(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    std::lock_guard guard(lock_);
    // A connection left behind by its front end may still have messages on the way; they get an
    // empty reply, not a refusal.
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
        // A refusal has its reason in the second byte, after the type, so an answer of two bytes
        // or more supplies it; a shorter or empty one counts as LAN_REFUSED_SEQUENCE.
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

// Server::AnnounceMove calls this before it lists the front ends, so one that proves itself in
// between still hears of the move from Sealed. The record kept here has no successor flag, since
// it goes to whoever arrives.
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
    // The refusal is returned directly and not through SealedFor, because the channel it would be
    // sealed with is gone.
    if (!inner) {
        channels_.erase(it);
        DropJoin(connection);
        RefuseChannel(connection, q7proto::LAN_REFUSED_BROKEN, q7proto::RefusalText(q7proto::LAN_REFUSED_BROKEN), reply);
        return reply;
    }
    // Keepalives are answered but do not count as requests, so a front end that sends nothing else
    // keeps its old lastRequest.
    if (!IsKeepalive(*inner)) connections_[connection].lastRequest = Now();
    reply.frontEnd = true;
    Reply inside;
    if (IsProvenHello(*inner)) {
        auto hello = FromBytes<q7proto::LanProvenHello>(inner->data());
        // The check takes this channel's binding, so the identity is proven for this connection
        // and not just in general.
        std::optional<q7proto::Identity> identity = q7proto::VerifyHello(hello, it->second.Binding());
        if (!identity) {
            channels_.erase(it);
            DropJoin(connection);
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
        HandleInner(connection, *inner, inside);
    }
    Reply sealed = SealedFor(connection, std::move(inside));
    sealed.frontEnd = true;
    return sealed;
}

// Seals in the order the messages came about: what another connection's
// message left for this one first. Every seal for a connection happens on
// the thread serving it (its Handle or Pending), so the sealed messages go out
// in the order of their nonces.
Reply RequestHandler::SealedFor(ConnectionId connection, Reply inside) {
    Reply reply = std::move(inside);
    std::vector<q7proto::Bytes> inner;
    if (auto box = outboxes_.find(connection); box != outboxes_.end()) {
        inner = std::move(box->second.messages);
        // This reply's own drop reason wins; the outbox's is used only when there is none.
        if (reply.drop.empty()) reply.drop = std::move(box->second.drop);
        outboxes_.erase(box);
    }
    // With two messages waiting and one new answer, the waiting ones are sealed first and second,
    // the answer third.
    inner.insert(inner.end(), std::make_move_iterator(reply.messages.begin()),
                 std::make_move_iterator(reply.messages.end()));
    reply.messages.clear();
    auto channel = channels_.find(connection);
    // Without a channel nothing can be sealed: the messages are discarded, while the drop reason
    // and log still go back to the caller.
    if (channel == channels_.end()) return reply;
    for (const auto &answer : inner) reply.messages.push_back(channel->second.Seal(answer));
    Recheck(connection, reply);
    return reply;
}

Reply RequestHandler::Pending(ConnectionId connection) {
    Reply reply;
    {
        std::lock_guard guard(lock_);
        Reply inside;
        DueJoin(connection, inside);
        reply = SealedFor(connection, std::move(inside));
    }
    // Called after lock_ is released: the wake that the server installs takes the server's own
    // lock, and MakeRoom calls into this handler while holding that one.
    FlushWakes();
    return reply;
}

// Runs under the lock Sealed holds. If connection 4 proved an identity and 7 now proves the same
// one, 4 loses its joins, games, channel and outbox, and 7 stays as the only holder.
void RequestHandler::ProveIdentity(ConnectionId connection, const q7proto::Identity &identity, Reply &reply) {
    identities_[connection] = identity;
    for (auto it = identities_.begin(); it != identities_.end();) {
        ConnectionId earlier = it->first;
        if (earlier == connection || it->second != identity) {
            ++it;
            continue;
        }
        // Erasing yields the next entry, so the loop must not advance again here.
        it = identities_.erase(it);
        Note(connection, ClientLog::Kind::kDisconnect,
             "front end " + q7proto::ShortIdentity(identity) + " proved its identity again on " + Tag(connection) +
                 ": closing " + Tag(earlier) + ", the connection it left behind",
             reply.log);
        DropJoin(earlier);
        for (const Game &game : registry_.Leave(earlier))
            Note(earlier, ClientLog::Kind::kGameRemoved,
                 "remove game " + std::to_string(game.id) + " " + Quoted(game.name) + ": its creator " +
                     Tag(earlier) + " was left behind by its front end",
                 reply.log);
        EndJoinsOwnedBy(earlier, connection, reply);
        hellos_.erase(earlier);
        channels_.erase(earlier);
        outboxes_.erase(earlier);
        throttle_.Forget(earlier);
        paced_.erase(earlier);
        // From here on SecureHello and Sealed ignore the earlier connection, so it cannot open a
        // new channel while it is being closed.
        superseded_.insert(earlier);
        reply.superseded.push_back(earlier);
    }
}

// A message of the wrong size or an unknown type is ignored without an answer, and the channel
// stays open.
void RequestHandler::HandleInner(ConnectionId connection, const q7proto::Bytes &inner, Reply &reply) {
    const uint8_t *message = inner.data();
    switch (message[0]) {
    case q7proto::LAN_HELLO:
        if (inner.size() == sizeof(q7proto::LanHello)) Hello(connection, message, reply);
        break;
    case q7proto::LAN_CREATE_GAME:
        if (inner.size() == sizeof(q7proto::LanCreateGame)) CreateGame(connection, message, reply);
        break;
    case q7proto::LAN_JOIN_START:
        if (inner.size() == sizeof(q7proto::LanJoinStart)) StartJoin(connection, message, reply);
        break;
    case q7proto::LAN_JOIN_PROOF:
        if (inner.size() == sizeof(q7proto::LanJoinProof)) ProveJoin(connection, message, reply);
        break;
    case q7proto::LAN_OWNER_OFFER:
    case q7proto::LAN_OWNER_VERDICT:
        // The size is not checked here, so the whole message is handed over, not just its bytes.
        OwnerAnswer(connection, inner, connection, reply);
        break;
    case q7proto::LAN_LEAVE_GAME:
        if (inner.size() == 1) LeaveJoined(connection, reply);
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

void RequestHandler::RefusePlain(ConnectionId connection, const char *what, Reply &reply) {
    uint8_t type = std::strcmp(what, "create") == 0 ? q7proto::LAN_CREATE_RESULT : q7proto::LAN_JOIN_RESULT;
    // The result first, which a front end of the old protocol understands, then the refusal.
    reply.messages.push_back(ToBytes(q7proto::LanResult{type, q7proto::LAN_NOT_SECURE, 0}));
    // A separate reply, because RefuseChannel replaces the messages and would wipe out the result
    // just added.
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
