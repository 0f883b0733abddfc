// The script that drives the loop headless: its text form, one step a turn,
// waits on the test clock and the real one, and how it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "q7win_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace q7wintest;
namespace fs = std::filesystem;

TEST_F(Q7WinTest, AScriptThatRunsOutEndsTheLoopWithAFailure) {
    // There is no quit step here, so two idle turns use the script up with the loop still open,
    // and that counts as a failure. ScriptDone below is true even so: it says that no steps are
    // left, not that the script succeeded, and only ScriptFailure tells the two apart.
    q7win::RunScript(q7win::Script().idle(2));
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_FALSE(q7win::ScriptRunning());
    EXPECT_TRUE(q7win::ScriptDone());
    // Any later loop ends at once too, so a test never hangs.
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 2);
    // A script with no steps is still a script to run: its loop ends on the same failure rather
    // than running undriven.
    q7win::RunScript(q7win::Script());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
}

TEST_F(Q7WinTest, TypingTakesOneCharacterPerTurnWithIdleBetween) {
    HCHILDDATA e = Edit(0, 20);
    // Typed characters go to the control with the key focus, so the focus has to be set before the
    // loop starts.
    Q7WinSetKeyFocus(e);
    gSeen.watched = e;
    q7win::RunScript(q7win::Script().type("abc").key(Key::Backspace).quit());
    Q7WinLoop(CountingIdle);
    // One entry for each step: "a", "ab" and "abc" give 1, 2 and 3, then Backspace brings the
    // length back to 2. Characters delivered in one turn would leave the shorter lengths out.
    EXPECT_EQ(gSeen.textLengths, (std::vector<size_t>{1, 2, 3, 2}));
    EXPECT_EQ(Text(e), "ab");
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, WaitUnderTheTestClockAdvancesOneMillisecondPerIdleCall) {
    q7win::RunScript(q7win::Script().idle(5).wait(50).setClock(900).idle(1).quit());
    Q7WinLoop(CountingIdle);
    // The sum is 57: 5 for idle(5), 50 for wait(50), one for the turn the clock step takes and one
    // for idle(1). The quit step adds none, as the second half shows, where 7 + 20 makes exactly
    // 27.
    EXPECT_EQ(gSeen.idleCalls, 5 + 50 + 1 + 1) << "idle, wait, then one idle call after the clock step";
    // setClock puts the clock at an absolute value, so the 50 ms of the wait no longer show, and
    // the idle(1) after it leaves the clock at 900.
    EXPECT_EQ(q7host::Ticks(), 900u);
    EXPECT_EQ(q7win::ScriptFailure(), "");

    // The idle steps let no time pass; the wait lets exactly its time pass.
    q7host::SetTicks(kStart);
    // The count runs on from loop to loop, so it is cleared here for the second script to be
    // counted by itself.
    gSeen.idleCalls = 0;
    q7win::RunScript(q7win::Script().idle(7).wait(20).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 20);
    EXPECT_EQ(gSeen.idleCalls, 27);
}

TEST_F(Q7WinTest, IdleRunsBackToBackWhileMessagesWaitAndAreTaken) {
    gSeen.messages = 30;
    // The probe reads the live count each time it is asked, so the loop sees the number fall as
    // the idle proc takes messages. That fall is what allows idle calls without time passing; the
    // next test holds the count still to show the opposite.
    q7host::SetMessagesWaitingProbe([] { return gSeen.messages; });
    q7win::RunScript(q7win::Script().wait(10).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.messages, 0u);
    EXPECT_EQ(q7host::Ticks(), kStart + 10) << "the wait's time, no more";
    // One millisecond passes before the first message is taken; the other 29
    // come back to back; then the remaining 9 ms pass one idle call each.
    EXPECT_EQ(gSeen.idleCalls, 39);
}

