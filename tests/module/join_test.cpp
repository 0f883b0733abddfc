// The join half as a player drives it: choosing or typing a game, the join
// button's state, the tab ring, the join request handed to the host, and the
// list request made when the half is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/q7lang.h"
#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"

namespace {

using q7test::Entry;
using q7test::EndMarker;
using q7test::Host;

using q7test::kJoinButton;

std::optional<q7win::ControlView> At(q7test::Point p) { return q7win::ControlAt(p.x, p.y); }

// What the player sees of the join half at one moment.
struct JoinView {
    std::string name;
    size_t passwordLength = 0;   // the password itself is never copied out
    bool nameFocused = false, passwordFocused = false;
    bool buttonEnabled = false;
    int selected = -2;           // -2: no game list on screen
};

JoinView ReadJoin() {
    JoinView v;
    if (auto name = At(q7test::kJoinNameBox)) {
        v.name = name->text;
        v.nameFocused = name->focus;
    }
    if (auto password = At(q7test::kJoinPasswordBox)) {
        v.passwordLength = password->text.size();
        v.passwordFocused = password->focus;
    }
    if (auto button = At(kJoinButton)) v.buttonEnabled = button->enabled;
    if (auto list = q7win::GameList()) v.selected = list->selected;
    return v;
}

// The first idle pass fires the list timer; the answer comes after it.
void ServeGames(q7win::Script &script, std::vector<q7net::Bytes> games) {
    games.push_back(EndMarker());
    script.idle(1);
    size_t count = games.size();
    script.call([games] {
        for (const q7net::Bytes &m : games) ASSERT_TRUE(q7net::Deliver(m));
    });
    script.idle(static_cast<int>(count) + 2);
    script.call([] { ASSERT_EQ(q7net::QueueLength(), 0u) << "the module left server messages unread"; });
}

void Look(q7win::Script &script, JoinView &into) {
    script.call([&into] { into = ReadJoin(); });
}

void ClickAt(q7win::Script &script, q7test::Point p) { script.click(p.x, p.y); }

TEST(JoinScreen, JoinButtonIsEnabledExactlyWhileTheNameBoxHoldsText) {
    Host host;
    JoinView atStart, passwordOnly, oneChar, erased, chosen, chosenThenTyped, chosenThenErased;
    ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2)});
    Look(host.script, atStart);
    ClickAt(host.script, q7test::kJoinPasswordBox);
    host.script.type("pw");
    Look(host.script, passwordOnly);
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("a");
    Look(host.script, oneChar);
    host.script.key(q7win::Key::Backspace);
    Look(host.script, erased);
    ClickAt(host.script, q7test::GameListLine(1));
    Look(host.script, chosen);
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("x");
    Look(host.script, chosenThenTyped);
    for (int i = 0; i < 5; i++) host.script.key(q7win::Key::Backspace);
    Look(host.script, chosenThenErased);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_FALSE(atStart.buttonEnabled);
    EXPECT_EQ(passwordOnly.passwordLength, 2u);
    EXPECT_FALSE(passwordOnly.buttonEnabled) << "the password plays no part";
    EXPECT_EQ(oneChar.name, "a");
    EXPECT_TRUE(oneChar.buttonEnabled);
    EXPECT_EQ(erased.name, "");
    EXPECT_FALSE(erased.buttonEnabled);
    EXPECT_EQ(chosen.name, "Beta");
    EXPECT_TRUE(chosen.buttonEnabled);
    EXPECT_EQ(chosenThenTyped.name, "Betax");
    EXPECT_TRUE(chosenThenTyped.buttonEnabled);
    EXPECT_EQ(chosenThenErased.name, "");
    EXPECT_FALSE(chosenThenErased.buttonEnabled);
}

