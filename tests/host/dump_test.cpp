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
        "\"text\": \"a\\\"b\\\\c\\\\x01\xC3\xA9\"}, "
        "{\"kind\": \"textbox\", \"x\": 0, \"y\": 40, \"w\": 100, \"h\": 160, \"enabled\": true, \"focus\": false, "
        "\"lines\": [[\"one\\\\x0Atwo\", \"7\"]], \"selected\": -1}, "
        "{\"kind\": \"button\", \"x\": 2, \"y\": 20, \"w\": 40, \"h\": 20, \"enabled\": false, \"focus\": false, "
        "\"checked\": false}, "
        "{\"kind\": \"button\", \"x\": 3, \"y\": 40, \"w\": 40, \"h\": 20, \"enabled\": true, \"focus\": false}"
        "], \"background\": false, \"cursor\": false}";
    EXPECT_EQ(q7win::DumpJson(), want);
}

// A game's name and details come from whichever server is on the LAN: what
// the text rule refuses is drawn and dumped escaped, \xNN byte by byte, so
// U+202E cannot turn the list around nor U+200B make two names look alike,
// while plain names stay as they are and the module reads back the name
// itself, which it matches against its games and sends to the server.
TEST_F(Q7WinTest, TextFromTheLanIsDrawnAndDumpedEscapedAndKeptAsItIs) {
    struct Case {
        const char *what;
        std::string name, shown;
    } cases[] = {
        {"U+202E RIGHT-TO-LEFT OVERRIDE", "Attic\xE2\x80\xAE" "cipsid", "Attic\\xE2\\x80\\xAEcipsid"},
        {"U+200B ZERO WIDTH SPACE", "Up\xE2\x80\x8Bstairs", "Up\\xE2\\x80\\x8Bstairs"},
        {"an escape sequence", "a\x1B[2Jb", "a\\x1B[2Jb"},
        {"a plain name", "Caf\xC3\xA9 \xE6\x97\xA5 'n' \\x", "Caf\xC3\xA9 \xE6\x97\xA5 'n' \\x"},
    };
    HCHILDDATA list = List(0);
    HCHILDDATA details = Make(WINTYPE_TEXTBOX, 200, 200, 100, 160);
    HCHILDDATA name = Edit(1, 21);
    HCHILDDATA password = Edit(1, 300, 1);
    Q7WinTextBoxSetNumColumns(list, 2);
    for (const Case &c : cases) {
        Q7WinTextBoxAddLineUTF(list, c.name.c_str());
        Q7WinTextBoxAddColumnTextUTF(list, c.name.c_str(), Q7WinTextBoxGetLastLineNum(list), 1);
        Q7WinTextBoxAddLineUTF(details, c.name.c_str());
    }
    auto inView = [](HCHILDDATA h) {
        for (const q7win::ControlView &v : q7win::ControlsInView())
            if (v.handle == h) return v;
        return q7win::ControlView{};
    };
    using json = nlohmann::json;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        Q7WinEditBoxSetStringUTF(name, c.name.c_str());
        Q7WinEditBoxSetStringUTF(password, c.name.c_str());
        const json dumped = json::parse(q7win::DumpJson());
        EXPECT_EQ(dumped["controls"][0]["lines"][i], json::array({c.shown, c.shown}));
        EXPECT_EQ(dumped["controls"][1]["lines"][i][0], c.shown);
        EXPECT_EQ(dumped["controls"][2]["text"], c.shown);
        EXPECT_EQ(inView(list).lines[i], (std::vector<std::string>{c.shown, c.shown})) << "as the renderer draws it";
        EXPECT_EQ(inView(details).lines[i][0], c.shown);
        EXPECT_EQ(inView(name).text, c.shown);
        EXPECT_EQ(inView(password).text, c.name) << "a masked box draws a bullet a character";

        // The model, and what the module reads back, keep the text itself.
        EXPECT_EQ(q7win::LineCells(list, static_cast<int>(i))->at(0), c.name);
        EXPECT_EQ(q7win::Control(name)->text, c.name);
        Q7WinTextBoxSetSelectedNum(list, static_cast<int>(i));
        char back[64] = {};
        Unicode::toUtf(back, Q7WinTextBoxGetSelectedLine(list), sizeof back);
        EXPECT_EQ(std::string(back), c.name);
    }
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
