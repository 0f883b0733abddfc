// The dump: the screen as one line of JSON, every rectangle by its top left.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontend/q7win/browser.h"
#include "q7win_fixture.h"

namespace {

using namespace q7wintest;

TEST_F(Q7WinTest, DumpIsOneLineOfEscapedJson) {
    HCHILDDATA e = Edit(1, 21);
    HCHILDDATA t = List(0);
    HCHILDDATA c = Button(2, 40, nullptr, Q7WIN_BUTTON_CHECKBOX);
    Button(3, 60);
    Q7WinEditBoxSetStringUTF(e, "a\"b\\c\x01\xC3\xA9");
    Q7WinTextBoxSetNumColumns(t, 2);
    Q7WinTextBoxAddLineUTF(t, "one\ntwo");
    Q7WinTextBoxAddColumnTextUTF(t, "7", 0, 1);
    Q7WinSetKeyFocus(e);
    Q7WinChildSetEnabled(c, 0);
    std::string want =
        "{\"controls\": ["
        "{\"kind\": \"editbox\", \"x\": 1, \"y\": 1, \"w\": 100, \"h\": 20, \"enabled\": true, \"focus\": true, "
        "\"text\": \"a\\\"b\\\\c\\u0001\xC3\xA9\"}, "
        "{\"kind\": \"textbox\", \"x\": 0, \"y\": 40, \"w\": 100, \"h\": 160, \"enabled\": true, \"focus\": false, "
        "\"lines\": [[\"one\\u000Atwo\", \"7\"]], \"selected\": -1}, "
        "{\"kind\": \"button\", \"x\": 2, \"y\": 20, \"w\": 40, \"h\": 20, \"enabled\": false, \"focus\": false, "
        "\"checked\": false}, "
        "{\"kind\": \"button\", \"x\": 3, \"y\": 40, \"w\": 40, \"h\": 20, \"enabled\": true, \"focus\": false}"
        "], \"background\": false, \"cursor\": false}";
    EXPECT_EQ(q7win::DumpJson(), want);
}

// Every rectangle a dump gives, on every screen, is x, y, w, h from its top
// left pixel: a click there lands on what it names, one a pixel above it
// does not (the descriptors' y is a control's bottom edge instead).
TEST_F(Q7WinTest, EveryRectangleOfADumpStartsAtItsTopLeft) {
    using json = nlohmann::json;
    auto dumped = [] { return json::parse(q7win::DumpJson()); };
    auto click = [](const json &r, int dy = 0) { q7win::Click(r["x"].get<int>(), r["y"].get<int>() + dy); };

    Make(WINTYPE_BUTTON, 100, 300, 60, 20, OnPress);
    json control = dumped()["controls"][0];
    EXPECT_EQ(control["y"], 280);
    click(control, -1);
    EXPECT_TRUE(gSeen.events.empty());
    click(control);
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"press"});

    q7win::ShowBanner("The game moved");
    json banner = dumped()["banner_box"];
    click(banner, -1);
    EXPECT_TRUE(q7win::CurrentNotice());
    click(banner);
    EXPECT_FALSE(q7win::CurrentNotice());

    json notice;
    q7win::RunScript(q7win::Script().call([&] {
        notice = dumped()["notice_box"];
        click(notice["buttons"][1], -1);
        click(notice["buttons"][1]);
    }));
    EXPECT_EQ(q7win::ShowNotice("Lost it", {"Retry", "Exit"}), 1);
    EXPECT_GE(notice["buttons"][1]["y"].get<int>(), notice["y"].get<int>()) << "inside its panel";

    json busy;
    bool done = false;
    q7win::RunScript(q7win::Script().call([&] {
        busy = dumped();
        done = true;
    }));
    EXPECT_EQ(q7win::WaitBusy({"Joining\u2026", [&done] { return done; }, 0}), q7win::BusyEnd::Done);
    EXPECT_EQ(busy["busy"], true);
    for (const char *field : {"x", "y", "w", "h"}) EXPECT_EQ(busy["notice_box"][field], notice[field]) << field;

    q7win::OpenBrowser({q7win::ServerAnswer{"Attic", "198.18.0.10", 39217, 0, 0, -1}}, "", 39217);
    q7win::RunScript(q7win::Script().call([&] {
        json exit = dumped()["browser"]["buttons"][4];
        EXPECT_EQ(exit["caption"], "Exit");
        click(exit, -1);
        click(exit);
    }));
    EXPECT_EQ(q7win::RunBrowser({}).action, q7win::BrowserAction::Exit);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    q7win::CloseBrowser();
}

// Where the player is: in the window's title and the dump, until it changes.
TEST_F(Q7WinTest, ThePlaceNamesTheWindowAndIsDumped) {
    EXPECT_EQ(q7win::WindowTitle(), "Q7MultiLAN: LAN games");
    EXPECT_EQ(q7win::DumpJson().find("place"), std::string::npos);
    uint64_t before = q7win::ModelVersion();
    q7win::SetPlace("\"Ada's LAN\" (198.18.0.21:39217)");
    EXPECT_NE(q7win::ModelVersion(), before) << "the screen shows it";
    EXPECT_EQ(q7win::WindowTitle(), "Q7MultiLAN: LAN games \u2014 \"Ada's LAN\" (198.18.0.21:39217)");
    EXPECT_EQ(nlohmann::json::parse(q7win::DumpJson())["place"], "\"Ada's LAN\" (198.18.0.21:39217)");
    q7win::SetPlace("");
    EXPECT_EQ(q7win::WindowTitle(), "Q7MultiLAN: LAN games");
}

}  // namespace