TEST(JoinScreen, ChoosingALineFillsTheNameBoxAndTypingDropsTheChoice) {
    Host host;
    JoinView clicked, movedDown, typedOver, afterRefresh;
    ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2), Entry("Gamma", 3)});
    ClickAt(host.script, q7test::GameListLine(1));
    Look(host.script, clicked);
    host.script.key(q7win::Key::Down);
    Look(host.script, movedDown);
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("!");
    Look(host.script, typedOver);
    // A refresh that still announces the game finds no choice to restore.
    host.script.wait(5000);
    host.script.call([] {
        for (const auto &m : {Entry("Alpha", 1), Entry("Beta", 2), Entry("Gamma", 3), EndMarker()})
            ASSERT_TRUE(q7net::Deliver(m));
    });
    host.script.idle(6);
    Look(host.script, afterRefresh);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(clicked.selected, 1);
    EXPECT_EQ(clicked.name, "Beta");
    EXPECT_EQ(movedDown.selected, 2);
    EXPECT_EQ(movedDown.name, "Gamma");
    EXPECT_EQ(typedOver.selected, -1);
    EXPECT_EQ(typedOver.name, "Gamma!");
    EXPECT_EQ(afterRefresh.selected, -1);
    EXPECT_EQ(afterRefresh.name, "Gamma!");
}

TEST(JoinScreen, TabMovesBetweenTheNameAndPasswordBoxes) {
    Host host;
    JoinView inName, afterTab, afterSecondTab;
    ServeGames(host.script, {});
    ClickAt(host.script, q7test::kJoinNameBox);
    Look(host.script, inName);
    host.script.key(q7win::Key::Tab);
    host.script.type("k");
    Look(host.script, afterTab);
    host.script.key(q7win::Key::Tab);
    host.script.type("n");
    Look(host.script, afterSecondTab);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_TRUE(inName.nameFocused);
    EXPECT_TRUE(afterTab.passwordFocused);
    EXPECT_FALSE(afterTab.nameFocused);
    EXPECT_EQ(afterTab.passwordLength, 1u);
    EXPECT_EQ(afterTab.name, "");
    EXPECT_TRUE(afterSecondTab.nameFocused);
    EXPECT_EQ(afterSecondTab.name, "n");
    EXPECT_EQ(afterSecondTab.passwordLength, 1u);
}

// The displayed games every join case chooses from.
std::vector<q7net::Bytes> JoinGames() {
    return {Entry("Dup", 11), Entry("Other", 12), Entry("Dup", 13), Entry("OtherOtherOther", 14)};
}