TEST_F(Q7WinTest, TimeRunsWhileMessagesWaitButAreNotTaken) {
    // Messages that nobody takes (the count does not drop) do not stop the clock.
    q7host::SetMessagesWaitingProbe([] { return size_t(3); });
    q7win::RunScript(q7win::Script().wait(15).quit());
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 15);
    // One idle call for each millisecond, the same as with no messages at all: a waiting count
    // that stands still earns no extra calls.
    EXPECT_EQ(gSeen.idleCalls, 15);
}

TEST_F(Q7WinTest, AWaitCutShortByTheLoopsEndGoesOnInTheNextLoop) {
    // The idle count is not cleared between the two loops: it reaches 4 in the first and 10 in the
    // second. The limit of 4 stays set but does not end the second loop, which runs its 6 calls up
    // to the quit step.
    gSeen.quitAfterIdle = 4;
    q7win::RunScript(q7win::Script().wait(10).quit());
    Q7WinLoop(CountingIdle);  // the idle proc ends this loop after 4 ms
    EXPECT_EQ(q7host::Ticks(), kStart + 4);
    // The script's place, including the 6 ms left of its wait, is kept outside the loop, so the
    // end of a loop neither finishes the script nor fails it.
    EXPECT_TRUE(q7win::ScriptRunning());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 10);
    EXPECT_EQ(gSeen.idleCalls, 10);
    EXPECT_TRUE(q7win::ScriptDone());
}

TEST_F(Q7WinTest, WaitUnderTheRealClockTakesRealTime) {
    q7host::UseRealClock();
    q7win::RunScript(q7win::Script().wait(40).quit());
    // Read after the switch to the real clock, since a difference between readings of two clocks
    // would mean nothing. Only a lower bound is checked below, because a real sleep may run over.
    const uint32_t before = q7host::Ticks();
    Q7WinLoop(NestedIdle);
    // The wait ran on the host's clock, which is the real one now: it moved
    // on by the wait, while the test clock's one millisecond per idle call
    // would have taken 40 calls and no time.
    EXPECT_GE(q7host::Ticks() - before, 40u);
    EXPECT_LT(gSeen.idleCalls, 40) << "the loop sleeps between idle calls";
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, WaitLinesEndsOnTheLineCountOrFails) {
    HCHILDDATA t = List(0);
    // The idle proc adds lines to this list while the loop runs, which is what lets the wait for
    // five lines come true.
    gSeen.addLinesTo = t;
    q7win::RunScript(q7win::Script().waitLines(5, 100).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_EQ(q7win::Control(t)->lines.size(), 5u) << "the next step came right after the fifth line";
    // An end before the 100 ms limit shows that the line count ended the wait, not the timeout.
    EXPECT_LT(q7host::Ticks(), kStart + 100);

    // With nothing adding lines the list stays at 5, so a wait for 9 can only time out. That
    // script needs no quit step, as the failure itself ends the loop.
    gSeen.addLinesTo = nullptr;
    std::string error;
    auto script = q7win::ParseScript("# a comment\nwait-lines 9 20\n", &error);
    ASSERT_TRUE(script) << error;
    q7host::SetTicks(kStart);
    q7win::RunScript(*script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 2: wait-lines 9: the game list shows 5 lines after 20 ms");
    EXPECT_EQ(q7host::Ticks(), kStart + 20);

    HCHILDDATA gone = t;
    Q7WinDestroyChild(&gone);
    // A missing list is reported as 0 lines, yet it does not satisfy a wait for 0 lines: the step
    // still runs out its 3 ms. A script built in code has no source lines, so the failure names
    // the step by its position, "step 1", instead of a line.
    q7win::RunScript(q7win::Script().waitLines(0, 3).quit());  // no game list at all
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "step 1: wait-lines 0: the game list shows 0 lines after 3 ms");
}

TEST_F(Q7WinTest, ParsedScriptsDriveTheModel) {
    HCHILDDATA e = Edit(0, 20);
    HCHILDDATA t = List(3);
    // The script has no quit step; its last click, at 310 10, lands on this button and ends the
    // loop. Clicks land above the y a control was made with: 10 for this 20, and likewise 210 for
    // 220 in a later test.
    Button(300, 20, QuitCallback);
    q7test::TempFolder temp("q7win_test_dump");
    std::string file = (temp / "dump.jsonl").string();
    std::string error;
    // The first click gives the edit box the focus for the typing. Backspace then takes off the
    // trailing blank that the type line kept, which leaves "hello world". Key names are read in
    // either case, a line may end in CR LF, and the last line needs no newline.
    auto script = q7win::ParseScript("click 10 10\n"
                                     "type hello world \n"
                                     "key backspace\n"
                                     "  # indented comment\n"
                                     "\n"
                                     "select 2\r\n"
                                     "key Up\n"
                                     "wait 3\n"
                                     "dump " + file + "\n"
                                     "wait-lines 3\n"
                                     "dump " + file + "\n"
                                     "click 310 10",
                                     &error);
    ASSERT_TRUE(script) << error;
    ASSERT_EQ(script->steps.size(), 10u);
    EXPECT_EQ(script->steps[1].text, "hello world ");
    EXPECT_EQ(script->steps[7].ms, 10000u);
    EXPECT_EQ(script->steps[9].sourceLine, 12);
    q7win::RunScript(*script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(Text(e), "hello world");
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 1);
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"select 2", "select 1"}));
    auto dumped = q7host::ReadFile(file);
    ASSERT_TRUE(dumped);
    std::string one = q7win::DumpJson() + "\n";
    // A dump step appends one line of JSON to its file and does not replace what is there, so two
    // dumps of an unchanged screen give the same line twice.
    EXPECT_EQ(*dumped, one + one);
    fs::remove(file);

    // A choice of a line the list does not have fails the script.
    auto bad = q7win::ParseScript("select 7", &error);
    // The parser accepts any line number that is not negative and in range, because the list is
    // known only when the step runs.
    ASSERT_TRUE(bad);
    q7win::RunScript(*bad);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 1: select 7: no such line (the screen shows 3 lines)");
}

