// The server browser: its rows across rounds of discovery, the address box's
// check, and the panel driven as a player and a script drive it, read back
// through the dump.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "frontend/q7win/browser.h"

namespace {

using q7win::BrowserAction;
using q7win::Key;
using q7win::ServerAnswer;
using json = nlohmann::json;

ServerAnswer Server(const std::string &name, const std::string &address, uint16_t games = 0) {
    return ServerAnswer{name, address, 39217, games, 1, 2.5};
}

// "name" for a row that answered, "(name)" for a greyed one.
std::vector<std::string> Shown(const q7win::ServerList &list) {
    std::vector<std::string> out;
    for (const q7win::ServerRow &row : list.rows)
        out.push_back(row.greyed() ? "(" + row.server.name + ")" : row.server.name);
    return out;
}

// Plays each case's rounds into an empty list with MergeRound and compares the rows and the choice
// at the end. The cases show that a server is known by its address and not its name: a new name at
// an old address moves the row, while one name at two addresses makes two.
TEST(ServerList, RowsFollowTheirServersFromRoundToRound) {
    // The lower case of "basement" matters: a plain byte comparison would put it after "Cellar"
    // and "Den", so the expected order holds just when case is ignored.
    const ServerAnswer a = Server("Attic", "198.18.0.10"), b = Server("basement", "198.18.0.11"),
                       c = Server("Cellar", "198.18.0.12"), d = Server("Den", "198.18.0.13");
    struct Case {
        const char *what;
        std::vector<std::vector<ServerAnswer>> rounds;
        // Empty leaves nothing chosen. The choice is made once and never repeated, so whatever is
        // selected at the end was carried there by the merges.
        std::string chosenAfterFirst;   // "HOST:PORT" chosen once the first round is in
        std::vector<std::string> rows;
        std::string selected;           // the chosen row's name at the end; "" for none
    };
    // Misses are counted from round to round. In the case where the server goes, basement answers
    // round one and is absent from the next three, so it leaves at the third miss; with two
    // absences it is still there, greyed and chosen.
    const Case cases[] = {
        {"sorted by name without regard to case, whatever order the answers came in",
         {{c, b, a}}, "", {"Attic", "basement", "Cellar"}, ""},
        {"a server that misses a round is greyed in its place, and the choice stays with its server",
         {{a, b, c}, {c, a}}, "198.18.0.11:39217", {"Attic", "(basement)", "Cellar"}, "basement"},
        {"a greyed server that answers again is shown as answering",
         {{a, b}, {a}, {b, a}}, "", {"Attic", "basement"}, ""},
        {"a server that misses three rounds goes, and the choice with it",
         {{a, b, c}, {a, c}, {a, c}, {c, a}}, "198.18.0.11:39217", {"Attic", "Cellar"}, ""},
        {"two misses are not yet three",
         {{a, b}, {a}, {a}}, "198.18.0.11:39217", {"Attic", "(basement)"}, "basement"},
        {"a new server takes its place by name, and the chosen row moves with its server",
         {{b, c}, {d, c, b, a}}, "198.18.0.12:39217", {"Attic", "basement", "Cellar", "Den"}, "Cellar"},
        {"a renamed server is one row, under its new name and in its new place",
         {{a, b}, {b, Server("Zinc", "198.18.0.10")}}, "198.18.0.10:39217", {"basement", "Zinc"}, "Zinc"},
        {"one name at two addresses is two rows, by address",
         {{Server("Hall", "198.18.0.20"), Server("Hall", "198.18.0.3")}}, "", {"Hall", "Hall"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        q7win::ServerList list;
        for (size_t i = 0; i < c.rounds.size(); ++i) {
            q7win::MergeRound(list, c.rounds[i]);
            // Choosing has to wait for the first merge, since SelectServer needs a row to find. An
            // ASSERT stops the test here, as the expected choice means nothing if this one failed.
            if (i == 0 && !c.chosenAfterFirst.empty()) {
                ASSERT_TRUE(q7win::SelectServer(list, c.chosenAfterFirst));
            }
        }
        EXPECT_EQ(Shown(list), c.rows);
        // The list holds the choice as a row index, negative for none. It is turned into a name
        // because the index may change in a merge while the chosen server stays the same.
        std::string selected = list.selected >= 0 ? list.rows[static_cast<size_t>(list.selected)].server.name : "";
        EXPECT_EQ(selected, c.selected);
    }
}

// Covers two limits of a merge: one server answering twice within a round makes one row with the
// first answer's values, and the number of rows stops at kMaxServerRows. A later round does
// replace the values, which the panel's refresh test checks.
TEST(ServerList, TheDuplicateKeepsTheFirstAnswerAndRowsStopAtTheirCap) {
    q7win::ServerList list;
    q7win::MergeRound(list, {Server("Attic", "198.18.0.10", 4), Server("Attic", "198.18.0.10", 9)});
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].server.games, 4);

    std::vector<ServerAnswer> many;
    // Counting from 1000 gives names of equal length, and each address is a distinct text, so none
    // of the 300 is folded into another. The list must be offered more rows than the cap for the
    // check below to mean anything; Attic is already in it.
    for (int i = 0; i < 300; ++i) many.push_back(Server("S" + std::to_string(1000 + i), "10.0.0." + std::to_string(i)));
    q7win::MergeRound(list, many);
    EXPECT_EQ(list.rows.size(), q7win::kMaxServerRows) << "the cap holds however many answer";
}

TEST(ServerList, CellsShowWhereAServerIsAndItsRoundTrip) {
    struct Case {
        ServerAnswer server;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {{"Attic", "198.18.0.10", 39217, 3, 7, 12.4}, {"Attic", "198.18.0.10:39217", "3", "7", "12 ms"}},
        {{"Attic", "198.18.0.10", 39217, 3, 7, 0.3}, {"Attic", "198.18.0.10:39217", "3", "7", "<1 ms"}},
        {{"Six", "fd00::5", 4000, 0, 0, -1}, {"Six", "[fd00::5]:4000", "0", "0", "\u2013"}},
    };
    for (const Case &c : cases) EXPECT_EQ(q7win::RowCells(q7win::ServerRow{c.server, 0}), c.cells) << c.server.name;
    ServerAnswer marked = Server("Attic", "198.18.0.10");
    // Deducing std::pair from its arguments turns the literals into const char*, so the three
    // pairs have one type in spite of their different lengths, as a braced list in a range-for
    // requires.
    for (auto [trust, mark] : {std::pair{q7proto::NameTrust::kKnown, ""}, std::pair{q7proto::NameTrust::kNew, "new"},
                               std::pair{q7proto::NameTrust::kChanged, "identity changed"}}) {
        marked.trust = trust;
        // The std::string makes this a comparison of text; two character pointers would be
        // compared by address.
        EXPECT_EQ(std::string(q7win::RowMark(q7win::ServerRow{marked, 0})), mark);
    }
}

// Runs CheckAddress over addresses it takes and addresses it refuses, with 39217 as the port for
// text that names none. Several cases sit on a limit: port 65535 passes and 65536 does not, a
// label of 64 letters is one too long, and so is a whole name of 254.
TEST(ServerList, TheAddressBoxTakesHostAndPortAndSaysWhatIsWrong) {
    struct Case {
        std::string text;
        std::string host;     // empty: refused
        uint16_t port;
        std::string error;    // a part of the refusal
    };
    // Colons decide how the text is read. "fd00::1" without brackets is an address as a whole and
    // gets the default port, whereas "host:1:2" is refused as a name. Brackets are for IPv6 alone,
    // and just ":PORT" or nothing may follow them.
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7", 39217, ""},
        {"  192.0.2.7:4000 ", "192.0.2.7", 4000, ""},
        {"upstairs.lan", "upstairs.lan", 39217, ""},
        {"game-box:65535", "game-box", 65535, ""},
        {"[fd00::1]:4000", "fd00::1", 4000, ""},
        {"[fd00::1]", "fd00::1", 39217, ""},
        {"fd00::1", "fd00::1", 39217, ""},
        {"", "", 0, "Type the server's address"},
        {"   ", "", 0, "Type the server's address"},
        {"host:0", "", 0, "from 1 to 65535"},
        {"host:65536", "", 0, "from 1 to 65535"},
        {"host:", "", 0, "from 1 to 65535"},
        {"host:12x", "", 0, "from 1 to 65535"},
        {":4000", "", 0, "before the colon"},
        {"bad host", "", 0, "letters, digits, dots and hyphens"},
        {"a..b", "", 0, "letters, digits, dots and hyphens"},
        {"-lead.lan", "", 0, "letters, digits, dots and hyphens"},
        {"host;rm", "", 0, "letters, digits, dots and hyphens"},
        {std::string(64, 'a') + ".lan", "", 0, "letters, digits, dots and hyphens"},
        {std::string(254, 'a'), "", 0, "longer than 253"},
        {"[fd00::1", "", 0, "in brackets"},
        {"[fd00::1]4000", "", 0, ":PORT, or nothing"},
        {"[host.lan]:4000", "", 0, "Not an IPv6 address"},
        {"host:1:2", "", 0, "letters, digits, dots and hyphens"},
    };
    for (const Case &c : cases) {
        // The quotes make the empty and all-blank cases readable in a failure message.
        SCOPED_TRACE("'" + c.text + "'");
        q7win::AddressCheck check = q7win::CheckAddress(c.text, 39217);
        // An empty host in the table stands for a refusal, so one field says both whether the text
        // passes and what it gives.
        EXPECT_EQ(check.ok, !c.host.empty());
        if (!c.host.empty()) {
            EXPECT_EQ(check.host, c.host);
            EXPECT_EQ(check.port, c.port);
        } else {
            // Looks for a fragment, so the wording around it may change. Each refused case needs a
            // nonempty fragment, because an empty one is found in any message.
            EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
        }
    }
}

