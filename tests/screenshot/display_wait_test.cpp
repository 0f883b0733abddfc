// The window's wait on a real X display (tests/window/display_wait_test.sh
// runs these under Xvfb with Q7_TEST_ON_DISPLAY=1; elsewhere they are
// skipped): the wait sleeps on the display's connection and the network's
// wake-up together, so a server message ends it without the display, and the
// display's input still ends it at once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frontend/q7win_sdl/q7win_sdl.h"
#include "tests/support/module_harness.h"

namespace {

class WindowOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("Q7_TEST_ON_DISPLAY") || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display (tests/window/display_wait_test.sh)";
        SDL_setenv("SDL_VIDEODRIVER", "x11", 1);
        q7host::ResetAll();
        std::string error;
        ASSERT_TRUE(q7winsdl::OpenWindow(&error)) << error;
        ASSERT_TRUE(q7winsdl::WaitsOnDisplayConnection()) << "the X11 window waits in SDL's own wait";
        DrainDisplay();
    }
    void TearDown() override {
        q7winsdl::SetBeforeWaitHook(nullptr);
        q7winsdl::CloseWindow();
        q7host::ResetAll();
    }
    // What the display sends a new window (its mapping, exposure, the pointer
    // entering) is taken, so that a wait afterwards ends only by what a test does.
    static void DrainDisplay() {
        for (int i = 0; i < 10; ++i) {
            SDL_Delay(20);
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        }
    }
};

SDL_Window *TheWindow() {
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window *w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

// Idle procs: the second call ends the loop, so its one turn between them waits once.
int gIdleCalls = 0;
int gTaken = 0;
int QuitOnSecondCall(uint32_t) {
    uint8_t buffer[512];
    if (Q7NetGetCltSysMsg(buffer, sizeof buffer) > 0) ++gTaken;
    if (++gIdleCalls >= 2) Q7WinQuitLoop();
    return 0;
}

struct LoopResult {
    q7winsdl::WakeCounts wakes;  // over the loop
    int taken = 0;
};

LoopResult RunTwoIdleCalls() {
    gIdleCalls = 0;
    gTaken = 0;
    q7winsdl::WakeCounts before = q7winsdl::Wakes();
    Q7WinLoop(QuitOnSecondCall);
    q7winsdl::WakeCounts after = q7winsdl::Wakes();
    LoopResult r;
    r.wakes.byMessage = after.byMessage - before.byMessage;
    r.wakes.byInput = after.byInput - before.byInput;
    r.wakes.timedOut = after.timedOut - before.timedOut;
    r.taken = gTaken;
    return r;
}

TEST_F(WindowOnDisplay, WaitsEndByTheirOwnCause) {
    struct Case {
        const char *what;
        std::function<void()> beforeWait;  // runs once, as the wait begins
        uint64_t byMessage, byInput, timedOut;
        int taken;
    };
    const Case cases[] = {
        {"nothing comes: the wait runs out", [] {}, 0, 0, 1, 0},
        {"a message from the network's thread", [] {
             // Delivered from another thread, as the transport's reader does.
             std::thread([] { ASSERT_TRUE(q7net::Deliver(q7test::Message({9}))); }).join();
         }, 1, 0, 0, 1},
        {"the pointer moved into the window by the display", [] {
             SDL_WarpMouseInWindow(TheWindow(), 400, 300);
         }, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int hooked = 0;
        q7winsdl::SetBeforeWaitHook([&] {
            if (hooked++ == 0) c.beforeWait();
        });
        LoopResult r = RunTwoIdleCalls();
        q7winsdl::SetBeforeWaitHook(nullptr);
        EXPECT_EQ(hooked, 1) << "one wait between the two idle calls";
        EXPECT_EQ(r.wakes.byMessage, c.byMessage);
        EXPECT_EQ(r.wakes.byInput, c.byInput);
        EXPECT_EQ(r.wakes.timedOut, c.timedOut);
        EXPECT_EQ(r.taken, c.taken) << "the idle call after the wait takes the message";
        DrainDisplay();
    }
}

// A message queued while the window was busy leaves its wake-up behind: the
// next wait ends at once by it, and the one after that waits again.
TEST_F(WindowOnDisplay, AWakeUpLeftFromABusyTurnEndsOnlyTheNextWait) {
    ASSERT_TRUE(q7net::Deliver(q7test::Message({9})));
    uint8_t buffer[512];
    ASSERT_GT(Q7NetGetCltSysMsg(buffer, sizeof buffer), 0);
    LoopResult first = RunTwoIdleCalls();
    EXPECT_EQ(first.wakes.byMessage, 1u);
    EXPECT_EQ(first.taken, 0) << "no message was left to take";
    LoopResult second = RunTwoIdleCalls();
    EXPECT_EQ(second.wakes.byMessage, 0u);
    EXPECT_EQ(second.wakes.timedOut, 1u);
}

}  // namespace