TEST_F(Q7WinTest, ScriptParseErrors) {
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"jump 1", "line 1: unknown command 'jump'"},
        {"\n# c\nclick 1", "line 3: click: needs X and Y"},
        {"click 1 2 3", "line 1: click: too many arguments"},
        {"click -1 2", "line 1: click: negative number '-1'"},
        {"click 1 y", "line 1: click: bad number 'y'"},
        {"click 1 99999999999", "line 1: click: number too large '99999999999'"},
        {"wait", "line 1: wait: needs a time in ms"},
        {"wait 1.5", "line 1: wait: bad number '1.5'"},
        {"wait -3", "line 1: wait: negative number '-3'"},
        {"wait 5000000000", "line 1: wait: number too large '5000000000'"},
        {"wait-lines", "line 1: wait-lines: needs a number of lines"},
        {"wait-lines 2 x", "line 1: wait-lines: bad number 'x'"},
        {"wait-lines -2", "line 1: wait-lines: negative number '-2'"},
        {"wait-lines 1 2 3", "line 1: wait-lines: too many arguments"},
        {"select", "line 1: select: needs a line number"},
        {"select -1", "line 1: select: negative number '-1'"},
        {"key", "line 1: key: needs a key name (Tab, Enter, Backspace, Escape, Up, Down)"},
        {"key Space", "line 1: key: unknown key 'Space' (Tab, Enter, Backspace, Escape, Up, Down)"},
        {"type", "line 1: type: needs a text"},
        {"screenshot", "line 1: screenshot: needs a file"},
        {"wait 1\nWAIT 2", "line 2: unknown command 'WAIT'"},
        {"dismiss now", "line 1: dismiss: takes no arguments"},
        {"click 1 # 2", "line 1: click: needs X and Y"},
    };
    for (auto c : cases) {
        std::string error;
        EXPECT_FALSE(q7win::ParseScript(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A stale text is put in first to show that a successful parse clears it. A text with only
    // comments and blanks parses into a script with no steps, which is not an error until a loop
    // runs it.
    std::string error = "stale";
    auto empty = q7win::ParseScript("# nothing\n\n   \n", &error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->steps.empty());
    EXPECT_EQ(error, "");
}

TEST_F(Q7WinTest, AScriptLineMayEndWithAComment) {
    // A '#' opens a comment only after a blank or a tab, and the blanks before it go with it. So
    // "Lantern Bay    # ..." types "Lantern Bay", while "tide " with no comment keeps its blank.
    struct {
        const char *line;
        q7win::Step::Op op;
        std::string text;   // Type: what is typed
        int x, y, count;
    } cases[] = {
        {"wait-lines 4        # until the list shows 4 games", q7win::Step::Op::WaitLines, "", 0, 0, 4},
        {"click 601 493\t# the join button", q7win::Step::Op::Click, "", 601, 493, 0},
        {"type Lantern Bay    # typed into the focused box", q7win::Step::Op::Type, "Lantern Bay", 0, 0, 0},
        // A '#' inside a word is text, not a comment.
        {"type C#minor # the key", q7win::Step::Op::Type, "C#minor", 0, 0, 0},
        {"type a#b", q7win::Step::Op::Type, "a#b", 0, 0, 0},
        // Without a comment, the text stays as typed, trailing blank included.
        {"type tide ", q7win::Step::Op::Type, "tide ", 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::string error;
        std::optional<q7win::Script> script = q7win::ParseScript(c.line, &error);
        ASSERT_TRUE(script) << c.line << ": " << error;
        ASSERT_EQ(script->steps.size(), 1u) << c.line;
        const q7win::Step &step = script->steps[0];
        EXPECT_EQ(step.op, c.op) << c.line;
        // Only the fields that the command uses are compared; the zeros and empty texts in the
        // other columns are fillers.
        if (c.op == q7win::Step::Op::Type) { EXPECT_EQ(step.text, c.text) << c.line; }
        if (c.op == q7win::Step::Op::Click) { EXPECT_EQ(std::make_pair(step.x, step.y), std::make_pair(c.x, c.y)) << c.line; }
        if (c.op == q7win::Step::Op::WaitLines) { EXPECT_EQ(step.count, c.count) << c.line; }
    }
}

TEST_F(Q7WinTest, ScreenshotsGoThroughTheHandler) {
    q7win::SetScreenshotHandler(nullptr);
    auto script = q7win::ParseScript("screenshot shot.png", nullptr);
    ASSERT_TRUE(script);
    q7win::RunScript(*script);
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(q7win::ScriptFailure(),
              "line 1: screenshot shot.png: no screenshot handler: this build has no renderer");

    std::vector<std::string> files;
    // The handler returns false and fills in the error to fail the step. The script puts its line
    // and command in front of that text and ends the loop, so this script needs no quit step.
    q7win::SetScreenshotHandler([&files](const std::string &file, std::string *error) {
        files.push_back(file);
        if (file == "bad.png") {
            *error = "cannot write bad.png";
            return false;
        }
        return true;
    });
    script = q7win::ParseScript("screenshot a.png\nscreenshot bad.png", nullptr);
    q7win::RunScript(*script);
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(files, (std::vector<std::string>{"a.png", "bad.png"}));
    EXPECT_EQ(q7win::ScriptFailure(), "line 2: screenshot bad.png: cannot write bad.png");
    // The handler holds a reference to the local files vector, so it has to be taken out before
    // the vector goes away.
    q7win::SetScreenshotHandler(nullptr);
}

// Commands a script gives before the screen is up are not lost: they wait
// while the module waits for its server (a loop on an empty screen), and
// reach the screen once it is built.
TEST_F(Q7WinTest, InputStepsWaitUntilTheScreenIsUp) {
    std::string error;
    std::optional<q7win::Script> script = q7win::ParseScript("type Attic\nkey Enter\nselect 1\nclick 5 210\n", &error);
    ASSERT_TRUE(script) << error;
    q7win::RunScript(*script);
    Q7WinCreateParent();
    // The idle proc ends this loop after 300 calls, which is 300 ms on the test clock. That stays
    // well under kInputWaitMs, past which the waiting type step would fail.
    gSeen.quitAfterIdle = 300;   // the attach wait ends: the server attached
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 300) << "the steps waited out the whole wait";
    EXPECT_TRUE(q7win::ScriptRunning());

    HCHILDDATA box = Edit(0, 20, 0, OnConfirm);
    Q7WinSetKeyFocus(box);
    List(3);
    Button(0, 220, QuitCallback);
    // -1 takes the limit off, so the second loop runs until the script's click on the quit button
    // ends it.
    gSeen.quitAfterIdle = -1;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(Text(box), "Attic");
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"confirm", "select 1"}));
}

