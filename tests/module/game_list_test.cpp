// The game list as the player sees it: list answers from the server become the
// list box's lines, cycle by cycle, and a chosen line survives a refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"

namespace {

using q7test::Entry;
using q7test::EndMarker;
using q7test::Host;

using q7test::kJoinButton;

// The two vectors run in step, one entry per line of the list box. A selected value of -1 means
// that the list is there but no line is chosen, so a missing list and an empty list differ only in
// this field.
struct ListView {
    std::vector<std::string> names;    // column 0
    std::vector<std::string> numbers;  // column 1
    int selected = -2;                 // -2: no game list on screen
};

// Without a list box the default view comes back, still marked -2. A line with too few cells adds
// an empty string, which keeps names and numbers the same length.
ListView ReadList() {
    ListView view;
    std::optional<q7win::ControlView> list = q7win::GameList();
    if (!list) return view;
    for (const auto &cells : list->lines) {
        view.names.push_back(cells.empty() ? "" : cells[0]);
        view.numbers.push_back(cells.size() > 1 ? cells[1] : "");
    }
    view.selected = list->selected;
    return view;
}

// Compares whole messages, so only a message made of this single byte counts. NewCycle relies on
// the growth of the count, not on its absolute value.
size_t ListRequests(const Host &host) {
    std::vector<q7net::Bytes> sent = host.Sent();
    return std::count(sent.begin(), sent.end(), q7net::Bytes{CLTMSG_LISTREQUEST});
}

// The first idle pass of a screen fires the module's list timer, which starts
// a cycle; answers are served after it so that nothing of them is discarded.
q7win::Script ScreenScript() {
    q7win::Script script;
    script.idle(1);
    return script;
}

// Serves the messages and lets the module take every one of them (one per idle
// call), with no time passing, so no new cycle starts in between.
void Serve(q7win::Script &script, std::vector<q7net::Bytes> messages) {
    size_t count = messages.size();
    // The messages are captured by value because the script runs in RunAttached, long after this
    // function and its parameter are gone.
    script.call([messages] {
        for (const q7net::Bytes &m : messages) ASSERT_TRUE(q7net::Deliver(m));
    });
    // Two idle calls more than there are messages: an entry and its marker get four. The queue
    // check after them turns an answer that was only partly read into a failure here, not into a
    // puzzling list later.
    script.idle(static_cast<int>(count) + 2);
    script.call([] { ASSERT_EQ(q7net::QueueLength(), 0u) << "the module left server messages unread"; });
}

// Lets the list timer start a new cycle: within any 5000 ms it fires once.
void NewCycle(q7win::Script &script, const Host &host) {
    // Both steps run after this function has returned, so the count they share lives on the heap
    // and is kept alive by their copies of the pointer.
    auto before = std::make_shared<size_t>();
    // The count is taken when the script reaches this step. Read while the script is being built,
    // it would miss the requests made by earlier steps.
    script.call([&host, before] { *before = ListRequests(host); });
    script.wait(5000);
    script.call([&host, before] { ASSERT_GT(ListRequests(host), *before) << "no new list cycle started"; });
}

// The view is filled only while the script runs. It must therefore outlive RunAttached, and
// expectations on it belong after that call.
void Snapshot(q7win::Script &script, ListView &into) {
    script.call([&into] { into = ReadList(); });
}

// Each entry is served after an ordinary game and before a real marker. If the entry acts as a
// marker, "First" shows up at once; if it is a game, the list stays empty until the real marker,
// and then it has a line of its own.
TEST(GameList, EndMarkerNeedsBothTheEndIdAndAnEmptyName) {
    struct Case {
        const char *what;
        q7net::Bytes entry;
        bool isMarker;
        std::string line;  // the line an ordinary entry shows
    };
    const Case cases[] = {
        {"end id, empty name, other fields set", Entry("", GAME_ID_END_MARKER, 77, "not read"), true, ""},
        {"end id with a name", Entry("Named", GAME_ID_END_MARKER, 5), false, "Named"},
        {"empty name with another id", Entry("", 42, 6), false, ""},
        {"empty name with id 0", Entry("", 0, 0), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        ListView afterEntry, afterMarker;
        host.script = ScreenScript();
        // "First" makes publishing visible: with no game collected, a published list would look
        // the same as one not yet published.
        Serve(host.script, {Entry("First", 1, 1), c.entry});
        Snapshot(host.script, afterEntry);
        Serve(host.script, {EndMarker()});
        Snapshot(host.script, afterMarker);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();

        if (c.isMarker) {
            EXPECT_EQ(afterEntry.names, std::vector<std::string>({"First"}));
            EXPECT_EQ(afterMarker.names, std::vector<std::string>({"First"})) << "a marker is not stored";
        } else {
            EXPECT_EQ(afterEntry.names, std::vector<std::string>()) << "nothing is published before the marker";
            EXPECT_EQ(afterMarker.names, std::vector<std::string>({"First", c.line}));
        }
    }
}

// Alpha takes id 7, so Beta is dropped and Gamma with id 8 stays. Delta, after the marker, still
// loses to Alpha, while Eps with the unused id 9 is appended. Only the new cycle forgets the ids,
// which lets Zeta have 7.
TEST(GameList, FirstEntryOfAGameIdWinsWithinACycleButNotAcrossCycles) {
    Host host;
    ListView first, appended, collecting, nextCycle;
    host.script = ScreenScript();
    Serve(host.script, {Entry("Alpha", 7, 1), Entry("Beta", 7, 2), Entry("Gamma", 8, 3), EndMarker()});
    Snapshot(host.script, first);
    // Still the same cycle: the marker does not end the collection.
    Serve(host.script, {Entry("Delta", 7, 4), Entry("Eps", 9, 5), EndMarker()});
    Snapshot(host.script, appended);
    NewCycle(host.script, host);
    // Served without a marker, so the snapshot catches the module while it is collecting: Zeta is
    // taken in, but the old three lines are still displayed.
    Serve(host.script, {Entry("Zeta", 7, 6)});
    Snapshot(host.script, collecting);
    Serve(host.script, {EndMarker()});
    Snapshot(host.script, nextCycle);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(first.names, std::vector<std::string>({"Alpha", "Gamma"}));
    EXPECT_EQ(first.numbers, std::vector<std::string>({"1", "3"}));
    EXPECT_EQ(appended.names, std::vector<std::string>({"Alpha", "Gamma", "Eps"}));
    EXPECT_EQ(collecting.names, appended.names) << "a new cycle keeps showing the last published list";
    EXPECT_EQ(nextCycle.names, std::vector<std::string>({"Zeta"}));
    EXPECT_EQ(nextCycle.numbers, std::vector<std::string>({"6"}));
}

TEST(GameList, SelectionFollowsTheNameAcrossARefresh) {
    struct Case {
        const char *what;
        std::vector<q7net::Bytes> refresh;
        int selected;
    };
    const Case cases[] = {
        {"same game, moved down", {Entry("Gamma", 3), Entry("Alpha", 1), Entry("Beta", 2)}, 2},
        {"another game of the name", {Entry("Beta", 20), Entry("Alpha", 1)}, 0},
        {"two games of the name: the later", {Entry("Beta", 2), Entry("Gamma", 3), Entry("Beta", 21)}, 2},
        {"only a difference of case", {Entry("beta", 2), Entry("BETA", 22), Entry("Alpha", 1)}, -1},
        {"name gone", {Entry("Alpha", 1), Entry("Gamma", 3)}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        ListView published, chosen, refreshed;
        host.script = ScreenScript();
        Serve(host.script, {Entry("Alpha", 1), Entry("Beta", 2), Entry("Gamma", 3), EndMarker()});
        Snapshot(host.script, published);
        host.script.click(q7test::GameListLine(1).x, q7test::GameListLine(1).y);
        Snapshot(host.script, chosen);
        // The refresh needs a cycle of its own. Within the first one the ids 1, 2 and 3 are taken,
        // and those entries would be dropped as duplicates.
        NewCycle(host.script, host);
        std::vector<q7net::Bytes> answer = c.refresh;
        answer.push_back(EndMarker());
        Serve(host.script, answer);
        Snapshot(host.script, refreshed);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();

        EXPECT_EQ(published.selected, -1) << "a fresh list selects nothing";
        EXPECT_EQ(chosen.selected, 1);
        // Shows that the refresh was published in full, so a selection of -1 cannot come from a
        // list that failed to arrive. Two games named Beta both stay because their ids differ.
        EXPECT_EQ(refreshed.names.size(), c.refresh.size());
        EXPECT_EQ(refreshed.selected, c.selected);
    }
}

TEST(GameList, EmptyAnswerEmptiesTheListAndLeavesNothingToJoin) {
    Host host;
    // A value that none of the games served here has as its id, so the last expectation can tell
    // that the join left the field alone.
    host.params.wGameId = 0xBEEF;
    ListView published, emptied;
    bool stillOpen = false;
    host.script = ScreenScript();
    Serve(host.script, {Entry("Alpha", 1), Entry("Beta", 2), EndMarker()});
    Snapshot(host.script, published);
    host.script.click(q7test::GameListLine(0).x, q7test::GameListLine(0).y);  // puts "Alpha" into the name box
    NewCycle(host.script, host);
    // A lone marker publishes an empty table only because a new cycle has begun; in the old cycle
    // it would publish Alpha and Beta again.
    Serve(host.script, {EndMarker()});
    Snapshot(host.script, emptied);
    // The name box still holds "Alpha", so the press goes through: the request and the name are
    // written for the host, but no game is found and the screen stays open.
    host.script.click(kJoinButton.x, kJoinButton.y);
    host.script.call([&stillOpen] { stillOpen = q7win::GameList().has_value(); });
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(published.names.size(), 2u);
    EXPECT_EQ(emptied.names, std::vector<std::string>());
    EXPECT_EQ(emptied.selected, -1);
    EXPECT_TRUE(stillOpen) << "a name from an earlier list joins nothing";
    EXPECT_EQ(host.params.dwRequest, static_cast<uint32_t>(REQUEST_JOIN_GAME));
    EXPECT_STREQ(host.params.szGameName, "Alpha");
    EXPECT_EQ(host.params.wGameId, 0xBEEF);
}

// The name field has 16 bytes, of which at most 15 are shown, and reading stops at the first zero.
// The join afterwards checks that the shortened name is also the one the game is found by.
TEST(GameList, ReceivedNameIsCutToItsField) {
    struct Case {
        const char *what;
        std::vector<uint8_t> nameField;  // the 16 bytes as received
        std::string shown;
    };
    // The length is passed because a zero inside the literal would end a plain string copy. In the
    // second case the 16th byte is the literal's own closing zero.
    auto field = [](const char *bytes, size_t n) { return std::vector<uint8_t>(bytes, bytes + n); };
    const Case cases[] = {
        {"fills the field without a zero", field("ABCDEFGHIJKLMNOP", 16), "ABCDEFGHIJKLMNO"},
        {"bytes after the zero", field("Ab\0junkjunkjunk", 16), "Ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        q7net::Bytes entry = Entry("", 5, 9, std::string(32, 'd'));
        // Writes the raw bytes over the empty name, so that the field can be filled to its last
        // byte. Id 5 stays as Entry set it.
        std::memcpy(entry.data() + offsetof(Q7NETSRVTCPJOINENTRY, szGameName), c.nameField.data(), 16);
        ListView published;
        host.script = ScreenScript();
        Serve(host.script, {entry, EndMarker()});
        Snapshot(host.script, published);
        host.script.click(q7test::GameListLine(0).x, q7test::GameListLine(0).y);
        // No quit follows, since a successful join ends the screen by itself.
        host.script.click(kJoinButton.x, kJoinButton.y);
        EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
        q7test::ExpectScriptDone();

        EXPECT_EQ(published.names, std::vector<std::string>({c.shown}));
        EXPECT_EQ(published.numbers, std::vector<std::string>({"9"})) << "a full description leaves the number alone";
        EXPECT_EQ(std::string(host.params.szGameName), c.shown);
        EXPECT_EQ(host.params.wGameId, 5);
    }
}

// The values sit at the edges of a 16-bit number. Read as signed, 32768 would show as -32768 and
// 65535 as -1; zero must show as "0", not as an empty cell.
TEST(GameList, ListNumberShowsAsUnsignedDecimalInTheSecondColumn) {
    Host host;
    ListView published;
    std::optional<q7win::ControlView> list;
    host.script = ScreenScript();
    Serve(host.script, {Entry("Zero", 1, 0), Entry("Seven", 2, 7), Entry("Signed", 3, 32768),
                        Entry("Top", 4, 65535), EndMarker()});
    Snapshot(host.script, published);
    host.script.call([&list] { list = q7win::GameList(); });
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(published.names, std::vector<std::string>({"Zero", "Seven", "Signed", "Top"}));
    EXPECT_EQ(published.numbers, std::vector<std::string>({"0", "7", "32768", "65535"}));
    // These two checks stop the test before an absent list or a missing second column is accessed.
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->columns, 2);
    ASSERT_GE(list->columnX.size(), 2u);
    EXPECT_EQ(list->columnX[1], 135);
}

// The store holds 1000 games; the 1001st of a cycle is dropped, also when it
// comes after a marker that published the full table.
TEST(GameList, ThousandAndFirstGameOfACycleIsDropped) {
    struct Case {
        const char *typed;
        int32_t result;
    };
    // G999 is the 1000th game and the last one stored. G1000 is one too many within the answer,
    // and Late comes after the full table was published. The dropped names must be missing from
    // the join as well as from the list.
    const Case cases[] = {
        {"G999", MODSTATE_ENTER_GAME},
        {"G1000", MODSTATE_NONE},
        {"Late", MODSTATE_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        Host host;
        std::vector<q7net::Bytes> answer;
        for (int i = 0; i < 1001; i++)
            answer.push_back(Entry("G" + std::to_string(i), static_cast<uint16_t>(i), static_cast<uint16_t>(i)));
        answer.push_back(EndMarker());
        ListView full, afterLate;
        host.script = ScreenScript();
        Serve(host.script, answer);
        Snapshot(host.script, full);
        // Id 5000 is new to the cycle, so Late cannot be dropped as a duplicate; only the full
        // store keeps it out.
        Serve(host.script, {Entry("Late", 5000), EndMarker()});
        Snapshot(host.script, afterLate);
        host.script.click(q7test::kJoinNameBox.x, q7test::kJoinNameBox.y);
        host.script.type(c.typed);
        host.script.click(kJoinButton.x, kJoinButton.y);
        // Only a failed join needs the quit, because the successful one has already closed the
        // screen.
        if (c.result == MODSTATE_NONE) host.script.quit();
        EXPECT_EQ(host.RunAttached(), c.result);
        q7test::ExpectScriptDone();

        // Must stop the test on failure, since front and back on an empty vector are undefined.
        ASSERT_EQ(full.names.size(), 1000u);
        EXPECT_EQ(full.names.front(), "G0");
        EXPECT_EQ(full.names.back(), "G999");
        EXPECT_EQ(full.numbers.back(), "999");
        EXPECT_EQ(afterLate.names, full.names);
        if (c.result == MODSTATE_ENTER_GAME) {
            EXPECT_EQ(host.params.wGameId, 999);
        }
    }
}

}  // namespace
