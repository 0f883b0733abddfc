// The window toolkit's own choices: the control model, player input, the loop
// and its script, the dump and the journal.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "frontend/q7win/q7win_host.h"
#include "host/q7lang.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using q7win::Key;

namespace {

// What the test callbacks saw. Plain function pointers reach it as a global.
struct Seen {
    // Callbacks append here in the order they run, and tests compare the whole vector, so an extra
    // call, a lost call or a swapped pair shows up. The strings carry no handle; tests that need
    // to know which control ran look in the journal instead.
    std::vector<std::string> events;    // "press h1", "select 3", "post", "confirm", ...
    std::vector<int> keys;              // key proc: nKey
    std::vector<int> chars;             // key proc: the 8-bit character, as unsigned
    // The callbacks pass the address of this field to the toolkit, which sets it to null. A null
    // here after an input step therefore shows that the callback ran and that the destroy went
    // through.
    HCHILDDATA destroyMe = nullptr;     // a callback destroys this control
    int idleCalls = 0;
    // CountingIdle lowers this by one per call, and a probe that returns it lets the loop see a
    // queue that drains. It must be set before the loop starts.
    size_t messages = 0;                // what the messages probe reports
    std::vector<size_t> textLengths;    // edit box length seen by each idle call
    HCHILDDATA watched = nullptr;
    HCHILDDATA addLinesTo = nullptr;    // the idle proc adds a line here each call
    // Compared with idleCalls after that counter has gone up, so 1 means the first idle call. The
    // default of -1 matches no call, because the counter starts at 0 and rises.
    int quitAfterIdle = -1;             // the idle proc quits the loop on that call
    // Counts from 1, as quitAfterIdle does. The nested loop raises the same idleCalls counter, so
    // this value is met once and the outer loop doesn't nest again on its later calls.
    int nestAtIdle = -1;                // the idle proc runs a nested loop on that call
} gSeen;

int OnPress(_PARAMS *p) {
    gSeen.events.push_back("press");
    return 1;
}
// The toolkit passes the chosen line in nKey, counted from 0, so a click on the second line
// records "select 1".
int OnSelect(_PARAMS *p) {
    gSeen.events.push_back("select " + std::to_string(p->nKey));
    return 1;
}
int OnConfirm(_PARAMS *) {
    gSeen.events.push_back("confirm");
    return 1;
}
int OnPost(_PARAMS *) {
    gSeen.events.push_back("post");
    return 1;
}
int DestroyingCallback(_PARAMS *) {
    gSeen.events.push_back("destroy");
    // Passing the address of the global, not of a copy, lets the toolkit null it while the
    // control's own callback is still on the stack.
    Q7WinDestroyChild(&gSeen.destroyMe);
    return 1;
}
int DestroyingKeyProc(void *, int, char *) {
    gSeen.events.push_back("destroy");
    Q7WinDestroyChild(&gSeen.destroyMe);
    return 1;
}
// Keeps the code and the 8-bit character apart, since they differ above 255: for the euro sign
// nKey is 0x20AC and the character is 0xFF. Returning 0 for 'x' makes the toolkit drop that key,
// which gives tests a refused key next to admitted ones.
int RecordingKeyProc(void *, int nKey, char *pChar) {
    gSeen.keys.push_back(nKey);
    // Plain char may be signed, and 0xE9 would then be stored as -23. The cast through unsigned
    // char keeps the recorded value in 0..255.
    gSeen.chars.push_back(static_cast<unsigned char>(*pChar));
    return nKey == 'x' ? 0 : 1;
}
int QuitCallback(_PARAMS *) {
    Q7WinQuitLoop();
    return 1;
}
// Counts and does nothing else, so a loop run with it takes no messages, starts no further loop
// and doesn't end by itself. Something else has to end it: a script, the pump or a callback.
int NestedIdle(uint32_t) {
    ++gSeen.idleCalls;
    return 1;
}
// One idle call in a fixed order: count, take a message, measure the watched box, add a line,
// nest, quit. The nested loop runs to its end inside this call, so the quit test below it sees a
// count that already includes the nested calls.
int CountingIdle(uint32_t) {
    ++gSeen.idleCalls;
    if (gSeen.messages > 0) --gSeen.messages;  // takes one message per call
    if (gSeen.watched) {
        const Unicode *t = Q7WinEditBoxGetString(gSeen.watched);
        // Counts 16-bit units up to the terminating zero, so a character stored as a surrogate
        // pair would count as two. A null string gives length 0.
        size_t n = 0;
        while (t && t[n].wChar) ++n;
        gSeen.textLengths.push_back(n);
    }
    if (gSeen.addLinesTo) Q7WinTextBoxAddLineUTF(gSeen.addLinesTo, "game");
    if (gSeen.idleCalls == gSeen.nestAtIdle) Q7WinLoop(NestedIdle);
    if (gSeen.idleCalls == gSeen.quitAfterIdle) Q7WinQuitLoop();
    return 1;
}

// Turns the toolkit's zero-terminated 16-bit text into UTF-8, so tests can compare it with
// ordinary string literals. A null pointer and an empty text both give "", so a test that must
// tell them apart checks the pointer itself.
std::string Utf8(const Unicode *t) {
    std::string out;
    if (!t) return out;
    for (size_t i = 0; t[i].wChar; ++i) {
        uint32_t c = t[i].wChar;
        // Reading t[i + 1] stays in bounds because t[i] isn't zero, so at least the terminator
        // follows. A surrogate without its partner fails this test and goes out through the
        // three-byte branch as it stands.
        if (c >= 0xD800 && c <= 0xDBFF && t[i + 1].wChar >= 0xDC00 && t[i + 1].wChar <= 0xDFFF) {
            // Joins the pair into one code point. For 0xD83D 0xDE00 it is 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of i below keeps the second half from being written
            // again.
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1].wChar - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes hold 16 bits: 0x20AC gives 0xE2, 0x82, 0xAC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes, reached only through a joined pair: 0x1F600 gives 0xF0, 0x9F, 0x98,
            // 0x80, the bytes the length cap test expects.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Builds the name the journal uses for a control, "h" and the handle's value in decimal. It
// doesn't fit a null handle, which the journal writes as plain "0".
std::string Name(HCHILDDATA h) { return "h" + std::to_string(reinterpret_cast<uintptr_t>(h)); }

// The first field is the font id, and id 4 has a line height of 16. The list geometry rests on it:
// a box 160 high shows 160 / 16 = 10 lines, so another font here would shift the click and scroll
// numbers in the tests.
const FONTDESC kChatFont = {4, 0};  // 16-pixel lines

class Q7WinTest : public ::testing::Test {
protected:
    // The toolkit's state belongs to the process, so each test begins with a reset. The clock then
    // starts at kStart and the journal records from the first call of the test, which lets tests
    // compare the whole journal and not just parts of it.
    void SetUp() override {
        q7host::ResetAll();
        q7host::SetMessagesWaitingProbe(nullptr);
        q7host::UseTestClock(kStart);
        q7host::JournalEnable(true);
        gSeen = Seen{};
    }
    // Takes the probe away before gSeen is cleared, since test probes read gSeen. Turning the
    // journal off last keeps it from recording between tests.
    void TearDown() override {
        q7host::SetMessagesWaitingProbe(nullptr);
        q7host::ResetAll();
        q7host::JournalEnable(false);
        gSeen = Seen{};
    }

    // Stores a descriptor and creates the control from it. The y argument is the bottom edge: y 20
    // with height 20 covers rows 0 to 19. The result is whatever the toolkit returns, which is
    // null for a type it doesn't know.
    HCHILDDATA Make(uint32_t type, int x, int y, int w, int h, Q7WINCALLBACK cb = nullptr, uint32_t flags = 0,
                    Q7WIN_EXTRA extra = 0, uint32_t caption = 0, HCELFILE *cel = nullptr) {
        // The descriptor goes into a member, so its address stays good for as long as the fixture
        // lives and doesn't end with this call. Buttons get no font; the other kinds get the
        // 16-pixel one.
        descs_.push_back(Q7WIN_STRUCT{type, x, y, w, h, 0, caption, cel, cb, extra,
                                      type == WINTYPE_BUTTON ? nullptr : &kChatFont, flags});
        return Q7WinCreateChild(&descs_.back());
    }
    // Covers x to x + 39 and y - 20 to y - 1, so Button(0, 20) is hit by a click at 5, 10. Passing
    // a null callback makes a button that runs nothing.
    HCHILDDATA Button(int x, int y, Q7WINCALLBACK cb = OnPress, uint32_t flags = 0) {
        return Make(WINTYPE_BUTTON, x, y, 40, 20, cb, flags);
    }
    // The confirm callback travels in the descriptor's extra field, not in its callback field, and
    // the toolkit runs it on Enter. The box covers 100 by 20 pixels above y.
    HCHILDDATA Edit(int x, int y, uint32_t flags = 0, Q7WINCALLBACK confirm = nullptr) {
        return Make(WINTYPE_EDITBOX, x, y, 100, 20, nullptr, flags, confirm);
    }
    // A game list: x 0..99, y 40..199 (top 40), 16-pixel lines, 10 visible.
    HCHILDDATA List(int lines, Q7WINCALLBACK cb = OnSelect) {
        // Created with a callback and flags 5, which makes a selectable box that the toolkit also
        // reports as its game list. A text box made with neither, as the label in the Up and Down
        // test, is display only.
        HCHILDDATA h = Make(WINTYPE_TEXTBOX, 0, 200, 100, 160, cb, 5);
        for (int i = 0; i < lines; ++i) Q7WinTextBoxAddLineUTF(h, ("game " + std::to_string(i)).c_str());
        return h;
    }
    // Returns the journal lines that begin with the prefix, in order; the empty prefix returns all
    // of them. A prefix can match more than one kind of line: "Q7WinLoop" also picks up "Q7WinLoop
    // returned".
    static std::vector<std::string> Journal(const std::string &prefix = "") {
        std::vector<std::string> out;
        for (const auto &line : q7host::JournalLines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Compares whole lines, so arguments and results have to match as well as the call's name. It
    // says nothing about how often or in what order the line occurs; Journal answers that.
    static bool Journaled(const std::string &line) {
        auto lines = q7host::JournalLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Text(HCHILDDATA h) { return Utf8(Q7WinEditBoxGetString(h)); }

    // The test clock's first reading in ms. Tests state times as kStart plus what should have
    // passed, so a wait of 10 has to end at 5010.
    static constexpr uint32_t kStart = 5000;
    // A deque, because push_back leaves earlier elements where they are. In a vector, a later Make
    // could move the descriptors whose addresses were given to the toolkit.
    std::deque<Q7WIN_STRUCT> descs_;
};

// ---------------------------------------------------------------- model

TEST_F(Q7WinTest, ControlsComeFromTheirDescriptors) {
    // A made-up handle that the test compares but doesn't load or draw. The descriptor holds the
    // address of this variable, not its value, which is what lets the later assignment show
    // through.
    HCELFILE cel = reinterpret_cast<HCELFILE>(uintptr_t(77));
    HCHILDDATA b = Make(WINTYPE_BUTTON, 27, 566, 128, 35, OnPress, 0, 0, 5061, &cel);
    HCHILDDATA e = Edit(10, 100, 1);
    HCHILDDATA t = List(0);
    ASSERT_TRUE(b && e && t);
    auto vb = q7win::Control(b);
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->kind, q7win::Kind::Button);
    EXPECT_EQ(vb->x, 27);
    EXPECT_EQ(vb->y, 566);
    EXPECT_EQ(vb->w, 128);
    EXPECT_EQ(vb->h, 35);
    EXPECT_FALSE(vb->caption.empty());  // a string table text, or its placeholder
    EXPECT_EQ(vb->cel, cel);
    HCELFILE other = reinterpret_cast<HCELFILE>(uintptr_t(78));
    cel = other;  // the image variable is read again whenever the model is asked
    EXPECT_EQ(q7win::Control(b)->cel, other);
    EXPECT_TRUE(q7win::Control(e)->masked);
    EXPECT_EQ(q7win::Control(e)->fontId, 4);
    EXPECT_TRUE(q7win::Control(t)->selectable);
    EXPECT_EQ(q7win::Control(t)->visibleLines, 10);
    EXPECT_EQ(q7win::GameList()->handle, t);
    EXPECT_TRUE(Button(0, 20)) << "a button without caption";
    EXPECT_TRUE(q7win::Controls().back().caption.empty());
    // Type 9 is no control kind. Creating from it, or from a null descriptor, returns null and
    // adds nothing, so the count below stays at four: three controls from the top of the test and
    // the button without caption.
    Q7WIN_STRUCT bad{9, 0, 0, 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_EQ(Q7WinCreateChild(&bad), nullptr);
    EXPECT_EQ(Q7WinCreateChild(nullptr), nullptr);
    EXPECT_EQ(q7win::Controls().size(), 4u);
}

// Fonts 1, 2 and 4 have heights of their own; the other ids tried here, 0, 3 and 99, fall back to
// 14. The click and scroll tests depend on the 16 of font 4.
TEST_F(Q7WinTest, LineHeightsByFont) {
    struct {
        int font, height;
    } cases[] = {{1, 12}, {2, 22}, {4, 16}, {0, 14}, {3, 14}, {99, 14}};
    for (auto c : cases) EXPECT_EQ(q7win::LineHeight(c.font), c.height) << c.font;
}

TEST_F(Q7WinTest, StaleAndZeroHandlesDoNothing) {
    HCHILDDATA list = List(2);
    HCHILDDATA edit = Edit(200, 100);
    HCHILDDATA button = Button(300, 100);
    // Destroying nulls the variable it is given, so the old values are copied first. These copies
    // are the stale handles that the calls below use.
    HCHILDDATA staleList = list, staleEdit = edit, staleButton = button;
    Q7WinDestroyChild(&list);
    Q7WinDestroyChild(&edit);
    Q7WinDestroyChild(&button);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(edit, nullptr);
    EXPECT_TRUE(q7win::Controls().empty());
    HCHILDDATA fresh = Edit(0, 20);
    EXPECT_NE(fresh, staleList);
    EXPECT_NE(fresh, staleEdit);
    EXPECT_NE(fresh, staleButton) << "handles are never reused";

    // Each setter gets a handle whose control is gone, and null as the last one. Getters answer
    // with their "nothing" value: -1 for numbers, null for texts. The live box takes part only as
    // the target of the tab link, so it has to come out unchanged.
    for (HCHILDDATA h : {staleList, staleEdit, staleButton, static_cast<HCHILDDATA>(nullptr)}) {
        Q7WinSetKeyFocus(h);
        Q7WinChildSetEnabled(h, 0);
        Q7WinTextBoxAddLineUTF(h, "x");
        Q7WinTextBoxAddLineUnicode(h, nullptr);
        Q7WinTextBoxAddColumnTextUTF(h, "x", 0, 0);
        Q7WinTextBoxSetNumColumns(h, 3);
        Q7WinTextBoxSetColumnX(h, 1, 5);
        Q7WinClearTextBox(h);
        Q7WinTextBoxSetSelectedNum(h, 0);
        Q7WinEditBoxSetStringUTF(h, "x");
        Q7WinEditBoxSetStringUnicode(h, nullptr);
        Q7WinEditBoxSetKeyProc(h, RecordingKeyProc);
        Q7WinEditBoxSetKeyPostProc(h, OnPost);
        Q7WinEditBoxSetTabNext(h, fresh);
        EXPECT_EQ(Q7WinTextBoxGetLastLineNum(h), -1);
        EXPECT_EQ(Q7WinTextBoxGetSelectedNum(h), -1);
        EXPECT_EQ(Q7WinTextBoxGetSelectedLine(h), nullptr);
        EXPECT_EQ(Q7WinEditBoxGetString(h), nullptr);
        EXPECT_FALSE(q7win::Control(h));
        // Destroy writes null through the pointer even when the handle is stale, so it works on a
        // copy.
        HCHILDDATA copy = h;
        Q7WinDestroyChild(&copy);
        EXPECT_EQ(copy, nullptr);
    }
    // Here the pointer itself is null, not the handle behind it; the call has to take both.
    Q7WinDestroyChild(nullptr);
    EXPECT_TRUE(gSeen.events.empty());
    ASSERT_EQ(q7win::Controls().size(), 1u);
    EXPECT_TRUE(q7win::Control(fresh)->enabled);
    EXPECT_FALSE(q7win::Control(fresh)->focus);
    EXPECT_EQ(Text(fresh), "");
    EXPECT_EQ(q7win::Control(fresh)->tabNext, nullptr);
    // Calls that have no effect on the model are journaled all the same: a null handle as 0, a
    // stale one under its old name.
    EXPECT_TRUE(Journaled("Q7WinDestroyChild 0"));
    EXPECT_TRUE(Journaled("Q7WinSetKeyFocus " + Name(staleEdit)));
}

// Handles of different kinds share one type, so the compiler can't catch a list handle passed to
// an edit box call. The toolkit checks the kind at run time: setters leave the control as it was,
// and getters answer as for a missing control.
TEST_F(Q7WinTest, OperationsOfAnotherKindAreIgnored) {
    HCHILDDATA edit = Edit(0, 20);
    HCHILDDATA list = List(1);
    Q7WinTextBoxAddLineUTF(edit, "line");
    Q7WinEditBoxSetStringUTF(list, "text");
    Q7WinSetKeyFocus(list);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(edit), -1);
    EXPECT_EQ(Q7WinEditBoxGetString(list), nullptr);
    EXPECT_NE(Q7WinEditBoxGetString(edit), nullptr) << "an existing box never gives 0";
    EXPECT_FALSE(q7win::Control(list)->focus);
    EXPECT_EQ(q7win::Control(list)->lines.size(), 1u);
}

TEST_F(Q7WinTest, DestroyFromTheControlsOwnCallback) {
    // Each kind of callback destroys the very control that runs it.
    gSeen.destroyMe = Button(0, 20, DestroyingCallback);
    q7win::Click(5, 10);
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    gSeen.destroyMe = List(3, DestroyingCallback);
    EXPECT_TRUE(q7win::SelectLine(1));
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    // The confirm callback destroys the box during Enter, so the toolkit must not touch the box
    // after the callback returns. The focus has to be set first, since keys go to the focused box.
    gSeen.destroyMe = Edit(0, 20, 0, DestroyingCallback);
    Q7WinSetKeyFocus(gSeen.destroyMe);
    q7win::PressKey(Key::Enter);
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    gSeen.destroyMe = Edit(0, 20);
    Q7WinEditBoxSetKeyPostProc(gSeen.destroyMe, DestroyingCallback);
    Q7WinSetKeyFocus(gSeen.destroyMe);
    q7win::TypeText("abc");  // the first post proc destroys it; the rest find no box
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    gSeen.destroyMe = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(gSeen.destroyMe, DestroyingKeyProc);
    Q7WinSetKeyFocus(gSeen.destroyMe);
    q7win::TypeChar('a');
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    // Five ways to run a callback give five entries. Typing "abc" adds just one of them, because
    // the box is gone after the first letter and the other two find no focus.
    EXPECT_EQ(gSeen.events, std::vector<std::string>(5, "destroy"));
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_FALSE(q7win::Screen().cursor);
}

// A disabled control swallows the click: no callback, no journal line, no change of the check
// mark. Once enabled, a checkbox flips on each click and also runs its callback, so two clicks on
// it bring it back to unchecked.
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
    EXPECT_EQ(Journal("press"), (std::vector<std::string>{"press " + Name(button), "press " + Name(box),
                                                          "press " + Name(box)}));
    EXPECT_TRUE(Journaled("Q7WinChildSetEnabled " + Name(button) + " 0"));
}

TEST_F(Q7WinTest, ClicksGoToTheTopmostControlAndMissEdges) {
    HCHILDDATA under = Button(0, 20);                            // 0..39, 0..19
    // Overlaps the first button in columns 20 to 39. Where both lie, the control created later
    // takes the click, so 25, 5 runs the confirm callback and 5, 5 reaches the lower button.
    HCHILDDATA over = Make(WINTYPE_BUTTON, 20, 20, 40, 20, OnConfirm);  // 20..59, 0..19
    q7win::Click(25, 5);
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"confirm"});
    q7win::Click(5, 5);
    q7win::Click(60, 5);   // past the right edge
    q7win::Click(5, 20);   // on the bottom edge nY: outside
    q7win::Click(5, -1);
    // Four more clicks add a single press. Left and top edges belong to a control, right and
    // bottom edges don't: x 60 is just past 20 + 40, and y 20 is the first row below.
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"confirm", "press"}));
    EXPECT_EQ(q7win::ControlAt(25, 0)->handle, over);
    EXPECT_EQ(q7win::ControlAt(0, 19)->handle, under);
    EXPECT_FALSE(q7win::ControlAt(0, 20));
}