// The panel over three servers, driven by a script; rounds come from a queue
// the steps fill.
class BrowserPanel : public ::testing::Test {
protected:
    // Opens a browser with nothing chosen and an empty box. The answers are given out of order on
    // purpose: the rows are Attic 0, Basement 1 and Cellar 2, and the row numbers in the tests
    // refer to that order. The table tests call this again for every case, which renews the
    // browser but does not empty the queue of rounds or zero the refresh count.
    void SetUp() override {
        q7host::ResetAll();
        q7host::UseTestClock(1000);
        q7win::OpenBrowser({Server("Cellar", "198.18.0.12"), Server("Attic", "198.18.0.10"),
                            Server("Basement", "198.18.0.11")},
                           "", 39217);
        // An empty optional says that no round is in yet, which is not the same as a round with no
        // answers in it. Each queued round is handed out once, oldest first.
        feed.takeRound = [this]() -> std::optional<std::vector<ServerAnswer>> {
            if (rounds.empty()) return std::nullopt;
            std::vector<ServerAnswer> round = rounds.front();
            rounds.pop_front();
            return round;
        };
        // Only counts the request and queues nothing, so a refresh stays pending until a step of
        // the script supplies a round.
        feed.refresh = [this] { ++refreshes; };
    }
    // The host's state and clock are shared by the whole process, so both are put back for
    // whichever test runs next.
    void TearDown() override {
        q7host::ResetAll();
        q7host::UseRealClock();
    }

