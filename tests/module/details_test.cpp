// The details box as a player sees it: a chosen game's request, the server's
// answer matched to the latest choice by its echo, the lines it shows, and
// answers that must not be shown or must not be read past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"

namespace {

using q7test::EndMarker;
using q7test::Entry;
using q7test::Host;
using Lines = std::vector<std::string>;

using q7test::kDetailsBox;

struct Player {
    std::string name;
    uint16_t kind, level;
};

// A SYSMSG_GAMEDETAILS as the server sends it. Names and descriptions fill
// their fields without a terminating zero when they are that long; a count
// other than the number of players, and a length short of the whole record,
// make the answers a faulty server could send.
struct Reply {
    uint16_t echo = 1;
    std::string description = "Come in";
    std::vector<Player> players = {};
    std::optional<int32_t> count = std::nullopt;   // the number of players when unset
    size_t length = sizeof(Q7HUBGAMELIST);
};

q7net::Bytes Bytes(const Reply &r) {
    Q7HUBGAMELIST details{};
    details.bMsgType = SYSMSG_GAMEDETAILS;
    details.wEcho = r.echo;
    details.nPlayers = r.count.value_or(static_cast<int32_t>(r.players.size()));
    std::memcpy(details.szDescription, r.description.data(), std::min(r.description.size(), sizeof details.szDescription));
    for (size_t i = 0; i < r.players.size(); i++) {
        const Player &p = r.players[i];
        std::memcpy(details.aszPlayer[i], p.name.data(), std::min(p.name.size(), sizeof details.aszPlayer[i]));
        details.awKind[i] = p.kind;
        details.awLevel[i] = p.level;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(&details);
    q7net::Bytes out(bytes, bytes + sizeof details);
    out.resize(r.length, 0);
    return out;
}

// Sixteen players of kind 9 (level alone), P0 to P15 at levels 100 to 115.
std::vector<Player> FullGame() {
    std::vector<Player> players;
    for (uint16_t i = 0; i < 16; i++) players.push_back({"P" + std::to_string(i), 9, static_cast<uint16_t>(100 + i)});
    return players;
}

Lines PlayerLines(int n) {
    Lines lines;
    for (int i = 0; i < n; i++) lines.push_back("P" + std::to_string(i) + " (Lvl " + std::to_string(100 + i) + ")");
    return lines;
}

Lines Shown(const std::string &description, const Lines &players) {
    Lines lines{description, ""};
    lines.insert(lines.end(), players.begin(), players.end());
    return lines;
}

Lines DetailsLines() {
    std::optional<q7win::ControlView> box = q7win::ControlAt(kDetailsBox.x, kDetailsBox.y);
    if (!box) return {"no details box"};
    Lines lines;
    for (const auto &cells : box->lines) lines.push_back(cells.at(0));
    return lines;
}

struct Request {
    uint16_t echo;
    std::string name;
};

// The detail requests among what the module sent, each checked for its form.
std::vector<Request> DetailRequests(const Host &host) {
    std::vector<Request> requests;
    for (const q7net::Bytes &m : host.Sent()) {
        if (m.empty() || m[0] != CLTMSG_DETAILREQUEST) continue;
        EXPECT_EQ(m.size(), sizeof(Q7NETCLTDETAILREQUEST));
        if (m.size() != sizeof(Q7NETCLTDETAILREQUEST)) continue;
        Q7NETCLTDETAILREQUEST r;
        std::memcpy(&r, m.data(), sizeof r);
        const char *end = static_cast<const char *>(std::memchr(r.szGameName, 0, sizeof r.szGameName));
        EXPECT_NE(end, nullptr) << "the name is terminated inside its field";
        if (!end) continue;
        for (const char *p = end; p < r.szGameName + sizeof r.szGameName; p++) EXPECT_EQ(*p, 0) << "zero-filled";
        requests.push_back({r.wEcho, std::string(static_cast<const char *>(r.szGameName), end)});
    }
    return requests;
}

// The first idle pass fires both timers; the list's answer comes after it.
void ServeGames(q7win::Script &script, std::vector<q7net::Bytes> games) {
    games.push_back(EndMarker());
    script.idle(1);
    script.call([games] {
        for (const q7net::Bytes &m : games) ASSERT_TRUE(q7net::Deliver(m));
    });
    script.idle(static_cast<int>(games.size()) + 2);
}

void Select(q7win::Script &script, int line) {
    script.call([line] { ASSERT_TRUE(q7win::SelectLine(line)); });
}

void Serve(q7win::Script &script, const q7net::Bytes &message) {
    script.call([message] { ASSERT_TRUE(q7net::Deliver(message)); });
    script.idle(3);
}

void Look(q7win::Script &script, Lines &into) {
    script.call([&into] { into = DetailsLines(); });
}

TEST(GameDetails, OnlyTheAnswerToTheLatestChoiceIsShownAndOnlyOnce) {
    Host host;
    Lines beforeAnyChoice, staleAndUnsolicited, answered, repeated, afterNewChoice;
    std::vector<Request> afterFirstTick, afterSecondTick, afterLongWait;
    const Reply beta{.echo = 2, .description = "Second game", .players = {{"Bo", 1, 4}}};
    ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2)});
    // An answer that nobody asked for: before any choice no echo is current.
    Serve(host.script, Bytes({.echo = 0}));
    Serve(host.script, Bytes({.echo = 1}));
    Look(host.script, beforeAnyChoice);

    Select(host.script, 0);
    host.script.wait(1000);
    host.script.call([&] { afterFirstTick = DetailRequests(host); });
    // The player moves on before Alpha's answer arrives; it comes late.
    Select(host.script, 1);
    host.script.wait(1000);
    host.script.call([&] { afterSecondTick = DetailRequests(host); });
    Serve(host.script, Bytes({.echo = 1}));
    Serve(host.script, Bytes({.echo = 3}));
    Look(host.script, staleAndUnsolicited);
    Serve(host.script, Bytes(beta));
    Look(host.script, answered);
    Serve(host.script, Bytes(beta));
    Look(host.script, repeated);
    host.script.wait(3000);
    host.script.call([&] { afterLongWait = DetailRequests(host); });
    Select(host.script, 0);
    Look(host.script, afterNewChoice);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(beforeAnyChoice, Lines{});
    ASSERT_EQ(afterFirstTick.size(), 1u);
    EXPECT_EQ(afterFirstTick[0].echo, 1);
    EXPECT_EQ(afterFirstTick[0].name, "Alpha");
    ASSERT_EQ(afterSecondTick.size(), 2u);
    EXPECT_EQ(afterSecondTick[1].echo, 2);
    EXPECT_EQ(afterSecondTick[1].name, "Beta");
    EXPECT_EQ(staleAndUnsolicited, Lines{}) << "Alpha's answer is stale, echo 3 was never sent";
    EXPECT_EQ(answered, Shown("Second game", {"Bo (Lvl 4 Smi)"}));
    EXPECT_EQ(repeated, answered) << "a repeated answer adds nothing";
    EXPECT_EQ(afterLongWait.size(), 2u) << "each choice is asked for once";
    EXPECT_EQ(afterNewChoice, Lines{}) << "a new choice clears the box";
}