TEST(JoinScreen, JoinWritesTheRequestAndEntersTheFirstGameOfTheName) {
    struct Case {
        const char *what;
        int clickLine;          // -1: the name is typed instead
        std::string typedName;
        std::string password;
        int32_t result;
        std::string szGameName;
        uint16_t wGameId;       // 0xBEEF: left as the host set it
    };
    const Case cases[] = {
        {"second of two equal names clicked", 2, "", "pw1", MODSTATE_ENTER_GAME, "Dup", 11},
        {"typed name, empty password", -1, "Other", "", MODSTATE_ENTER_GAME, "Other", 12},
        {"a difference of case", -1, "dup", "x", MODSTATE_NONE, "dup", 0xBEEF},
        {"no game of the name", -1, "Nobody", "", MODSTATE_NONE, "Nobody", 0xBEEF},
        {"longer than a stored name can be", -1, "OtherOtherOtherX", "", MODSTATE_NONE, "OtherOtherOther", 0xBEEF},
        {"cut between whole characters", -1, "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4", "", MODSTATE_NONE,
         "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4", 0xBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        host.params.wGameId = 0xBEEF;
        std::memset(host.params.szGamePassword, 'z', sizeof host.params.szGamePassword);
        bool stillOpen = false;
        ServeGames(host.script, JoinGames());
        if (c.clickLine >= 0) ClickAt(host.script, q7test::GameListLine(c.clickLine));
        ClickAt(host.script, q7test::kJoinNameBox);
        if (!c.typedName.empty()) host.script.type(c.typedName);
        ClickAt(host.script, q7test::kJoinPasswordBox);
        if (!c.password.empty()) host.script.type(c.password);
        host.script.call([] { q7host::JournalClear(); });
        ClickAt(host.script, kJoinButton);
        if (c.result == MODSTATE_NONE) {
            host.script.call([&stillOpen] { stillOpen = q7win::GameList().has_value() && At(kJoinButton).has_value(); });
            host.script.quit();
        }
        EXPECT_EQ(host.RunAttached(), c.result);
        q7test::ExpectScriptDone();

        EXPECT_EQ(host.params.dwRequest, static_cast<uint32_t>(REQUEST_JOIN_GAME));
        EXPECT_EQ(std::string(host.params.szGameName), c.szGameName);
        EXPECT_TRUE(std::strcmp(host.params.szGamePassword, c.password.c_str()) == 0)
            << "szGamePassword is not the typed password";
        EXPECT_EQ(host.params.wGameId, c.wGameId);
        if (c.result == MODSTATE_NONE) {
            EXPECT_TRUE(stillOpen);
            continue;
        }
        // The join ends the screen from inside the button's callback: the
        // halves are gone and the cursor cleared before the loop returns.
        std::vector<std::string> journal = host.Journal();
        auto press = std::find_if(journal.begin(), journal.end(), [](const std::string &l) { return l.rfind("press ", 0) == 0; });
        auto quit = std::find(press, journal.end(), "Q7WinQuitLoop");
        ASSERT_NE(quit, journal.end());
        EXPECT_EQ(std::count_if(press, quit, [](const std::string &l) { return l.rfind("Q7WinDestroyChild h", 0) == 0; }), 23)
            << "every control of both halves is destroyed in the callback";
        EXPECT_NE(std::find(press, quit, "Q7WinSetCursor 0"), quit);
    }
}

// The list request made when the half is built: these are the list requests
// sent between the end of the attach wait and the start of the main loop.
int CreationRequests(const std::vector<std::string> &journal) {
    auto waitEnd = std::find(journal.begin(), journal.end(), "Q7WinLoop returned");
    auto mainLoop = std::find(waitEnd, journal.end(), "Q7WinLoop");
    return static_cast<int>(std::count(waitEnd, mainLoop, "Q7NetSendToServer 0 03"));
}

TEST(JoinScreen, HalfAsksForTheListWhenItsLastRequestIsAtLeast5000MsOld) {
    struct Case {
        uint32_t firstScreen, secondScreen;
        int secondRequests;
    };
    const Case cases[] = {
        {Host::kStartTicks, Host::kStartTicks + 4999, 0},
        {Host::kStartTicks, Host::kStartTicks + 5000, 1},
        {Host::kStartTicks, Host::kStartTicks + 5001, 1},
        {0xFFFFF000u, 0x00000380u, 0},   // 4992 ms across the wrap
        {0xFFFFF000u, 0x00000388u, 1},   // 5000 ms across the wrap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.firstScreen) + " then " + std::to_string(c.secondScreen));
        Host host;
        q7host::SetTicks(c.firstScreen);
        host.script.idle(1).quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        EXPECT_EQ(CreationRequests(host.Journal()), 1) << "the first half built since loading asks";

        q7host::JournalClear();
        q7host::SetTicks(c.secondScreen);
        host.script.idle(1).quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();
        EXPECT_EQ(CreationRequests(host.Journal()), c.secondRequests);
    }
}

// A second screen soon after the first starts no cycle of its own (neither the
// half's request nor the idle timer is due), so only the half's creation keeps
// the first screen's games and those of the attach wait off the list.
TEST(JoinScreen, GamesFromBeforeTheHalfWasBuiltAreNeverShown) {
    Host host;
    host.params.wGameId = 0xBEEF;
    ServeGames(host.script, {Entry("Alpha", 1)});
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);

    std::vector<std::string> shown = {"not read"};
    bool stillOpen = false;
    q7host::SetTicks(Host::kStartTicks + 100);
    host.script.call([] {
        ASSERT_TRUE(q7net::Deliver(Entry("Early", 5)));
        ASSERT_TRUE(q7net::Deliver(q7test::Attached()));
    });
    host.script.idle(1);
    host.script.call([] { ASSERT_TRUE(q7net::Deliver(EndMarker())); });
    host.script.idle(3);
    host.script.call([&shown] {
        std::optional<q7win::ControlView> list = q7win::GameList();
        ASSERT_TRUE(list.has_value());
        shown.clear();
        for (const auto &cells : list->lines) shown.push_back(cells.at(0));
    });
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("Alpha");
    ClickAt(host.script, kJoinButton);
    host.script.call([&stillOpen] { stillOpen = q7win::GameList().has_value(); });
    host.script.quit();
    EXPECT_EQ(host.Run(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(shown, std::vector<std::string>());
    EXPECT_TRUE(stillOpen) << "the first screen's game is not joinable";
    EXPECT_EQ(host.params.wGameId, 0xBEEF);
}

// The four labels of the half, each made from its row with the text of its string.
TEST(JoinScreen, LabelsShowTheirStrings) {
    struct Label {
        const char *what;
        int x, y, w, h, index;
    };
    const Label labels[] = {
        {"join title", 496, 82, 200, 22, 5100},
        {"name label", 428, 134, 150, 12, 5211},
        {"password label", 603, 134, 150, 12, 5163},
        {"label above the game list", 433, 225, 200, 12, 5212},
    };
    Host host;
    host.script.call([&labels] {
        for (const Label &l : labels) {
            SCOPED_TRACE(l.what);
            std::vector<q7win::ControlView> found;
            for (const auto &c : q7win::Controls())
                if (c.x == l.x && c.y == l.y && c.w == l.w && c.h == l.h) found.push_back(c);
            ASSERT_EQ(found.size(), 1u);
            char text[256];
            Unicode::toUtf(text, StrGetStringByIndex(l.index), sizeof text);
            EXPECT_EQ(found[0].kind, q7win::Kind::TextBox);
            EXPECT_EQ(found[0].lines, (std::vector<std::vector<std::string>>{{text}}));
        }
    });
    host.script.click(q7test::kExitButton.x, q7test::kExitButton.y);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
}

// The half's own request timer starts at 0 when the module is loaded, so the
// first half made while the tick count is still below 5000 asks for nothing,
// and nothing asks until the idle loop's timer falls due at tick 5000.
TEST(JoinScreen, FirstHalfAfterLoadingAsksOnlyOnceTheTickCountReaches5000) {
    struct Case {
        uint32_t ticks;
        int atCreation, beforeTick5000, byTick5000;
    };
    const Case cases[] = {{0, 0, 0, 1}, {1200, 0, 0, 1}, {4999, 0, 0, 1}, {5000, 1, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        Host host;
        q7host::SetTicks(c.ticks);
        int before = -1, by5000 = -1;
        auto count = [&host](int &into) {
            return [&host, &into] {
                std::vector<q7net::Bytes> sent = host.Sent();
                into = static_cast<int>(std::count(sent.begin(), sent.end(), q7net::Bytes{CLTMSG_LISTREQUEST}));
            };
        };
        host.script.idle(2).call(count(before)).setClock(5000).idle(1).call(count(by5000)).quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();
        EXPECT_EQ(CreationRequests(host.Journal()), c.atCreation);
        EXPECT_EQ(before, c.beforeTick5000);
        EXPECT_EQ(by5000, c.byTick5000);
    }
}

// A second screen within 5000 ms of the first makes no list request, and no
// end marker of its own arrives: the first screen's games must still not be
// joinable, because making the half emptied the displayed table.
TEST(JoinScreen, SecondScreenSoonAfterCannotJoinAGameOfTheFirstScreensList) {
    Host host;
    host.params.wGameId = 0xBEEF;
    ServeGames(host.script, {Entry("Alpha", 1)});
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("Alpha");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);

    bool stillOpen = false;
    q7host::JournalClear();
    q7host::SetTicks(Host::kStartTicks + 100);
    ClickAt(host.script, q7test::kJoinNameBox);
    host.script.type("Alpha");
    ClickAt(host.script, kJoinButton);
    host.script.call([&stillOpen] { stillOpen = q7win::GameList().has_value(); });
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_TRUE(stillOpen) << "the first screen's game is not joinable";
    EXPECT_EQ(host.params.wGameId, 0xBEEF);
    EXPECT_EQ(CreationRequests(host.Journal()), 0) << "the second half made no request of its own";
}

}  // namespace