    // Hands over the script and then runs the browser, which plays the steps and returns the
    // player's choice, or None if the script fails. What the steps capture by reference must live
    // until this returns.
    q7win::BrowserChoice Run(q7win::Script script) {
        q7win::RunScript(std::move(script));
        return q7win::RunBrowser(feed);
    }
    // The browser's part of a dump, taken now.
    static json Dumped() { return json::parse(q7win::DumpJson())["browser"]; }
    // Adds a step that takes a dump when the script reaches it, not when the script is written.
    // The vector is held by reference and must outlive Run; its size afterwards also tells how
    // many of these steps were reached.
    static q7win::Script &Look(q7win::Script &s, std::vector<json> &into) {
        return s.call([&into] { into.push_back(Dumped()); });
    }
    // Rows are 20 high and start at y 120, and the click lands in the middle: row 1 is clicked at
    // y 150. The number is the place on the screen, so it equals the row's index only while the
    // list is not scrolled.
    static q7win::Script &ClickRow(q7win::Script &s, int row) { return s.click(60, 120 + 20 * row + 10); }
    // Finds the button in a dump taken while the script is being written, then records a click 5
    // inside its corner. The browser must therefore be open already, and a button that appears
    // only after an earlier step can't be found this way. A wrong caption fails the test but
    // returns the script, so the chain of calls goes on.
    static q7win::Script &ClickButton(q7win::Script &s, const std::string &caption) {
        const json browser = Dumped();
        for (const json &b : browser["buttons"])
            if (b["caption"] == caption) return s.click(b["x"].get<int>() + 5, b["y"].get<int>() + 5);
        ADD_FAILURE() << "no button " << caption;
        return s;
    }