// ---------------------------------------------------------------- edit boxes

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
    // Two more Tabs walk from b over c back to a, because the links form a ring. A link can point
    // to any box; the toolkit doesn't derive an order from positions.
    q7win::PressKey(Key::Tab);
    q7win::PressKey(Key::Tab);
    EXPECT_TRUE(q7win::Control(a)->focus);
    q7win::Click(210, 10);  // clicking an edit box gives it the focus
    EXPECT_TRUE(q7win::Control(lone)->focus);
    q7win::PressKey(Key::Tab);  // no successor: the focus stays
    EXPECT_TRUE(q7win::Control(lone)->focus);
    // Row 40 lies in b, which covers 30 to 49, so this puts the focus on b before its successor
    // goes away. Tab then finds no live box behind the link and leaves the focus where it is.
    q7win::Click(10, 40);
    Q7WinDestroyChild(&c);  // b's successor is gone now
    q7win::PressKey(Key::Tab);
    EXPECT_TRUE(q7win::Control(b)->focus);
    Q7WinDestroyChild(&b);  // destroying the focused box clears the focus
    // Losing the focused box doesn't hand the focus to a neighbour, so the text typed next lands
    // in no box.
    for (const auto &v : q7win::Controls()) EXPECT_FALSE(v.focus);
    q7win::TypeText("zz");
    EXPECT_EQ(Text(a), "");
    EXPECT_EQ(Text(lone), "");
    q7win::PressKey(Key::Escape);
}

