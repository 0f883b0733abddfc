// Input as a player gives it: clicks, the edit boxes' focus, keys and key
// procs, the game list's choice by click, wheel and Up/Down, Escape.
#include <gtest/gtest.h>

#include "q7win_fixture.h"

namespace {

using namespace q7wintest;

// A click on a disabled control must leave no trace: no callback, no journal line and, for a
// checkbox, no change of its state. The order matters, as the same two points are clicked before
// and after enabling, so the empty first half shows the flag at work and not a missed rectangle.
TEST_F(Q7WinTest, DisabledButtonsRunNothingAndCheckboxesToggleOnlyWhenEnabled) {
    HCHILDDATA button = Button(0, 20);
    HCHILDDATA box = Button(100, 20, OnPress, Q7WIN_BUTTON_CHECKBOX);
    ASSERT_TRUE(q7win::Control(box)->checkbox);
    Q7WinChildSetEnabled(button, 0);
    Q7WinChildSetEnabled(box, 0);
    q7win::Click(10, 10);
    q7win::Click(110, 10);
    EXPECT_TRUE(gSeen.events.empty());
    EXPECT_FALSE(q7win::Control(box)->checked);
    Q7WinChildSetEnabled(button, 1);
    Q7WinChildSetEnabled(box, 1);
    q7win::Click(10, 10);
    q7win::Click(110, 10);
    EXPECT_EQ(gSeen.events.size(), 2u);
    EXPECT_TRUE(q7win::Control(box)->checked);
    q7win::Click(110, 10);
    EXPECT_FALSE(q7win::Control(box)->checked);
    EXPECT_FALSE(q7win::Control(button)->checkbox);
    // The events say only "press", so the journal, which names the handle, shows who was pressed:
    // the button once, then the box for its tick and its untick. The two clicks made while
    // disabled would show here as extra lines.
    EXPECT_EQ(Journal("press"), (std::vector<std::string>{"press " + Name(button), "press " + Name(box),
                                                          "press " + Name(box)}));
    EXPECT_TRUE(Journaled("Q7WinChildSetEnabled " + Name(button) + " 0"));
}

// A control's y is its bottom edge, so 20 with a height of 20 covers rows 0 to 19. The two buttons
// overlap in columns 20 to 39, and there the one made later takes the click alone; the one beneath
// is not told.
TEST_F(Q7WinTest, ClicksGoToTheTopmostControlAndMissEdges) {
    HCHILDDATA under = Button(0, 20);                            // 0..39, 0..19
    HCHILDDATA over = Make(WINTYPE_BUTTON, 20, 20, 40, 20, OnConfirm);  // 20..59, 0..19
    q7win::Click(25, 5);
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"confirm"});
    q7win::Click(5, 5);
    q7win::Click(60, 5);   // past the right edge
    q7win::Click(5, 20);   // on the bottom edge nY: outside
    q7win::Click(5, -1);
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"confirm", "press"}));
    // The first and last rows that belong to a button: row 0 and row 19 hit, row 20 does not.
    // Column 25 is in the overlap, so the lookup must agree with Click on which control is on top.
    EXPECT_EQ(q7win::ControlAt(25, 0)->handle, over);
    EXPECT_EQ(q7win::ControlAt(0, 19)->handle, under);
    EXPECT_FALSE(q7win::ControlAt(0, 20));
}