    std::deque<std::vector<ServerAnswer>> rounds;
    int refreshes = 0;
    q7win::BrowserFeed feed;
};

// Each case plays one way through the panel and checks how it ends. Steps that should do nothing
// are followed by Escape or Exit, so an unwanted Join would show up as the wrong action.
TEST_F(BrowserPanel, APlayerPicksARowAndJoinsItOrGivesAnAddress) {
    struct Case {
        const char *what;
        std::function<void(q7win::Script &)> steps;
        BrowserAction action;
        std::string server;   // Join: the row's name; Connect: "HOST:PORT"
    };
    // In the case with the arrows, the first Down picks row 0, the next two reach row 2 and Up
    // goes back to row 1, which is Basement. The 600 ms wait is what separates two picks from a
    // double-click; without it the second click on the row would join.
    const Case cases[] = {
        {"a click picks a row, the Join button joins it",
         [](q7win::Script &s) { ClickButton(ClickRow(s, 1), "Join"); }, BrowserAction::Join, "Basement"},
        {"Down picks the first row, Down and Up move, Enter joins",
         [](q7win::Script &s) { s.key(Key::Down).key(Key::Down).key(Key::Down).key(Key::Up).key(Key::Enter); },
         BrowserAction::Join, "Basement"},
        {"Up with nothing chosen picks the last row",
         [](q7win::Script &s) { s.key(Key::Up).key(Key::Enter); }, BrowserAction::Join, "Cellar"},
        {"a double-click joins the row", [](q7win::Script &s) { ClickRow(ClickRow(s, 2), 2); }, BrowserAction::Join,
         "Cellar"},
        {"two clicks further apart than a double-click only pick",
         [](q7win::Script &s) { ClickRow(ClickRow(s, 0).wait(600), 0).key(Key::Escape); }, BrowserAction::Exit, ""},
        {"a click on one row and then another is no double-click",
         [](q7win::Script &s) { ClickRow(ClickRow(s, 0), 1).key(Key::Escape); }, BrowserAction::Exit, ""},
        {"the script's select picks as a click does",
         [](q7win::Script &s) { s.call([] { ASSERT_TRUE(q7win::SelectLine(2)); }).key(Key::Enter); },
         BrowserAction::Join, "Cellar"},
        {"Enter with no row chosen does nothing; Escape exits",
         [](q7win::Script &s) { s.key(Key::Enter).key(Key::Escape); }, BrowserAction::Exit, ""},
        {"the disabled Join button does nothing; Exit exits",
         [](q7win::Script &s) { ClickButton(ClickButton(s, "Join"), "Exit"); }, BrowserAction::Exit, ""},
        {"typing goes to the address box, and Enter there connects",
         [](q7win::Script &s) { ClickRow(s, 0).type("192.0.2.7:4000").key(Key::Enter); }, BrowserAction::Connect,
         "192.0.2.7:4000"},
        {"the Connect button takes the box's address with the default port",
         [](q7win::Script &s) { ClickButton(s.type("upstairs.lan"), "Connect to address"); }, BrowserAction::Connect,
         "upstairs.lan:39217"},
        {"Backspace edits the box, Tab takes the focus to the list and Enter joins there",
         [](q7win::Script &s) {
             // The first Tab moves the focus to the list, where Down picks Attic, and the second
             // brings it back to the box. Enter goes by the focus, so it connects to the edited
             // address although a row is chosen.
             s.type("192.0.2.77").key(Key::Backspace).key(Key::Tab).key(Key::Down).key(Key::Tab).key(Key::Enter);
         },
         BrowserAction::Connect, "192.0.2.7:39217"},
        {"Up and Down in the box go to the list", [](q7win::Script &s) { s.type("x").key(Key::Down).key(Key::Enter); },
         BrowserAction::Join, "Attic"},
        {"Host a LAN game here", [](q7win::Script &s) { ClickButton(s, "Host a LAN game here"); }, BrowserAction::Host,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs a browser nobody has touched, and it must be open before the steps are
        // made, since ClickButton reads the buttons' places from it.
        SetUp();
        q7win::Script script;
        c.steps(script);
        q7win::BrowserChoice choice = Run(script);
        EXPECT_EQ(choice.action, c.action);
        // Shows that the choice came at the last step; a browser that closed earlier would leave
        // steps unplayed.
        EXPECT_TRUE(q7win::ScriptDone());
        EXPECT_EQ(q7win::ScriptFailure(), "");
        if (c.action == BrowserAction::Join) { EXPECT_EQ(choice.server.name, c.server); }
        if (c.action == BrowserAction::Connect) { EXPECT_EQ(choice.host + ":" + std::to_string(choice.port), c.server); }
    }
}

// A refused address keeps the browser open with the text and focus as they were. The two dumps are
// taken after the refusal and after one Backspace, and Escape is needed to end the run.
TEST_F(BrowserPanel, ABadAddressIsToldUnderTheBoxUntilItIsEdited) {
    std::vector<json> seen;
    q7win::Script s;
    s.type("bad host");
    ClickButton(s, "Connect to address");
    Look(s, seen);
    s.key(Key::Backspace);
    Look(s, seen);
    s.key(Key::Escape);
    EXPECT_EQ(Run(s).action, BrowserAction::Exit);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["error"], "Not a host name or address: use letters, digits, dots and hyphens");
    EXPECT_EQ(seen[0]["address"], "bad host");
    EXPECT_EQ(seen[0]["focus"], "address");
    EXPECT_EQ(seen[1]["error"], "") << "an edit takes the error away";
    EXPECT_EQ(seen[1]["address"], "bad hos");
}

