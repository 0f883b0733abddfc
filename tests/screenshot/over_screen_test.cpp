// What the host draws over the screen, compared with reference pictures: a
// banner with a long text above the panels and the place beside the exit
// button; a notice, and the busy word, over the last frame of a screen that
// has ended, dimmed.
#include <gtest/gtest.h>

#include "frontend/q7win_sdl/q7win_sdl.h"
#include "picture.h"
#include "screen_script.h"

namespace {

using q7test::Host;

class OverScreen : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    }
};

// The screen's last frame: a game chosen, and the join button clicked, which
// ends the screen.
void JoinAGame(Host &host) {
    q7shot::ServeGames(host.script, q7shot::FewGames());
    q7shot::ClickAt(host.script, q7test::GameListLine(1));
    q7shot::ClickAt(host.script, q7test::kJoinButton);
    EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
}

TEST_F(OverScreen, ALongBannerWrappedAboveThePanelsAndThePlace) {
    Host host;
    q7win::SetPlace("\"Ada's LAN\" (198.18.0.21:39217)");
    q7win::ShowBanner("The LAN game moved: you are now in the LAN game \"Ada's LAN\" (198.18.0.21:39217); your games "
                      "\"Attic\", \"Harbour Run at dusk\" and \"Lantern Bay\" are open there again, and the game you "
                      "had joined, \"Night Watch\", has you back in it, its password proved again. Nothing was lost on "
                      "the way, and nobody had to do a thing",
                      60000);
    q7shot::ServeGames(host.script, q7shot::FewGames());
    q7shot::Shoot(host.script, "banner_long");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("banner_long"));
}

TEST_F(OverScreen, ANoticeOverTheScreenItEnded) {
    Host host;
    JoinAGame(host);
    q7win::Script notice;
    q7shot::Shoot(notice, "notice_dimmed");
    notice.key(q7win::Key::Enter);
    q7win::RunScript(notice);
    EXPECT_EQ(q7win::ShowNotice("Could not join \"Night Watch\": the password is wrong", {"OK"}), 0);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("notice_dimmed"));
}

TEST_F(OverScreen, TheBusyWordOverTheScreenItEnded) {
    Host host;
    JoinAGame(host);
    bool done = false;
    q7win::Script busy;
    busy.wait(301);
    q7shot::Shoot(busy, "busy_word");
    busy.call([&done] { done = true; });
    q7win::RunScript(busy);
    EXPECT_EQ(q7win::WaitBusy({"Joining \"Night Watch\"\u2026", [&done] { return done; }, 300}), q7win::BusyEnd::Done);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("busy_word"));
}

}  // namespace
