// What the host puts over the screen: notices and their answers, the attach
// wait's word, the banner and the busy wait.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "q7win_fixture.h"

namespace {

using namespace q7wintest;

// How a player answers a notice of two buttons, and what reaches the screen meanwhile.
TEST_F(Q7WinTest, ANoticeTakesAllInputUntilItIsAnswered) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinSetKeyFocus(e);
    HCHILDDATA b = Button(0, 60, OnPress);
    std::optional<q7win::NoticeView> none = q7win::CurrentNotice();
    EXPECT_FALSE(none);
    // Where the buttons lie is the toolkit's; the test finds them in the view.
    struct {
        const char *how;
        std::function<void(q7win::Script &, const q7win::NoticeView &)> answer;
        int expected;
    } cases[] = {
        {"Enter", [](q7win::Script &s, const q7win::NoticeView &) { s.key(Key::Enter); }, 0},
        {"Escape", [](q7win::Script &s, const q7win::NoticeView &) { s.key(Key::Escape); }, 1},
        {"a click on the second button",
         [](q7win::Script &s, const q7win::NoticeView &v) {
             s.click(v.buttons[1].x + 2, v.buttons[1].y + v.buttons[1].h - 1);
         },
         1},
        {"a click on the first button",
         [](q7win::Script &s, const q7win::NoticeView &v) { s.click(v.buttons[0].x, v.buttons[0].y); }, 0},
        {"dismiss", [](q7win::Script &s, const q7win::NoticeView &) { s.call([] { q7win::DismissNotice(); }); }, 0},
    };
    for (const auto &c : cases) {
        gSeen = Seen{};
        q7win::Script script;
        std::optional<q7win::NoticeView> shown;
        std::string dumped;
        script.call([&] {
            shown = q7win::CurrentNotice();
            dumped = q7win::DumpJson();
        });
        // Input meant for the screen goes nowhere while the notice stands.
        script.type("x").click(1, 50).key(Key::Up).click(500, 500).click(0, 0);
        q7win::NoticeView layout;
        {
            // The layout does not depend on the answer: read it from a first showing.
            q7win::RunScript(q7win::Script().call([&layout] { layout = *q7win::CurrentNotice(); }).key(Key::Enter));
            ASSERT_EQ(q7win::ShowNotice("Cannot reach it", {"Retry", "Exit"}), 0);
        }
        c.answer(script, layout);
        q7win::RunScript(script);
        EXPECT_EQ(q7win::ShowNotice("Cannot reach it", {"Retry", "Exit"}), c.expected) << c.how;
        EXPECT_EQ(q7win::ScriptFailure(), "") << c.how;
        ASSERT_TRUE(shown) << c.how;
        EXPECT_EQ(shown->text, "Cannot reach it");
        ASSERT_EQ(shown->buttons.size(), 2u);
        EXPECT_EQ(shown->buttons[0].caption, "Retry");
        EXPECT_NE(dumped.find("\"notice\": \"Cannot reach it\""), std::string::npos) << dumped;
        EXPECT_EQ(Text(e), "") << c.how;
        EXPECT_TRUE(gSeen.events.empty()) << c.how;
        EXPECT_FALSE(q7win::CloseRequested()) << c.how;
        EXPECT_FALSE(q7win::CurrentNotice()) << c.how;
        EXPECT_EQ(q7win::DumpJson().find("notice"), std::string::npos) << c.how;
    }
    (void)b;
}