// Follows one choice through a refresh and two rounds. Basement is chosen at row 1; Annex then
// sorts ahead of Attic and pushes it to row 2, and the second round leaves out Cellar, which is
// greyed but keeps its place.
TEST_F(BrowserPanel, RoundsRefreshTheRowsWhileTheChoiceStays) {
    std::vector<json> seen;
    q7win::Script s;
    ClickRow(s, 1);
    ClickButton(s, "Refresh");
    // Taken before any round is queued, so the refresh asked for above must still show as pending.
    Look(s, seen);
    const ServerAnswer annex = Server("Annex", "198.18.0.14");
    s.call([this, annex] {
        rounds.push_back({Server("Cellar", "198.18.0.12"), Server("Attic", "198.18.0.10"),
                          Server("Basement", "198.18.0.11"), annex});
    });
    // The same step as the script line "wait-servers 4 1000": it holds the script until four
    // servers answer, here the first three and Annex, for at most 1000 ms. The next round is thus
    // queued only after this one has been merged.
    q7win::Step fourAnswer;
    fourAnswer.op = q7win::Step::Op::WaitServers;
    fourAnswer.count = 4;
    fourAnswer.ms = 1000;
    s.add(fourAnswer);
    s.call([this, annex] {
        rounds.push_back({Server("Attic", "198.18.0.10", 5), Server("Basement", "198.18.0.11"), annex});
    });
    // Gives the browser a turn to take the queued round; the dump after it would otherwise show
    // the rows from before.
    s.idle(1);
    Look(s, seen);
    s.key(Key::Enter);
    q7win::BrowserChoice choice = Run(s);
    EXPECT_EQ(refreshes, 1) << "the Refresh button asks for a round";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0]["refreshing"]);
    EXPECT_FALSE(seen[1]["refreshing"]) << "until the round is in";
    std::vector<std::pair<std::string, bool>> rows;
    for (const json &row : seen[1]["rows"]) rows.emplace_back(row["name"], row["greyed"]);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{
                        {"Annex", false}, {"Attic", false}, {"Basement", false}, {"Cellar", true}}));
    // Row 1 is Attic, whose count was 0 until the second round brought 5: a newer round replaces
    // the values of a row that is kept.
    EXPECT_EQ(seen[1]["rows"][1]["games"], 5);
    EXPECT_EQ(seen[1]["rows"][1]["rtt_ms"], 2.5);
    EXPECT_EQ(seen[1]["selected"], 2) << "the choice moved down with Basement";
    EXPECT_EQ(choice.action, BrowserAction::Join);
    EXPECT_EQ(choice.server.name, "Basement");
}

