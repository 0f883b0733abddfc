// The joiner's attempt and the owner's games: a join's CPace exchange.
#include "join_pake.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace q7proto {
namespace {

// Runs both ends of a password-checked join as message-driven state machines. JoinAttempt builds
// its start message, takes the offer, has the caller derive the key, proves it, and then checks
// the outcome; GameOwner answers an ask with an offer and a proof with a verdict, keeping an Ask
// between the two. Both ends must feed identical channel ids, session ids and transcript order
// into CPace, or their tags differ. The caller passes in the time, and expiry is noticed just when
// a call brings it.
constexpr char kChannelLabel[] = "q7lan join";

// Copies the record's memory as it stands, so the struct's layout is the message format. Callers
// start from a zeroed record, which leaves unset fields zero.
template <class Record>
Bytes RecordBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(bytes, bytes + sizeof(Record));
}

// Copies instead of casting, because the message may not be aligned for the record. The caller
// must have checked that the length is the record's size.
template <class Record>
Record Read(const uint8_t *message) {
    Record record;
    std::memcpy(&record, message, sizeof(Record));
    return record;
}

template <size_t N>
cpace::Bytes Of(const uint8_t (&field)[N]) {
    return cpace::Bytes(field, field + N);
}

template <size_t N>
cpace::Bytes Of(const std::array<uint8_t, N> &field) {
    return cpace::Bytes(field.begin(), field.end());
}

// The joiner's nonce comes first on both sides; 16 and 16 bytes make a 32-byte id. With a fresh
// nonce from each side, neither can make an old exchange's id recur alone.
cpace::Bytes SessionId(const JoinNonce &joiner, const JoinNonce &owner) {
    cpace::Bytes sid(joiner.begin(), joiner.end());
    sid.insert(sid.end(), owner.begin(), owner.end());
    return sid;
}

// The roles carry no associated data: CI holds everything both must agree on.
const cpace::Bytes kNoData;

JoinNonce FreshNonce() {
    JoinNonce nonce{};
    if (SodiumReady(nullptr)) randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

// Without a tag abTag stays zero, so refusals carry nothing computed from the key.
Bytes VerdictMessage(uint32_t askId, uint8_t status, const OwnerTag *tag = nullptr) {
    LanOwnerVerdict verdict{};
    verdict.bType = LAN_OWNER_VERDICT;
    verdict.dwAskId = askId;
    verdict.bStatus = status;
    if (tag) std::memcpy(verdict.abTag, tag->data(), tag->size());
    return RecordBytes(verdict);
}

}  // namespace

bool DerivePasswordKey(const std::string &password, const Salt &salt, const HashParams &params, PasswordKey *key) {
    static_assert(sizeof(GameKey) == sizeof(PasswordKey));
    GameKey derived{};
    bool ok = DeriveGameKey(FieldPassword(password), salt, params, &derived);
    // The key is written even when the derivation failed, so callers must look at the result
    // before using it.
    std::memcpy(key->data(), derived.data(), key->size());
    sodium_memzero(derived.data(), derived.size());
    return ok;
}

OwnerSecret::~OwnerSecret() { sodium_memzero(key_.data(), key_.size()); }

std::optional<OwnerSecret> OwnerSecret::FromPassword(const std::string &password, const HashParams &params) {
    if (!SodiumReady(nullptr)) return std::nullopt;
    OwnerSecret secret;
    secret.salt_ = NewSalt();
    secret.params_ = params;
    if (!DerivePasswordKey(password, secret.salt_, params, &secret.key_)) return std::nullopt;
    return secret;
}

cpace::Bytes JoinChannelId(const Identity &server, uint16_t gameId, const std::string &name,
                           const ChannelBinding &joinerBinding) {
    // The low byte goes first whatever the machine's byte order: id 0x0102 becomes 02 01.
    cpace::Bytes id{static_cast<uint8_t>(gameId & 0xFF), static_cast<uint8_t>(gameId >> 8)};
    // Each part is preceded by its length, so a game name cannot run into its neighbours and make
    // two different games give the same id. Both sides must pass the same parts in this order.
    return cpace::LvCat({cpace::Text(kChannelLabel), Of(server), id, cpace::Text(name), Of(joinerBinding)});
}

