// The toolkit's loop between idle ticks without a window: it sleeps until its
// next tick unless a server message wakes it, whatever thread delivered it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"

namespace {

using Steady = std::chrono::steady_clock;

// What the idle proc saw. A plain function pointer reaches it as a global.
struct Seen {
    int turns = 0;              // idle calls since the last message taken
    int taken = 0;
    bool endAfterASecond = false;
    Steady::time_point quietSince = Steady::now();
} gSeen;

// Takes what the server sent, as the screen's idle proc does; with
// endAfterASecond, ends the loop a second after the last message.
int TakingIdle(uint32_t) {
    ++gSeen.turns;
    uint8_t buffer[512];
    if (Q7NetGetCltSysMsg(buffer, sizeof buffer) > 0) {
        ++gSeen.taken;
        gSeen.turns = 0;
        gSeen.quietSince = Steady::now();
    }
    if (gSeen.endAfterASecond && Steady::now() - gSeen.quietSince >= std::chrono::seconds(1)) Q7WinQuitLoop();
    return 0;
}

class LoopWake : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7host::UseRealClock();
        q7net::UseLoopback();
        gSeen = Seen{};
    }
    void TearDown() override {
        q7host::ResetAll();
        gSeen = Seen{};
    }
};

// One server message wakes the loop and is taken; then nothing comes for a
// second. The loop waits up to 20 ms a turn, some 50 turns in that second;
// a wake-up that stayed signalled would turn it tens of thousands of times.
TEST_F(LoopWake, AnIdleSecondAfterAMessageTakesTensOfTurnsNotThousands) {
    struct Case {
        const char *what;
        bool script;   // a script's real-time wait instead of the loop's own
    };
    const Case cases[] = {{"the loop's own wait, no input", false}, {"a script's wait under the real clock", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        gSeen.endAfterASecond = !c.script;
        // The script's wait of a second ends the loop itself; the message
        // arrives as it begins.
        if (c.script) q7win::RunScript(q7win::Script().wait(1000).quit());
        ASSERT_TRUE(q7net::Deliver({9}));
        Q7WinLoop(TakingIdle);
        EXPECT_EQ(gSeen.taken, 1);
        EXPECT_GE(gSeen.turns, 1);
        EXPECT_LE(gSeen.turns, 300) << "the loop did not sleep between its idle calls";
        EXPECT_EQ(q7win::ScriptFailure(), "");
    }
}

// A message that the network's thread delivers while the loop sleeps ends
// the sleep: the wait says it was woken, and the message is there to take.
// The wake-up is used up by that wait, so the next one sleeps again.
TEST_F(LoopWake, AMessageFromTheNetworksThreadEndsTheWait) {
    q7host::WaitWake(0);
    std::atomic<bool> waiting{false};
    std::thread network([&waiting] {
        while (!waiting) std::this_thread::yield();
        ASSERT_TRUE(q7net::Deliver({9}));
    });
    waiting = true;
    // Long enough never to run out on a busy machine: only a missing wake-up lets it.
    bool woken = q7host::WaitWake(5000);
    network.join();
    EXPECT_TRUE(woken) << "the wait ran out: the delivered message did not wake it";
    EXPECT_EQ(q7net::QueueLength(), 1u);
    EXPECT_FALSE(q7host::WaitWake(0)) << "the wake-up was not used up by the wait it ended";
}

}  // namespace