// Each script fails in its own way, and the run must then end with None and an exact message. Rows
// count from 0, so with three servers "select 3" is the first line that does not exist. The last
// script's select works, but it leaves no step to close the browser.
TEST_F(BrowserPanel, ScriptsThatAskForWhatIsNotThereFailAndSaySo) {
    struct Case {
        const char *what;
        std::string script;
        std::string failure;
    };
    const Case cases[] = {
        {"wait-servers counts the servers answering", "wait-servers 4 50",
         "line 1: wait-servers 4: the server browser shows 3 servers answering after 50 ms"},
        {"select past the rows", "select 3", "line 1: select 3: no such line (the server browser shows 3 servers)"},
        {"a script that ends while the browser is open", "select 0", "the script ended while a screen is still open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string error;
        std::optional<q7win::Script> script = q7win::ParseScript(c.script, &error);
        ASSERT_TRUE(script) << error;
        EXPECT_EQ(Run(*script).action, BrowserAction::None);
        EXPECT_EQ(q7win::ScriptFailure(), c.failure);
    }
}

// Stands outside the fixture because the fixture would open a browser, and here there must be
// none. The reset, the clock and their return at the end are therefore done by hand.
TEST(BrowserScript, WaitServersWithoutABrowserFailsAtOnce) {
    q7host::ResetAll();
    q7host::UseTestClock(1000);
    std::string error;
    std::optional<q7win::Script> script = q7win::ParseScript("wait-servers 2\n", &error);
    ASSERT_TRUE(script) << error;
    q7win::RunScript(*script);
    int idleCalls = 0;
    // The callback below captures nothing, so it can't reach idleCalls directly; it goes through
    // this static pointer, which is set anew on each run of the test.
    static int *counter = nullptr;
    counter = &idleCalls;
    Q7WinLoop([](uint32_t) {
        ++*counter;
        return 1;
    });
    EXPECT_EQ(q7win::ScriptFailure(),
              "line 1: wait-servers 2: no server browser is shown (--server lan shows it when several LAN servers "
              "answer)");
    EXPECT_LE(idleCalls, 1) << "it fails on its first turn, not after its time";
    // In turn: no count, a count that is not a number, an argument too many, and a negative time.
    // These are refused by the parser, before any script runs.
    for (const char *bad : {"wait-servers", "wait-servers x", "wait-servers 1 2 3", "wait-servers 2 -5"})
        EXPECT_FALSE(q7win::ParseScript(bad, &error)) << bad;
    q7host::ResetAll();
    q7host::UseRealClock();
}

// Twelve of twenty rows fit. Choosing row 19 puts it on the last visible line, so the list starts
// at 19 - 12 + 1 = 8. The wheel then moves the view to 5 and leaves the choice alone, and the next
// key brings the choice back into view.
TEST_F(BrowserPanel, TheListScrollsToKeepTheChoiceInView) {
    std::vector<ServerAnswer> many;
    for (int i = 0; i < 20; ++i) many.push_back(Server("S" + std::to_string(10 + i), "198.18.0." + std::to_string(i)));
    q7win::OpenBrowser(many, "198.18.0.19:39217", 39217);
    std::optional<q7win::BrowserView> view = q7win::CurrentBrowser();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selected, 19) << "the preferred server is chosen";
    EXPECT_EQ(view->scrollTop, 8) << "and in view, on the last of 12 rows";
    EXPECT_TRUE(view->scrollBarShown);
    q7win::Wheel(100, 200, -3);
    EXPECT_EQ(q7win::CurrentBrowser()->scrollTop, 5);
    q7win::PressKey(Key::Down);
    EXPECT_EQ(q7win::CurrentBrowser()->scrollTop, 8) << "the choice stays at the last row; Down brings it back";

    // Opening again replaces the rows, choice and scroll position left by the steps above.
    q7win::OpenBrowser(many, "192.0.2.1:4000", 39217);
    EXPECT_EQ(q7win::CurrentBrowser()->selected, -1);
    EXPECT_EQ(q7win::CurrentBrowser()->address, "192.0.2.1:4000") << "a preferred address no row has goes in the box";
}