TEST(GameDetails, ChoicesWithinOnePeriodAskOnlyForTheLatest) {
    Host host;
    Lines shown;
    ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2), Entry("Gamma", 3)});
    Select(host.script, 0);
    Select(host.script, 2);
    host.script.wait(1000);
    Serve(host.script, Bytes({.echo = 1, .description = "Alpha's details"}));
    Serve(host.script, Bytes({.echo = 2, .description = "Gamma's details"}));
    Look(host.script, shown);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    std::vector<Request> requests = DetailRequests(host);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].echo, 2);
    EXPECT_EQ(requests[0].name, "Gamma");
    EXPECT_EQ(shown, Shown("Gamma's details", {}));
}

// The echo runs 1 to 65535 and then 1 again, never 0: after the wrap the old
// 65535 is stale and 0 is no echo of any request.
TEST(GameDetails, EchoWrapsFrom65535To1) {
    Host host;
    Lines afterWrap;
    std::vector<Request> requests;
    ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2)});
    host.script.call([] {
        q7host::JournalEnable(false);
        for (int i = 1; i <= 65534; i++) ASSERT_TRUE(q7win::SelectLine(i % 2));
        q7host::JournalEnable(true);
    });
    host.script.wait(1000);
    Select(host.script, 1);
    host.script.wait(1000);
    Select(host.script, 0);
    host.script.wait(1000);
    Serve(host.script, Bytes({.echo = 65535, .description = "Beta, stale"}));
    Serve(host.script, Bytes({.echo = 0, .description = "No echo"}));
    Serve(host.script, Bytes({.echo = 1, .description = "Alpha after the wrap"}));
    Look(host.script, afterWrap);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    requests = DetailRequests(host);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].echo, 65534);
    EXPECT_EQ(requests[0].name, "Alpha");
    EXPECT_EQ(requests[1].echo, 65535);
    EXPECT_EQ(requests[1].name, "Beta");
    EXPECT_EQ(requests[2].echo, 1);
    EXPECT_EQ(requests[2].name, "Alpha");
    EXPECT_EQ(afterWrap, Shown("Alpha after the wrap", {}));
}

