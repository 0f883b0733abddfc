// A join's password check between the joining front end and the game's
// owner, without sockets: the joiner's attempt and the owner's games each take
// the messages the server passes on, and the time, and return the messages to
// send. CPace (cpace.h) runs with the owner as its initiator and the joiner as
// its responder:
//
//   PRS  = Argon2id(password, salt), the owner's salt and parameters
//   CI   = lv_cat("q7lan join", server identity, game id (2 bytes LE), game name,
//                joiner's channel binding)
//   sid  = joiner's nonce | owner's nonce
//   ISK from transcript_ir(Y owner, "", Y joiner, ""); the joiner's tag first,
//   the owner's only once the joiner's checked out.
//
// The server identity is the long-term one the welcome proved: the joiner's
// server, as the joiner's channel met it, and the owner's, as its own channel
// met it (for a game of a games file, the server's own). The joiner puts the
// binding of its own secure channel into CI and the owner the binding its
// server reports for the joiner's channel, so a server that passes a joiner's
// messages on to the real owner on another server (where it is itself the
// joiner) gives the two sides different identifiers, and the exchange fails. Nothing sent depends on the password alone: a server, or
// anyone who records every message, gets nothing to test guesses against,
// and a fake owner gets one guess per attempt.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpace.h"
#include "identity_key.h"
#include "join_proof.h"
#include "lan_messages.h"
#include "secure_channel.h"

namespace q7proto {

using JoinNonce = std::array<uint8_t, 16>;
// PRS: what Argon2id makes of the password.
using PasswordKey = std::array<uint8_t, 32>;
using OwnerTag = cpace::Tag;
// An address as LanJoinOutcome's abCreator carries it.
using CreatorAddress = std::array<uint8_t, 16>;

// The password as the screen's field holds it (FieldPassword), through
// Argon2id. False only when libsodium cannot get the memory.
bool DerivePasswordKey(const std::string &password, const Salt &salt, const HashParams &params, PasswordKey *key);

// What an owner keeps of a game's password, in memory only: a salt of its
// own, the Argon2id parameters and the key, never the password. Wiped when
// it goes.
class OwnerSecret {
public:
    OwnerSecret() = default;
    OwnerSecret(const Salt &salt, const HashParams &params, const PasswordKey &key)
        : salt_(salt), params_(params), key_(key) {}
    OwnerSecret(const OwnerSecret &other) = default;
    OwnerSecret &operator=(const OwnerSecret &other) = default;
    ~OwnerSecret();
    // With a fresh salt; none when the memory for Argon2id is not there.
    static std::optional<OwnerSecret> FromPassword(const std::string &password, const HashParams &params);

    const Salt &salt() const { return salt_; }
    const HashParams &params() const { return params_; }
    const PasswordKey &key() const { return key_; }

private:
    Salt salt_{};
    HashParams params_{};
    PasswordKey key_{};
};

cpace::Bytes JoinChannelId(const Identity &server, uint16_t gameId, const std::string &name,
                           const ChannelBinding &joinerBinding);

// The joining front end's side of one join.
class JoinAttempt {
public:
    using Clock = std::chrono::steady_clock;
    // How long the whole join may take before it counts as lost.
    static constexpr std::chrono::seconds kPatience{30};

    struct Request {
        uint16_t gameId = 0;  // 0: the server's game of that name, whatever its id
        std::string name;
        bool withPassword = false;  // the player gave a password
        std::string player;
        uint16_t kind = 0;
        uint16_t level = 0;
    };
    // binding and server: this front end's own secure channel to the server,
    // and the identity its welcome proved. acceptable says which Argon2id
    // parameters it derives with (a front end: the bounds of
    // HashParamsAcceptable).
    JoinAttempt(const Request &request, const ChannelBinding &binding, const Identity &server, Clock::time_point now,
                bool (*acceptable)(const HashParams &) = HashParamsAcceptable);
    JoinAttempt(const JoinAttempt &) = delete;
    JoinAttempt &operator=(const JoinAttempt &) = delete;
    ~JoinAttempt();

    // LAN_JOIN_START, to send first.
    const Bytes &Start() const { return start_; }
    // Fresh for this attempt: an owner asked with it is asked by this very join.
    const JoinNonce &Nonce() const { return nonce_; }