TEST_F(Q7WinTest, KeyProcSeesTheCodeAndAnEightBitCharacterAndMayDrop) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetKeyPostProc(e, OnPost);
    Q7WinSetKeyFocus(e);
    q7win::TypeText("ax\xC3\xA9\xE2\x82\xAC");  // a, x (dropped), é, €
    EXPECT_EQ(gSeen.keys, (std::vector<int>{'a', 'x', 0xE9, 0x20AC}));
    // The character argument has 8 bits. 0xE9 fits and arrives as it is; 0x20AC doesn't, so the
    // key proc gets 0xFF in its place. The box still stores the full code, as the text check
    // shows.
    EXPECT_EQ(gSeen.chars, (std::vector<int>{'a', 'x', 0xE9, 0xFF}));
    EXPECT_EQ(Text(e), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(gSeen.events, std::vector<std::string>(3, "post")) << "no post proc for a dropped key";
    EXPECT_EQ(Journal("keyproc"), (std::vector<std::string>{"keyproc " + Name(e) + " 97 -> 1",
                                                            "keyproc " + Name(e) + " 120 -> 0",
                                                            "keyproc " + Name(e) + " 233 -> 1",
                                                            "keyproc " + Name(e) + " 8364 -> 1"}));
    // Editing keys never reach the key proc.
    gSeen.keys.clear();
    // Three editing keys in a row, and only Backspace changes anything: it removes the euro sign.
    // Tab has no successor and Enter has no confirm callback here, so the post count goes from 3
    // to 4 and no further.
    q7win::PressKey(Key::Backspace);
    q7win::PressKey(Key::Tab);
    q7win::PressKey(Key::Enter);
    EXPECT_TRUE(gSeen.keys.empty());
    EXPECT_EQ(Text(e), "a\xC3\xA9");
    EXPECT_EQ(gSeen.events.size(), 4u) << "Backspace runs the post proc";
}

TEST_F(Q7WinTest, BackspaceEnterAndTheLengthCap) {
    HCHILDDATA e = Edit(0, 20, 0, OnConfirm);
    HCHILDDATA plain = Edit(0, 50);
    Q7WinSetKeyFocus(e);
    // The box holds 255 units of 16 bits, and what is typed beyond that is dropped without a
    // failure. The text is plain ASCII at this point, so its UTF-8 size equals the number of
    // units.
    q7win::TypeText(std::string(300, 'k'));
    EXPECT_EQ(Text(e), std::string(255, 'k'));
    q7win::TypeChar(0x1F600);  // would need two 16-bit characters: no room
    EXPECT_EQ(Text(e).size(), 255u);
    q7win::PressKey(Key::Backspace);
    // 254 units are in the box and one place is free, while 0x1F600 needs two, so it is refused
    // whole and no half pair is stored. Two more Backspaces leave 252, and then the pair fits.
    q7win::TypeChar(0x1F600);
    EXPECT_EQ(Text(e).size(), 254u) << "a two-unit character needs two free places";
    q7win::PressKey(Key::Backspace);
    q7win::PressKey(Key::Backspace);
    q7win::TypeChar(0x1F600);
    EXPECT_EQ(Text(e), std::string(252, 'k') + "\xF0\x9F\x98\x80");
    // The box now holds 252 + 2 units. One Backspace goes back to 252; removing a single unit
    // would leave a lone surrogate at the end.
    q7win::PressKey(Key::Backspace);  // takes the whole pair
    EXPECT_EQ(Text(e), std::string(252, 'k'));
    q7win::PressKey(Key::Enter);
    EXPECT_EQ(gSeen.events, std::vector<std::string>{"confirm"});
    EXPECT_TRUE(Journaled("confirm " + Name(e)));
    Q7WinSetKeyFocus(plain);
    q7win::PressKey(Key::Backspace);  // empty: nothing to delete
    q7win::PressKey(Key::Enter);      // no confirm callback
    EXPECT_EQ(gSeen.events.size(), 1u);
    // The cap holds for text set from code too: 400 characters are cut to 255.
    Q7WinEditBoxSetStringUTF(plain, std::string(400, 'q').c_str());
    EXPECT_EQ(Text(plain).size(), 255u);
    q7win::TypeChar('\t');  // control characters are not text
    EXPECT_EQ(Text(plain).size(), 255u);
}

// Setting the text goes round the key proc but not the post proc, so a module that reacts to
// changes in its post proc also hears of its own. Three sets, the null one included, give three
// posts; null empties the box.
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

TEST_F(Q7WinTest, NumericKeyProcAdmitsTheDigits) {
    struct {
        int key;
        int admitted;
    } cases[] = {{'0', 1}, {'5', 1}, {'9', 1}, {'/', 0}, {':', 0}, {'a', 0}, {' ', 0}, {'-', 0}, {0x660, 0}, {0xFF10, 0}};
    for (auto c : cases) {
        // Builds the 8-bit argument the way the toolkit does, with 0xFF for codes above 255. The
        // last two cases are digits in Unicode, 0x660 and 0xFF10, and are refused: only '0' to '9'
        // pass.
        char ch = static_cast<char>(c.key < 256 ? c.key : 0xFF);
        EXPECT_EQ(Q7WinEditBoxNumericCallback(nullptr, c.key, &ch), c.admitted) << c.key;
    }
    HCHILDDATA e = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(e, Q7WinEditBoxNumericCallback);
    Q7WinSetKeyFocus(e);
    // Letters, blanks and signs are dropped one by one while typing goes on, so the digits close
    // up to "123".
    q7win::TypeText("1a2 3-");
    EXPECT_EQ(Text(e), "123");
}

// Masked text may leave the toolkit only through the getter. The journal gives sizes in its place,
// bytes for UTF-8 and characters for 16-bit text, and key proc lines omit the code. The dump has a
// length where other boxes have a text.
TEST_F(Q7WinTest, MaskedBoxesKeepTheirTextOutOfTheJournalAndTheDump) {
    HCHILDDATA e = Edit(0, 20, Q7WIN_EDIT_MASKED);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetStringUTF(e, "s3cr\xC3\xA9");
    const Unicode pw[] = {{'h'}, {'u'}, {'s'}, {'h'}, {0}};
    Q7WinEditBoxSetStringUnicode(e, pw);
    Q7WinSetKeyFocus(e);
    q7win::TypeText("zq");
    EXPECT_EQ(Text(e), "hushzq");
    // The first text has four ASCII letters and one two-byte character, hence 6 bytes; the second
    // has 4 characters. The two keyproc lines come from typing "zq" and look alike, since the code
    // is left out.
    std::vector<std::string> expected = {"Q7WinEditBoxSetStringUTF " + Name(e) + " (6 bytes)",
                                         "Q7WinEditBoxSetStringUnicode " + Name(e) + " (4 characters)",
                                         "keyproc " + Name(e) + " -> 1", "keyproc " + Name(e) + " -> 1"};
    std::vector<std::string> seen;
    for (const auto &line : q7host::JournalLines()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
        EXPECT_EQ(line.find("hush"), std::string::npos) << line;
        if (line.rfind("Q7WinEditBoxSetString", 0) == 0 || line.rfind("keyproc", 0) == 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, expected);
    std::string dump = q7win::DumpJson();
    EXPECT_EQ(dump.find("hush"), std::string::npos);
    // The length counts the four characters set from code plus the two typed.
    EXPECT_NE(dump.find("\"length\": 6"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\"text\""), std::string::npos) << dump;
}

// ---------------------------------------------------------------- text boxes

TEST_F(Q7WinTest, LinesColumnsAndClear) {
    HCHILDDATA t = Make(WINTYPE_TEXTBOX, 0, 100, 100, 50);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(t), -1);
    // Column numbers start at 0, so two columns are 0 and 1, and text for column 2 is ignored.
    // AddLine fills column 0; the other cells stay empty until they are written.
    Q7WinTextBoxSetNumColumns(t, 2);
    Q7WinTextBoxSetColumnX(t, 1, 135);
    Q7WinTextBoxAddLineUTF(t, "first");
    const Unicode second[] = {{'2'}, {'n'}, {'d'}, {0}};
    Q7WinTextBoxAddLineUnicode(t, second);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(t), 1);
    Q7WinTextBoxAddColumnTextUTF(t, "12", 0, 1);
    Q7WinTextBoxAddColumnTextUTF(t, "x", 0, 2);   // no such column
    Q7WinTextBoxAddColumnTextUTF(t, "x", 2, 0);   // no such line
    Q7WinTextBoxAddColumnTextUTF(t, "x", -1, 0);
    auto v = q7win::Control(t);
    // The three writes outside the table left no trace: no row was added, no cell changed. The
    // second line still reports an empty cell for its second column, so rows have equal length.
    EXPECT_EQ(v->lines, (std::vector<std::vector<std::string>>{{"first", "12"}, {"2nd", ""}}));
    EXPECT_EQ(v->columns, 2);
    EXPECT_EQ(v->columnX.at(1), 135);
    EXPECT_FALSE(v->selectable);
    q7win::Click(5, 55);  // not a selectable box: nothing happens
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    // Code may select a line even in a box the player can't select in. Clearing has to drop that
    // selection together with the lines, or it would point at a line that no longer exists.
    Q7WinTextBoxSetSelectedNum(t, 1);
    Q7WinClearTextBox(t);
    v = q7win::Control(t);
    EXPECT_TRUE(v->lines.empty());
    EXPECT_EQ(v->selected, -1);
    EXPECT_EQ(v->scrollTop, 0);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(t), -1);
    EXPECT_TRUE(Journaled("Q7WinTextBoxAddColumnTextUTF " + Name(t) + " \"12\" 0 1"));
    EXPECT_TRUE(Journaled("Q7WinTextBoxAddLineUnicode " + Name(t) + " \"2nd\""));
}

