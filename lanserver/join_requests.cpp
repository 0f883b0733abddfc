// A join's messages on the server: the start, the turn the throttle gives it,
// the exchange passed on between the joiner's channel and the owner's, and
// the outcome. The server reads no password's worth of it: it admits a player
// on the owner's verdict, which comes over the owner's own channel; for a
// game of its games file the server is that owner (fileOwner_).
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "handler_records.h"
#include "log.h"
#include "peer_address.h"
#include "request_handler.h"

namespace q7lan {
namespace {

using namespace records;

q7proto::Bytes Outcome(uint8_t status, uint16_t game = 0, std::chrono::milliseconds retry = {},
                       const uint8_t *tag = nullptr, const q7proto::CreatorAddress *creator = nullptr) {
    q7proto::LanJoinOutcome outcome{};
    outcome.bType = q7proto::LAN_JOIN_OUTCOME;
    outcome.bStatus = status;
    outcome.wGameId = status == q7proto::LAN_OK ? game : 0;
    outcome.wRetryMs = static_cast<uint16_t>(std::clamp<int64_t>(retry.count(), 0, 0xFFFF));
    if (tag) std::memcpy(outcome.abTag, tag, sizeof outcome.abTag);
    if (creator) std::memcpy(outcome.abCreator, creator->data(), sizeof outcome.abCreator);
    return ToBytes(outcome);
}

std::string Shown(uint16_t id, const std::string &name) { return "game " + std::to_string(id) + " " + Quoted(name); }

// The games a join left for the one it joined.
std::string Left(const std::vector<uint16_t> &games) {
    std::string out;
    for (uint16_t id : games) out += (out.empty() ? ", leaving game " : " and game ") + std::to_string(id);
    return out;
}

}  // namespace

GameRegistry::Places RequestHandler::PlacesFor(ConnectionId connection) const {
    auto me = connections_.find(connection);
    std::string peer = me == connections_.end() ? std::string() : me->second.peer;
    // An address the handler was never told matches nobody's.
    return {limits_.placesPerAddress, [this, peer](ConnectionId other) {
                auto it = connections_.find(other);
                return !peer.empty() && it != connections_.end() && it->second.peer == peer;
            }};
}

q7proto::CreatorAddress RequestHandler::CreatorOf(const Game &game) const {
    if (game.creator == kNoConnection) return {};
    auto it = connections_.find(game.creator);
    return it == connections_.end() ? q7proto::CreatorAddress{} : AddressBytes(AddressOf(it->second.address));
}

void RequestHandler::Post(ConnectionId to, q7proto::Bytes inner, ConnectionId caller, Reply &reply) {
    if (to == caller) {
        reply.messages.push_back(std::move(inner));
        return;
    }
    if (!channels_.count(to)) return;
    outboxes_[to].messages.push_back(std::move(inner));
    woken_.push_back(to);
}

void RequestHandler::PostDrop(ConnectionId to, std::string why, ConnectionId caller, Reply &reply) {
    if (to == caller) {
        reply.drop = std::move(why);
        return;
    }
    if (!channels_.count(to)) return;
    outboxes_[to].drop = std::move(why);
    woken_.push_back(to);
}

void RequestHandler::Recheck(ConnectionId connection, Reply &reply) const {
    std::optional<Clock::time_point> at;
    if (auto it = tries_.find(connection); it != tries_.end()) at = it->second.deadline;
    if (auto it = paced_.find(connection); it != paced_.end() && it->second.held)
        at = at ? std::min(*at, it->second.until) : it->second.until;
    if (!at) return;
    // A millisecond past the moment, so that what is due is due when it is looked at.
    reply.recheck = Until(*at, Now()) + std::chrono::milliseconds(1);
}

void RequestHandler::Pace(ConnectionId connection, std::chrono::milliseconds retry) {
    paced_[connection] = Paced{Now() + retry, std::nullopt, 0};
}

bool RequestHandler::Early(ConnectionId connection, const uint8_t *message, Reply &reply) {
    auto it = paced_.find(connection);
    if (it == paced_.end()) return false;
    Paced &paced = it->second;
    if (Now() >= paced.until) {
        paced_.erase(it);
        return false;
    }
    // A newer start ends the one before, as always.
    DropJoin(connection);
    if (++paced.early > kEarlyStartsAllowed) {
        reply.drop = std::to_string(paced.early) + " joins started before the time its \"try later\" gave";
        Note(connection, ClientLog::Kind::kJoinRefused,
             "closing " + Tag(connection) + ": " + reply.drop, reply.log);
        paced_.erase(it);
        return true;
    }
    paced.held = q7proto::Bytes(message, message + sizeof(q7proto::LanJoinStart));
    return true;
}

void RequestHandler::DropJoin(ConnectionId connection) {
    auto it = tries_.find(connection);
    if (it == tries_.end()) return;
    asks_.erase(it->second.askId);
    tries_.erase(it);
    throttle_.Cancel(connection);
}

void RequestHandler::StartJoin(ConnectionId connection, const uint8_t *message, Reply &reply) {
    if (Early(connection, message, reply)) return;
    auto start = FromBytes<q7proto::LanJoinStart>(message);
    // A new join ends the one before: a connection has one at a time.
    DropJoin(connection);
    auto name = FieldText(start.szName);
    auto player = FieldText(start.szPlayer);
    std::string shown = Shown(start.wGameId, name.value_or(""));
    std::string problem = name && player ? NetworkTextProblem(*name, *player) : "";
    auto refuse = [&](uint8_t status, const std::string &why, std::chrono::milliseconds retry = {}) {
        reply.messages.push_back(Outcome(status, 0, retry));
        Note(connection, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(connection) + " " + shown + ": " + q7proto::StatusText(status) +
                 (why.empty() ? "" : " (" + why + ")"),
             reply.log);
    };
    if (!name || !player || name->empty() || start.bWithPassword > 1 || !problem.empty())
        return refuse(q7proto::LAN_BAD_REQUEST, problem);
    Player joiner = PlayerOf(connection, *player, start.wKind, start.wLevel);
    shown += " as " + Quoted(joiner.name);
    // Id 0 asks for the game of that name: a front end taking its place
    // again in a game its creator registered here under a new id.
    const Game *game = start.wGameId == 0 ? registry_.FindByName(*name) : registry_.Find(start.wGameId, *name);
    if (!game) return refuse(q7proto::LAN_NO_SUCH_GAME, "");
    if (start.wGameId == 0) shown = Shown(game->id, game->name) + " as " + Quoted(joiner.name) + " (asked by name)";
    // Whether there is room tells nothing of the password, so it is said before any guess.
    GameRegistry::Places places = PlacesFor(connection);
    if (uint8_t status = registry_.Admissible(*game, connection, places); status != q7proto::LAN_OK)
        return refuse(status, status == q7proto::LAN_PLACES_TAKEN
                                  ? PeerOf(connection) + " holds " + std::to_string(limits_.placesPerAddress) +
                                        " of its places already"
                                  : "");
    bool guarded = game->verifier.Protected();
    if (start.bWithPassword != (guarded ? 1 : 0))
        return refuse(q7proto::LAN_WRONG_PASSWORD,
                      guarded ? "none given for a game with a password" : "one given for an open game");
    if (!game->verifier.Usable()) return refuse(q7proto::LAN_WRONG_PASSWORD, "its key could not be derived");
    if (!guarded) {
        auto result = registry_.Join(game->id, game->name, connection, std::move(joiner), places);
        if (result.status != q7proto::LAN_OK) return refuse(result.status, "");
        q7proto::CreatorAddress creator = CreatorOf(*result.game);
        reply.messages.push_back(Outcome(q7proto::LAN_OK, result.game->id, {}, nullptr, &creator));
        Note(connection, ClientLog::Kind::kJoin,
             "join " + Tag(connection) + ": " + shown + (result.added ? "" : " (already in it)") + Left(result.left),
             reply.log);
        return;
    }

    Clock::time_point now = Now();
    JoinTry attempt;
    attempt.gameId = game->id;
    attempt.name = game->name;
    attempt.player = std::move(joiner);
    std::memcpy(attempt.nonce.data(), start.abNonce, attempt.nonce.size());
    attempt.owner = game->creator;
    attempt.since = attempt.deadline = now;
    PasswordThrottle::Ask turn = throttle_.Request(connection, PeerOf(connection), game->id, now);
    if (turn.displaced) {
        // Its place went to a try from an address with fewer wrong answers.
        EndJoin(*turn.displaced, q7proto::LAN_TRY_LATER, nullptr, connection, reply);
    }
    switch (turn.turn) {
    case PasswordThrottle::Turn::kBusy:
        Pace(connection, throttle_.RetryAfter());
        return refuse(q7proto::LAN_TRY_LATER,
                      "its queue holds " + std::to_string(PasswordThrottle::kGameQueue) + " tries no worse than this one",
                      throttle_.RetryAfter());
    case PasswordThrottle::Turn::kQueued:
        attempt.deadline = turn.at;
        tries_[connection] = std::move(attempt);
        if (turn.at <= now) DueJoin(connection, reply);
        return;
    case PasswordThrottle::Turn::kNow:
        tries_[connection] = std::move(attempt);
        AskOwner(connection, connection, reply);
        return;
    }
}

void RequestHandler::AskOwner(ConnectionId joiner, ConnectionId caller, Reply &reply) {
    JoinTry &attempt = tries_.at(joiner);
    if (++nextAskId_ == 0) ++nextAskId_;
    attempt.askId = nextAskId_;
    asks_[attempt.askId] = joiner;
    attempt.stage = JoinTry::Stage::kAsked;
    attempt.deadline = Now() + limits_.ownerPatience;
    q7proto::LanOwnerAsk ask{};
    ask.bType = q7proto::LAN_OWNER_ASK;
    ask.dwAskId = attempt.askId;
    ask.wGameId = attempt.gameId;
    std::memcpy(ask.abNonce, attempt.nonce.data(), sizeof ask.abNonce);
    // The binding of the joiner's channel as this server sees it: the owner
    // puts it into the exchange, so that the joiner's own view must agree.
    const q7proto::ChannelBinding &binding = channels_.at(joiner).Binding();
    std::memcpy(ask.abBinding, binding.data(), sizeof ask.abBinding);
    if (attempt.owner != kNoConnection) return Post(attempt.owner, ToBytes(ask), caller, reply);
    const Game *game = registry_.Find(attempt.gameId, attempt.name);
    if (!game || !game->verifier.OwnedHere())
        return EndJoin(joiner, q7proto::LAN_NO_SUCH_GAME, nullptr, caller, reply);
    fileOwner_.Add(game->id, game->name, game->verifier.Secret());
    q7proto::Bytes asked = ToBytes(ask);
    OwnerAnswer(kNoConnection, fileOwner_.Take(asked.data(), asked.size(), Now()), caller, reply);
}

void RequestHandler::OwnerAnswer(ConnectionId owner, const q7proto::Bytes &inner, ConnectionId caller, Reply &reply) {
    bool offer = inner.size() == sizeof(q7proto::LanOwnerOffer) && inner[0] == q7proto::LAN_OWNER_OFFER;
    bool verdict = inner.size() == sizeof(q7proto::LanOwnerVerdict) && inner[0] == q7proto::LAN_OWNER_VERDICT;
    if (!offer && !verdict) return;
    uint32_t askId = offer ? FromBytes<q7proto::LanOwnerOffer>(inner.data()).dwAskId
                           : FromBytes<q7proto::LanOwnerVerdict>(inner.data()).dwAskId;
    auto asked = asks_.find(askId);
    if (asked == asks_.end()) return;
    ConnectionId joiner = asked->second;
    auto found = tries_.find(joiner);
    // Only the game's owner answers for it.
    if (found == tries_.end() || found->second.owner != owner) return;
    JoinTry &attempt = found->second;
    if (offer) {
        if (attempt.stage != JoinTry::Stage::kAsked) return;
        auto given = FromBytes<q7proto::LanOwnerOffer>(inner.data());
        q7proto::LanJoinOffer passed{};
        passed.bType = q7proto::LAN_JOIN_OFFER;
        passed.wGameId = attempt.gameId;
        std::memcpy(passed.abNonce, given.abNonce, sizeof passed.abNonce);
        std::memcpy(passed.abSalt, given.abSalt, sizeof passed.abSalt);
        passed.dwOpsLimit = given.dwOpsLimit;
        passed.dwMemKiB = given.dwMemKiB;
        std::memcpy(passed.abY, given.abY, sizeof passed.abY);
        attempt.stage = JoinTry::Stage::kOffered;
        attempt.deadline = Now() + limits_.joinerPatience;
        return Post(joiner, ToBytes(passed), caller, reply);
    }
    auto given = FromBytes<q7proto::LanOwnerVerdict>(inner.data());
    switch (given.bStatus) {
    case q7proto::LAN_OK:
    case q7proto::LAN_WRONG_PASSWORD:
        // A verdict is on a proof; before one there is nothing to judge.
        if (attempt.stage != JoinTry::Stage::kProved) return;
        return EndJoin(joiner, given.bStatus, given.abTag, caller, reply);
    case q7proto::LAN_TRY_LATER:
    case q7proto::LAN_NO_SUCH_GAME:
        return EndJoin(joiner, given.bStatus, nullptr, caller, reply);
    default:
        return EndJoin(joiner, q7proto::LAN_TIMED_OUT, nullptr, caller, reply);
    }
}

void RequestHandler::ProveJoin(ConnectionId connection, const uint8_t *message, Reply &reply) {
    auto found = tries_.find(connection);
    if (found == tries_.end() || found->second.stage != JoinTry::Stage::kOffered) return;
    JoinTry &attempt = found->second;
    auto proof = FromBytes<q7proto::LanJoinProof>(message);
    q7proto::LanOwnerProof passed{};
    passed.bType = q7proto::LAN_OWNER_PROOF;
    passed.dwAskId = attempt.askId;
    std::memcpy(passed.abY, proof.abY, sizeof passed.abY);
    std::memcpy(passed.abTag, proof.abTag, sizeof passed.abTag);
    attempt.stage = JoinTry::Stage::kProved;
    attempt.deadline = Now() + limits_.ownerPatience;
    q7proto::Bytes bytes = ToBytes(passed);
    if (attempt.owner != kNoConnection) return Post(attempt.owner, std::move(bytes), connection, reply);
    OwnerAnswer(kNoConnection, fileOwner_.Take(bytes.data(), bytes.size(), Now()), connection, reply);
}

void RequestHandler::EndJoin(ConnectionId joiner, uint8_t status, const uint8_t *ownerTag, ConnectionId caller,
                             Reply &reply) {
    auto found = tries_.find(joiner);
    if (found == tries_.end()) return;
    JoinTry attempt = std::move(found->second);
    tries_.erase(found);
    asks_.erase(attempt.askId);
    throttle_.Cancel(joiner);
    Clock::time_point now = Now();
    const std::string &peer = PeerOf(joiner);
    std::string shown = Shown(attempt.gameId, attempt.name) + " as " + Quoted(attempt.player.name);
    std::string waited = " (answered after " + Milliseconds(Until(now, attempt.since)) + ")";
    std::vector<std::string> log;
    bool judged = attempt.stage == JoinTry::Stage::kProved &&
                  (status == q7proto::LAN_OK || status == q7proto::LAN_WRONG_PASSWORD);
    if (judged && status == q7proto::LAN_OK) {
        throttle_.Record(joiner, peer, attempt.gameId, false, now);
        auto result = registry_.Join(attempt.gameId, attempt.name, joiner, attempt.player, PlacesFor(joiner));
        if (result.status == q7proto::LAN_OK) {
            q7proto::CreatorAddress creator = CreatorOf(*result.game);
            Post(joiner, Outcome(q7proto::LAN_OK, attempt.gameId, {}, ownerTag, &creator), caller, reply);
            Note(joiner, ClientLog::Kind::kJoin,
                 "join " + Tag(joiner) + ": " + shown + (result.added ? "" : " (already in it)") + Left(result.left) +
                     ", its owner checked the password" + waited,
                 log);
        } else {
            Post(joiner, Outcome(result.status), caller, reply);
            Note(joiner, ClientLog::Kind::kJoinRefused,
                 "join refused " + Tag(joiner) + " " + shown + ": " + q7proto::StatusText(result.status) + waited, log);
        }
    } else if (judged) {
        PasswordThrottle::After after = throttle_.Record(joiner, peer, attempt.gameId, true, now);
        Post(joiner, Outcome(q7proto::LAN_WRONG_PASSWORD), caller, reply);
        if (after.drop) {
            PostDrop(joiner,
                     std::to_string(after.inARow) + " wrong passwords in a row from " +
                         (peer.empty() ? std::string("it") : peer),
                     caller, reply);
            clientLog_.ClosedForWrongPasswords(peer);
        }
        // One line per address and period; the period's end gives the rest as a count.
        Note(joiner, ClientLog::Kind::kWrongPassword,
             "join refused " + Tag(joiner) + " " + shown + ": " + q7proto::StatusText(status) +
                 ", its owner's verdict" + waited + (after.drop ? ", then closed" : "") + "; more from " +
                 (peer.empty() ? std::string("this address") : peer) + " this period are counted, not logged",
             log);
    } else {
        uint8_t told = status == q7proto::LAN_OK || status == q7proto::LAN_WRONG_PASSWORD ? uint8_t{q7proto::LAN_TIMED_OUT}
                                                                                          : status;
        const bool later = told == q7proto::LAN_TRY_LATER;
        if (later) Pace(joiner, throttle_.RetryAfter());
        Post(joiner, Outcome(told, 0, later ? throttle_.RetryAfter() : std::chrono::milliseconds{}), caller, reply);
        Note(joiner, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(joiner) + " " + shown + ": " + q7proto::StatusText(told) + waited, log);
    }
    reply.log.insert(reply.log.end(), log.begin(), log.end());
}

// Joins waiting on the games of an owner that is gone have no owner now.
void RequestHandler::EndJoinsOwnedBy(ConnectionId owner, ConnectionId caller, Reply &reply) {
    std::vector<ConnectionId> orphaned;
    for (const auto &[joiner, attempt] : tries_)
        if (attempt.owner == owner) orphaned.push_back(joiner);
    for (ConnectionId joiner : orphaned) EndJoin(joiner, q7proto::LAN_NO_SUCH_GAME, nullptr, caller, reply);
}

void RequestHandler::LeaveJoined(ConnectionId connection, Reply &reply) {
    DropJoin(connection);
    for (uint16_t id : registry_.LeaveJoined(connection))
        Note(connection, ClientLog::Kind::kJoin, "leave " + Tag(connection) + ": game " + std::to_string(id), reply.log);
}

void RequestHandler::DueJoin(ConnectionId connection, Reply &reply) {
    // A start held for its retry time is taken now.
    if (auto paced = paced_.find(connection); paced != paced_.end() && paced->second.held && Now() >= paced->second.until) {
        q7proto::Bytes held = std::move(*paced->second.held);
        paced_.erase(paced);
        return StartJoin(connection, held.data(), reply);
    }
    auto found = tries_.find(connection);
    if (found == tries_.end()) return;
    JoinTry &attempt = found->second;
    Clock::time_point now = Now();
    if (attempt.stage == JoinTry::Stage::kQueued) {
        // A try that better ones keep passing is not held forever.
        if (now - attempt.since > 2 * throttle_.RetryAfter())
            return EndJoin(connection, q7proto::LAN_TRY_LATER, nullptr, connection, reply);
        Clock::time_point next{};
        if (throttle_.TakeTurn(connection, attempt.gameId, now, &next)) return AskOwner(connection, connection, reply);
        attempt.deadline = next;
        return;
    }
    if (now >= attempt.deadline) EndJoin(connection, q7proto::LAN_TIMED_OUT, nullptr, connection, reply);
}

}  // namespace q7lan
