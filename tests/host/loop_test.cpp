// The toolkit's loops: nesting and quitting, the input pump, the window
// closed and the screen ended by the host, and the turn hook they all call.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "frontend/q7win/browser.h"
#include "q7win_fixture.h"

namespace {

using namespace q7wintest;

TEST_F(Q7WinTest, QuitEndsTheInnermostLoop) {
    gSeen.nestAtIdle = 2;
    q7win::RunScript(q7win::Script()
                         .idle(3)                              // the outer loop's second idle nests
                         .call([] { EXPECT_EQ(q7win::Screen().loopDepth, 2); })
                         .quit()                               // ends the nested loop
                         .call([] { EXPECT_EQ(q7win::Screen().loopDepth, 1); })
                         .quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(q7win::Screen().loopDepth, 0);
    EXPECT_EQ(q7win::Screen().loopsRun, 2);
    EXPECT_EQ(Journal("Q7WinLoop"), (std::vector<std::string>{"Q7WinLoop", "Q7WinLoop", "Q7WinLoop returned",
                                                              "Q7WinLoop returned"}));
    Q7WinQuitLoop();  // no loop running: nothing to end
    EXPECT_EQ(q7win::Screen().loopDepth, 0);
}

TEST_F(Q7WinTest, ACallbacksQuitEndsTheLoopAndTheScriptGoesOnInTheNextLoop) {
    Button(0, 20, QuitCallback);
    q7win::RunScript(q7win::Script().click(5, 5).idle(2).click(5, 5));
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 0) << "the loop ends right after the step that quit it";
    EXPECT_TRUE(q7win::ScriptRunning());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, WithoutAScriptTheLoopRunsOnTheInputPump) {
    Button(0, 20, QuitCallback);
    std::vector<uint32_t> waits;
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 3) q7win::Click(5, 5);
    });
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], 0u) << "the first turn calls the idle proc without waiting";
    EXPECT_GT(waits[1], 0u);
    EXPECT_EQ(gSeen.idleCalls, 2) << "the pump's quit ends the turn before its idle call";
    q7win::SetInputPump(nullptr);

    // No pump, no script: the loop waits for the wake-up between idle calls.
    gSeen.quitAfterIdle = 3;
    gSeen.idleCalls = 0;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 3);
}

TEST_F(Q7WinTest, ClosingTheWindowEndsEveryLoopAndLaterOnesUntilAReset) {
    gSeen.nestAtIdle = 2;
    int pumpTurns = 0;
    q7win::SetInputPump([&pumpTurns](uint32_t, bool) {
        // outer turns 1 and 2 (its second idle call nests), nested turns 3 and 4:
        // the player closes the window in the nested loop's second turn
        if (++pumpTurns == 4) q7win::RequestClose();
    });
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_EQ(pumpTurns, 4);
    EXPECT_EQ(gSeen.idleCalls, 3) << "neither loop takes another idle call once the window is closed";
    EXPECT_EQ(q7win::Screen().loopDepth, 0);

    gSeen.nestAtIdle = -1;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(pumpTurns, 4) << "a later loop returns before its first turn";
    EXPECT_EQ(gSeen.idleCalls, 3);
    EXPECT_EQ(Journal("Q7WinLoop").back(), "Q7WinLoop returned");

    q7host::ResetAll();
    EXPECT_FALSE(q7win::CloseRequested());
    q7win::RunScript(q7win::Script().idle(1).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 4);
}

// The host ends a screen from its watcher's thread (the server was lost, or
// the front end moves): the loops end as on a close, later ones return at
// once, but the notices that tell the player why still run, and may end by
// themselves; ResumeScreens lets the next screen run.
TEST_F(Q7WinTest, TheHostEndsTheScreenFromAnotherThreadAndItsNoticesStillRun) {
    int pumpTurns = 0;
    q7win::SetInputPump([&pumpTurns](uint32_t, bool) {
        if (++pumpTurns == 3) std::thread([] { q7win::EndScreen(); }).join();
    });
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::ScreenEnded());
    EXPECT_FALSE(q7win::CloseRequested());
    EXPECT_EQ(gSeen.idleCalls, 2) << "no idle call after the turn that ended it";
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(pumpTurns, 3) << "a later loop returns before its first turn";

    int asked = 0;
    q7win::NoticeEnd once;
    once.over = [&asked] { return ++asked == 4; };
    EXPECT_EQ(q7win::ShowNotice("Moving", {"Exit"}, once), q7win::kNoticeEnded);
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(q7win::CurrentNotice());
    q7win::SetInputPump(nullptr);
    q7win::RunScript(q7win::Script().wait(1000).quit());
    q7win::NoticeEnd timed;
    timed.closeAfterMs = 500;
    EXPECT_EQ(q7win::ShowNotice("Moved", {"OK"}, timed), q7win::kNoticeEnded);
    q7win::RunScript(q7win::Script().call([] { EXPECT_TRUE(q7win::DismissNotice()); }));
    EXPECT_EQ(q7win::ShowNotice("Moved", {"OK"}, timed), 0) << "answered before its time";

    q7win::ResumeScreens();
    q7win::RunScript(q7win::Script().idle(1).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 3);
}