// The lines share one buffer of text: cells written over in any order, empty
// ones, column counts that shrink and grow, and enough rewrites to make the
// buffer drop what no cell shows any more, against a plain model of the cells.
TEST_F(Q7WinTest, CellsHoldTheirTextThroughRewritesColumnChangesAndRefills) {
    HCHILDDATA t = Make(WINTYPE_TEXTBOX, 0, 100, 100, 50);
    std::vector<std::vector<std::string>> want;
    size_t columns = 1;
    // A fixed seed makes the run repeat exactly, so the step named by a failure can be reached
    // again. Adding or removing a call to next changes everything that follows it.
    uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The low 8 bits are
    // shifted away because they repeat after short periods. n must not be 0.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        // Out of 100 steps about 30 add a line, 64 rewrite a cell, 4 change the column count, 1
        // may clear and 1 compares. The check for an empty table comes first because the rewrite
        // branch draws a line with next(want.size()), which would divide by zero.
        uint32_t op = next(100);
        if (op < 30 || want.empty()) {
            std::string text = "line " + std::to_string(step);
            Q7WinTextBoxAddLineUTF(t, text.c_str());
            want.push_back(std::vector<std::string>(columns));
            want.back()[0] = text;
        } else if (op < 94) {
            size_t line = next(static_cast<uint32_t>(want.size()));
            size_t column = next(static_cast<uint32_t>(columns));
            // About one text in five is empty, and the rest are up to 39 letters long, with the
            // letter following the step number. Neighbouring writes so differ in length and
            // content, and a mixed-up cell shows.
            std::string text = next(5) == 0 ? "" : std::string(next(40), static_cast<char>('a' + step % 26));
            Q7WinTextBoxAddColumnTextUTF(t, text.c_str(), static_cast<int>(line), static_cast<int>(column));
            want[line][column] = text;
        } else if (op < 98) {
            columns = 1 + next(4);
            Q7WinTextBoxSetNumColumns(t, static_cast<int>(columns));
            // Shrinking throws away the cells beyond the new count, and growing again brings back
            // empty ones, not the old text. The model states that rule with a plain resize.
            for (auto &line : want) line.resize(columns);
        } else if (op < 99) {
            // One clear in about 2000 steps, so roughly ten in the whole run.
            if (next(20) == 0) {  // rarely, so that replaced text piles up in between
                Q7WinClearTextBox(t);
                want.clear();
            }
        } else {
            ASSERT_EQ(q7win::Control(t)->lines, want) << "step " << step;
        }
    }
    EXPECT_EQ(q7win::Control(t)->lines, want);
    // LineCells reads a single line, and it has to agree with the full copy from Control. One past
    // the last line gives no value, which differs from a line of empty cells.
    for (size_t line = 0; line < want.size(); ++line) ASSERT_EQ(q7win::LineCells(t, static_cast<int>(line)), want[line]);
    EXPECT_EQ(q7win::LineCells(t, static_cast<int>(want.size())), std::nullopt);
}

// Column 0 of the selected line stays where the module was given it while
// the box is as it was, other controls' changes and asking again included.
TEST_F(Q7WinTest, TheSelectedLinesTextOutlivesChangesElsewhere) {
    HCHILDDATA t = List(3);
    HCHILDDATA edit = Edit(200, 40);
    Q7WinTextBoxSetSelectedNum(t, 1);
    const Unicode *first = Q7WinTextBoxGetSelectedLine(t);
    Q7WinEditBoxSetStringUTF(edit, "something else");
    // Compares pointers, not texts: code that kept the first pointer may go on reading it after
    // another control has changed. The text check below reads through the old pointer on purpose.
    EXPECT_EQ(Q7WinTextBoxGetSelectedLine(t), first);
    EXPECT_EQ(Utf8(first), "game 1");
}

TEST_F(Q7WinTest, SelectionFromCodeRunsNoCallbackAndAPlayersChoiceDoes) {
    HCHILDDATA t = List(4);
    Q7WinTextBoxSetSelectedNum(t, 2);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 2);
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "game 2");
    // Four lines are numbered 0 to 3, so 4 is the first number out of range. It doesn't clamp to
    // the last line; like a negative number, it clears the selection.
    Q7WinTextBoxSetSelectedNum(t, 4);  // out of range: none
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    EXPECT_EQ(Q7WinTextBoxGetSelectedLine(t), nullptr);
    Q7WinTextBoxSetSelectedNum(t, -7);
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
    EXPECT_TRUE(gSeen.events.empty());

    // y 59 is 19 pixels below the top at 40, and 19 / 16 = 1.
    q7win::Click(10, 40 + 16 + 3);  // line 1
    EXPECT_TRUE(q7win::SelectLine(3));
    EXPECT_FALSE(q7win::SelectLine(4));
    q7win::Click(10, 40 + 16 + 3);  // choosing the same line again is still a choice
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"select 1", "select 3", "select 1"}));
    EXPECT_EQ(Journal("select"), (std::vector<std::string>{"select " + Name(t) + " 1", "select " + Name(t) + " 3",
                                                           "select " + Name(t) + " 1"}));
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "game 1");
    // The getter reads the cell as it is now, so rewriting the selected line's first column shows
    // at once, without selecting it again.
    Q7WinTextBoxAddColumnTextUTF(t, "renamed", 1, 0);
    EXPECT_EQ(Utf8(Q7WinTextBoxGetSelectedLine(t)), "renamed");
}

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
    // The wheel steps add up from row to row, so the order of the cases matters. The line is
    // scrollTop + (y - 40) / 16: after 5 and 3 more lines, y 72 gives 8 + 2 = 10. With 30 lines
    // and 10 visible the scroll stays within 0 to 20, so +100 stops at 20 and -100 at 0.
    for (auto c : cases) {
        q7win::Wheel(50, 100, c.wheel);
        EXPECT_EQ(q7win::Control(t)->scrollTop, c.scrollTop) << c.wheel;
        q7win::Click(50, c.y);
        EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), c.line) << c.y;
    }
    q7win::Wheel(150, 100, 3);  // not over the list
    EXPECT_EQ(q7win::Control(t)->scrollTop, 0);

    // The copy takes the null that destroy writes, and t is then set to the new list of two lines.
    HCHILDDATA shortList = t;
    Q7WinDestroyChild(&shortList);
    t = List(2);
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
        size_t before = gSeen.events.size();
        q7win::PressKey(c.key);
        EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), c.selected);
        EXPECT_EQ(q7win::Control(t)->scrollTop, c.scrollTop);
        EXPECT_EQ(gSeen.events.size() > before, c.callback);
    }
    Q7WinTextBoxSetSelectedNum(t, -1);
    Q7WinTextBoxSetSelectedNum(t, -1);
    // With nothing selected, Down starts at the first line and scrolls back to the top. Up from
    // there has nowhere to go and stays silent.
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

// ---------------------------------------------------------------- images, screen, reset

TEST_F(Q7WinTest, ImagesComeFromTheArchiveAndAreCounted) {
    q7test::TempFolder temp("q7win_test_archive");
    const fs::path &dir = temp.path();
    fs::create_directories(dir / "global" / "ui" / "cursor");
    // The file is lower case with forward folders and an extension, while the toolkit's callers
    // use upper case, backslashes and no extension. The loads below pass only if the lookup
    // bridges all three.
    std::ofstream(dir / "global" / "ui" / "cursor" / "ohand.png") << "png";
    q7host::ArchiveSetFolder(dir.string());
    EXPECT_NE(Q7WinArchiveGetArchive(), nullptr);
    EXPECT_EQ(Q7WinArchiveGetArchive(), Q7WinArchiveGetArchive());
    HCELFILE hand = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\ohand", 0);
    HCELFILE again = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\OHAND", 0);
    HCELFILE missing = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\nothing", 3);
    ASSERT_NE(hand, nullptr);
    // Two loads of one file give two handles, each of which has to be freed by itself. The failed
    // load returns null and isn't counted, so two images are live.
    EXPECT_NE(again, hand);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(q7win::LiveCels(), 2);
    EXPECT_NE(q7win::CelFile(hand).find("ohand"), std::string::npos);
    EXPECT_EQ(q7win::CelFile(nullptr), "");
    Q7WinSetCursor(hand);
    Q7WinSetBackground(again);
    EXPECT_EQ(q7win::Screen().cursor, hand);
    EXPECT_NE(q7win::DumpJson().find("\"background\": true, \"cursor\": true"), std::string::npos);
    Q7WinSetBackground(nullptr);
    Q7WinSetCursor(nullptr);
    Q7WinArchiveFreeCel(hand);
    // The second free of the same handle changes no count. With "again" still loaded, one image is
    // left, and the reset at the end drops that one too.
    Q7WinArchiveFreeCel(hand);     // already freed: nothing
    Q7WinArchiveFreeCel(nullptr);
    EXPECT_EQ(q7win::LiveCels(), 1);
    EXPECT_EQ(q7win::CelFile(hand), "");
    // Images are named "cel" and the value in decimal; a failed load and a null image are written
    // as 0.
    std::string handName = "cel" + std::to_string(reinterpret_cast<uintptr_t>(hand));
    // Each load with the flag it was given.
    EXPECT_TRUE(Journaled("Q7WinArchiveLoadCel DATA\\GLOBAL\\UI\\CURSOR\\ohand 0 -> " + handName));
    EXPECT_TRUE(Journaled("Q7WinArchiveLoadCel DATA\\GLOBAL\\UI\\CURSOR\\nothing 3 -> 0"));
    EXPECT_TRUE(Journaled("Q7WinSetCursor " + handName));
    EXPECT_TRUE(Journaled("Q7WinSetBackground 0"));
    EXPECT_TRUE(Journaled("Q7WinArchiveFreeCel " + handName));
    q7host::ResetAll();
    EXPECT_EQ(q7win::LiveCels(), 0);
}