TEST_F(Q7WinTest, ANoticeEndsWithoutAnAnswerWhenTheWindowClosesOrTheScriptFails) {
    q7win::RunScript(q7win::Script().call([] { q7win::RequestClose(); }));
    EXPECT_EQ(q7win::ShowNotice("Gone", {"OK"}), -1);
    EXPECT_FALSE(q7win::CurrentNotice());
    q7host::ResetAll();

    // The script's dismiss needs a notice to close: on a screen without one
    // it fails at once. A script that runs out while one stands fails as it
    // does on an open screen.
    q7host::UseTestClock(kStart);
    Button(0, 20);
    std::string error;
    std::optional<q7win::Script> script = q7win::ParseScript("dismiss", &error);
    ASSERT_TRUE(script) << error;
    q7win::RunScript(*script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 1: dismiss: no notice is shown");
    EXPECT_EQ(q7host::Ticks(), kStart) << "at once";
    q7host::ResetAll();
    q7win::RunScript(q7win::Script());
    EXPECT_EQ(q7win::ShowNotice("Gone", {"OK"}), -1);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
}

// The module's attach wait is a loop on an empty screen; the word comes
// after a second of it, and goes with the loop.
TEST_F(Q7WinTest, TheAttachWaitSaysConnectingAfterASecond) {
    q7win::SetAttachWaitNotice("Connecting to 127.0.0.1:39217\u2026");
    Q7WinCreateParent();
    std::vector<std::string> dumps;
    auto look = [&dumps] { dumps.push_back(q7win::DumpJson()); };
    gSeen.quitAfterIdle = 2000;
    // Tab as the window delivers it: a script's key would wait for the screen.
    q7win::RunScript(q7win::Script()
                         .wait(998)
                         .call(look)
                         .wait(3)
                         .call(look)
                         .call([] { q7win::PressKey(Key::Tab); })
                         .call(look)
                         .wait(1500));
    Q7WinLoop(CountingIdle);
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0].find("notice"), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find("\"notice\": \"Connecting to 127.0.0.1:39217\u2026\""), std::string::npos) << dumps[1];
    EXPECT_NE(dumps[2].find("\"notice\""), std::string::npos) << "other keys leave it standing";
    EXPECT_FALSE(q7win::CurrentNotice()) << "the loop ended, the word went with it";
    EXPECT_FALSE(q7win::CloseRequested());

    // Escape in the wait leaves, as closing the window does.
    gSeen = Seen{};
    gSeen.quitAfterIdle = 5000;
    q7win::RunScript(q7win::Script().wait(1200).key(Key::Escape).wait(3000));
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_LT(gSeen.idleCalls, 1300);

    // A screen with controls is no attach wait.
    q7host::ResetAll();
    q7host::UseTestClock(kStart);
    q7win::SetAttachWaitNotice("Connecting\u2026");
    Q7WinCreateParent();
    Button(0, 20);
    q7win::RunScript(q7win::Script().wait(1500).call(look).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(dumps.back().find("notice"), std::string::npos);
}

// A banner says what happened over the screen that opens, and goes by itself
// while that screen runs.
TEST_F(Q7WinTest, ABannerStandsOverTheScreenForItsTimeAndThenGoes) {
    Q7WinCreateParent();
    Button(0, 20);
    q7win::ShowBanner("You are now in the LAN game Attic", 3000);
    std::vector<std::string> dumps;
    auto look = [&dumps] { dumps.push_back(q7win::DumpJson()); };
    q7win::RunScript(q7win::Script().call(look).wait(2990).call(look).wait(20).call(look).quit());
    Q7WinLoop(CountingIdle);
    ASSERT_EQ(dumps.size(), 3u);
    const std::string shown = "\"banner\": \"You are now in the LAN game Attic\"";
    EXPECT_NE(dumps[0].find(shown), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find(shown), std::string::npos) << "gone before its time: " << dumps[1];
    EXPECT_EQ(dumps[2].find("\"banner\""), std::string::npos) << dumps[2];
    EXPECT_FALSE(q7win::CurrentNotice());
}

// A banner stays as long as it takes to read it, unless told otherwise, and
// a click on it takes it down; a click beside it reaches the screen.
TEST_F(Q7WinTest, ABannerLastsTwoSecondsAndAWordsWhileOrUntilItIsClicked) {
    EXPECT_EQ(q7win::BannerMs(""), 2000u);
    EXPECT_EQ(q7win::BannerMs("Moved"), 2060u);
    EXPECT_EQ(q7win::BannerMs("  The LAN game  moved: you are\tnow in \"Attic\" "), 2000u + 9 * 60);

    Q7WinCreateParent();
    Button(300, 200, OnPress);
    q7win::ShowBanner("The game moved");
    std::optional<q7win::NoticeView> banner = q7win::CurrentNotice();
    ASSERT_TRUE(banner && banner->banner);
    EXPECT_LE(banner->y + banner->h, 52) << "above the panels and their titles";
    q7win::RunScript(q7win::Script().wait(2179).call([] { EXPECT_TRUE(q7win::CurrentNotice()); }).wait(2).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_FALSE(q7win::CurrentNotice()) << "gone after 2 s and 3 words";

    q7win::ShowBanner("Stays a minute", 60000);
    q7win::Click(banner->x + banner->w + 5, banner->y + 5);
    q7win::Click(305, 185);
    EXPECT_TRUE(q7win::CurrentNotice()) << "clicks beside it";
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"press"});
    q7win::Click(banner->x + 10, banner->y + banner->h - 1);
    EXPECT_FALSE(q7win::CurrentNotice());
    EXPECT_EQ(gSeen.events.size(), 1u) << "the click went to the banner alone";
}