JoinAttempt::JoinAttempt(const Request &request, const ChannelBinding &binding, const Identity &server,
                         Clock::time_point now, bool (*acceptable)(const HashParams &))
    : request_(request), gameId_(request.gameId), binding_(binding), server_(server), deadline_(now + kPatience),
      acceptable_(acceptable), nonce_(FreshNonce()) {
    LanJoinStart start{};
    start.bType = LAN_JOIN_START;
    start.wGameId = request.gameId;
    CopyField(start.szName, request.name.c_str());
    start.bWithPassword = request.withPassword ? 1 : 0;
    std::memcpy(start.abNonce, nonce_.data(), nonce_.size());
    CopyField(start.szPlayer, request.player.c_str());
    start.wKind = request.kind;
    start.wLevel = request.level;
    start_ = RecordBytes(start);
}

JoinAttempt::~JoinAttempt() { Wipe(); }

void JoinAttempt::Wipe() { sodium_memzero(expected_.data(), expected_.size()); }

// The one way an attempt ends. A failed join gives out no game id or creator, but retryMs survives
// so that the player can be told how long to wait. The expected tag is wiped in either case.
JoinAttempt::Step JoinAttempt::Finish(uint8_t status, std::string problem) {
    finished_ = true;
    outcome_.status = status;
    outcome_.problem = std::move(problem);
    if (status != LAN_OK) {
        outcome_.gameId = 0;
        outcome_.creator = {};
    }
    Wipe();
    return Step::kFinished;
}

JoinAttempt::Step JoinAttempt::Take(const uint8_t *message, size_t length, Clock::time_point now) {
    // The length test also protects the reads of message[0] below.
    if (finished_ || length == 0) return Step::kIgnored;
    // Checked before the message is looked at, so an answer that arrives after the deadline cannot
    // complete the join.
    if (Expire(now)) return Step::kFinished;
    if (message[0] == LAN_JOIN_OFFER && length == sizeof(LanJoinOffer)) {
        // One offer per attempt: a second one would swap the salt, nonce and element under a key
        // being derived or a proof already sent.
        if (stage_ != Stage::kStarted) return Step::kIgnored;
        auto offer = Read<LanJoinOffer>(message);
        if (!SameGame(offer.wGameId)) return Finish(LAN_BAD_REQUEST, "the server's answer named another game");
        // Asked by name: the exchange is bound to the id the owner knows its game by.
        gameId_ = offer.wGameId;
        // The server found the game protected; without a password there is nothing to prove.
        if (!request_.withPassword) return Finish(LAN_WRONG_PASSWORD);
        HashParams params{offer.dwOpsLimit, offer.dwMemKiB};
        // The server passes these parameters on, so they are bounded before any work is done with
        // them; otherwise an offer could demand any amount of time and memory.
        if (!acceptable_(params))
            return Finish(LAN_BAD_REQUEST, "the game's key is derived with " + std::to_string(params.opsLimit) +
                                               " passes and " + std::to_string(params.memKiB) +
                                               " KiB, outside what this front end takes: the password was not used");
        std::memcpy(salt_.data(), offer.abSalt, salt_.size());
        params_ = params;
        std::memcpy(ownerNonce_.data(), offer.abNonce, ownerNonce_.size());
        std::memcpy(ownerY_.data(), offer.abY, ownerY_.size());
        stage_ = Stage::kOffered;
        // The derivation is left to the caller, which calls Prove with the result.
        return Step::kDeriveKey;
    }
    if (message[0] == LAN_JOIN_OUTCOME && length == sizeof(LanJoinOutcome)) {
        auto outcome = Read<LanJoinOutcome>(message);
        outcome_.retryMs = outcome.wRetryMs;
        if (outcome.bStatus != LAN_OK) return Finish(outcome.bStatus);
        // After an offer the outcome must name the offer's game. Asked by name, with an offer for
        // game 7, an outcome for game 9 passes SameGame but fails the second test.
        if (!SameGame(outcome.wGameId) || (stage_ != Stage::kStarted && outcome.wGameId != gameId_))
            return Finish(LAN_BAD_REQUEST, "the server's answer named another game");
        if (request_.withPassword) {
            // Only an owner that derived the same key can have made this tag.
            OwnerTag given;
            std::memcpy(given.data(), outcome.abTag, given.size());
            // The stage is tested first because expected_ holds a computed tag just after Prove.
            // An LAN_OK that skips the exchange therefore ends as LAN_OWNER_UNPROVEN.
            if (stage_ != Stage::kProved || !cpace::TagsEqual(given, expected_)) return Finish(LAN_OWNER_UNPROVEN);
        }
        outcome_.gameId = outcome.wGameId;
        std::memcpy(outcome_.creator.data(), outcome.abCreator, outcome_.creator.size());
        return Finish(LAN_OK);
    }
    return Step::kIgnored;
}