TEST_F(Q7WinTest, ParentWindowAndResetKeepHandlesUnique) {
    Q7WinCreateParent();
    Q7WinResizeWindow(1);
    EXPECT_TRUE(q7win::Screen().parentOpen);
    EXPECT_EQ(q7win::Screen().sizeMode, 1);
    HCHILDDATA first = Edit(0, 20);
    Q7WinSetKeyFocus(first);
    // No loop runs here, so the script is merely loaded and counts as running. The reset has to
    // drop it, or it would start feeding input to the next screen.
    q7win::RunScript(q7win::Script().idle(1));
    q7host::ResetAll();
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_FALSE(q7win::Screen().parentOpen);
    EXPECT_FALSE(q7win::ScriptRunning());
    EXPECT_EQ(q7win::ScriptFailure(), "");
    HCHILDDATA second = Edit(0, 20);
    // The reset clears the controls but not the numbering. A handle kept from before it therefore
    // finds nothing and can't hit a control of the new screen.
    EXPECT_NE(second, first);
    EXPECT_FALSE(q7win::Control(first));
    EXPECT_FALSE(q7win::Control(second)->focus);
    // Drops the lines recorded so far, so the comparison below sees the one call that follows.
    q7host::JournalClear();
    Q7WinCloseParent();
    EXPECT_EQ(q7host::JournalLines(), std::vector<std::string>{"Q7WinCloseParent"});
}

TEST_F(Q7WinTest, JournalLinesOfTheModulesCalls) {
    HCHILDDATA b = Button(27, 566);
    HCHILDDATA e = Edit(44, 161);
    HCHILDDATA t = Make(WINTYPE_TEXTBOX, 432, 399, 160, 173, OnSelect, 5);
    const std::string hb = Name(b), he = Name(e), ht = Name(t);
    Q7WinSetKeyFocus(e);
    Q7WinEditBoxSetKeyProc(e, RecordingKeyProc);
    Q7WinEditBoxSetKeyPostProc(e, OnPost);
    Q7WinEditBoxSetTabNext(e, b);
    Q7WinTextBoxSetNumColumns(t, 2);
    Q7WinTextBoxSetColumnX(t, 1, 135);
    Q7WinTextBoxAddLineUTF(t, "say \"hi\"");
    Q7WinTextBoxSetSelectedNum(t, -1);
    Q7WinClearTextBox(t);
    Q7WinEditBoxGetString(e);  // getters are not journaled
    Q7WinTextBoxGetSelectedNum(t);
    Q7WinTextBoxGetSelectedLine(t);
    Q7WinTextBoxGetLastLineNum(t);
    Q7WinChildSetEnabled(b, 0);
    Q7WinDestroyChild(&b);
    // The first destroy has set b to null, so this one is journaled with 0. Quitting without a
    // loop, further down, is journaled too.
    Q7WinDestroyChild(&b);
    Q7WinCreateParent();
    Q7WinResizeWindow(1);
    Q7WinArchiveGetArchive();
    Q7WinQuitLoop();
    std::vector<std::string> want = {
        "Q7WinCreateChild button 27 566 -> " + hb,
        "Q7WinCreateChild editbox 44 161 -> " + he,
        "Q7WinCreateChild textbox 432 399 -> " + ht,
        "Q7WinSetKeyFocus " + he,
        "Q7WinEditBoxSetKeyProc " + he,
        "Q7WinEditBoxSetKeyPostProc " + he,
        "Q7WinEditBoxSetTabNext " + he + " " + hb,
        "Q7WinTextBoxSetNumColumns " + ht + " 2",
        "Q7WinTextBoxSetColumnX " + ht + " 1 135",
        "Q7WinTextBoxAddLineUTF " + ht + " \"say \\\"hi\\\"\"",
        "Q7WinTextBoxSetSelectedNum " + ht + " -1",
        "Q7WinClearTextBox " + ht,
        "Q7WinChildSetEnabled " + hb + " 0",
        "Q7WinDestroyChild " + hb,
        "Q7WinDestroyChild 0",
        "Q7WinCreateParent",
        "Q7WinResizeWindow 1",
        "Q7WinArchiveGetArchive",
        "Q7WinQuitLoop",
    };
    // Compares the full journal from the start of the test, so order, arguments and the absence of
    // any other line are all part of the check. Quotes inside a text are written with a backslash.
    EXPECT_EQ(q7host::JournalLines(), want);
    q7host::JournalClear();
    q7host::JournalEnable(false);
    Q7WinClearTextBox(t);
    EXPECT_TRUE(q7host::JournalLines().empty()) << "nothing is recorded while the journal is off";
}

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
        "{\"kind\": \"editbox\", \"x\": 1, \"y\": 21, \"w\": 100, \"h\": 20, \"enabled\": true, \"focus\": true, "
        "\"text\": \"a\\\"b\\\\c\\u0001\xC3\xA9\"}, "
        "{\"kind\": \"textbox\", \"x\": 0, \"y\": 200, \"w\": 100, \"h\": 160, \"enabled\": true, \"focus\": false, "
        "\"lines\": [[\"one\\u000Atwo\", \"7\"]], \"selected\": -1}, "
        "{\"kind\": \"button\", \"x\": 2, \"y\": 40, \"w\": 40, \"h\": 20, \"enabled\": false, \"focus\": false, "
        "\"checked\": false}, "
        "{\"kind\": \"button\", \"x\": 3, \"y\": 60, \"w\": 40, \"h\": 20, \"enabled\": true, \"focus\": false}"
        "], \"background\": false, \"cursor\": false}";
    EXPECT_EQ(q7win::DumpJson(), want);
}

TEST_F(Q7WinTest, GetTickCountReadsTheHostClock) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has its own GetTickCount";
#else
    q7host::SetTicks(123456);
    EXPECT_EQ(GetTickCount(), 123456u);
#endif
}

// ---------------------------------------------------------------- loop and script

TEST_F(Q7WinTest, QuitEndsTheInnermostLoop) {
    gSeen.nestAtIdle = 2;
    // The script is shared by whatever loop is running. The outer loop takes idle calls 1 and 2,
    // the second starts the nested loop, and that one takes the third idle, the depth check and
    // the first quit. Control then returns to the outer loop for the rest.
    q7win::RunScript(q7win::Script()
                         .idle(3)                              // the outer loop's second idle nests
                         .call([] { EXPECT_EQ(q7win::Screen().loopDepth, 2); })
                         .quit()                               // ends the nested loop
                         .call([] { EXPECT_EQ(q7win::Screen().loopDepth, 1); })
                         .quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(q7win::Screen().loopDepth, 0);
    EXPECT_EQ(q7win::Screen().loopsRun, 2);
    EXPECT_EQ(Journal("Q7WinLoop"), (std::vector<std::string>{"Q7WinLoop", "Q7WinLoop", "Q7WinLoop returned",
                                                              "Q7WinLoop returned"}));
    Q7WinQuitLoop();  // no loop running: nothing to end
    EXPECT_EQ(q7win::Screen().loopDepth, 0);
}

TEST_F(Q7WinTest, ACallbacksQuitEndsTheLoopAndTheScriptGoesOnInTheNextLoop) {
    Button(0, 20, QuitCallback);
    // The first click quits its loop before any idle call. The script keeps its place, so the next
    // loop goes on with idle(2) and the second click ends that loop as well.
    q7win::RunScript(q7win::Script().click(5, 5).idle(2).click(5, 5));
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 0) << "the loop ends right after the step that quit it";
    EXPECT_TRUE(q7win::ScriptRunning());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, AScriptThatRunsOutEndsTheLoopWithAFailure) {
    // There is no quit step. After two idle calls nothing is left to end the screen, so the
    // toolkit ends the loop itself and reports that as the failure.
    q7win::RunScript(q7win::Script().idle(2));
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_FALSE(q7win::ScriptRunning());
    EXPECT_TRUE(q7win::ScriptDone());
    // Any later loop ends at once too, so a test never hangs.
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 2);
    // An empty script runs out at once and fails in the same way as one that ran out later.
    q7win::RunScript(q7win::Script());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
}

TEST_F(Q7WinTest, TypingTakesOneCharacterPerTurnWithIdleBetween) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinSetKeyFocus(e);
    gSeen.watched = e;
    q7win::RunScript(q7win::Script().type("abc").key(Key::Backspace).quit());
    Q7WinLoop(CountingIdle);
    // Each typed character and the Backspace are followed by one idle call, which sees lengths 1,
    // 2, 3 and then 2. The quit ends the loop without another idle call.
    EXPECT_EQ(gSeen.textLengths, (std::vector<size_t>{1, 2, 3, 2}));
    EXPECT_EQ(Text(e), "ab");
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, WaitUnderTheTestClockAdvancesOneMillisecondPerIdleCall) {
    // An idle step lets no time pass, and a wait moves the clock by 1 ms per idle call. setClock
    // then puts it at 900, earlier than where it stood, and the last idle leaves it there.
    q7win::RunScript(q7win::Script().idle(5).wait(50).setClock(900).idle(1).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 5 + 50 + 1 + 1) << "idle, wait, then one idle call after the clock step";
    EXPECT_EQ(q7host::Ticks(), 900u);
    EXPECT_EQ(q7win::ScriptFailure(), "");

    // The idle steps let no time pass; the wait lets exactly its time pass.
    q7host::SetTicks(kStart);
    gSeen.idleCalls = 0;
    q7win::RunScript(q7win::Script().idle(7).wait(20).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 20);
    EXPECT_EQ(gSeen.idleCalls, 27);
}

TEST_F(Q7WinTest, IdleRunsBackToBackWhileMessagesWaitAndAreTaken) {
    gSeen.messages = 30;
    q7host::SetMessagesWaitingProbe([] { return gSeen.messages; });
    q7win::RunScript(q7win::Script().wait(10).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.messages, 0u);
    EXPECT_EQ(q7host::Ticks(), kStart + 10) << "the wait's time, no more";
    // One millisecond passes before the first message is taken; the other 29
    // come back to back; then the remaining 9 ms pass one idle call each.
    EXPECT_EQ(gSeen.idleCalls, 39);
}

TEST_F(Q7WinTest, TimeRunsWhileMessagesWaitButAreNotTaken) {
    // Messages that nobody takes (the count does not drop) do not stop the clock.
    q7host::SetMessagesWaitingProbe([] { return size_t(3); });
    // The probe reports three messages on every call. Since the count doesn't fall, the loop lets
    // 1 ms pass per idle call as if none were waiting: 15 ms, 15 calls.
    q7win::RunScript(q7win::Script().wait(15).quit());
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 15);
    EXPECT_EQ(gSeen.idleCalls, 15);
}

