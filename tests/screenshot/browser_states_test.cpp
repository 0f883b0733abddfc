// The server browser as a player sees it, compared with reference pictures:
// rows in their columns with one chosen, one greyed and the scroll bar, a
// greyed row chosen, the address box's error with the notice the front end
// shows over it, and the marks of servers new to the player and of one whose
// identity changed, chosen, with Trust new identity.
#include <gtest/gtest.h>

#include "frontend/q7win/browser.h"
#include "frontend/q7win_sdl/q7win_sdl.h"
#include "picture.h"
#include "screen_script.h"

namespace {

using q7win::ServerAnswer;

class BrowserStates : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7host::UseTestClock(1000);
        q7host::ArchiveSetFolder(q7test::Host::DataFolder());
        std::string error;
        ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    }
    void TearDown() override {
        q7host::ResetAll();
        q7host::UseRealClock();
    }
};

// Fifteen servers, three rows more than the list shows, each with a round trip.
std::vector<ServerAnswer> Servers() {
    const char *names[] = {"Attic",  "Basement", "Cellar", "Den",    "East Wing", "Foyer",  "Garage", "Hall",
                           "Kitchen", "Library", "Loft",   "Mill",   "Nook",      "Office", "Porch"};
    std::vector<ServerAnswer> servers;
    int n = 0;
    for (const char *name : names) {
        ++n;
        servers.push_back(ServerAnswer{name, "198.18.0." + std::to_string(10 + n), 39217, static_cast<uint16_t>(n % 4),
                                       static_cast<uint16_t>(n * 3 % 11), n == 4 ? 0.4 : n * 1.5});
    }
    return servers;
}

TEST_F(BrowserStates, RowsWithOneChosenAndOneGreyed) {
    std::vector<ServerAnswer> all = Servers(), later = all;
    later.erase(later.begin() + 2);   // Cellar misses the next round
    q7win::OpenBrowser(all, "198.18.0.12:39217", 39217);
    bool merged = false;
    q7win::BrowserFeed feed;
    feed.takeRound = [&]() -> std::optional<std::vector<ServerAnswer>> {
        if (merged) return std::nullopt;
        merged = true;
        return later;
    };
    q7win::Script script;
    script.idle(1);
    q7shot::Shoot(script, "browser_rows");
    script.key(q7win::Key::Escape);
    q7win::RunScript(script);
    EXPECT_EQ(q7win::RunBrowser(feed).action, q7win::BrowserAction::Exit);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("browser_rows"));
}

TEST_F(BrowserStates, TheAddressBoxsErrorUnderANotice) {
    q7win::OpenBrowser({Servers()[0], Servers()[1]}, "", 39217);
    q7win::Script script;
    script.type("bad host").key(q7win::Key::Enter).quit();
    q7win::RunScript(script);
    EXPECT_EQ(q7win::RunBrowser(q7win::BrowserFeed{}).action, q7win::BrowserAction::None) << "the address is refused";

    q7win::Script notice;
    q7shot::Shoot(notice, "browser_notice");
    notice.key(q7win::Key::Enter);
    q7win::RunScript(notice);
    EXPECT_EQ(q7win::ShowNotice("Cannot reach the LAN server at upstairs.lan:39217: Connection refused", {"OK"}), 0);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("browser_notice"));
}

// A chosen row whose server stopped answering stays readable, and Join is
// disabled on it.
TEST_F(BrowserStates, AGreyedRowChosen) {
    std::vector<ServerAnswer> all = Servers(), later = all;
    later.erase(later.begin() + 2);   // Cellar misses the next round
    q7win::OpenBrowser(all, "198.18.0.13:39217", 39217);
    bool merged = false;
    q7win::BrowserFeed feed;
    feed.takeRound = [&]() -> std::optional<std::vector<ServerAnswer>> {
        if (merged) return std::nullopt;
        merged = true;
        return later;
    };
    q7win::Script script;
    script.idle(1);
    q7shot::Shoot(script, "browser_greyed_chosen");
    script.key(q7win::Key::Escape);
    q7win::RunScript(script);
    EXPECT_EQ(q7win::RunBrowser(feed).action, q7win::BrowserAction::Exit);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("browser_greyed_chosen"));
}

// Marks at the ends of the names, on plain, chosen and greyed rows; the
// chosen row's identity changed, so Trust new identity is offered.
TEST_F(BrowserStates, MarksOfNewServersAndAChangedIdentityChosen) {
    std::vector<ServerAnswer> all = Servers();
    all.resize(6);
    all[1].trust = q7proto::NameTrust::kNew;
    all[2].trust = q7proto::NameTrust::kChanged;
    all[4].trust = q7proto::NameTrust::kNew;
    all[4].name = "East Wing of the old mill, upstairs past the kitchen";
    all[5].trust = q7proto::NameTrust::kChanged;
    std::vector<ServerAnswer> later = all;
    later.erase(later.begin() + 5);   // Foyer misses the next round
    q7win::OpenBrowser(all, "198.18.0.13:39217", 39217);
    bool merged = false;
    q7win::BrowserFeed feed;
    feed.takeRound = [&]() -> std::optional<std::vector<ServerAnswer>> {
        if (merged) return std::nullopt;
        merged = true;
        return later;
    };
    q7win::Script script;
    script.idle(1);
    q7shot::Shoot(script, "browser_marks");
    script.key(q7win::Key::Escape);
    q7win::RunScript(script);
    EXPECT_EQ(q7win::RunBrowser(feed).action, q7win::BrowserAction::Exit);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("browser_marks"));
}

}  // namespace
