// What the host puts over the screen: notices and their answers, the attach
// wait's word, the banner and the busy wait.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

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

}  // namespace