TEST_F(Q7WinTest, AWaitCutShortByTheLoopsEndGoesOnInTheNextLoop) {
    // Stops the first loop in the middle of the wait. The step keeps what is left of it: 4 ms pass
    // in the first loop and 6 in the second, so the total is 10 and not 4 + 10.
    gSeen.quitAfterIdle = 4;
    q7win::RunScript(q7win::Script().wait(10).quit());
    Q7WinLoop(CountingIdle);  // the idle proc ends this loop after 4 ms
    EXPECT_EQ(q7host::Ticks(), kStart + 4);
    EXPECT_TRUE(q7win::ScriptRunning());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7host::Ticks(), kStart + 10);
    EXPECT_EQ(gSeen.idleCalls, 10);
    EXPECT_TRUE(q7win::ScriptDone());
}

TEST_F(Q7WinTest, WaitUnderTheRealClockTakesRealTime) {
    q7host::UseRealClock();
    q7win::RunScript(q7win::Script().wait(40).quit());
    const uint32_t before = q7host::Ticks();
    Q7WinLoop(NestedIdle);
    // The wait ran on the host's clock, which is the real one now: it moved
    // on by the wait, while the test clock's one millisecond per idle call
    // would have taken 40 calls and no time.
    EXPECT_GE(q7host::Ticks() - before, 40u);
    EXPECT_LT(gSeen.idleCalls, 40) << "the loop sleeps between idle calls";
    EXPECT_EQ(q7win::ScriptFailure(), "");
}

TEST_F(Q7WinTest, WaitLinesEndsOnTheLineCountOrFails) {
    HCHILDDATA t = List(0);
    gSeen.addLinesTo = t;
    q7win::RunScript(q7win::Script().waitLines(5, 100).quit());
    // The idle proc adds one line per call, so the fifth call meets the condition. The 100 ms are
    // an upper limit and not a time to sit out.
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_EQ(q7win::Control(t)->lines.size(), 5u) << "the next step came right after the fifth line";
    EXPECT_LT(q7host::Ticks(), kStart + 100);

    gSeen.addLinesTo = nullptr;
    std::string error;
    auto script = q7win::ParseScript("# a comment\nwait-lines 9 20\n", &error);
    ASSERT_TRUE(script) << error;
    q7host::SetTicks(kStart);
    q7win::RunScript(*script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 2: wait-lines 9: the game list shows 5 lines after 20 ms");
    EXPECT_EQ(q7host::Ticks(), kStart + 20);

    HCHILDDATA gone = t;
    Q7WinDestroyChild(&gone);
    // With the list destroyed even a wait for 0 lines fails: a missing list is reported as 0 lines
    // but doesn't meet the condition. The step waits its full 3 ms before it gives up.
    q7win::RunScript(q7win::Script().waitLines(0, 3).quit());  // no game list at all
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "step 1: wait-lines 0: the game list shows 0 lines after 3 ms");
}

TEST_F(Q7WinTest, ParsedScriptsDriveTheModel) {
    HCHILDDATA e = Edit(0, 20);
    HCHILDDATA t = List(3);
    Button(300, 20, QuitCallback);
    q7test::TempFolder temp("q7win_test_dump");
    std::string file = (temp / "dump.jsonl").string();
    std::string error;
    auto script = q7win::ParseScript("click 10 10\n"
                                     "type hello world \n"
                                     "key backspace\n"
                                     "  # indented comment\n"
                                     "\n"
                                     "select 2\r\n"
                                     "key Up\n"
                                     "wait 3\n"
                                     "dump " + file + "\n"
                                     "wait-lines 3\n"
                                     "dump " + file + "\n"
                                     "click 310 10",
                                     &error);
    ASSERT_TRUE(script) << error;
    // The twelve lines hold ten commands, one comment and one blank line. Steps are numbered
    // without those two, while sourceLine keeps the line in the text, so the last step says 12.
    ASSERT_EQ(script->steps.size(), 10u);
    // The trailing blank belongs to the typed text. The backspace that follows removes just that
    // blank, which is why the box ends up with "hello world".
    EXPECT_EQ(script->steps[1].text, "hello world ");
    // wait-lines was written without a time, so the parser filled in its default limit of 10000
    // ms.
    EXPECT_EQ(script->steps[7].ms, 10000u);
    EXPECT_EQ(script->steps[9].sourceLine, 12);
    q7win::RunScript(*script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    EXPECT_TRUE(q7win::ScriptDone());
    EXPECT_EQ(Text(e), "hello world");
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), 1);
    EXPECT_EQ(gSeen.events, (std::vector<std::string>{"select 2", "select 1"}));
    auto dumped = q7host::ReadFile(file);
    ASSERT_TRUE(dumped);
    std::string one = q7win::DumpJson() + "\n";
    // Each dump appends a line and leaves what is there. Nothing on the screen changes between the
    // two dumps and the end of the test, so both lines equal a dump taken now.
    EXPECT_EQ(*dumped, one + one);
    fs::remove(file);

    // A choice of a line the list does not have fails the script.
    auto bad = q7win::ParseScript("select 7", &error);
    ASSERT_TRUE(bad);
    q7win::RunScript(*bad);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 1: select 7: no such line (the screen shows 3 lines)");
}

TEST_F(Q7WinTest, ScriptParseErrors) {
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"jump 1", "line 1: unknown command 'jump'"},
        {"\n# c\nclick 1", "line 3: click: needs X and Y"},
        {"click 1 2 3", "line 1: click: too many arguments"},
        {"click -1 2", "line 1: click: negative number '-1'"},
        {"click 1 y", "line 1: click: bad number 'y'"},
        {"click 1 99999999999", "line 1: click: number too large '99999999999'"},
        {"wait", "line 1: wait: needs a time in ms"},
        {"wait 1.5", "line 1: wait: bad number '1.5'"},
        {"wait -3", "line 1: wait: negative number '-3'"},
        {"wait 5000000000", "line 1: wait: number too large '5000000000'"},
        {"wait-lines", "line 1: wait-lines: needs a number of lines"},
        {"wait-lines 2 x", "line 1: wait-lines: bad number 'x'"},
        {"wait-lines -2", "line 1: wait-lines: negative number '-2'"},
        {"wait-lines 1 2 3", "line 1: wait-lines: too many arguments"},
        {"select", "line 1: select: needs a line number"},
        {"select -1", "line 1: select: negative number '-1'"},
        {"key", "line 1: key: needs a key name (Tab, Enter, Backspace, Escape, Up, Down)"},
        {"key Space", "line 1: key: unknown key 'Space' (Tab, Enter, Backspace, Escape, Up, Down)"},
        {"type", "line 1: type: needs a text"},
        {"screenshot", "line 1: screenshot: needs a file"},
        {"wait 1\nWAIT 2", "line 2: unknown command 'WAIT'"},
        {"dismiss now", "line 1: dismiss: takes no arguments"},
        {"click 1 # 2", "line 1: click: needs X and Y"},
    };
    // Each message has the line, the command and the reason. Command names are case-sensitive,
    // numbers are whole and not negative, and a '#' after a blank cuts the rest off, so "click 1 #
    // 2" has only one number.
    for (auto c : cases) {
        std::string error;
        EXPECT_FALSE(q7win::ParseScript(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A successful parse empties the error text, so a caller may reuse one string. A text of
    // comments and blank lines is a valid script of no steps, not an error.
    std::string error = "stale";
    auto empty = q7win::ParseScript("# nothing\n\n   \n", &error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->steps.empty());
    EXPECT_EQ(error, "");
}

TEST_F(Q7WinTest, KeyNames) {
    struct {
        const char *name;
        std::optional<Key> key;
    } cases[] = {{"Tab", Key::Tab},       {"Enter", Key::Enter}, {"Backspace", Key::Backspace},
                 {"Escape", Key::Escape}, {"Up", Key::Up},       {"down", Key::Down},
                 {"Space", std::nullopt}, {"", std::nullopt}};
    // Names match without regard to case, as "down" shows, unlike the commands of a script. An
    // unknown or empty name gives no value.
    for (auto c : cases) EXPECT_EQ(q7win::KeyByName(c.name), c.key) << c.name;
}

TEST_F(Q7WinTest, ScreenshotsGoThroughTheHandler) {
    q7win::SetScreenshotHandler(nullptr);
    auto script = q7win::ParseScript("screenshot shot.png", nullptr);
    ASSERT_TRUE(script);
    q7win::RunScript(*script);
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(q7win::ScriptFailure(),
              "line 1: screenshot shot.png: no screenshot handler: this build has no renderer");

    std::vector<std::string> files;
    // The handler returns false and fills in the error to fail the step, and the toolkit puts line
    // and command in front of that text. It holds a reference to a local vector, so it has to be
    // taken away before the test returns.
    q7win::SetScreenshotHandler([&files](const std::string &file, std::string *error) {
        files.push_back(file);
        if (file == "bad.png") {
            *error = "cannot write bad.png";
            return false;
        }
        return true;
    });
    script = q7win::ParseScript("screenshot a.png\nscreenshot bad.png", nullptr);
    q7win::RunScript(*script);
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(files, (std::vector<std::string>{"a.png", "bad.png"}));
    EXPECT_EQ(q7win::ScriptFailure(), "line 2: screenshot bad.png: cannot write bad.png");
    q7win::SetScreenshotHandler(nullptr);
}

TEST_F(Q7WinTest, WithoutAScriptTheLoopRunsOnTheInputPump) {
    Button(0, 20, QuitCallback);
    std::vector<uint32_t> waits;
    // The pump gets the time it may wait. Turn 1 comes with 0 so that the idle proc runs at once,
    // and later turns may wait. The click in turn 3 quits before that turn's idle call, which
    // leaves two calls.
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 3) q7win::Click(5, 5);
    });
    Q7WinLoop(NestedIdle);
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], 0u) << "the first turn calls the idle proc without waiting";
    EXPECT_GT(waits[1], 0u);
    EXPECT_EQ(gSeen.idleCalls, 2) << "the pump's quit ends the turn before its idle call";
    // The pump refers to the local vector, so it goes before the loop below runs without one.
    q7win::SetInputPump(nullptr);

    // No pump, no script: the loop waits for the wake-up between idle calls.
    gSeen.quitAfterIdle = 3;
    gSeen.idleCalls = 0;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 3);
}

}  // namespace

