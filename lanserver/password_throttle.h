// When a join's password verdict is given. Per connection and per address
// (an IPv6 /64), each wrong password in a row doubles the wait; per game, for
// every address together, verdicts go out at least an interval apart once it
// has had a wrong one, a few at most waiting, so more addresses buy a guesser
// nothing. Wherever a wait applies it applies to every verdict alike, right
// or wrong, and the verdict is decided when its wait is over: an answer that
// came sooner, or a player count that moved sooner, would tell a guesser which
// guess was right.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q7lan {

class PasswordThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using ConnectionId = uint64_t;

    // The wait per connection or address doubles up to this many delays.
    static constexpr int64_t kMostDelays = 8;
    // A game's verdicts, once it has had a wrong one, go out one per interval
    // (two delays: 500 ms, 2 a second by default); a verdict that would wait
    // more than kGameQueue intervals for its turn is not given, and the join
    // is told to try again later. A game counts as guessed at for kGameQueue
    // intervals after its last wrong verdict.
    static constexpr int64_t kGameQueue = 4;

    struct Limits {
        std::chrono::milliseconds delay{250};  // --password-delay
        size_t wrongInARow = 5;                // --wrong-passwords
    };
    explicit PasswordThrottle(Limits limits) : limits_(limits) {}

    enum class Turn {
        kNow,   // decided now; only a wrong answer is held, for the delay
        kHeld,  // decided at `at`, right or wrong
        kBusy,  // no verdict: the game's queue is full
    };
    struct Ask {
        Turn turn = Turn::kNow;
        Clock::time_point at{};
    };
    // Before a verdict on game; guarded is false for a game without a password.
    Ask Before(ConnectionId connection, const std::string &peer, uint16_t game, bool guarded, Clock::time_point now);

    struct After {
        std::chrono::milliseconds hold{0};  // how long a wrong answer decided now waits
        bool drop = false;                  // close the connection once it is answered
        size_t inARow = 0;                  // wrong passwords in a row, of the connection or its address
    };
    // The verdict of a join that Before let through, decided at `at`.
    After Record(ConnectionId connection, const std::string &peer, uint16_t game, bool guarded, const Ask &asked,
                 bool wrong, Clock::time_point at);

    void Forget(ConnectionId connection) { connections_.erase(connection); }
    // Forgets addresses and games that have been quiet long enough.
    void Tick(Clock::time_point now);

    std::chrono::milliseconds GameInterval() const { return 2 * limits_.delay; }

private:
    struct Peer {
        size_t wrongInARow = 0;
        Clock::time_point lastWrong{};
        Clock::time_point notBefore{};  // the peer's verdicts go out one after another
    };
    struct Game {
        std::optional<Clock::time_point> lastWrong;
        std::vector<Clock::time_point> verdicts;  // given less than an interval ago, or still to come; sorted
    };
    // An address is forgotten after this long without a wrong password.
    std::chrono::milliseconds Forgetting() const { return 64 * limits_.delay; }
    // Drops what lies an interval or more in the past; true while the game
    // counts as guessed at.
    bool Guarding(Game &game, Clock::time_point now) const;

    Limits limits_;
    std::map<ConnectionId, size_t> connections_;  // wrong passwords in a row
    std::map<std::string, Peer, std::less<>> peers_;
    std::map<uint16_t, Game> games_;
};

}  // namespace q7lan