// A greyed row (its server missed a round) may be chosen, but Join, Enter
// and a double-click do not join it; once it answers again they do.
TEST_F(BrowserPanel, AGreyedRowIsNotJoined) {
    std::vector<json> seen;
    q7win::Script s;
    // This round leaves out Basement, so one miss greys row 1. The idle step after it has to come
    // before the click, or the row would still count as answering.
    s.call([this] { rounds.push_back({Server("Cellar", "198.18.0.12"), Server("Attic", "198.18.0.10")}); });
    s.idle(1);
    ClickRow(s, 1);   // Basement, greyed now
    Look(s, seen);
    ClickButton(s, "Join");
    s.key(Key::Enter);
    ClickRow(s, 1);   // the second click of a double-click
    s.call([this] {
        rounds.push_back({Server("Cellar", "198.18.0.12"), Server("Attic", "198.18.0.10"),
                          Server("Basement", "198.18.0.11")});
    });
    s.idle(1);
    Look(s, seen);
    s.key(Key::Enter);
    q7win::BrowserChoice choice = Run(s);
    // Had the button, Enter or the second click joined the greyed row, the browser would have
    // closed before the second dump. Two dumps therefore prove that all three did nothing, and the
    // Join at the end came from the last Enter.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0]["rows"][1]["greyed"]);
    EXPECT_EQ(seen[0]["selected"], 1);
    EXPECT_FALSE(seen[0]["buttons"][0]["enabled"]) << "Join, on a greyed row";
    EXPECT_TRUE(seen[1]["buttons"][0]["enabled"]) << "Join, once it answers";
    EXPECT_EQ(choice.action, BrowserAction::Join);
    EXPECT_EQ(choice.server.name, "Basement");
}

