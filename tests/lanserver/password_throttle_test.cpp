// The password throttle on a clock the tests move, on its own and through the
// handler: there each connection's guesses go through its one secure
// channel, and what a test reads is the reply to a join's second step, the
// proof.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lan_records.h"
#include "lanserver/password_throttle.h"
#include "lanserver/request_handler.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace {

using namespace q7lantest;
using q7lan::ConnectionId;
using q7lan::Reply;
using q7proto::LanResult;

class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(handler.Seed({"Vault", "Sesame42", "", {}}).empty());
        ASSERT_TRUE(handler.Seed({"Open", "", "", {}}).empty());
    }
    uint16_t IdOf(const std::string &name) {
        for (const auto &game : handler.Games())
            if (game.name == name) return game.id;
        return 0;
    }
    // The proof's reply as the handler gives it, before any wait; an answer
    // it holds is opened already, into Asked::opened.
    struct Asked {
        Reply reply;
        std::vector<Bytes> opened;
    };
    Asked Ask(ConnectionId connection, const std::string &game, const std::string &password) {
        auto &front = fronts[connection];
        if (!front)
            front = std::make_unique<SecureFrontEnd>([this, connection](const Bytes &wire, bool) {
                last = handler.Handle(connection, wire);
                return last.messages;
            });
        auto opened = front->RequestJoin(Join(IdOf(game), game, password));
        return {last, opened};
    }
    // The status the connection reads once the wait is over, and that reply.
    std::pair<uint8_t, Reply> Settle(ConnectionId connection, const Asked &asked) {
        Reply answer = asked.reply;
        std::vector<Bytes> opened = asked.opened;
        if (asked.reply.resume) {
            answer = handler.Resume(connection);
            opened.clear();
            for (const Bytes &m : answer.messages)
                if (auto inner = fronts[connection]->Channel().Unseal(m.data(), m.size())) opened.push_back(*inner);
        }
        uint8_t status = opened.size() == 1 && opened[0].size() == sizeof(LanResult)
                             ? FromBytes<LanResult>(opened[0]).bStatus
                             : 0xFF;
        return {status, answer};
    }

    q7lan::RequestHandler::Clock::time_point now = q7lan::RequestHandler::Clock::time_point{} + std::chrono::hours(1);
    q7lan::RequestHandler handler{q7lan::HandlerLimits{.passwordDelay = std::chrono::milliseconds(100),
                                                       .wrongPasswords = 4,
                                                       .hashParams = {1, 8}},
                                  [this] { return now; }};
    std::map<ConnectionId, std::unique_ptr<SecureFrontEnd>> fronts;
    Reply last;
};