// The busy wait: the loop's input runs until the work another thread does is
// done; its word comes only once the wait has lasted a while, and goes with it.
TEST_F(Q7WinTest, ABusyWaitRunsUntilItsWorkIsDoneAndItsWordComesAfterAWhile) {
    HCHILDDATA box = Edit(0, 20);
    Q7WinSetKeyFocus(box);
    Button(0, 60, OnPress);
    std::atomic<bool> done{false};
    std::vector<std::string> dumps;
    std::thread worker;
    auto look = [&dumps] { dumps.push_back(q7win::DumpJson()); };
    q7win::RunScript(q7win::Script()
                         .wait(249)
                         .call(look)
                         .wait(2)
                         .call(look)
                         .call([] {
                             // What reaches the window goes nowhere meanwhile.
                             q7win::TypeText("x");
                             q7win::Click(5, 45);
                             q7win::PressKey(Key::Enter);
                         })
                         .call([&done, &worker] {
                             worker = std::thread([&done] {
                                 done = true;
                                 q7host::SignalWake();
                             });
                         }));
    q7win::BusyWait wait{"Joining \"Attic\"\u2026", [&done] { return done.load(); }, 250};
    EXPECT_EQ(q7win::WaitBusy(wait), q7win::BusyEnd::Done);
    worker.join();
    EXPECT_EQ(q7win::ScriptFailure(), "") << "a script with no steps left waits with it";
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].find("notice"), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find("\"notice\": \"Joining \\\"Attic\\\"\u2026\""), std::string::npos) << dumps[1];
    EXPECT_NE(dumps[1].find("\"busy\": true"), std::string::npos) << dumps[1];
    EXPECT_EQ(Text(box), "");
    EXPECT_TRUE(gSeen.events.empty());
    EXPECT_FALSE(q7win::CurrentNotice());
    EXPECT_FALSE(q7win::Busy());
    EXPECT_EQ(q7win::WaitBusy(wait), q7win::BusyEnd::Done) << "work done before the wait needs no turn";
}

// How a busy wait ends without its work: Escape or a closed window leave the
// program, a failed script fails it; the window goes on drawing meanwhile.
TEST_F(Q7WinTest, ABusyWaitEndsOnEscapeAClosedWindowOrAFailedScript) {
    q7win::BusyWait never{"Connecting\u2026", [] { return false; }, 0};
    q7win::RunScript(q7win::Script().wait(5).key(Key::Escape));
    EXPECT_EQ(q7win::WaitBusy(never), q7win::BusyEnd::Closed);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_EQ(q7win::WaitBusy(never), q7win::BusyEnd::Closed) << "a closed window waits no more";

    q7host::ResetAll();
    q7host::UseTestClock(kStart);
    std::vector<uint32_t> waits;
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 3) q7win::PressKey(Key::Escape);
        if (waits.size() == 5) q7win::RequestClose();
    });
    EXPECT_EQ(q7win::WaitBusy(never), q7win::BusyEnd::Closed);
    EXPECT_EQ(waits, (std::vector<uint32_t>{0, 20, 20})) << "Escape, as the window hands it over";
    q7host::ResetAll();
    waits.clear();
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 4) q7win::RequestClose();
    });
    EXPECT_EQ(q7win::WaitBusy(never), q7win::BusyEnd::Closed);
    EXPECT_EQ(waits.size(), 4u) << "the window's close button";
    q7win::SetInputPump(nullptr);

    q7host::ResetAll();
    q7host::UseTestClock(kStart);
    q7win::RunScript(q7win::Script().waitLines(3, 50));
    EXPECT_EQ(q7win::WaitBusy(never), q7win::BusyEnd::ScriptFailed);
    EXPECT_EQ(q7win::ScriptFailure(), "step 1: wait-lines 3: the game list shows 0 lines after 50 ms");
    EXPECT_FALSE(q7win::CloseRequested());
}

}  // namespace