// Tab follows the successor set on the focused box, not the order of creation or position. The
// three links make a ring, a to b to c to a, while lone has no link at all.
TEST_F(Q7WinTest, FocusTabChainAndClicks) {
    HCHILDDATA a = Edit(0, 20), b = Edit(0, 50), c = Edit(0, 80), lone = Edit(200, 20);
    Q7WinEditBoxSetTabNext(a, b);
    Q7WinEditBoxSetTabNext(b, c);
    Q7WinEditBoxSetTabNext(c, a);
    Q7WinSetKeyFocus(b);
    Q7WinSetKeyFocus(a);  // the later call wins
    EXPECT_TRUE(q7win::Control(a)->focus);
    EXPECT_FALSE(q7win::Control(b)->focus);
    q7win::PressKey(Key::Tab);
    EXPECT_TRUE(q7win::Control(b)->focus);
    // From b, two more presses pass c and close the ring at a.
    q7win::PressKey(Key::Tab);
    q7win::PressKey(Key::Tab);
    EXPECT_TRUE(q7win::Control(a)->focus);
    q7win::Click(210, 10);  // clicking an edit box gives it the focus
    EXPECT_TRUE(q7win::Control(lone)->focus);
    q7win::PressKey(Key::Tab);  // no successor: the focus stays
    EXPECT_TRUE(q7win::Control(lone)->focus);
    // The box b spans rows 30 to 49, so this click takes the focus from lone and puts it on the
    // box whose successor is about to go.
    q7win::Click(10, 40);
    Q7WinDestroyChild(&c);  // b's successor is gone now
    q7win::PressKey(Key::Tab);
    EXPECT_TRUE(q7win::Control(b)->focus);
    Q7WinDestroyChild(&b);  // destroying the focused box clears the focus
    for (const auto &v : q7win::Controls()) EXPECT_FALSE(v.focus);
    // With no box focused, typed text must be dropped, neither falling back to a neighbour nor
    // reaching the destroyed box.
    q7win::TypeText("zz");
    EXPECT_EQ(Text(a), "");
    EXPECT_EQ(Text(lone), "");
    q7win::PressKey(Key::Escape);
}

// The key proc gets the full code and, beside it, the character in eight bits: 0xE9 fits and is
// passed as it is, 0x20AC does not and becomes 0xFF. The drop or keep answer decides the
// insertion, and the text takes the full code, so the euro sign goes in whole despite its 0xFF.
TEST_F(Q7WinTest, KeyProcSeesTheCodeAndAnEightBitCharacterAndMayDrop) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetKeyPostProc(e, OnPost);
    Q7WinSetKeyFocus(e);
    q7win::TypeText("ax\xC3\xA9\xE2\x82\xAC");  // a, x (dropped), é, €
    EXPECT_EQ(gSeen.keys, (std::vector<int>{'a', 'x', 0xE9, 0x20AC}));
    EXPECT_EQ(gSeen.chars, (std::vector<int>{'a', 'x', 0xE9, 0xFF}));
    EXPECT_EQ(Text(e), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(gSeen.events, std::vector<std::string>(3, "post")) << "no post proc for a dropped key";
    EXPECT_EQ(Journal("keyproc"), (std::vector<std::string>{"keyproc " + Name(e) + " 97 -> 1",
                                                            "keyproc " + Name(e) + " 120 -> 0",
                                                            "keyproc " + Name(e) + " 233 -> 1",
                                                            "keyproc " + Name(e) + " 8364 -> 1"}));
    // Editing keys never reach the key proc.
    gSeen.keys.clear();
    // Only Backspace changes the text here: it removes the euro sign, three bytes in UTF-8 but one
    // character, and adds the fourth "post". This box has neither a Tab successor nor a confirm
    // callback, so the other two keys add no event.
    q7win::PressKey(Key::Backspace);
    q7win::PressKey(Key::Tab);
    q7win::PressKey(Key::Enter);
    EXPECT_TRUE(gSeen.keys.empty());
    EXPECT_EQ(Text(e), "a\xC3\xA9");
    EXPECT_EQ(gSeen.events.size(), 4u) << "Backspace runs the post proc";
}