// Per connection and per address (an IPv6 /64 counting as one), each wrong
// password in a row doubles the wait, and once there has been one, every
// verdict waits as long as a wrong one would, the right one too, and is
// decided only when the wait is over.
TEST_F(ThrottleTest, WrongPasswordsDoubleTheWaitAndEveryLaterVerdictWaitsAlike) {
    using namespace std::chrono_literals;
    handler.Connect(1, "10.0.0.1:4000");
    handler.Connect(2, "10.0.0.1:4001");
    handler.Connect(3, "10.0.0.2:4000");
    handler.Connect(4, "10.0.0.1:4002");
    handler.Connect(5, "2001:db8:0:1::5:4000");
    handler.Connect(6, "2001:db8:0:1::6:4000");
    struct Step {
        const char *what;
        ConnectionId connection;
        const char *game, *password;
        std::chrono::milliseconds advance;  // the clock moves this much first
        int64_t delay;                      // ms
        bool decidedAfter;                  // the verdict is decided when the wait is over
        uint8_t status;
        bool dropped;
    } steps[] = {
        {"a first wrong password waits the delay", 1, "Vault", "a", 0ms, 100, false, q7proto::LAN_WRONG_PASSWORD, false},
        {"then the right one waits as a wrong one would", 1, "Vault", "Sesame42", 0ms, 200, true, q7proto::LAN_OK, false},
        {"another connection of the address waits its turn", 2, "Vault", "b", 0ms, 200, true, q7proto::LAN_WRONG_PASSWORD, false},
        {"a fresh address waits for the game's next turn", 3, "Vault", "c", 0ms, 200, true, q7proto::LAN_WRONG_PASSWORD, false},
        {"on an open game a password is wrong at once", 5, "Open", "x", 0ms, 100, false, q7proto::LAN_WRONG_PASSWORD, false},
        {"the same /64 counts as the same address", 6, "Open", "", 0ms, 200, true, q7proto::LAN_OK, false},
        {"the address's third in a row", 4, "Open", "f", 0ms, 400, true, q7proto::LAN_WRONG_PASSWORD, false},
        {"its fourth: answered, then closed", 4, "Open", "g", 0ms, 800, true, q7proto::LAN_WRONG_PASSWORD, true},
        {"after 64 quiet delays the connection's own count stays", 2, "Open", "h", 6401ms, 200, true,
         q7proto::LAN_WRONG_PASSWORD, false},
    };
    for (const auto &step : steps) {
        now += step.advance;
        Asked asked = Ask(step.connection, step.game, step.password);
        const Reply &reply = asked.reply;
        EXPECT_EQ(reply.delay.count(), step.delay) << step.what;
        EXPECT_EQ(reply.resume, step.decidedAfter) << step.what;
        EXPECT_EQ(reply.resume, reply.messages.empty()) << step.what << ": an answer, or none yet";
        now += reply.delay;
        auto [status, answer] = Settle(step.connection, asked);
        EXPECT_EQ(status, step.status) << step.what;
        EXPECT_EQ(!answer.drop.empty(), step.dropped) << step.what;
    }
    handler.Connect(7, "10.0.0.1:4003");
    EXPECT_EQ(Ask(7, "Open", "").reply.delay.count(), 200) << "the address counts one again";

    auto log = handler.Tick();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "4 more wrong passwords from 10.0.0.1 in the last 10000 ms; 1 connections closed for it");
    EXPECT_TRUE(handler.Tick().empty()) << "nothing new to count";
}

// A game's verdicts are shared by every address: once it has had a wrong
// password they go out an interval apart, whoever asks, the right one
// decided only at its turn; past a few waiting, a join is told to try later.
TEST_F(ThrottleTest, AGamesVerdictsGoOutOneAtATimeWhoeverAsks) {
    struct Guess {
        const char *password;
        int64_t delay;
        bool decidedAfter;
        uint8_t status;
    } guesses[] = {
        // The first is decided at once and answered after the delay; the
        // game's turns are an interval apart from that answer on.
        {"w1", 100, false, q7proto::LAN_WRONG_PASSWORD},
        {"Sesame42", 300, true, q7proto::LAN_OK},
        {"w3", 500, true, q7proto::LAN_WRONG_PASSWORD},
        {"w4", 700, true, q7proto::LAN_WRONG_PASSWORD},
        {"w5", 200, false, q7proto::LAN_TRY_LATER},
        {"Sesame42", 200, false, q7proto::LAN_TRY_LATER},
    };
    // All at one instant, each from an address of its own.
    std::vector<Asked> replies;
    for (ConnectionId c = 1; c <= std::size(guesses); ++c) {
        handler.Connect(c, "10.1.0." + std::to_string(c) + ":4000");
        replies.push_back(Ask(c, "Vault", guesses[c - 1].password));
        EXPECT_EQ(replies.back().reply.delay.count(), guesses[c - 1].delay) << c;
        EXPECT_EQ(replies.back().reply.resume, guesses[c - 1].decidedAfter) << c;
    }
    EXPECT_TRUE(handler.Games()[0].players.empty()) << "the right password's join waits for its turn";
    auto start = now;
    for (ConnectionId c = 1; c <= std::size(guesses); ++c) {
        now = start + replies[c - 1].reply.delay;
        EXPECT_EQ(Settle(c, replies[c - 1]).first, guesses[c - 1].status) << c;
    }
    EXPECT_EQ(handler.Games()[0].players.size(), 1u);

    // Once the queue is through, the game's player is one interval away; and
    // once the game has been quiet a while, at once.
    now = start + std::chrono::milliseconds(700);
    handler.Connect(20, "10.2.0.1:4000");
    Asked honest = Ask(20, "Vault", "Sesame42");
    EXPECT_EQ(honest.reply.delay.count(), 200);
    now += honest.reply.delay;
    EXPECT_EQ(Settle(20, honest).first, q7proto::LAN_OK);
    now += std::chrono::milliseconds(1000);
    handler.Connect(21, "10.2.0.2:4000");
    Asked later = Ask(21, "Vault", "Sesame42");
    EXPECT_EQ(later.reply.delay.count(), 0);
    EXPECT_EQ(Settle(21, later).first, q7proto::LAN_OK);
}