TEST_F(Q7WinTest, KeyProcsJudgeControlCodesWhilePlainBoxesTakeOnlyPrintableOnes) {
    HCHILDDATA judged = Edit(0, 20);
    Q7WinEditBoxSetKeyProc(judged, RecordingKeyProc);
    Q7WinSetKeyFocus(judged);
    for (uint32_t code : {0u, 31u, 127u, 65u}) q7win::TypeChar(code);
    // A key proc is asked about every code, even 0, 31 and 127. RecordingKeyProc refuses only 'x',
    // so all four are admitted, yet the 0 isn't stored. A box without a key proc refuses the first
    // three by itself.
    EXPECT_EQ(gSeen.keys, (std::vector<int>{0, 31, 127, 65}));
    // Admitted control codes go in, except the zero that would end the text.
    EXPECT_EQ(Text(judged), std::string("\x1f\x7f") + "A");

    HCHILDDATA plain = Edit(0, 60);
    Q7WinSetKeyFocus(plain);
    for (uint32_t code : {0u, 31u, 127u, 66u}) q7win::TypeChar(code);
    EXPECT_EQ(Text(plain), "B");
}

// ---------------------------------------------------------------- what a renderer watches

TEST_F(Q7WinTest, ModelVersionMovesWithEveryChangeToTheScreenAndNotWithReads) {
    HCHILDDATA list = List(20);
    HCHILDDATA edit = Edit(200, 40);
    HCHILDDATA other = Edit(200, 80);
    HCHILDDATA button = Button(300, 40, OnPress, Q7WIN_BUTTON_CHECKBOX);
    HCELFILE cel = Q7WinArchiveLoadCel("nothing\\here", 0);
    // One action and whether it should move the version. A reader that compares versions redraws
    // when they differ, so a change that doesn't move it would leave an old picture on the screen.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool changes;
    };
    // The steps build on one another, so their order matters. The wheel needs the lines that
    // "clear" removes, typing and Backspace need the focus set just before, and the checkbox has
    // to be clicked before it is disabled.
    const Step steps[] = {
        {"add a line", [&] { Q7WinTextBoxAddLineUTF(list, "late game"); }, true},
        {"column text", [&] { Q7WinTextBoxAddColumnTextUTF(list, "7", 0, 0); }, true},
        {"column count", [&] { Q7WinTextBoxSetNumColumns(list, 2); }, true},
        {"column start", [&] { Q7WinTextBoxSetColumnX(list, 1, 60); }, true},
        {"selection from code", [&] { Q7WinTextBoxSetSelectedNum(list, 3); }, true},
        {"a player's choice", [&] { q7win::PressKey(Key::Down); }, true},
        {"the wheel", [&] { q7win::Wheel(50, 100, 5); }, true},
        {"clear", [&] { Q7WinClearTextBox(list); }, true},
        {"set text", [&] { Q7WinEditBoxSetStringUTF(edit, "abc"); }, true},
        {"focus from code", [&] { Q7WinSetKeyFocus(edit); }, true},
        {"typing", [&] { q7win::TypeChar('d'); }, true},
        {"backspace", [&] { q7win::PressKey(Key::Backspace); }, true},
        {"focus by a click", [&] { q7win::Click(210, 70); }, true},
        {"a checkbox click", [&] { q7win::Click(310, 30); }, true},
        {"disable", [&] { Q7WinChildSetEnabled(button, 0); }, true},
        {"background", [&] { Q7WinSetBackground(cel); }, true},
        {"cursor", [&] { Q7WinSetCursor(cel); }, true},
        {"destroy", [&] { Q7WinDestroyChild(&other); }, true},
        {"parent", [&] { Q7WinCreateParent(); }, true},
        {"reads", [&] {
             Q7WinTextBoxGetSelectedNum(list);
             Q7WinTextBoxGetSelectedLine(list);
             Q7WinTextBoxGetLastLineNum(list);
             Q7WinEditBoxGetString(edit);
             q7win::Controls();
             q7win::DumpJson();
         }, false},
        {"idle loop turns", [&] {
             q7win::RunScript(q7win::Script().idle(5).quit());
             Q7WinLoop(CountingIdle);
         }, false},
        {"reset", [&] { q7host::ResetAll(); }, true},
    };
    for (const Step &step : steps) {
        uint64_t before = q7win::ModelVersion();
        step.act();
        // Only whether the version differs is checked, not by how much, so one action may raise it
        // several times.
        EXPECT_EQ(q7win::ModelVersion() != before, step.changes) << step.what;
    }
}

TEST_F(Q7WinTest, ClosingTheWindowEndsEveryLoopAndLaterOnesUntilAReset) {
    gSeen.nestAtIdle = 2;
    int pumpTurns = 0;
    q7win::SetInputPump([&pumpTurns](uint32_t, bool) {
        // outer turns 1 and 2 (its second idle call nests), nested turns 3 and 4:
        // the player closes the window in the nested loop's second turn
        if (++pumpTurns == 4) q7win::RequestClose();
    });
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_EQ(pumpTurns, 4);
    // Idle calls 1 and 2 belong to the outer loop and call 3 to the nested one. The close comes in
    // turn 4, before that turn's idle call, and the outer loop ends as well when the nested one
    // returns into it.
    EXPECT_EQ(gSeen.idleCalls, 3) << "neither loop takes another idle call once the window is closed";
    EXPECT_EQ(q7win::Screen().loopDepth, 0);

    gSeen.nestAtIdle = -1;
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(pumpTurns, 4) << "a later loop returns before its first turn";
    EXPECT_EQ(gSeen.idleCalls, 3);
    EXPECT_EQ(Journal("Q7WinLoop").back(), "Q7WinLoop returned");

    // Unlike a quit, a close stays in force and stops later loops too. The reset lifts it, so the
    // next loop takes its one idle call and the total is 4.
    q7host::ResetAll();
    EXPECT_FALSE(q7win::CloseRequested());
    q7win::RunScript(q7win::Script().idle(1).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 4);
}

// The host ends a screen from its watcher's thread (the server was lost, or
// the front end moves): the loops end as on a close, later ones return at
// once, but the notices that tell the player why still run, and may end by
// themselves; ResumeScreens lets the next screen run.
TEST_F(Q7WinTest, TheHostEndsTheScreenFromAnotherThreadAndItsNoticesStillRun) {
    int pumpTurns = 0;
    q7win::SetInputPump([&pumpTurns](uint32_t, bool) {
        // The join makes sure the end has been requested before the pump returns, so the result
        // doesn't depend on thread timing. Turn 3 therefore has no idle call.
        if (++pumpTurns == 3) std::thread([] { q7win::EndScreen(); }).join();
    });
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::ScreenEnded());
    EXPECT_FALSE(q7win::CloseRequested());
    EXPECT_EQ(gSeen.idleCalls, 2) << "no idle call after the turn that ended it";
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(pumpTurns, 3) << "a later loop returns before its first turn";

    int asked = 0;
    q7win::NoticeEnd once;
    // Asked again on each turn of the notice, and the fourth answer ends it. The result is then
    // kNoticeEnded and not a button number, so a caller can tell that nobody answered.
    once.over = [&asked] { return ++asked == 4; };
    EXPECT_EQ(q7win::ShowNotice("Moving", {"Exit"}, once), q7win::kNoticeEnded);
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(q7win::CurrentNotice());
    q7win::SetInputPump(nullptr);
    // The script's wait keeps the clock moving and is longer than the notice's 500 ms, so the
    // notice ends by its time before the script can run out.
    q7win::RunScript(q7win::Script().wait(1000).quit());
    q7win::NoticeEnd timed;
    timed.closeAfterMs = 500;
    EXPECT_EQ(q7win::ShowNotice("Moved", {"OK"}, timed), q7win::kNoticeEnded);
    q7win::RunScript(q7win::Script().call([] { EXPECT_TRUE(q7win::DismissNotice()); }));
    EXPECT_EQ(q7win::ShowNotice("Moved", {"OK"}, timed), 0) << "answered before its time";

    // Lifts the end set by EndScreen. Before this call a screen's loop returns at once. The total
    // of 3 idle calls also shows that the notices did not run the screen's idle proc.
    q7win::ResumeScreens();
    q7win::RunScript(q7win::Script().idle(1).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(gSeen.idleCalls, 3);
}

TEST_F(Q7WinTest, AScriptThatHandsBackInputLeavesTheLoopToThePumpWhichNeverWaitsWhileMessagesDo) {
    Button(0, 20, QuitCallback);
    std::vector<uint32_t> waits;
    gSeen.messages = 2;
    q7host::SetMessagesWaitingProbe([] { return gSeen.messages; });
    q7win::SetInputPump([&waits](uint32_t waitMs, bool) {
        waits.push_back(waitMs);
        if (waits.size() == 4) q7win::Click(5, 5);
    });
    q7win::Script script;
    script.idle(1);
    // With this set, running out of steps isn't a failure. The loop goes on and takes its input
    // from the pump, so a script can bring the program to some point and leave it to the player.
    script.handsBackInput = true;
    q7win::RunScript(script);
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "");
    // The script's turn took one message; the pump's first turn comes with one
    // still waiting, the later ones with none.
    ASSERT_EQ(waits.size(), 4u);
    // Two messages were waiting, the script's idle call took one, and the pump's first turn still
    // sees the other, so it must not wait. The idle call after it takes that one, and from then on
    // waiting is allowed.
    EXPECT_EQ(waits[0], 0u);
    EXPECT_GT(waits[1], 0u);
    q7win::SetInputPump(nullptr);
}

