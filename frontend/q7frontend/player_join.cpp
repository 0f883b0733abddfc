// A join's tries, its key and its outcome.
#include "player_join.h"

#include <sodium.h>

#include <algorithm>

#include "protocol/text_rule.h"

namespace q7fe {
namespace {

bool SameParams(const q7proto::HashParams &a, const q7proto::HashParams &b) {
    return a.opsLimit == b.opsLimit && a.memKiB == b.memKiB;
}

std::string Seconds(std::chrono::milliseconds span) {
    const int64_t tenths = (span.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

PlayerJoin::Key::~Key() { sodium_memzero(key.data(), key.size()); }

PlayerJoin::PlayerJoin(uint16_t gameId, std::string name, Secret password, Player player, Clock::time_point now)
    : gameId_(gameId), name_(std::move(name)), password_(std::move(password)), player_(std::move(player)),
      began_(now) {
    std::string given = q7proto::FieldPassword(password_.Text());
    withPassword_ = !given.empty();
    sodium_memzero(given.data(), given.size());
}

PlayerJoin::PlayerJoin(std::string name, std::optional<Key> key, Player player, Clock::time_point now)
    : name_(std::move(name)), withPassword_(key.has_value()), kept_(std::move(key)), player_(std::move(player)),
      began_(now) {}

PlayerJoin::~PlayerJoin() = default;

PlayerJoin::Out PlayerJoin::Begin(const q7proto::ChannelBinding &binding, const q7proto::Identity &server,
                                  Clock::time_point now) {
    binding_ = binding;
    server_ = server;
    return Start(now);
}

PlayerJoin::Out PlayerJoin::Start(Clock::time_point now) {
    retryAt_.reset();
    proving_.reset();
    q7proto::JoinAttempt::Request request{gameId_, name_, withPassword_, player_.name, player_.kind, player_.level};
    attempt_ = std::make_unique<q7proto::JoinAttempt>(request, binding_, server_, now);
    attemptEnds_ = now + q7proto::JoinAttempt::kPatience;
    ++result_.tries;
    Out out;
    out.send = attempt_->Start();
    return out;
}

PlayerJoin::Out PlayerJoin::Take(const uint8_t *message, size_t length, Clock::time_point now) {
    if (finished_ || !attempt_ || retryAt_) return {};
    switch (attempt_->Take(message, length, now)) {
    case q7proto::JoinAttempt::Step::kIgnored:
        return {};
    case q7proto::JoinAttempt::Step::kFinished:
        return AttemptEnded(now);
    case q7proto::JoinAttempt::Step::kDeriveKey:
        break;
    }
    offered_.salt = attempt_->OfferedSalt();
    offered_.params = attempt_->OfferedParams();
    if (kept_ && kept_->salt == offered_.salt && SameParams(kept_->params, offered_.params)) return Prove(*kept_, now);
    if (password_.Empty()) {
        // Taken up again with the key of another salt: the owner's game is not the one joined before.
        Finish(false, q7proto::LAN_WRONG_PASSWORD,
               "the game's owner no longer takes the password given before: join it again with its password");
        return {};
    }
    Out out;
    out.derive = true;
    return out;
}

PlayerJoin::Out PlayerJoin::Derived(const std::optional<q7proto::PasswordKey> &key, const std::string &why,
                                    Clock::time_point now) {
    if (finished_ || !attempt_ || retryAt_) return {};
    if (!key) {
        Finish(false, q7proto::LAN_BAD_REQUEST, why);
        return {};
    }
    Key proving = offered_;
    proving.key = *key;
    return Prove(proving, now);
}

PlayerJoin::Out PlayerJoin::Prove(const Key &key, Clock::time_point now) {
    Out out;
    out.send = attempt_->Prove(key.key);
    if (out.send.empty()) return AttemptEnded(now);
    proving_ = key;
    return out;
}

PlayerJoin::Out PlayerJoin::AttemptEnded(Clock::time_point now) {
    const q7proto::JoinAttempt::Outcome &r = attempt_->Result();
    Out out;
    // "Try later" is the game's turns taken by others; by name, no game may
    // be its creator not here yet. Both are tried again while time is left.
    const bool busy = r.status == q7proto::LAN_TRY_LATER;
    const bool notYet = ByName() && r.status == q7proto::LAN_NO_SUCH_GAME;
    if (busy || notYet) {
        const auto pause = busy ? std::max(kLeastPause, std::chrono::milliseconds(r.retryMs)) : kFindPause;
        const Clock::time_point until = began_ + (busy ? std::chrono::milliseconds(kPatience) : findPatience_);
        if (now + pause <= until) {
            retryAt_ = now + pause;
            if (busy)
                out.banner = "Other players are trying passwords on \"" + q7proto::PrintableText(name_) +
                             "\" just now: trying again by itself in " + Seconds(pause) + "\u2026";
            return out;
        }
    }
    // This side's own finding (weak parameters, an answer for another game,
    // no answer in time) has words of its own; the owner's or the server's
    // word is its status.
    const bool ours = !r.problem.empty() && r.status != q7proto::LAN_OWNER_UNPROVEN;
    Finish(!ours, r.status, r.problem);
    result_.gameId = r.gameId;
    result_.creator = r.creator;
    result_.admittedUnproven = r.status == q7proto::LAN_OWNER_UNPROVEN && r.problem.empty();
    if (r.status == q7proto::LAN_OK && withPassword_) proved_ = proving_;
    return out;
}

PlayerJoin::Out PlayerJoin::Tick(Clock::time_point now) {
    if (finished_) return {};
    if (retryAt_) return now >= *retryAt_ ? Start(now) : Out{};
    if (attempt_ && attempt_->Expire(now)) return AttemptEnded(now);
    return {};
}

void PlayerJoin::Lost(const std::string &why) {
    if (!finished_) Finish(false, q7proto::LAN_BAD_REQUEST, why);
}

void PlayerJoin::Finish(bool answered, uint8_t status, std::string error) {
    finished_ = true;
    retryAt_.reset();
    result_.answered = answered;
    result_.status = status;
    result_.error = std::move(error);
    Secret gone = std::move(password_);
}

PlayerJoin::Clock::time_point PlayerJoin::NextWake() const {
    if (finished_) return Clock::time_point::max();
    if (retryAt_) return *retryAt_;
    return attempt_ ? attemptEnds_ : Clock::time_point::max();
}

const q7proto::Salt &PlayerJoin::Salt() const { return offered_.salt; }
const q7proto::HashParams &PlayerJoin::Params() const { return offered_.params; }

std::optional<q7proto::JoinNonce> PlayerJoin::Nonce() const {
    if (finished_ || retryAt_ || !attempt_) return std::nullopt;
    return attempt_->Nonce();
}

}  // namespace q7fe