// The cap is 255 units of 16 bits, not bytes or code points. U+1F600 takes two units, so it is
// refused at 255 and at 254 and accepted at 253, once 252 units are left after the third Backspace
// and two of the three free places can hold it.
TEST_F(Q7WinTest, BackspaceEnterAndTheLengthCap) {
    HCHILDDATA e = Edit(0, 20, 0, OnConfirm);
    HCHILDDATA plain = Edit(0, 50);
    Q7WinSetKeyFocus(e);
    q7win::TypeText(std::string(300, 'k'));
    EXPECT_EQ(Text(e), std::string(255, 'k'));
    q7win::TypeChar(0x1F600);  // would need two 16-bit characters: no room
    EXPECT_EQ(Text(e).size(), 255u);
    q7win::PressKey(Key::Backspace);
    q7win::TypeChar(0x1F600);
    EXPECT_EQ(Text(e).size(), 254u) << "a two-unit character needs two free places";
    q7win::PressKey(Key::Backspace);
    q7win::PressKey(Key::Backspace);
    q7win::TypeChar(0x1F600);
    // 252 units plus the pair make 254, though the UTF-8 form is 256 bytes long. The size of the
    // text in bytes is therefore no test of the cap once characters beyond ASCII are in it.
    EXPECT_EQ(Text(e), std::string(252, 'k') + "\xF0\x9F\x98\x80");
    q7win::PressKey(Key::Backspace);  // takes the whole pair
    EXPECT_EQ(Text(e), std::string(252, 'k'));
    q7win::PressKey(Key::Enter);
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"confirm"});
    EXPECT_TRUE(Journaled("confirm " + Name(e)));
    Q7WinSetKeyFocus(plain);
    q7win::PressKey(Key::Backspace);  // empty: nothing to delete
    q7win::PressKey(Key::Enter);      // no confirm callback
    EXPECT_EQ(gSeen.events.size(), 1u);
    // Text set from code is held to the same cap as typing: it is cut to 255, not refused.
    Q7WinEditBoxSetStringUTF(plain, std::string(400, 'q').c_str());
    EXPECT_EQ(Text(plain).size(), 255u);
    q7win::TypeChar('\t');  // control characters are not text
    EXPECT_EQ(Text(plain).size(), 255u);
}

// Each way of setting the text replaces what was there and runs the post proc once, a null string
// included, which empties the box. The key proc is bypassed, so a filter set on a box does not
// check text put in by code.
TEST_F(Q7WinTest, SettingTheTextRunsThePostProc) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetKeyPostProc(e, OnPost);
    Q7WinEditBoxSetStringUTF(e, "8");
    EXPECT_EQ(Text(e), "8");
    const Unicode name[] = {{'n'}, {'a'}, {'m'}, {'e'}, {0}};
    Q7WinEditBoxSetStringUnicode(e, name);
    EXPECT_EQ(Text(e), "name");
    Q7WinEditBoxSetStringUTF(e, nullptr);
    EXPECT_EQ(Text(e), "");
    EXPECT_EQ(gSeen.events, std::vector<std::string>(3, "post"));
    EXPECT_TRUE(gSeen.keys.empty()) << "setting the text is not typing";
    EXPECT_TRUE(Journaled("Q7WinEditBoxSetStringUTF " + Name(e) + " \"8\""));
    EXPECT_TRUE(Journaled("Q7WinEditBoxSetStringUnicode " + Name(e) + " \"name\""));
    EXPECT_EQ(Journal("postproc").size(), 3u);
}

// The slash and the colon are the ASCII neighbours of 0 and 9, so they catch a range that is one
// too wide. The last two codes are digits in other scripts and must be refused as well, which a
// general "is it a digit" test would get wrong.
TEST_F(Q7WinTest, NumericKeyProcAdmitsTheDigits) {
    struct {
        int key;
        int admitted;
    } cases[] = {{'0', 1}, {'5', 1}, {'9', 1}, {'/', 0}, {':', 0}, {'a', 0}, {' ', 0}, {'-', 0}, {0x660, 0}, {0xFF10, 0}};
    for (auto c : cases) {
        // Codes that do not fit in eight bits are given as 0xFF, the form in which a box hands
        // them to its key proc.
        char ch = static_cast<char>(c.key < 256 ? c.key : 0xFF);
        EXPECT_EQ(Q7WinEditBoxNumericCallback(nullptr, c.key, &ch), c.admitted) << c.key;
    }
    HCHILDDATA e = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(e, Q7WinEditBoxNumericCallback);
    Q7WinSetKeyFocus(e);
    q7win::TypeText("1a2 3-");
    EXPECT_EQ(Text(e), "123");
}