// A right password ends the connection's run of wrong ones: once its address
// has been quiet long enough to be forgotten, a single wrong answer waits one
// delay again, and the connection is closed only after the whole
// --wrong-passwords count. Without the right one in between, the
// connection's own run carries on where it was.
TEST(PasswordThrottle, ARightPasswordStartsTheConnectionsRunAgain) {
    using namespace std::chrono_literals;
    using Throttle = q7lan::PasswordThrottle;
    Throttle throttle({100ms, 4});
    auto now = Throttle::Clock::time_point{} + 1h;
    auto verdict = [&](ConnectionId connection, const std::string &peer, bool wrong) {
        Throttle::Ask asked = throttle.Before(connection, peer, 1, true, now);
        now = std::max(now, asked.at);
        Throttle::After after = throttle.Record(connection, peer, 1, true, asked, wrong, now);
        now += after.hold;
        return std::pair{asked, after};
    };
    for (ConnectionId connection : {1, 2}) {
        const std::string peer = "10.0.0." + std::to_string(connection);
        verdict(connection, peer, true);
        verdict(connection, peer, true);
    }
    verdict(1, "10.0.0.1", false);
    now += 7s;  // past 64 delays: both addresses are forgotten, and the game is quiet

    auto [asked, after] = verdict(1, "10.0.0.1", true);
    EXPECT_EQ(asked.turn, Throttle::Turn::kNow) << "decided at once";
    EXPECT_EQ(after.hold, 100ms) << "one delay";
    EXPECT_FALSE(after.drop);
    for (int more = 2; more <= 4; ++more) EXPECT_EQ(verdict(1, "10.0.0.1", true).second.drop, more == 4) << more;

    auto [held, carried] = verdict(2, "10.0.0.2", true);
    EXPECT_EQ(held.turn, Throttle::Turn::kHeld) << "its run goes on";
    EXPECT_EQ(carried.inARow, 3u);
}

// The same through the handler: the waits the connection is told, and when
// it is closed.
TEST_F(ThrottleTest, ARightPasswordStartsTheConnectionsRunAgainAtTheHandler) {
    using namespace std::chrono_literals;
    handler.Connect(1, "10.0.0.1:4000");
    struct Step {
        const char *what, *password;
        std::chrono::milliseconds advance;
        int64_t delay;
        uint8_t status;
        bool dropped;
    } steps[] = {
        {"a wrong one", "a", 0ms, 100, q7proto::LAN_WRONG_PASSWORD, false},
        {"a second", "b", 0ms, 200, q7proto::LAN_WRONG_PASSWORD, false},
        {"the right one", "Sesame42", 0ms, 400, q7proto::LAN_OK, false},
        {"once the address is forgotten, one wrong waits one delay", "c", 7000ms, 100, q7proto::LAN_WRONG_PASSWORD,
         false},
        {"its second in the new run", "d", 0ms, 200, q7proto::LAN_WRONG_PASSWORD, false},
        {"its third", "e", 0ms, 400, q7proto::LAN_WRONG_PASSWORD, false},
        {"its fourth, the --wrong-passwords count: closed", "f", 0ms, 800, q7proto::LAN_WRONG_PASSWORD, true},
    };
    for (const auto &step : steps) {
        now += step.advance;
        Asked asked = Ask(1, "Vault", step.password);
        EXPECT_EQ(asked.reply.delay.count(), step.delay) << step.what;
        now += asked.reply.delay;
        auto [status, answer] = Settle(1, asked);
        EXPECT_EQ(status, step.status) << step.what;
        EXPECT_EQ(!answer.drop.empty(), step.dropped) << step.what;
    }
}

}  // namespace