// Works just once, after Take returned kDeriveKey; at any other time it returns nothing and
// changes nothing. From the key it makes the CPace generator, its own element and the shared
// secret, then both tags: its own to send, the owner's to compare with later.
Bytes JoinAttempt::Prove(const PasswordKey &key) {
    if (finished_ || stage_ != Stage::kOffered) return {};
    cpace::Bytes sid = SessionId(nonce_, ownerNonce_);
    cpace::Bytes prs(key.begin(), key.end());
    cpace::Point generator{};
    bool started =
        cpace::CalculateGenerator(prs, JoinChannelId(server_, gameId_, request_.name, binding_), sid, &generator);
    sodium_memzero(prs.data(), prs.size());
    cpace::Scalar scalar = cpace::SampleScalar();
    std::optional<cpace::Point> own = started ? cpace::ScalarMultVfy(scalar, generator) : std::nullopt;
    // ScalarMultVfy yields no point when the owner's element is unusable, so a secret forced to a
    // known value does not get into the key.
    std::optional<cpace::Point> k = own ? cpace::ScalarMultVfy(scalar, ownerY_) : std::nullopt;
    sodium_memzero(scalar.data(), scalar.size());
    sodium_memzero(generator.data(), generator.size());
    if (!k) {
        Finish(LAN_OWNER_UNPROVEN, "the game's owner sent no usable key exchange element");
        return {};
    }
    // The owner's element goes first, as in GameOwner::Verdict; swapped on one side, the two keys
    // would differ even with the right password.
    cpace::Isk isk = cpace::DeriveIsk(sid, *k, cpace::TranscriptIr(ownerY_, kNoData, *own, kNoData));
    sodium_memzero(k->data(), k->size());
    LanJoinProof proof{};
    proof.bType = LAN_JOIN_PROOF;
    std::memcpy(proof.abY, own->data(), own->size());
    cpace::Tag tag = cpace::ConfirmationTag(isk, sid, *own, kNoData);
    std::memcpy(proof.abTag, tag.data(), tag.size());
    // Each tag covers its sender's element, so the owner cannot just send the joiner's tag back.
    expected_ = cpace::ConfirmationTag(isk, sid, ownerY_, kNoData);
    sodium_memzero(isk.data(), isk.size());
    stage_ = Stage::kProved;
    return RecordBytes(proof);
}

bool JoinAttempt::SameGame(uint16_t answered) const {
    // Asked by name, any id but 0 will do, since 0 stands for no id in a request.
    return request_.gameId == 0 ? answered != 0 : answered == request_.gameId;
}

bool JoinAttempt::Expire(Clock::time_point now) {
    // The deadline itself counts as late: with a patience of 30 s, a call at exactly 30 s ends the
    // join.
    if (finished_ || now < deadline_) return false;
    Finish(LAN_TIMED_OUT, "no answer to the join in " + std::to_string(kPatience.count()) + " s");
    return true;
}

void GameOwner::Add(uint16_t gameId, const std::string &name, const OwnerSecret &secret) {
    auto known = games_.find(gameId);
    // The same game again keeps its rate and its asks in flight.
    if (known != games_.end() && known->second.name == name && known->second.secret.salt() == secret.salt() &&
        sodium_memcmp(known->second.secret.key().data(), secret.key().data(), secret.key().size()) == 0)
        return;
    Game &game = games_[gameId];
    game.name = name;
    game.secret = secret;
    // A new game starts with the full burst: 3 intervals of 500 ms are 1500 ms of credit.
    game.credit = limits_.interval * limits_.burst;
    game.refilled = {};
    // Pending asks were made with the old name or secret, so their proofs could no longer be
    // judged for this game.
    std::erase_if(asks_, [&](const auto &entry) { return entry.second.gameId == gameId; });
}