    enum class Step {
        kIgnored,    // not a message of this join, or not now
        kDeriveKey,  // derive the password's key with OfferedSalt() and OfferedParams(), then Prove
        kFinished,   // Outcome() says how it ended
    };
    // A LAN_JOIN_OFFER or LAN_JOIN_OUTCOME from the server.
    Step Take(const uint8_t *message, size_t length, Clock::time_point now);
    const q7proto::Salt &OfferedSalt() const { return salt_; }
    const HashParams &OfferedParams() const { return params_; }
    // LAN_JOIN_PROOF for the derived key; empty, and the join finished, when
    // the owner's element is no usable one.
    Bytes Prove(const PasswordKey &key);

    struct Outcome {
        uint8_t status = LAN_OK;
        uint16_t gameId = 0;
        uint16_t retryMs = 0;
        CreatorAddress creator{};
        std::string problem;  // what went wrong on this side, for the player
    };
    bool Finished() const { return finished_; }
    const Outcome &Result() const { return outcome_; }
    // Ends the join when its time is up without an outcome.
    bool Expire(Clock::time_point now);

private:
    enum class Stage { kStarted, kOffered, kProved };
    Step Finish(uint8_t status, std::string problem = {});
    // Whether an answer's game id is the one asked for (any one, asked by name).
    bool SameGame(uint16_t answered) const;
    void Wipe();

    Request request_;
    uint16_t gameId_ = 0;  // the request's, or for one by name the id the server's answer gave
    ChannelBinding binding_{};
    Identity server_{};
    Clock::time_point deadline_{};
    bool (*acceptable_)(const HashParams &);
    JoinNonce nonce_{};
    Bytes start_;
    Stage stage_ = Stage::kStarted;
    q7proto::Salt salt_{};
    HashParams params_{};
    JoinNonce ownerNonce_{};
    cpace::Point ownerY_{};
    OwnerTag expected_{};  // the owner's tag, known once the proof is made
    bool finished_ = false;
    Outcome outcome_;
};

// The owner's side: the games it answers for on one server, by their ids
// there, and the asks in flight. A server that passes asks on may itself be
// hostile and play joiner, so the owner keeps a verdict rate of its own per
// game, whatever the server keeps.
class GameOwner {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        // Verdicts per game: one per interval, and a few more in a burst, so
        // that an honest server's turns, spaced by the same interval, are
        // never refused for arriving close together.
        std::chrono::milliseconds interval{500};
        int64_t burst = 3;
        // An ask whose proof has not come by then is forgotten.
        std::chrono::milliseconds askLife{15000};
        // Asks in flight per game; a newer one pushes out the oldest.
        size_t asksPerGame = 4;
    };
    // server: the identity the owner's own channel to its server proved (for
    // the games of a server's file, that server's own).
    GameOwner(const Identity &server, Limits limits) : server_(server), limits_(limits) {}
    explicit GameOwner(const Identity &server) : GameOwner(server, Limits{}) {}

    // Giving the same game again changes nothing; another name or secret
    // for the id starts it afresh.
    void Add(uint16_t gameId, const std::string &name, const OwnerSecret &secret);
    void Remove(uint16_t gameId);
    bool Answers(uint16_t gameId) const { return games_.count(gameId) > 0; }
    std::vector<uint16_t> Games() const;

    // A LAN_OWNER_ASK (the answer is a LAN_OWNER_OFFER, or a LAN_OWNER_VERDICT
    // refusing it) or a LAN_OWNER_PROOF (a LAN_OWNER_VERDICT); empty for
    // anything else. ownJoin: the nonce of a join this front end makes
    // itself, on any server. An ask that carries it is that join turned back
    // on its own maker (a server that offers a copy of one of its games):
    // refused, as an ask for no game, with nothing made from the secret.
    Bytes Take(const uint8_t *message, size_t length, Clock::time_point now,
               const std::optional<JoinNonce> &ownJoin = std::nullopt);
    // Verdicts on proofs given so far, right and wrong.
    size_t Verdicts() const { return verdicts_; }

private:
    struct Ask {
        uint16_t gameId = 0;
        cpace::Scalar scalar{};
        cpace::Point y{};
        cpace::Bytes sid;
        Clock::time_point since{};
    };
    struct Game {
        std::string name;
        OwnerSecret secret;
        // Offers it may make now, as the time they are worth: an interval each.
        Clock::duration credit{};
        Clock::time_point refilled{};
    };
    Bytes Offer(const LanOwnerAsk &ask, Clock::time_point now, const std::optional<JoinNonce> &ownJoin);
    Bytes Verdict(const LanOwnerProof &proof, Clock::time_point now);
    void Forget(Clock::time_point now);

    Identity server_;
    Limits limits_;
    std::map<uint16_t, Game> games_;
    std::map<uint32_t, Ask> asks_;
    size_t verdicts_ = 0;
};

}  // namespace q7proto