// For a masked box the journal keeps sizes and results but neither the text nor the key codes, and
// the dump gives a length in place of the text. The sizes differ in unit: the UTF-8 call counts
// bytes, so its five characters make 6, while the Unicode call counts 4 characters.
TEST_F(Q7WinTest, MaskedBoxesKeepTheirTextOutOfTheJournalAndTheDump) {
    HCHILDDATA e = Edit(0, 20, Q7WIN_EDIT_MASKED);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetStringUTF(e, "s3cr\xC3\xA9");
    const Unicode pw[] = {{'h'}, {'u'}, {'s'}, {'h'}, {0}};
    Q7WinEditBoxSetStringUnicode(e, pw);
    Q7WinSetKeyFocus(e);
    q7win::TypeText("zq");
    EXPECT_EQ(Text(e), "hushzq");
    std::vector<std::string> expected = {"Q7WinEditBoxSetStringUTF " + Name(e) + " (6 bytes)",
                                         "Q7WinEditBoxSetStringUnicode " + Name(e) + " (4 characters)",
                                         "keyproc " + Name(e) + " -> 1", "keyproc " + Name(e) + " -> 1"};
    std::vector<std::string> seen;
    // Every journal line is searched, not just those of the expected calls, so a text that leaks
    // through some other call fails too.
    for (const auto &line : q7host::JournalLines()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
        EXPECT_EQ(line.find("hush"), std::string::npos) << line;
        if (line.rfind("Q7WinEditBoxSetString", 0) == 0 || line.rfind("keyproc", 0) == 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, expected);
    std::string dump = q7win::DumpJson();
    EXPECT_EQ(dump.find("hush"), std::string::npos);
    EXPECT_NE(dump.find("\"length\": 6"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\"text\""), std::string::npos) << dump;
}

// A key proc is asked about every code, control codes included; without one, the box itself lets
// in printable characters only. The expected text below is two literals because a hex escape runs
// on through hex digits, and an A straight after \x7f would be read as part of it.
TEST_F(Q7WinTest, KeyProcsJudgeControlCodesWhilePlainBoxesTakeOnlyPrintableOnes) {
    HCHILDDATA judged = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(judged, RecordingKeyProc);
    Q7WinSetKeyFocus(judged);
    for (uint32_t code : {0u, 31u, 127u, 65u}) q7win::TypeChar(code);
    EXPECT_EQ(gSeen.keys, (std::vector<int>{0, 31, 127, 65}));
    // Admitted control codes go in, except the zero that would end the text.
    EXPECT_EQ(Text(judged), std::string("\x1f\x7f") + "A");

    HCHILDDATA plain = Edit(0, 60);
    Q7WinSetKeyFocus(plain);
    for (uint32_t code : {0u, 31u, 127u, 66u}) q7win::TypeChar(code);
    EXPECT_EQ(Text(plain), "B");
}

// The valid lines are 0 to 3. Any other number, above or below, clears the selection to -1 and
// makes the selected line null, so callers must check for null before reading it.
TEST_F(Q7WinTest, SelectionFromCodeRunsNoCallbackAndAPlayersChoiceDoes) {
    HCHILDDATA t = List(4);
    Q7WinTextBoxSetSelectedNum(t, 2);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 2);
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "game 2");
    Q7WinTextBoxSetSelectedNum(t, 4);  // out of range: none
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    EXPECT_EQ(Q7WinTextBoxGetSelectedLine(t), nullptr);
    Q7WinTextBoxSetSelectedNum(t, -7);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    EXPECT_TRUE(gSeen.events.empty());

    q7win::Click(10, 40 + 16 + 3);  // line 1
    EXPECT_TRUE(q7win::SelectLine(3));
    EXPECT_FALSE(q7win::SelectLine(4));
    q7win::Click(10, 40 + 16 + 3);  // choosing the same line again is still a choice
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"select 1", "select 3", "select 1"}));
    EXPECT_EQ(Journal("select"), (std::vector<std::string>{"select " + Name(t) + " 1", "select " + Name(t) + " 3",
                                                           "select " + Name(t) + " 1"}));
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "game 1");
    // The arguments after the text are line, then column. The selected line is read from the list
    // as it stands, so a rename shows without selecting again.
    Q7WinTextBoxAddColumnTextUTF(t, "renamed", 1, 0);
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "renamed");
}