std::vector<uint16_t> GameOwner::Games() const {
    std::vector<uint16_t> ids;
    for (const auto &[id, game] : games_) ids.push_back(id);
    return ids;
}

// A proof that comes after this finds no ask and is answered with LAN_TIMED_OUT.
void GameOwner::Remove(uint16_t gameId) {
    games_.erase(gameId);
    std::erase_if(asks_, [&](const auto &entry) { return entry.second.gameId == gameId; });
}

void GameOwner::Forget(Clock::time_point now) {
    for (auto it = asks_.begin(); it != asks_.end();) {
        if (now - it->second.since >= limits_.askLife) {
            sodium_memzero(it->second.scalar.data(), it->second.scalar.size());
            it = asks_.erase(it);
        } else {
            ++it;
        }
    }
}

Bytes GameOwner::Take(const uint8_t *message, size_t length, Clock::time_point now,
                      const std::optional<JoinNonce> &ownJoin) {
    if (length == 0) return {};
    // Old asks go before the message is handled, which is why Verdict needs no age check of its
    // own.
    Forget(now);
    if (message[0] == LAN_OWNER_ASK && length == sizeof(LanOwnerAsk))
        return Offer(Read<LanOwnerAsk>(message), now, ownJoin);
    if (message[0] == LAN_OWNER_PROOF && length == sizeof(LanOwnerProof))
        return Verdict(Read<LanOwnerProof>(message), now);
    return {};
}

Bytes GameOwner::Offer(const LanOwnerAsk &ask, Clock::time_point now, const std::optional<JoinNonce> &ownJoin) {
    const uint16_t gameId = ask.wGameId;
    auto found = games_.find(gameId);
    if (found == games_.end()) return VerdictMessage(ask.dwAskId, LAN_NO_SUCH_GAME);
    // This comes before the credit and the secret are touched, so a join turned back on its maker
    // costs the game nothing.
    if (ownJoin && sodium_memcmp(ownJoin->data(), ask.abNonce, ownJoin->size()) == 0)
        return VerdictMessage(ask.dwAskId, LAN_NO_SUCH_GAME);
    Game &game = found->second;
    // Each offer lets its joiner make one guess: the credit counts offers.
    const Clock::duration full = limits_.interval * limits_.burst;
    // Credit grows with the time passed, up to the full burst. With the defaults, three offers at
    // one moment take 1500 ms down to 0; 400 ms later the credit is 400 and the ask is refused;
    // 100 ms after that it is 500, enough for one offer. A refused ask keeps the credit gathered
    // so far.
    if (game.refilled != Clock::time_point{} && now > game.refilled)
        game.credit = std::min(full, game.credit + (now - game.refilled));
    // Taking the later time keeps an earlier now from setting the mark back and having the same
    // time credited twice.
    game.refilled = std::max(game.refilled, now);
    if (game.credit < limits_.interval) return VerdictMessage(ask.dwAskId, LAN_TRY_LATER);
    // Paid before the exchange is computed, so an offer whose proof never comes still counts.
    game.credit -= limits_.interval;

    std::vector<std::map<uint32_t, Ask>::iterator> mine;
    for (auto it = asks_.begin(); it != asks_.end(); ++it)
        if (it->second.gameId == ask.wGameId) mine.push_back(it);
    // Dropping one at the limit leaves room for the new ask. The dropped joiner's proof will get
    // LAN_TIMED_OUT.
    if (mine.size() >= limits_.asksPerGame) {
        auto oldest = *std::min_element(mine.begin(), mine.end(),
                                        [](auto a, auto b) { return a->second.since < b->second.since; });
        sodium_memzero(oldest->second.scalar.data(), oldest->second.scalar.size());
        asks_.erase(oldest);
    }

    JoinNonce joinerNonce, ownerNonce = FreshNonce();
    std::memcpy(joinerNonce.data(), ask.abNonce, joinerNonce.size());
    ChannelBinding binding;
    // This is the binding the server reports for the joiner's channel. If it is not the one the
    // joiner used, the generators differ and the proof fails.
    std::memcpy(binding.data(), ask.abBinding, binding.size());
    Ask pending;
    pending.gameId = ask.wGameId;
    pending.sid = SessionId(joinerNonce, ownerNonce);
    pending.since = now;
    cpace::Bytes prs(game.secret.key().begin(), game.secret.key().end());
    cpace::Point generator{};
    bool started = cpace::CalculateGenerator(prs, JoinChannelId(server_, gameId, game.name, binding), pending.sid,
                                             &generator);
    sodium_memzero(prs.data(), prs.size());
    pending.scalar = cpace::SampleScalar();
    std::optional<cpace::Point> own = started ? cpace::ScalarMultVfy(pending.scalar, generator) : std::nullopt;
    sodium_memzero(generator.data(), generator.size());
    if (!own) {
        sodium_memzero(pending.scalar.data(), pending.scalar.size());
        return VerdictMessage(ask.dwAskId, LAN_TRY_LATER);
    }
    // Kept because Verdict needs this element again, for the transcript and for the owner's tag.
    pending.y = *own;

    LanOwnerOffer offer{};
    offer.bType = LAN_OWNER_OFFER;
    offer.dwAskId = ask.dwAskId;
    std::memcpy(offer.abNonce, ownerNonce.data(), ownerNonce.size());
    // The joiner needs the salt and the parameters to derive the same key from its password; the
    // key itself stays here.
    std::memcpy(offer.abSalt, game.secret.salt().data(), sizeof offer.abSalt);
    offer.dwOpsLimit = game.secret.params().opsLimit;
    offer.dwMemKiB = game.secret.params().memKiB;
    std::memcpy(offer.abY, own->data(), own->size());
    const uint32_t askId = ask.dwAskId;
    // Ask ids share one map across the games, so a repeated id replaces the exchange pending under
    // it, whose scalar is wiped first.
    auto previous = asks_.find(askId);
    if (previous != asks_.end()) sodium_memzero(previous->second.scalar.data(), previous->second.scalar.size());
    asks_[askId] = std::move(pending);
    return RecordBytes(offer);
}