namespace {

TEST_F(Q7WinTest, AScriptLineMayEndWithAComment) {
    struct {
        const char *line;
        q7win::Step::Op op;
        std::string text;   // Type: what is typed
        int x, y, count;
    } cases[] = {
        {"wait-lines 4        # until the list shows 4 games", q7win::Step::Op::WaitLines, "", 0, 0, 4},
        {"click 601 493\t# the join button", q7win::Step::Op::Click, "", 601, 493, 0},
        {"type Lantern Bay    # typed into the focused box", q7win::Step::Op::Type, "Lantern Bay", 0, 0, 0},
        // A '#' inside a word is text, not a comment.
        {"type C#minor # the key", q7win::Step::Op::Type, "C#minor", 0, 0, 0},
        {"type a#b", q7win::Step::Op::Type, "a#b", 0, 0, 0},
        // Without a comment, the text stays as typed, trailing blank included.
        {"type tide ", q7win::Step::Op::Type, "tide ", 0, 0, 0},
    };
    // Each row fills in the fields its command uses, and only those are compared. A '#' starts a
    // comment when a blank stands before it, and the blanks before such a comment go with it. So
    // "Lantern Bay" ends without one, while "tide " keeps its blank.
    for (const auto &c : cases) {
        std::string error;
        std::optional<q7win::Script> script = q7win::ParseScript(c.line, &error);
        ASSERT_TRUE(script) << c.line << ": " << error;
        ASSERT_EQ(script->steps.size(), 1u) << c.line;
        const q7win::Step &step = script->steps[0];
        EXPECT_EQ(step.op, c.op) << c.line;
        if (c.op == q7win::Step::Op::Type) { EXPECT_EQ(step.text, c.text) << c.line; }
        if (c.op == q7win::Step::Op::Click) { EXPECT_EQ(std::make_pair(step.x, step.y), std::make_pair(c.x, c.y)) << c.line; }
        if (c.op == q7win::Step::Op::WaitLines) { EXPECT_EQ(step.count, c.count) << c.line; }
    }
}

// How a player answers a notice of two buttons, and what reaches the screen meanwhile.
TEST_F(Q7WinTest, ANoticeTakesAllInputUntilItIsAnswered) {
    HCHILDDATA e = Edit(0, 20);
    Q7WinSetKeyFocus(e);
    HCHILDDATA b = Button(0, 60, OnPress);
    std::optional<q7win::NoticeView> none = q7win::CurrentNotice();
    EXPECT_FALSE(none);
    // Where the buttons lie is the toolkit's; the test finds them in the view.
    struct {
        const char *how;
        std::function<void(q7win::Script &, const q7win::NoticeView &)> answer;
        int expected;
    } cases[] = {
        {"Enter", [](q7win::Script &s, const q7win::NoticeView &) { s.key(Key::Enter); }, 0},
        {"Escape", [](q7win::Script &s, const q7win::NoticeView &) { s.key(Key::Escape); }, 1},
        {"a click on the second button",
         [](q7win::Script &s, const q7win::NoticeView &v) {
             // Near the left edge and on the last row inside the button. In a notice y is the top
             // edge of a button, unlike a control's y, so y + h - 1 is still a hit.
             s.click(v.buttons[1].x + 2, v.buttons[1].y + v.buttons[1].h - 1);
         },
         1},
        {"a click on the first button",
         [](q7win::Script &s, const q7win::NoticeView &v) { s.click(v.buttons[0].x, v.buttons[0].y); }, 0},
        {"dismiss", [](q7win::Script &s, const q7win::NoticeView &) { s.call([] { q7win::DismissNotice(); }); }, 0},
    };
    for (const auto &c : cases) {
        // Clears what the earlier case recorded, so the check for no events speaks for this case
        // alone.
        gSeen = Seen{};
        q7win::Script script;
        std::optional<q7win::NoticeView> shown;
        std::string dumped;
        // The lambda fills locals by reference. That is sound because ShowNotice runs the script
        // and returns within the same pass of the loop.
        script.call([&] {
            shown = q7win::CurrentNotice();
            dumped = q7win::DumpJson();
        });
        // Input meant for the screen goes nowhere while the notice stands.
        script.type("x").click(1, 50).key(Key::Up).click(500, 500).click(0, 0);
        q7win::NoticeView layout;
        {
            // The layout does not depend on the answer: read it from a first showing.
            q7win::RunScript(q7win::Script().call([&layout] { layout = *q7win::CurrentNotice(); }).key(Key::Enter));
            // A first showing, answered with Enter, serves to read where the buttons lie. Its
            // script is used up by then, so the real one is loaded after it.
            ASSERT_EQ(q7win::ShowNotice("Cannot reach it", {"Retry", "Exit"}), 0);
        }
        c.answer(script, layout);
        q7win::RunScript(script);
        // The result is the number of the button, counted from 0. Enter and dismiss take the
        // first; Escape takes the second here and doesn't close the window, as it would without a
        // notice.
        EXPECT_EQ(q7win::ShowNotice("Cannot reach it", {"Retry", "Exit"}), c.expected) << c.how;
        EXPECT_EQ(q7win::ScriptFailure(), "") << c.how;
        ASSERT_TRUE(shown) << c.how;
        EXPECT_EQ(shown->text, "Cannot reach it");
        ASSERT_EQ(shown->buttons.size(), 2u);
        EXPECT_EQ(shown->buttons[0].caption, "Retry");
        EXPECT_NE(dumped.find("\"notice\": \"Cannot reach it\""), std::string::npos) << dumped;
        EXPECT_EQ(Text(e), "") << c.how;
        EXPECT_TRUE(gSeen.events.empty()) << c.how;
        EXPECT_FALSE(q7win::CloseRequested()) << c.how;
        EXPECT_FALSE(q7win::CurrentNotice()) << c.how;
        EXPECT_EQ(q7win::DumpJson().find("notice"), std::string::npos) << c.how;
    }
    (void)b;
}

TEST_F(Q7WinTest, ANoticeEndsWithoutAnAnswerWhenTheWindowClosesOrTheScriptFails) {
    q7win::RunScript(q7win::Script().call([] { q7win::RequestClose(); }));
    EXPECT_EQ(q7win::ShowNotice("Gone", {"OK"}), -1);
    EXPECT_FALSE(q7win::CurrentNotice());
    // The close request would otherwise still stand and end the next loop before the script's
    // first step.
    q7host::ResetAll();

    // The script's dismiss needs a notice to close; a script that runs out
    // while one stands fails as it does on an open screen.
    std::string error;
    std::optional<q7win::Script> script = q7win::ParseScript("dismiss", &error);
    ASSERT_TRUE(script) << error;
    q7win::RunScript(*script);
    // The dismiss step runs on an open screen with no notice over it, so it fails and names its
    // line. It doesn't pass in silence as a call without effect.
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(q7win::ScriptFailure(), "line 1: dismiss: no notice is shown");
    q7host::ResetAll();
    q7win::RunScript(q7win::Script());
    // The notice has no script steps left to answer it. It returns -1 as for a closed window, and
    // the reason is in the failure text.
    EXPECT_EQ(q7win::ShowNotice("Gone", {"OK"}), -1);
    EXPECT_EQ(q7win::ScriptFailure(), "the script ended while a screen is still open");
}

TEST_F(Q7WinTest, EscapeWithoutANoticeClosesAsTheWindowWould) {
    // The key comes after two idle calls and requests a close, so the five further idle calls of
    // the script don't run.
    q7win::RunScript(q7win::Script().idle(2).key(Key::Escape).idle(5));
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_EQ(gSeen.idleCalls, 2);
    EXPECT_EQ(Q7WinLoop(CountingIdle), 1);  // later loops return at once
    EXPECT_EQ(gSeen.idleCalls, 2);
}

// The module's attach wait is a loop on an empty screen; the word comes
// after a second of it, and goes with the loop.
TEST_F(Q7WinTest, TheAttachWaitSaysConnectingAfterASecond) {
    q7win::SetAttachWaitNotice("Connecting to 127.0.0.1:39217\u2026");
    Q7WinCreateParent();
    std::vector<std::string> dumps;
    auto look = [&dumps] { dumps.push_back(q7win::DumpJson()); };
    // Ends the loop from the idle proc, as an attach that succeeds would. The script's waits add
    // up to 2501 ms, more than the 2000 calls at 1 ms each, so it doesn't run out first.
    gSeen.quitAfterIdle = 2000;
    // Looks at about 998 ms, before the second is up, then at about 1001 ms, just after it, and
    // once more after a Tab.
    q7win::RunScript(q7win::Script().wait(998).call(look).wait(3).call(look).key(Key::Tab).call(look).wait(1500));
    Q7WinLoop(CountingIdle);
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0].find("notice"), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find("\"notice\": \"Connecting to 127.0.0.1:39217\u2026\""), std::string::npos) << dumps[1];
    EXPECT_NE(dumps[2].find("\"notice\""), std::string::npos) << "other keys leave it standing";
    EXPECT_FALSE(q7win::CurrentNotice()) << "the loop ended, the word went with it";
    EXPECT_FALSE(q7win::CloseRequested());

    // Escape in the wait leaves, as closing the window does.
    gSeen = Seen{};
    gSeen.quitAfterIdle = 5000;
    // The wait passes the first second, so the word stands when Escape comes. The bound of 1300
    // idle calls shows that the loop ended there and not after the further 3000 ms.
    q7win::RunScript(q7win::Script().wait(1200).key(Key::Escape).wait(3000));
    Q7WinLoop(CountingIdle);
    EXPECT_TRUE(q7win::CloseRequested());
    EXPECT_LT(gSeen.idleCalls, 1300);

    // A screen with controls is no attach wait.
    q7host::ResetAll();
    q7host::UseTestClock(kStart);
    q7win::SetAttachWaitNotice("Connecting\u2026");
    Q7WinCreateParent();
    // One control is enough to make this an ordinary screen. The wait of 1500 ms is well past the
    // second, so a missing notice isn't just a matter of time.
    Button(0, 20);
    q7win::RunScript(q7win::Script().wait(1500).call(look).quit());
    Q7WinLoop(CountingIdle);
    EXPECT_EQ(dumps.back().find("notice"), std::string::npos);
}

// A banner says what happened over the screen that opens, and goes by itself
// while that screen runs.
TEST_F(Q7WinTest, ABannerStandsOverTheScreenForItsTimeAndThenGoes) {
    Q7WinCreateParent();
    Button(0, 20);
    q7win::ShowBanner("You are now in the LAN game Attic", 3000);
    std::vector<std::string> dumps;
    auto look = [&dumps] { dumps.push_back(q7win::DumpJson()); };
    // Looks at the start, at 2990 ms and at 3010 ms, on both sides of the banner's 3000 ms. The
    // screen's loop runs on the whole time, so the banner doesn't hold it up.
    q7win::RunScript(q7win::Script().call(look).wait(2990).call(look).wait(20).call(look).quit());
    Q7WinLoop(CountingIdle);
    ASSERT_EQ(dumps.size(), 3u);
    const std::string shown = "\"banner\": \"You are now in the LAN game Attic\"";
    EXPECT_NE(dumps[0].find(shown), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find(shown), std::string::npos) << "gone before its time: " << dumps[1];
    EXPECT_EQ(dumps[2].find("\"banner\""), std::string::npos) << dumps[2];
    // A banner is kept apart from notices: it has its own key in the dump, and it doesn't show up
    // as the current notice.
    EXPECT_FALSE(q7win::CurrentNotice());
}

}  // namespace