// A row marked "identity changed" offers Trust new identity while it is
// chosen, which joins it trusting the identity it proves; Join on it joins
// without. The marks come with every round.
TEST_F(BrowserPanel, AChangedIdentityIsMarkedAndOffersTrustNewIdentity) {
    // Attic keeps the trust an answer has by default, which shows no mark, so the three rows cover
    // the three marks.
    ServerAnswer attic = Server("Attic", "198.18.0.10"), basement = Server("Basement", "198.18.0.11"),
                 cellar = Server("Cellar", "198.18.0.12");
    basement.trust = q7proto::NameTrust::kNew;
    cellar.trust = q7proto::NameTrust::kChanged;
    auto captions = [](const json &browser) {
        std::vector<std::string> out;
        for (const json &b : browser["buttons"]) out.push_back(b["caption"]);
        return out;
    };
    // The order matters as well as the names: the tests index the dump's buttons by it, Join as 0
    // and Trust new identity, which is added at the end, as 5.
    const std::vector<std::string> plain = {"Join", "Refresh", "Host a LAN game here", "Connect to address", "Exit"};
    std::vector<std::string> withTrust = plain;
    withTrust.push_back("Trust new identity");
    struct Case {
        const char *what;
        std::function<void(q7win::Script &)> steps;
        bool trusted;         // the choice is a Join by Trust new identity
        std::string server;   // the row joined
    };
    const Case cases[] = {
        // The button is not there as the script is made: its place, from the dump below.
        {"Trust new identity joins the changed row trusting it",
         [](q7win::Script &s) { ClickRow(s, 2).click(506 + 5, 531 + 5); }, true, "Cellar"},
        {"Join on the changed row joins it as it is", [](q7win::Script &s) { ClickButton(ClickRow(s, 2), "Join"); },
         false, "Cellar"},
        {"Enter on it too", [](q7win::Script &s) { ClickRow(s, 2).key(Key::Enter); }, false, "Cellar"},
        {"a new server is joined as any", [](q7win::Script &s) { ClickRow(s, 1).key(Key::Enter); }, false, "Basement"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<json> seen;
        q7win::Script s;
        // The rows opened by SetUp carry no marks; they arrive with this round, which is why the
        // idle step follows before anything is looked at.
        s.call([this, attic, basement, cellar] { rounds.push_back({attic, basement, cellar}); });
        s.idle(1);
        Look(s, seen);
        // Choosing the known row shows that a choice alone does not bring the extra button. The
        // case's first click is on another row, so the two never make a double-click.
        ClickRow(s, 0);
        Look(s, seen);
        c.steps(s);
        q7win::BrowserChoice choice = Run(s);
        ASSERT_EQ(seen.size(), 2u);
        std::vector<std::string> marks;
        for (const json &row : seen[0]["rows"]) marks.push_back(row["mark"]);
        EXPECT_EQ(marks, (std::vector<std::string>{"", "new", "identity changed"}));
        EXPECT_EQ(captions(seen[0]), plain) << "with no row chosen";
        EXPECT_EQ(captions(seen[1]), plain) << "with a known row chosen";
        EXPECT_EQ(choice.action, BrowserAction::Join);
        EXPECT_EQ(choice.server.name, c.server);
        EXPECT_EQ(choice.trustNewIdentity, c.trusted);
    }

    // A row never played on has no identity to trust anew. Chosen, the
    // changed row shows the button; greyed, it cannot be joined by it either.
    SetUp();
    std::vector<json> seen;
    q7win::Script s;
    s.call([this, attic, basement, cellar] { rounds.push_back({attic, basement, cellar}); });
    s.idle(1);
    ClickRow(s, 1);
    Look(s, seen);
    ClickRow(s, 2);
    Look(s, seen);
    // Leaves Cellar out while it is chosen. The row goes grey and keeps the choice, so the extra
    // button stays in the list but is disabled.
    s.call([this, attic, basement] { rounds.push_back({attic, basement}); });
    s.idle(1);
    Look(s, seen);
    s.key(Key::Escape);
    EXPECT_EQ(Run(s).action, BrowserAction::Exit);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(captions(seen[0]), plain) << "with a new row chosen";
    EXPECT_EQ(captions(seen[1]), withTrust);
    EXPECT_TRUE(seen[1]["buttons"][5]["enabled"]);
    // Ties the fixed point clicked in the first case above to the button's real place; if the
    // layout moves, this fails and that click must move too.
    EXPECT_EQ(seen[1]["buttons"][5]["x"], 506);
    EXPECT_EQ(seen[1]["buttons"][5]["y"], 531);
    EXPECT_TRUE(seen[2]["rows"][2]["greyed"]);
    EXPECT_FALSE(seen[2]["buttons"][5]["enabled"]) << "Trust new identity, on a greyed row";
}

// The scroll bar's thumb, held and moved: the rows follow the pointer, the
// top and the end stop it, and a move after the release scrolls nothing.
TEST_F(BrowserPanel, TheScrollBarsThumbCanBeDragged) {
    std::vector<ServerAnswer> many;
    for (int i = 0; i < 36; ++i) many.push_back(Server("S" + std::to_string(10 + i), "198.18.0." + std::to_string(i)));
    q7win::OpenBrowser(many, "", 39217);
    // A copy of the state at the start. The thumb's place in it stays the reference for all the
    // pointer positions below, while top() asks the browser afresh each time.
    q7win::BrowserView view = *q7win::CurrentBrowser();
    ASSERT_TRUE(view.scrollBarShown);
    const q7win::BrowserRect thumb = view.thumb;
    // The bar has 14 at each end that the thumb can't enter. What remains, less the thumb's own
    // height, is how far the thumb can travel, and that distance stands for maxTop rows: with 12
    // of 36 visible, maxTop is 24 and half the travel gives row 12.
    const int track = view.scrollBar.h - 2 * 14, room = track - thumb.h, maxTop = 36 - view.visibleRows;
    auto top = [] { return q7win::CurrentBrowser()->scrollTop; };

    EXPECT_FALSE(q7win::BrowserGrabThumb(thumb.x + 2, thumb.y + thumb.h)) << "below the thumb is the track";
    EXPECT_FALSE(q7win::BrowserDragThumb(thumb.y + 50)) << "nothing is held";
    EXPECT_EQ(top(), 0);
    // The thumb is held 3 below its top edge, and the drag keeps that distance. Each target below
    // therefore adds 3, so a pointer at thumb.y + 3 + d puts the thumb at thumb.y + d.
    ASSERT_TRUE(q7win::BrowserGrabThumb(thumb.x + 2, thumb.y + 3));
    EXPECT_TRUE(q7win::BrowserDragThumb(thumb.y + 3 + room / 2));
    EXPECT_EQ(top(), maxTop / 2) << "half the track, half the rows";
    EXPECT_EQ(q7win::CurrentBrowser()->thumb.y, thumb.y + room / 2) << "the thumb went with the pointer";
    q7win::BrowserDragThumb(thumb.y + 3 + room + 40);
    EXPECT_EQ(top(), maxTop) << "past the end";
    q7win::BrowserDragThumb(0);
    EXPECT_EQ(top(), 0) << "past the top";
    // Goes back to the end first, so that the move after the release, which points at the top,
    // would visibly change the position if the thumb were still held.
    q7win::BrowserDragThumb(thumb.y + 3 + room);
    q7win::BrowserReleaseThumb();
    q7win::BrowserDragThumb(thumb.y);
    EXPECT_EQ(top(), maxTop) << "let go";
}

}  // namespace
