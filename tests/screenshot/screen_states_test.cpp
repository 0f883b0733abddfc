// The screen as a player sees it, compared with reference pictures: just
// opened, games listed with one chosen and its details shown, the create form
// filled, texts too wide for their boxes, and the host's notice.
#include <gtest/gtest.h>

#include "frontend/q7win_sdl/q7win_sdl.h"
#include "picture.h"
#include "screen_script.h"

namespace {

using q7test::Host;

class ScreenStates : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    }
};

TEST_F(ScreenStates, JustOpened) {
    Host host;
    q7shot::ServeGames(host.script, {});
    q7shot::Shoot(host.script, "just_opened");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("just_opened"));
}

TEST_F(ScreenStates, GamesListedAndOneChosen) {
    Host host;
    q7shot::ServeGames(host.script, q7shot::ManyGames());
    q7shot::ClickAt(host.script, q7test::GameListLine(2));
    host.script.wait(1000);   // the details are asked for once a second
    q7net::Bytes details = q7shot::FirstDetails("Long campaign, level 10 and up",
                                                {{"Kestrel", 3, 15}, {"Dunn", 4, 11}, {"Wren", 0, 9}});
    host.script.call([details] { ASSERT_TRUE(q7net::Deliver(details)); });
    host.script.idle(3);
    q7shot::Shoot(host.script, "game_chosen");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("game_chosen"));
}

TEST_F(ScreenStates, CreateFormFilled) {
    Host host;
    q7shot::ServeGames(host.script, q7shot::FewGames());
    q7shot::ClickAt(host.script, q7test::kCreateNameBox);
    host.script.type("Lantern Bay");
    host.script.key(q7win::Key::Tab);
    host.script.type("tide");
    host.script.key(q7win::Key::Tab);
    host.script.type("Slow build, chat welcome");
    q7shot::ClickAt(host.script, q7test::kLevelCheckbox);
    q7shot::Shoot(host.script, "create_filled");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("create_filled"));
}

// Names as wide as a name can be end in an ellipsis in the list, and so
// does the join box's title when cut; the details box wraps its description
// at spaces and splits only the word wider than the box.
TEST_F(ScreenStates, TextsTooWideEndInAnEllipsisAndTheDetailsWrap) {
    Host host;
    q7shot::ServeGames(host.script, {q7test::Entry("WWWWWWWWWWWWWWW", 1, 65535), q7test::Entry("Mill Race", 2, 3),
                                     q7test::Entry("MMMMMMMMMMMMMMM", 3, 12)});
    q7shot::ClickAt(host.script, q7test::GameListLine(0));
    host.script.wait(1000);
    q7net::Bytes details = q7shot::FirstDetails("Go slow Overwintering-the-fleets", {{"WWWWWWWWWWWWWWW", 3, 65535}});
    host.script.call([details] { ASSERT_TRUE(q7net::Deliver(details)); });
    host.script.idle(3);
    q7shot::Shoot(host.script, "long_texts");
    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("long_texts"));
}

// Between screens, where the host tells the player what went wrong.
TEST_F(ScreenStates, TheHostsNoticeWithItsButtons) {
    q7host::ResetAll();
    std::string error;
    ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    q7win::Script script;
    q7shot::Shoot(script, "notice_retry");
    script.key(q7win::Key::Enter);
    q7win::RunScript(script);
    EXPECT_EQ(q7win::ShowNotice("Cannot reach the LAN server at 127.0.0.1:39217: Connection refused",
                                {"Retry", "Exit"}),
              0);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7shot::MatchesReference("notice_retry"));
}

}  // namespace