Bytes GameOwner::Verdict(const LanOwnerProof &proof, Clock::time_point) {
    const uint32_t askId = proof.dwAskId;
    auto found = asks_.find(askId);
    if (found == asks_.end()) return VerdictMessage(proof.dwAskId, LAN_TIMED_OUT);
    // One proof per ask: one guess, whatever it is.
    Ask ask = std::move(found->second);
    // Removed before the proof is judged, so a wrong or unusable one uses up the ask too, and a
    // repeat gets LAN_TIMED_OUT.
    asks_.erase(found);
    ++verdicts_;
    cpace::Point joinerY;
    std::memcpy(joinerY.data(), proof.abY, joinerY.size());
    std::optional<cpace::Point> k = cpace::ScalarMultVfy(ask.scalar, joinerY);
    sodium_memzero(ask.scalar.data(), ask.scalar.size());
    // An unusable element gets the same status as a wrong password, and has been counted as a
    // verdict.
    if (!k) return VerdictMessage(proof.dwAskId, LAN_WRONG_PASSWORD);
    cpace::Isk isk = cpace::DeriveIsk(ask.sid, *k, cpace::TranscriptIr(ask.y, kNoData, joinerY, kNoData));
    sodium_memzero(k->data(), k->size());
    cpace::Tag given;
    std::memcpy(given.data(), proof.abTag, given.size());
    // The joiner's tag is recomputed over the element it sent; it matches when both sides had the
    // same key, channel id and session id.
    bool right = cpace::TagsEqual(given, cpace::ConfirmationTag(isk, ask.sid, joinerY, kNoData));
    Bytes answer;
    if (right) {
        // Made just after the joiner's tag proved right: sent after a wrong guess, it would give
        // the other side a value to test more passwords against.
        OwnerTag tag = cpace::ConfirmationTag(isk, ask.sid, ask.y, kNoData);
        answer = VerdictMessage(proof.dwAskId, LAN_OK, &tag);
    } else {
        answer = VerdictMessage(proof.dwAskId, LAN_WRONG_PASSWORD);
    }
    sodium_memzero(isk.data(), isk.size());
    return answer;
}

}  // namespace q7proto