TEST_F(Q7WinTest, AScriptThatHandsBackInputLeavesTheLoopToThePumpWhichNeverWaitsWhileMessagesDo) {
    Button(0, 20, QuitCallback);
    std::vector<uint32_t> waits;
    gSeen.messages = 2;
    q7host::SetMessagesWaitingProbe([] { return gSeen.messages; });
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 4) q7win::Click(5, 5);
    });
    q7win::Script script;
    script.idle(1);
    script.handsBackInput = true;
    q7win::RunScript(script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    // The script's turn took one message; the pump's first turn comes with one
    // still waiting, the later ones with none.
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0], 0u);
    EXPECT_GT(waits[1], 0u);
    q7win::SetInputPump(nullptr);
}

// The turn hook runs once a turn, before the turn takes input, in every loop
// the toolkit runs; each loop here ends on its second turn's input.
TEST_F(Q7WinTest, TheTurnHookRunsOnceATurnBeforeInputInEveryLoop) {
    struct Case {
        const char *loop;
        std::function<void()> endOnSecondInput;   // what the pump does on its second call
        std::function<void()> run;
    };
    int asked = 0;
    const Case cases[] = {
        {"the screen's loop", [] { Q7WinQuitLoop(); }, [] { Q7WinLoop(NestedIdle); }},
        {"a notice", [] { q7win::DismissNotice(); }, [] { EXPECT_EQ(q7win::ShowNotice("Lost it", {"OK"}), 0); }},
        {"the server browser", [] { q7win::PressKey(Key::Escape); },
         [] {
             q7win::OpenBrowser({q7win::ServerAnswer{"Attic", "198.18.0.10", 39217, 0, 0, -1}}, "", 39217);
             EXPECT_EQ(q7win::RunBrowser({}).action, q7win::BrowserAction::Exit);
             q7win::CloseBrowser();
         }},
        {"a busy wait", [&asked] { asked = 1; },
         [&asked] {
             q7win::BusyWait wait{"Joining\u2026", [&asked] { return asked > 0; }, 0};
             EXPECT_EQ(q7win::WaitBusy(wait), q7win::BusyEnd::Done);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loop);
        asked = 0;
        std::vector<std::string> order;
        q7win::SetTurnHook([&order] { order.push_back("hook"); });
        q7win::SetInputPump([&order, &c](uint32_t, bool) {
            order.push_back("input");
            if (std::count(order.begin(), order.end(), "input") == 2) c.endOnSecondInput();
        });
        c.run();
        EXPECT_EQ(order, (std::vector<std::string>{"hook", "input", "hook", "input"}));
    }
}

// The hook may end the screen, show a banner, or run a loop of its own,
// which does not call it again; null removes it.
TEST_F(Q7WinTest, TheTurnHookEndsTheScreenAndIsNotCalledFromItsOwnLoops) {
    int hooks = 0, pumps = 0;
    q7win::SetInputPump([&pumps](uint32_t, bool) { ++pumps; });
    q7win::SetTurnHook([&hooks] {
        ++hooks;
        if (hooks == 2) {
            q7win::RunScript(q7win::Script().call([] { q7win::DismissNotice(); }));
            EXPECT_EQ(q7win::ShowNotice("From the hook", {"OK"}), 0);
            q7win::StopScript();
        }
        if (hooks == 3) q7win::EndScreen();
    });
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(hooks, 3) << "the notice the hook ran did not call it";
    EXPECT_EQ(gSeen.idleCalls, 2) << "the third turn ended before its input and idle call";
    EXPECT_EQ(pumps, 2);
    EXPECT_TRUE(q7win::ScreenEnded());

    q7win::ResumeScreens();
    q7win::SetTurnHook(nullptr);
    gSeen.quitAfterIdle = gSeen.idleCalls + 2;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(hooks, 3);
    EXPECT_EQ(gSeen.idleCalls, 4);
}

}  // namespace
