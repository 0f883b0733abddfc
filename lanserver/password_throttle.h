// When a join of a game with a password gets its turn: the one guess its
// exchange with the owner allows. Per game, for every address together,
// turns go out at least an interval apart (2 a second by default), whoever
// asks. Tries wait in a short queue, at most one per address (an IPv6 /64),
// ordered by how many wrong answers the address has had on that game, fewest
// first, then by arrival: a player whose address has never been wrong there
// goes ahead of every guesser, whatever their number. A try that finds the
// queue full of tries no worse than its own is told to try again later, and
// one that comes in better pushes out the worst.
//
// A turn is given before the joiner has made its guess, so when it comes says
// nothing about whether the guess is right. Per connection and per address,
// wrong answers in a row still close the connection after its answer.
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

    // Tries a game's queue holds, so that none waits more than this many turns.
    static constexpr size_t kGameQueue = 4;
    // A game remembers an address's wrong answers for this many intervals
    // after the last one (2 minutes by default), and this many addresses.
    static constexpr int64_t kRememberIntervals = 240;
    static constexpr size_t kRememberedAddresses = 1024;

    struct Limits {
        std::chrono::milliseconds delay{250};  // --password-delay: half the game's interval
        size_t wrongInARow = 5;                // --wrong-passwords
    };
    explicit PasswordThrottle(Limits limits) : limits_(limits) {}

    enum class Turn {
        kNow,     // the try has its turn: ask the owner
        kQueued,  // it waits; look again at `at`
        kBusy,    // no place in the queue: try again later
    };
    struct Ask {
        Turn turn = Turn::kNow;
        Clock::time_point at{};
        // A try this one pushed out of the queue: tell it to try later.
        std::optional<ConnectionId> displaced;
    };
    // A connection's try for a game; the connection has no other try waiting.
    Ask Request(ConnectionId connection, const std::string &peer, uint16_t game, Clock::time_point now);
    // For a queued try: true when its turn has come (it leaves the queue);
    // otherwise *next says when to look again.
    bool TakeTurn(ConnectionId connection, uint16_t game, Clock::time_point now, Clock::time_point *next);
    // The connection's try leaves whatever queue it is in.
    void Cancel(ConnectionId connection);

    struct After {
        bool drop = false;   // close the connection once it is answered
        size_t inARow = 0;   // wrong passwords in a row, of the connection or its address
    };
    // The owner's verdict on a try that had its turn.
    After Record(ConnectionId connection, const std::string &peer, uint16_t game, bool wrong, Clock::time_point now);

    void Forget(ConnectionId connection);
    // Forgets addresses and games that have been quiet long enough.
    void Tick(Clock::time_point now);

    std::chrono::milliseconds GameInterval() const { return 2 * limits_.delay; }
    // How long a try told to try again later should wait.
    std::chrono::milliseconds RetryAfter() const { return GameInterval() * static_cast<int64_t>(kGameQueue); }
    // The tries waiting for a game, in the order their turns come.
    std::vector<ConnectionId> Queued(uint16_t game) const;

private:
    struct Waiting {
        ConnectionId connection = 0;
        std::string peer;
        Clock::time_point arrived{};
    };
    struct Wrongs {
        size_t count = 0;
        Clock::time_point last{};
    };
    struct Game {
        std::optional<Clock::time_point> lastTurn;
        std::vector<Waiting> queue;  // in arrival order
        std::map<std::string, Wrongs, std::less<>> wrongs;
    };
    struct Peer {
        size_t wrongInARow = 0;
        Clock::time_point lastWrong{};
    };
    size_t WrongsOf(const Game &game, const std::string &peer) const;
    // The queue in the order turns go: fewest wrong answers, then first come.
    std::vector<const Waiting *> Order(const Game &game) const;
    Clock::time_point NextTurn(const Game &game, Clock::time_point now) const;
    // An address's run of wrong passwords is forgotten after this long without one.
    std::chrono::milliseconds Forgetting() const { return 64 * limits_.delay; }

    Limits limits_;
    std::map<ConnectionId, size_t> connections_;  // wrong passwords in a row
    std::map<ConnectionId, uint16_t> waitingIn_;  // the game a connection's try waits for
    std::map<std::string, Peer, std::less<>> peers_;
    std::map<uint16_t, Game> games_;
};

}  // namespace q7lan