// The line hit is scrollTop + (y - 40) / 16, and scrollTop stays within 0 and 30 - 10 = 20. The
// cases build on each other, as the scroll carries over: after the wheel's 5, another 3 gives 8,
// and a click at row 72 lands on 8 + 2 = 10.
TEST_F(Q7WinTest, ClicksMapToLinesThroughTheScrollAndTheWheelClamps) {
    HCHILDDATA t = List(30);  // top 40, 16-pixel lines, 10 visible
    struct {
        int wheel;        // wheel lines before the click
        int y;            // click
        int line;         // selected afterwards
        int scrollTop;
    } cases[] = {
        {0, 40, 0, 0},   {0, 55, 0, 0},      {0, 56, 1, 0},      {0, 199, 9, 0},
        {5, 41, 5, 5},   {3, 40 + 32, 10, 8}, {100, 40, 20, 20}, {-100, 40 + 16 * 4, 4, 0},
    };
    for (auto c : cases) {
        q7win::Wheel(50, 100, c.wheel);
        EXPECT_EQ(q7win::Control(t)->scrollTop, c.scrollTop) << c.wheel;
        q7win::Click(50, c.y);
        EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), c.line) << c.y;
    }
    q7win::Wheel(150, 100, 3);  // not over the list
    EXPECT_EQ(q7win::Control(t)->scrollTop, 0);

    HCHILDDATA shortList = t;
    Q7WinDestroyChild(&shortList);
    t = List(2);
    // The clicks above have filled the events; without this the check at the end could not show
    // that the short list ran no callback.
    gSeen.events.clear();
    q7win::Click(50, 40 + 32 + 1);  // below the last line
    q7win::Wheel(50, 100, 4);       // fewer lines than fit: no scrolling
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    EXPECT_EQ(q7win::Control(t)->scrollTop, 0);
    EXPECT_TRUE(gSeen.events.empty());
}

TEST_F(Q7WinTest, UpAndDownMoveTheGameListsSelectionAndStopAtTheEnds) {
    HCHILDDATA label = Make(WINTYPE_TEXTBOX, 0, 20, 100, 16);  // not selectable: not the game list
    Q7WinTextBoxAddLineUTF(label, "label");
    HCHILDDATA edit = Edit(200, 20);
    Q7WinSetKeyFocus(edit);  // the focus does not matter
    HCHILDDATA t = List(12);
    struct {
        Key key;
        int selected;
        int scrollTop;
        bool callback;
    } cases[] = {
        {Key::Up, 11, 2, true},   {Key::Down, 11, 2, false}, {Key::Up, 10, 2, true},
        {Key::Down, 11, 2, true},
    };
    for (auto c : cases) {
        // The callback is judged by growth in the number of events, since earlier rows have left
        // theirs behind.
        size_t before = gSeen.events.size();
        q7win::PressKey(c.key);
        EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), c.selected);
        EXPECT_EQ(q7win::Control(t)->scrollTop, c.scrollTop);
        EXPECT_EQ(gSeen.events.size() > before, c.callback);
    }
    Q7WinTextBoxSetSelectedNum(t, -1);
    Q7WinTextBoxSetSelectedNum(t, -1);
    q7win::PressKey(Key::Down);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 0);
    EXPECT_EQ(q7win::Control(t)->scrollTop, 0);
    size_t before = gSeen.events.size();
    q7win::PressKey(Key::Up);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 0);
    EXPECT_EQ(gSeen.events.size(), before) << "no callback when the selection does not move";
    for (int i = 0; i < 10; ++i) q7win::PressKey(Key::Down);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 10);
    EXPECT_EQ(q7win::Control(t)->scrollTop, 1) << "the selection stays in view";
    EXPECT_EQ(Text(edit), "");
    EXPECT_EQ(q7win::Control(label)->selected, -1);
}

TEST_F(Q7WinTest, KeyNames) {
    struct {
        const char *name;
        std::optional<Key> key;
    } cases[] = {{"Tab", Key::Tab},       {"Enter", Key::Enter}, {"Backspace", Key::Backspace},
                 {"Escape", Key::Escape}, {"Up", Key::Up},       {"down", Key::Down},
                 {"Space", std::nullopt}, {"", std::nullopt}};
    // Names match whatever their case, as "down" shows, and an unknown one gives no key instead of
    // a default.
    for (auto c : cases) EXPECT_EQ(q7win::KeyByName(c.name), c.key) << c.name;
}

// The five idle calls after Escape are there to be cut off: a loop that ignored the key would
// count past 2. The close request lasts, so a second loop returns without calling its idle
// function even once.
TEST_F(Q7WinTest, EscapeWithoutANoticeClosesAsTheWindowWould) {
    q7win::RunScript(q7win::Script().idle(2).key(Key::Escape).idle(5));
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_EQ(Q7WinLoop(CountingIdle), 1);  // later loops return at once
    EXPECT_EQ(gSeen.idleCalls, 2);
}

}  // namespace