// What a step does while nothing takes input: it waits, and fails after
// kInputWaitMs saying what is shown instead; Escape acts at once.
TEST_F(Q7WinTest, AnInputStepThatCannotActFailsAndSaysWhy) {
    auto screenLoop = [] {
        // A backstop past the 10000 ms input wait: if the step neither acted nor failed, the loop
        // would still end, and the checks on the clock would show it.
        gSeen.quitAfterIdle = 20000;
        Q7WinLoop(CountingIdle);
    };
    struct Case {
        const char *what;
        std::function<void()> run;      // sets up what is shown, and runs its loop
        const char *step;
        std::string failure;            // "" when the step ran
    };
    const Case cases[] = {
        {"no screen", screenLoop, "click 5 5", "line 1: click: nothing took input for 10000 ms: no screen is up"},
        {"the attach wait's word",
         [&screenLoop] {
             q7win::SetAttachWaitNotice("Connecting to 198.18.0.21:39217\u2026", 100);
             Q7WinCreateParent();
             screenLoop();
         },
         "type x",
         "line 1: type: nothing took input for 10000 ms: the front end is busy (\"Connecting to "
         "198.18.0.21:39217\u2026\")"},
        {"a choice of a line behind a notice",
         [this] {
             List(3);
             EXPECT_EQ(q7win::ShowNotice("Lost it", {"OK"}), -1);
         },
         "select 0", "line 1: select 0: nothing took input for 10000 ms: a notice is shown (\"Lost it\")"},
        {"a busy wait's word",
         [] {
             // The condition stays false, so only the script can end this wait: by its failure
             // here, or by Escape in the last case, where the result is Closed.
             q7win::BusyWait wait{"Joining\u2026", [] { return false; }, 0};
             EXPECT_EQ(q7win::WaitBusy(wait), q7win::BusyEnd::ScriptFailed);
         },
         "key Tab", "line 1: key: nothing took input for 10000 ms: the front end is busy (\"Joining\u2026\")"},
        {"Escape on an empty screen leaves at once", screenLoop, "key Escape", ""},
        {"Escape in a busy wait leaves at once",
         [] {
             q7win::BusyWait wait{"Joining\u2026", [] { return false; }, 0};
             EXPECT_EQ(q7win::WaitBusy(wait), q7win::BusyEnd::Closed);
         },
         "key Escape", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run inside one test, so SetUp does not come between them. The host, the clock
        // and the counters are put back by hand, before RunScript, or one case's screen and
        // failure would reach the next.
        q7host::ResetAll();
        q7host::UseTestClock(kStart);
        gSeen = Seen{};
        std::string error;
        std::optional<q7win::Script> script = q7win::ParseScript(c.step, &error);
        ASSERT_TRUE(script) << error;
        q7win::RunScript(*script);
        c.run();
        EXPECT_EQ(q7win::ScriptFailure(), c.failure);
        if (c.failure.empty()) {
            EXPECT_TRUE(q7win::CloseRequested());
            EXPECT_LT(q7host::Ticks(), kStart + 10);
        } else {
            // The clock stops exactly at the limit, so the failure comes on the turn the wait runs
            // out, whether a screen loop, a notice or a busy wait was running.
            EXPECT_EQ(q7host::Ticks(), kStart + q7win::kInputWaitMs);
        }
    }
}

}  // namespace
