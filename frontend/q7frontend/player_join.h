// One join of the player's, from its first start to its outcome, as rules
// without sockets: the exchange with the game's owner that the server passes
// on (q7proto::JoinAttempt), the key of the password derived on the link's
// worker, and the tries again after "try later", which it makes by itself.
//
// The password is held only until the owner's offer names its salt: it then
// goes to the worker, which derives the key and wipes it; every later step
// needs the key alone. A join taken up again on another server (the player's
// game re-registered there by its creator) has no password: it proves the
// key kept from the join before, which holds as long as the owner's salt and
// parameters are the same.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/join_pake.h"
#include "secret.h"
#include "session_rules.h"

namespace q7fe {

class PlayerJoin {
public:
    using Clock = std::chrono::steady_clock;
    // All its tries together: a game still busy after this counts as refused.
    static constexpr std::chrono::seconds kPatience{30};
    // A try again waits at least this long, whatever the server said.
    static constexpr std::chrono::milliseconds kLeastPause{200};
    // A join by name that finds no such game looks again for this long, a
    // pause apart: the game's creator may be on its way to the same server.
    static constexpr std::chrono::milliseconds kFindPatience{3000};
    static constexpr std::chrono::milliseconds kFindPause{250};

    // The key a join proved, with the owner's salt and parameters: enough to
    // prove the same password to the same owner again. Wiped when it goes.
    struct Key {
        q7proto::Salt salt{};
        q7proto::HashParams params{};
        q7proto::PasswordKey key{};
        Key() = default;
        Key(const Key &) = default;
        Key &operator=(const Key &) = default;
        ~Key();
    };

    // A join the player asked for, with the password as typed (empty: none).
    PlayerJoin(uint16_t gameId, std::string name, Secret password, Player player, Clock::time_point now);
    // A place taken again in a game joined before, found by its name; key:
    // what was kept of its password, none for an open game.
    PlayerJoin(std::string name, std::optional<Key> key, Player player, Clock::time_point now);
    ~PlayerJoin();
    PlayerJoin(const PlayerJoin &) = delete;
    PlayerJoin &operator=(const PlayerJoin &) = delete;

    // What the link is to do after each step.
    struct Out {
        q7proto::Bytes send;    // to seal and send on the join's connection
        bool derive = false;    // derive the key (TakePassword with Salt and Params), then Derived
        std::string banner;     // news for the player: the join waits and tries again by itself
    };
    // The join's connection: its channel's binding and the identity its
    // server proved. Every try of the join goes on it.
    Out Begin(const q7proto::ChannelBinding &binding, const q7proto::Identity &server, Clock::time_point now);
    // A LAN_JOIN_OFFER or LAN_JOIN_OUTCOME; anything else changes nothing.
    Out Take(const uint8_t *message, size_t length, Clock::time_point now);
    // The key derived for the offer, or none with why.
    Out Derived(const std::optional<q7proto::PasswordKey> &key, const std::string &why, Clock::time_point now);
    // A try again, or the end of the join's time.
    Out Tick(Clock::time_point now);
    // The join's connection ended.
    void Lost(const std::string &why);
    Clock::time_point NextWake() const;

    Secret TakePassword() { return std::move(password_); }
    const q7proto::Salt &Salt() const;
    const q7proto::HashParams &Params() const;
    // The nonce of the try under way, which no owner here may answer.
    std::optional<q7proto::JoinNonce> Nonce() const;

    struct Ending {
        bool answered = false;  // the server or the owner said how it ended
        uint8_t status = q7proto::LAN_BAD_REQUEST;
        uint16_t gameId = 0;
        q7proto::CreatorAddress creator{};
        std::string error;      // why it ended without an answer
        int tries = 0;          // starts sent
        // The server let the player in on the owner's word, which its tag
        // did not back (LAN_OWNER_UNPROVEN): the game is to be left.
        bool admittedUnproven = false;
    };
    bool Finished() const { return finished_; }
    const Ending &Result() const { return result_; }
    // The game joined, with a password: the key it proved, to keep.
    const std::optional<Key> &Proved() const { return proved_; }
    const std::string &Name() const { return name_; }
    Clock::time_point Began() const { return began_; }
    bool ByName() const { return gameId_ == 0; }
    // How long a join by name looks for a game not there yet (kFindPatience
    // unless set).
    void LookFor(std::chrono::milliseconds patience) { findPatience_ = patience; }
    // Between two tries: told to try later, or the game not there yet.
    bool Pausing() const { return retryAt_.has_value(); }

private:
    Out Start(Clock::time_point now);
    Out Prove(const Key &key, Clock::time_point now);
    // The attempt finished: the join's end, or a try again.
    Out AttemptEnded(Clock::time_point now);
    void Finish(bool answered, uint8_t status, std::string error = {});

    uint16_t gameId_ = 0;
    std::string name_;
    bool withPassword_ = false;
    Secret password_;
    std::optional<Key> kept_;
    Player player_;
    const Clock::time_point began_;
    std::chrono::milliseconds findPatience_ = kFindPatience;
    q7proto::ChannelBinding binding_{};
    q7proto::Identity server_{};
    std::unique_ptr<q7proto::JoinAttempt> attempt_;
    Clock::time_point attemptEnds_{};
    std::optional<Clock::time_point> retryAt_;
    Key offered_;                  // the offer's salt and parameters, for the key
    std::optional<Key> proving_;   // the key the proof under way was made with
    std::optional<Key> proved_;
    bool finished_ = false;
    Ending result_;
};

}  // namespace q7fe