// Every answer here carries the current echo; what it may show is bounded by
// the record's room for 16 players and by the bytes the message holds. The
// answer comes right after a message that fills the whole receive buffer
// with 'X', so that a read past its end finds bytes that are not its own.
TEST(GameDetails, PlayersShownAreBoundedByTheRecordAndTheMessage) {
    const size_t kHead = offsetof(Q7HUBGAMELIST, aszPlayer);
    const size_t kName = sizeof(Q7HUBGAMELIST{}.aszPlayer[0]);
    struct Case {
        const char *what;
        int32_t count;
        size_t length;
        Lines shown;
    };
    const Case cases[] = {
        {"no players", 0, sizeof(Q7HUBGAMELIST), Shown("Come in", {})},
        {"all sixteen", 16, sizeof(Q7HUBGAMELIST), Shown("Come in", PlayerLines(16))},
        {"a count of 17", 17, sizeof(Q7HUBGAMELIST), Shown("Come in", PlayerLines(16))},
        {"a count of 17, the message longer than the record", 17, SERVER_MESSAGE_MAX, Shown("Come in", PlayerLines(16))},
        {"the largest count, the message longer than the record", INT32_MAX, SERVER_MESSAGE_MAX,
         Shown("Come in", PlayerLines(16))},
        {"a count of -1", -1, sizeof(Q7HUBGAMELIST), Shown("Come in", {})},
        {"the smallest count", INT32_MIN, sizeof(Q7HUBGAMELIST), Shown("Come in", {})},
        {"five counted, three names sent", 5, kHead + 3 * kName, Shown("Come in", PlayerLines(3))},
        {"five counted, the fourth name cut short", 5, kHead + 4 * kName - 1, Shown("Come in", PlayerLines(3))},
        {"sixteen counted, no name sent", 16, kHead, Shown("Come in", {})},
        {"the description whole, nothing after it", 16, offsetof(Q7HUBGAMELIST, awKind), Shown("Come in", {})},
        {"too short for the description", 16, offsetof(Q7HUBGAMELIST, awKind) - 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        Lines shown;
        ServeGames(host.script, {Entry("Alpha", 1)});
        Select(host.script, 0);
        host.script.wait(1000);
        host.script.call([] { ASSERT_TRUE(q7net::Deliver(q7net::Bytes(SERVER_MESSAGE_MAX, 'X'))); });
        Reply reply{.players = FullGame(), .count = c.count, .length = c.length};
        host.script.call([reply] { ASSERT_TRUE(q7net::Deliver(Bytes(reply))); });
        host.script.idle(4);
        Look(host.script, shown);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(GameDetails, EachKindHasItsFormatAndFullFieldsAreCut) {
    Host host;
    Lines shown;
    const std::string full32(32, 'd'), full16(16, 'n');
    ServeGames(host.script, {Entry("Alpha", 1)});
    Select(host.script, 0);
    host.script.wait(1000);
    Serve(host.script, Bytes({.description = full32,
                              .players = {{"Ann", 0, 1},
                               {"Bo", 1, 22},
                               {"Cy", 2, 333},
                               {"Dee", 3, 0},
                               {"Eve", 4, 65535},
                               {"Fay", 5, 7},
                               {"Gus", 65535, 8},
                               {full16, 1, 2}}}));
    Look(host.script, shown);
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();

    EXPECT_EQ(shown, Shown(std::string(31, 'd'), {
                                                     "Ann (Lvl 1 Wan)",
                                                     "Bo (Lvl 22 Smi)",
                                                     "Cy (Lvl 333 Ash)",
                                                     "Dee (Lvl 0 Tid)",
                                                     "Eve (Lvl 65535 Lam)",
                                                     "Fay (Lvl 7)",
                                                     "Gus (Lvl 8)",
                                                     std::string(15, 'n') + " (Lvl 2 Smi)",
                                                 }));
}

// A choice made in one screen is neither asked for nor shown in the next,
// whether the screen ended before its request went out or before the answer
// came.
TEST(GameDetails, AChoiceDoesNotOutliveItsScreen) {
    struct Case {
        const char *what;
        bool sentInFirstScreen;
    };
    for (const Case c : {Case{"ended before the request", false}, Case{"ended before the answer", true}}) {
        SCOPED_TRACE(c.what);
        Host host;
        Lines inSecondScreen;
        ServeGames(host.script, {Entry("Alpha", 1)});
        Select(host.script, 0);
        if (c.sentInFirstScreen) host.script.wait(1000);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        size_t sentInFirst = DetailRequests(host).size();

        ServeGames(host.script, {Entry("Alpha", 1)});
        host.script.wait(1000);
        Serve(host.script, Bytes({.echo = 1, .description = "From the first screen"}));
        Look(host.script, inSecondScreen);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();

        EXPECT_EQ(sentInFirst, c.sentInFirstScreen ? 1u : 0u);
        EXPECT_EQ(DetailRequests(host).size(), sentInFirst);
        EXPECT_EQ(inSecondScreen, Lines{});
    }
}

// Typing in the name box drops the chosen line without running the selection
// callback, and so does a refresh that no longer lists the chosen game. An
// answer that arrives after that is not shown: it would describe a game that
// is no longer chosen. While the choice stands, the same answer is shown.
TEST(GameDetails, AnAnswerAfterTheChoiceWentAwayIsNotShown) {
    enum class Away { No, Typing, Refresh };
    struct Case {
        const char *what;
        Away away;
    };
    const Case cases[] = {{"the choice stands", Away::No},
                          {"a name was typed", Away::Typing},
                          {"a refresh without the game", Away::Refresh}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        Lines shown;
        int selectedBeforeAnswer = -2;
        ServeGames(host.script, {Entry("Alpha", 1), Entry("Beta", 2)});
        Select(host.script, 0);
        host.script.wait(1000);
        if (c.away == Away::Typing) {
            host.script.click(q7test::kJoinNameBox.x, q7test::kJoinNameBox.y).type("x");
        } else if (c.away == Away::Refresh) {
            host.script.wait(5000);  // the list timer asks again; the answer lacks Alpha
            host.script.call([] {
                for (const q7net::Bytes &m : {Entry("Beta", 2), EndMarker()}) ASSERT_TRUE(q7net::Deliver(m));
            });
            host.script.idle(4);
        }
        host.script.call([&selectedBeforeAnswer] { selectedBeforeAnswer = q7win::GameList()->selected; });
        Serve(host.script, Bytes({.echo = 1, .description = "Alpha's details"}));
        Look(host.script, shown);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();

        ASSERT_EQ(DetailRequests(host).size(), 1u) << "Alpha was asked for before the choice went away";
        EXPECT_EQ(selectedBeforeAnswer, c.away == Away::No ? 0 : -1);
        EXPECT_EQ(shown, c.away == Away::No ? Shown("Alpha's details", {}) : Lines{});
    }
}

}  // namespace
