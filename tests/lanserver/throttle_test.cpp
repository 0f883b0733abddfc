// The password throttle's turns and counts on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lanserver/password_throttle.h"

namespace {

using namespace std::chrono_literals;
using q7lan::PasswordThrottle;
using Clock = PasswordThrottle::Clock;
using Turn = PasswordThrottle::Turn;

class ThrottleTest : public ::testing::Test {
protected:
    // Wrong answers for an address on a game, from a connection that asks nothing else.
    void Wrong(const std::string &peer, uint16_t game, int times) {
        for (int i = 0; i < times; ++i) throttle.Record(9000 + next++, peer, game, true, now);
    }
    int64_t Offset(Clock::time_point at) const { return std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count(); }

    PasswordThrottle throttle{{.delay = 100ms, .wrongInARow = 4}};  // turns 200 ms apart
    Clock::time_point start = Clock::time_point{} + 1h;
    Clock::time_point now = start;
    uint64_t next = 0;
};

// Turns go an interval apart whoever asks: the first at once, the others
// queued for theirs, one try per address, each told when to look again.
TEST_F(ThrottleTest, TurnsGoAnIntervalApartWhoeverAsksAndAnAddressWaitsOnce) {
    struct Step {
        const char *what;
        int64_t at;  // ms from the start
        uint64_t connection;
        const char *peer;
        Turn turn;
        int64_t told;  // when the turn is due, for a queued try
    } steps[] = {
        {"a game nobody asked for", 0, 1, "10.0.0.1", Turn::kNow, 0},
        {"the next waits an interval", 0, 2, "10.0.0.2", Turn::kQueued, 200},
        {"and the one after two", 0, 3, "10.0.0.3", Turn::kQueued, 400},
        {"an address with a try waiting has no second", 10, 4, "10.0.0.2", Turn::kBusy, 0},
        {"another game has turns of its own", 10, 5, "10.0.0.2", Turn::kNow, 0},
    };
    for (const auto &step : steps) {
        now = start + std::chrono::milliseconds(step.at);
        uint16_t game = step.connection == 5 ? 2 : 1;
        auto ask = throttle.Request(step.connection, step.peer, game, now);
        EXPECT_EQ(ask.turn, step.turn) << step.what;
        if (step.turn == Turn::kQueued) {
            EXPECT_EQ(Offset(ask.at), step.told) << step.what;
        }
        EXPECT_FALSE(ask.displaced) << step.what;
    }
    struct Look {
        int64_t at;
        uint64_t connection;
        bool turn;
        int64_t next;  // when to look again, if not
    } looks[] = {
        {100, 2, false, 200}, {200, 3, false, 400}, {200, 2, true, 0}, {300, 3, false, 400}, {400, 3, true, 0},
    };
    for (const auto &look : looks) {
        now = start + std::chrono::milliseconds(look.at);
        Clock::time_point again{};
        EXPECT_EQ(throttle.TakeTurn(look.connection, 1, now, &again), look.turn) << look.connection << " at " << look.at;
        if (!look.turn) {
            EXPECT_EQ(Offset(again), look.next) << look.connection << " at " << look.at;
        }
    }
    now = start + 450ms;
    auto late = throttle.Request(6, "10.0.0.6", 1, now);
    EXPECT_EQ(late.turn, Turn::kQueued);
    EXPECT_EQ(Offset(late.at), 600) << "an interval after the last turn";
    throttle.Cancel(6);
    EXPECT_TRUE(throttle.Queued(1).empty());
    now = start + 600ms;
    EXPECT_EQ(throttle.Request(7, "10.0.0.6", 1, now).turn, Turn::kNow) << "the cancelled try left its address free";
}

// The queue holds four, in order of the addresses' wrong answers on the
// game, fewest first, then as they came; a try no better than the worst
// waiting is turned away, a better one pushes the worst out.
TEST_F(ThrottleTest, TheQueueGoesByWrongAnswersAndABetterTryPushesOutTheWorst) {
    const int wrongs[] = {0, 1, 1, 2, 3, 2, 3, 0, 0};
    for (int c = 1; c < 9; ++c) Wrong("10.1.0." + std::to_string(c), 1, wrongs[c]);
    EXPECT_EQ(throttle.Request(100, "10.2.0.1", 1, now).turn, Turn::kNow) << "somebody has the turn";
    struct Step {
        uint64_t connection;
        Turn turn;
        std::optional<uint64_t> displaced;
        std::vector<uint64_t> queued;  // in the order turns go
    } steps[] = {
        {1, Turn::kQueued, {}, {1}},
        {2, Turn::kQueued, {}, {1, 2}},
        {3, Turn::kQueued, {}, {1, 2, 3}},
        {4, Turn::kQueued, {}, {1, 2, 3, 4}},
        {5, Turn::kQueued, 4, {1, 2, 3, 5}},  // two wrong answers push out three
        {6, Turn::kBusy, {}, {1, 2, 3, 5}},   // three are no better than the worst
        {7, Turn::kQueued, 5, {7, 1, 2, 3}},  // never wrong: first, and the newest of the worst goes
        {8, Turn::kQueued, 3, {7, 8, 1, 2}},
    };
    for (const auto &step : steps) {
        auto ask = throttle.Request(step.connection, "10.1.0." + std::to_string(step.connection), 1, now);
        EXPECT_EQ(ask.turn, step.turn) << step.connection;
        EXPECT_EQ(ask.displaced, step.displaced) << step.connection;
        EXPECT_EQ(throttle.Queued(1), step.queued) << step.connection;
    }
    Clock::time_point again{};
    now += 200ms;
    EXPECT_FALSE(throttle.TakeTurn(1, 1, now, &again)) << "third in line";
    EXPECT_EQ(Offset(again), 600) << "two turns after the one due now";
    EXPECT_TRUE(throttle.TakeTurn(7, 1, now, &again));
}

// Wrong answers count per game, close a connection after too many in a
// row (and its address's next ones for a while), and are forgotten; a right
// one starts the connection's run again, though not its address's.
TEST_F(ThrottleTest, WrongAnswersCountPerGameCloseAfterARunAndAreForgotten) {
    Wrong("10.3.0.1", 1, 1);
    Wrong("10.3.0.2", 1, 2);
    EXPECT_EQ(throttle.Request(1, "10.9.9.9", 2, now).turn, Turn::kNow);
    throttle.Request(2, "10.3.0.2", 2, now);
    throttle.Request(3, "10.3.0.1", 2, now);
    EXPECT_EQ(throttle.Queued(2), (std::vector<uint64_t>{2, 3})) << "another game: both addresses fresh there";

    struct Step {
        const char *what;
        std::chrono::milliseconds advance;
        uint64_t connection;
        bool wrong, drop;
    } steps[] = {
        {"", 0ms, 20, true, false},
        {"", 0ms, 20, true, false},
        {"", 0ms, 20, true, false},
        {"the fourth in a row closes it", 0ms, 20, true, true},
        {"the address's next connection: its first wrong one closes it", 0ms, 21, true, true},
        {"a right one resets the connection", 0ms, 22, false, false},
        {"but not the address", 0ms, 22, true, true},
        {"64 delays on, the address is forgotten", 6401ms, 23, true, false},
        {"", 0ms, 23, true, false},
        {"a connection's own run goes on without a right one", 6401ms, 23, true, false},
        {"and closes it at the count", 0ms, 23, true, true},
    };
    for (const auto &step : steps) {
        now += step.advance;
        if (step.advance.count() > 0) throttle.Tick(now);
        EXPECT_EQ(throttle.Record(step.connection, "10.4.0.1", 3, step.wrong, now).drop, step.drop) << step.what;
    }

    // The game's own count lasts longer, then goes too.
    now += 200ms * (PasswordThrottle::kRememberIntervals - 40);
    throttle.Tick(now);
    EXPECT_EQ(throttle.Request(30, "10.9.9.8", 3, now).turn, Turn::kNow);
    throttle.Request(31, "10.4.0.1", 3, now);
    throttle.Request(32, "10.5.0.1", 3, now);
    EXPECT_EQ(throttle.Queued(3), (std::vector<uint64_t>{32, 31})) << "still counted against 10.4.0.1";
    throttle.Cancel(31);
    throttle.Cancel(32);
    now += 200ms * 41;
    throttle.Tick(now);
    throttle.Request(33, "10.9.9.7", 3, now);
    throttle.Request(34, "10.4.0.1", 3, now);
    throttle.Request(35, "10.5.0.1", 3, now);
    EXPECT_EQ(throttle.Queued(3), (std::vector<uint64_t>{34, 35})) << "forgotten: first come, first served";
}

}  // namespace
