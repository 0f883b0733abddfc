// The session's timeouts on a clock the test moves, and a front end's silent
// secure connection closed by the real server while the screen's stays.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lanserver/session_timeouts.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;
using q7lan::SessionClocks;
using q7lan::SessionState;
using Clock = SessionClocks::Clock;

// Every rule at the instant it falls due and just before: a front end's
// secure channel may stay silent only a few seconds, the screen's plain
// connection a minute, and a session the server holds not at all by its own
// doing.
TEST(SessionTimeouts, EachTimeoutClosesWhenItFallsDueAndNotBefore) {
    q7lan::Options options;  // hello 5 s, idle 60 s, front end 4 s, stall 10 s, send 15 s
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    SessionClocks introduced{start, start, start, start, true, false};
    SessionClocks frontEnd = introduced;
    frontEnd.frontEnd = true;
    SessionClocks fresh{start, start, start, start, false, false};
    struct Case {
        const char *what;
        SessionClocks clocks;
        SessionState state;
        std::chrono::milliseconds after;
        const char *closes;  // part of the reason; empty: stays
    } cases[] = {
        {"a front end silent for a little less than its limit", frontEnd, {}, std::chrono::milliseconds(3999), ""},
        {"a front end silent for its limit", frontEnd, {}, std::chrono::milliseconds(4000),
         "its front end sent nothing on its secure channel for 4000 ms"},
        {"the screen's connection silent as long", introduced, {}, std::chrono::milliseconds(4000), ""},
        {"the screen's connection silent for the idle timeout", introduced, {}, std::chrono::milliseconds(60000),
         "it sent nothing for 60000 ms"},
        {"a front end held by the server far past its limit", frontEnd, {0, false, true},
         std::chrono::milliseconds(30000), ""},
        {"a connection that never introduced itself", fresh, {}, std::chrono::milliseconds(5000),
         "neither a hello nor a list request within 5000 ms"},
        {"half a frame, then nothing", frontEnd, {0, true, false}, std::chrono::milliseconds(3999), ""},
        {"answers the socket never takes", frontEnd, {512, false, true}, std::chrono::milliseconds(15000),
         "it stopped reading: 512 bytes of answers have waited 15000 ms"},
    };
    for (const auto &c : cases) {
        q7lan::TimeoutCheck check = q7lan::CheckTimeouts(c.clocks, c.state, options, start + c.after);
        if (*c.closes) {
            EXPECT_NE(check.close.find(c.closes), std::string::npos) << c.what << ": " << check.close;
        } else {
            EXPECT_EQ(check.close, "") << c.what;
            EXPECT_GT(check.next, start + c.after) << c.what << ": the next look is still to come";
        }
    }
    // A frame ends the silence: the front end's clock runs from it.
    SessionClocks heard = frontEnd;
    heard.lastHeard = start + std::chrono::milliseconds(3000);
    q7lan::TimeoutCheck check = q7lan::CheckTimeouts(heard, {}, options, start + std::chrono::milliseconds(6000));
    EXPECT_EQ(check.close, "");
    EXPECT_EQ(check.next, heard.lastHeard + options.frontEndTimeout);
}

// Over loopback, with the limit made short: a front end that opened its
// secure channel and fell silent is closed and its game goes, while one
// that keeps sending keepalives stays, and so do the screen's plain
// connection and a channel opened ahead while its front end starts, silent
// as long.
TEST_F(ServerTest, AFrontEndsSilentSecureConnectionIsClosedAndItsGameGoes) {
    q7lan::Options options;
    options.frontEndTimeout = std::chrono::milliseconds(400);
    // Far past the test's patience: only the front end's limit can close it.
    options.helloTimeout = options.idleTimeout = options.sendTimeout = std::chrono::milliseconds(120000);
    StartServer(options);
    auto screen = Attach();
    EXPECT_TRUE(RequestList(*screen).empty());
    auto silent = Attach();
    SecureFrontEnd gone(OverSocket(*silent));
    ASSERT_EQ(Created(gone, Create("Attic", "")).bStatus, q7proto::LAN_OK);
    auto ahead = Attach();
    SecureFrontEnd starting(OverSocket(*ahead));
    ASSERT_TRUE(starting.Open());
    auto alive = Attach();
    SecureFrontEnd kept(OverSocket(*alive));
    ASSERT_EQ(Created(kept, Create("Cellar", "")).bStatus, q7proto::LAN_OK);

    // The live one sends a keepalive every 100 ms until the silent one is gone.
    const auto patience = Clock::now() + kPatience;
    while (server.Games().size() == 2 && Clock::now() < patience) {
        auto answers = kept.Request(Bytes{q7proto::LAN_KEEPALIVE});
        ASSERT_EQ(answers, std::vector<Bytes>{Bytes{q7proto::LAN_KEEPALIVE_ANSWER}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(silent->WaitClosed());
    ASSERT_EQ(server.Games().size(), 1u);
    EXPECT_EQ(server.Games()[0].name, "Cellar");
    EXPECT_EQ(RequestList(*screen).size(), 1u) << "the screen's connection, as silent, stays";
    EXPECT_EQ(starting.Request(Bytes{q7proto::LAN_KEEPALIVE}), std::vector<Bytes>{Bytes{q7proto::LAN_KEEPALIVE_ANSWER}})
        << "the channel opened ahead stays";
    EXPECT_EQ(CountLogged("its front end sent nothing on its secure channel for 400 ms"), 1u);
}

}  // namespace
