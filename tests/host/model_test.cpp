// The toolkit's control model: controls made from their descriptors, handles
// that outlive their controls, text boxes' lines and cells, images, the reset,
// the journal of the module's calls and what a renderer watches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "q7win_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace q7wintest;
namespace fs = std::filesystem;

// The fixture's makers go through Q7WinCreateChild, and the model is then read back by handle.
// Control() gives a snapshot that tests false when the handle names no control, so the ASSERT on
// vb comes before its fields are read.
TEST_F(Q7WinTest, ControlsComeFromTheirDescriptors) {
    // A made-up handle that is only compared, never loaded. The descriptor takes the address of
    // cel, not its value, so cel has to stay in scope for as long as the model may look through
    // that address.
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
    Q7WIN_STRUCT bad{9, 0, 0, 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_EQ(Q7WinCreateChild(&bad), nullptr);
    EXPECT_EQ(Q7WinCreateChild(nullptr), nullptr);
    // The four are the button, the edit box, the list and the button without caption. The two
    // refused creations returned null and left nothing behind in the model.
    EXPECT_EQ(q7win::Controls().size(), 4u);
}

// Fonts 1, 2 and 4 have heights of their own. The other numbers tried here, 0 and 3 as well as the
// far-off 99, fall back to 14, so an unknown font still gives a usable line height.
TEST_F(Q7WinTest, LineHeightsByFont) {
    struct {
        int font, height;
    } cases[] = {{1, 12}, {2, 22}, {4, 16}, {0, 14}, {3, 14}, {99, 14}};
    for (auto c : cases) EXPECT_EQ(q7win::LineHeight(c.font), c.height) << c.font;
}

// A module may keep a handle after its control is gone, so each call has to look the handle up and
// do nothing when it finds no control. One live edit box stands by to show that no stray call
// lands on it.
TEST_F(Q7WinTest, StaleAndZeroHandlesDoNothing) {
    HCHILDDATA list = List(2);
    HCHILDDATA edit = Edit(200, 100);
    HCHILDDATA button = Button(300, 100);
    // Q7WinDestroyChild sets the caller's variable to null, so the old values are copied first.
    // Without the copies the loop below would test nothing but null handles.
    HCHILDDATA staleList = list, staleEdit = edit, staleButton = button;
    Q7WinDestroyChild(&list);
    Q7WinDestroyChild(&edit);
    Q7WinDestroyChild(&button);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(edit, nullptr);
    EXPECT_TRUE(q7win::Controls().empty());
    // Made after three controls were destroyed, when a toolkit that recycled handles would be
    // likely to hand one of them out again. An old handle would then reach this new box.
    HCHILDDATA fresh = Edit(0, 20);
    EXPECT_NE(fresh, staleList);
    EXPECT_NE(fresh, staleEdit);
    EXPECT_NE(fresh, staleButton) << "handles are never reused";

    for (HCHILDDATA h : {staleList, staleEdit, staleButton, static_cast<HCHILDDATA>(nullptr)}) {
        Q7WinSetKeyFocus(h);
        Q7WinChildSetEnabled(h, 0);
        Q7WinTextBoxAddLineUTF(h, "x");
        // Dead handle and null text together: the call has to get through, its journal line
        // included, without reading the text.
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
        // Destroying an already dead handle still clears the variable it is given. The copy takes
        // that, so h itself stays as it was.
        HCHILDDATA copy = h;
        Q7WinDestroyChild(&copy);
        EXPECT_EQ(copy, nullptr);
    }
    // A null address, unlike the address of a null handle in the loop: here there is no variable
    // to clear.
    Q7WinDestroyChild(nullptr);
    EXPECT_TRUE(gSeen.events.empty());
    // From here on the box must look untouched: still enabled, no focus, no text and no tab link,
    // although the loop tried to disable, focus, fill and link through dead handles.
    ASSERT_EQ(q7win::Controls().size(), 1u);
    EXPECT_TRUE(q7win::Control(fresh)->enabled);
    EXPECT_FALSE(q7win::Control(fresh)->focus);
    EXPECT_EQ(Text(fresh), "");
    EXPECT_EQ(q7win::Control(fresh)->tabNext, nullptr);
    // The journal records the call even when it had no effect. A null handle is written as 0, a
    // stale one by its usual name.
    EXPECT_TRUE(Journaled("Q7WinDestroyChild 0"));
    EXPECT_TRUE(Journaled("Q7WinSetKeyFocus " + Name(staleEdit)));
}

// The handles are alive but of the wrong kind. Getters answer as they do for a missing control, -1
// or null, and setters leave the control alone.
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
    // Still the single line that List(1) put there, so the edit box's text did not end up in the
    // list.
    EXPECT_EQ(q7win::Control(list)->lines.size(), 1u);
}

// Once a callback returns, its control may no longer exist, so the toolkit must not touch it again
// without finding it anew. The callbacks destroy through gSeen.destroyMe, which is why a null
// there proves that the callback ran.
TEST_F(Q7WinTest, DestroyFromTheControlsOwnCallback) {
    // Each kind of callback destroys the very control that runs it.
    gSeen.destroyMe = Button(0, 20, DestroyingCallback);
    // A control's y is its bottom edge: the button made at y 20 reaches upwards, so a click at y
    // 10 hits it.
    q7win::Click(5, 10);
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    gSeen.destroyMe = List(3, DestroyingCallback);
    // The choice is reported as made even though the list is gone by the time SelectLine returns.
    EXPECT_TRUE(q7win::SelectLine(1));
    EXPECT_EQ(gSeen.destroyMe, nullptr);

    gSeen.destroyMe = Edit(0, 20, 0, DestroyingCallback);
    // Keys go to the box with the focus, so without this call Enter would not reach the callback.
    // The two edit boxes below need it for the same reason.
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

    // One event for each of the five ways. The three typed letters count once, because after the
    // first there is no box left to run a post proc.
    EXPECT_EQ(gSeen.events, std::vector<std::string>(5, "destroy"));
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_FALSE(q7win::Screen().cursor);
}

TEST_F(Q7WinTest, LinesColumnsAndClear) {
    HCHILDDATA t = Make(WINTYPE_TEXTBOX, 0, 100, 100, 50);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(t), -1);
    Q7WinTextBoxSetNumColumns(t, 2);
    Q7WinTextBoxSetColumnX(t, 1, 135);
    Q7WinTextBoxAddLineUTF(t, "first");
    // Unicode is a struct around one character, hence the inner braces. The zero element ends the
    // text.
    const Unicode second[] = {{'2'}, {'n'}, {'d'}, {0}};
    Q7WinTextBoxAddLineUnicode(t, second);
    EXPECT_EQ(Q7WinTextBoxGetLastLineNum(t), 1);
    // The numbers are line, then column, both counted from 0, so "12" lands beside "first". The
    // second line gets no text for column 1 and shows an empty cell there, not a shorter row.
    Q7WinTextBoxAddColumnTextUTF(t, "12", 0, 1);
    Q7WinTextBoxAddColumnTextUTF(t, "x", 0, 2);   // no such column
    Q7WinTextBoxAddColumnTextUTF(t, "x", 2, 0);   // no such line
    Q7WinTextBoxAddColumnTextUTF(t, "x", -1, 0);
    auto v = q7win::Control(t);
    EXPECT_EQ(v->lines, (std::vector<std::vector<std::string>>{{"first", "12"}, {"2nd", ""}}));
    EXPECT_EQ(v->columns, 2);
    EXPECT_EQ(v->columnX.at(1), 135);
    EXPECT_FALSE(v->selectable);
    q7win::Click(5, 55);  // not a selectable box: nothing happens
    EXPECT_EQ(Q7WinTextBoxGetSelectedNum(t), -1);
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
    // A fixed seed gives the same 20000 steps on each run, so a failure reported with its step
    // number can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken. n must not be 0.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        uint32_t op = next(100);
        // Of 100 draws, 0 to 29 add a line, 30 to 93 rewrite a cell, 94 to 97 change the column
        // count, 98 may clear and 99 compares. An empty box gets a line whatever was drawn, since
        // next(want.size()) would otherwise divide by zero.
        if (op < 30 || want.empty()) {
            std::string text = "line " + std::to_string(step);
            Q7WinTextBoxAddLineUTF(t, text.c_str());
            want.push_back(std::vector<std::string>(columns));
            want.back()[0] = text;
        } else if (op < 94) {
            size_t line = next(static_cast<uint32_t>(want.size()));
            size_t column = next(static_cast<uint32_t>(columns));
            // One rewrite in five is empty on purpose, and the others run from 0 to 39 letters, so
            // new text is sometimes longer and sometimes shorter than what it replaces. The letter
            // changes with the step, which makes a leftover from an earlier write show up.
            std::string text = next(5) == 0 ? "" : std::string(next(40), static_cast<char>('a' + step % 26));
            Q7WinTextBoxAddColumnTextUTF(t, text.c_str(), static_cast<int>(line), static_cast<int>(column));
            want[line][column] = text;
        } else if (op < 98) {
            columns = 1 + next(4);
            Q7WinTextBoxSetNumColumns(t, static_cast<int>(columns));
            // Shrinking throws the cut cells away for good. Going from 3 columns to 1 and back to
            // 3 must show two empty cells, not the old text, and the box has to agree.
            for (auto &line : want) line.resize(columns);
        } else if (op < 99) {
            // One draw in 100 gets here and one in 20 of those clears, so about ten clears fall
            // within the 20000 steps.
            if (next(20) == 0) {  // rarely, so that replaced text piles up in between
                Q7WinClearTextBox(t);
                want.clear();
            }
        } else {
            // ASSERT stops at the first difference, as later steps would only carry it along. The
            // comparison is made on about one step in a hundred, so the fault may lie some steps
            // before the one named.
            ASSERT_EQ(q7win::Control(t)->lines, want) << "step " << step;
        }
    }
    EXPECT_EQ(q7win::Control(t)->lines, want);
    // Reading line by line must give the same cells as the whole snapshot, and one past the last
    // line gives nullopt rather than an empty row.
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
    // The same address, not just equal text: a caller may hold on to the pointer. The text is read
    // through the old pointer only after the other calls, so a moved buffer would show.
    EXPECT_EQ(Q7WinTextBoxGetSelectedLine(t), first);
    EXPECT_EQ(Utf8(first), "game 1");
}

TEST_F(Q7WinTest, ImagesComeFromTheArchiveAndAreCounted) {
    q7test::TempFolder temp("q7win_test_archive");
    const fs::path &dir = temp.path();
    fs::create_directories(dir / "global" / "ui" / "cursor");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is looked up. Its content is no real picture, so loading must not depend on
    // decoding it.
    std::ofstream(dir / "global" / "ui" / "cursor" / "ohand.png") << "png";
    q7host::ArchiveSetFolder(dir.string());
    EXPECT_NE(Q7WinArchiveGetArchive(), nullptr);
    EXPECT_EQ(Q7WinArchiveGetArchive(), Q7WinArchiveGetArchive());
    // The module's name has upper case, backslashes and no extension, and still has to find
    // global/ui/cursor/ohand.png in the folder.
    HCELFILE hand = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\ohand", 0);
    HCELFILE again = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\OHAND", 0);
    HCELFILE missing = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\nothing", 3);
    ASSERT_NE(hand, nullptr);
    // Two loads of one file give two handles, each counted and each freed on its own. The failed
    // load adds nothing, so the count is 2.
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
    // Freeing twice must not count twice: the count goes from 2 to 1 here, and the second image
    // stays alive until the reset.
    Q7WinArchiveFreeCel(hand);     // already freed: nothing
    Q7WinArchiveFreeCel(nullptr);
    EXPECT_EQ(q7win::LiveCels(), 1);
    EXPECT_EQ(q7win::CelFile(hand), "");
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
    // No loop runs after this, so the script is still waiting when the reset comes. The reset has
    // to drop it without reporting a failure.
    q7win::RunScript(q7win::Script().idle(1));
    q7host::ResetAll();
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_FALSE(q7win::Screen().parentOpen);
    EXPECT_FALSE(q7win::ScriptRunning());
    EXPECT_EQ(q7win::ScriptFailure(), "");
    HCHILDDATA second = Edit(0, 20);
    // The reset empties the model but must not start the handles over. Otherwise a handle kept
    // from before the reset would name the new box.
    EXPECT_NE(second, first);
    EXPECT_FALSE(q7win::Control(first));
    EXPECT_FALSE(q7win::Control(second)->focus);
    q7host::JournalClear();
    Q7WinCloseParent();
    EXPECT_EQ(q7host::JournalLines(), std::vector<std::string>{"Q7WinCloseParent"});
}

TEST_F(Q7WinTest, JournalLinesOfTheModulesCalls) {
    HCHILDDATA b = Button(27, 566);
    HCHILDDATA e = Edit(44, 161);
    HCHILDDATA t = Make(WINTYPE_TEXTBOX, 432, 399, 160, 173, OnSelect, 5);
    // The names are taken while all three handles are set, because destroying b turns the variable
    // into null.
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
    // b is null by now, so this second call is journaled with 0 in place of the name.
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
    // The whole journal is compared in order, so a line written by one of the getters would fail
    // here as surely as a missing one.
    EXPECT_EQ(q7host::JournalLines(), want);
    q7host::JournalClear();
    q7host::JournalEnable(false);
    Q7WinClearTextBox(t);
    EXPECT_TRUE(q7host::JournalLines().empty()) << "nothing is recorded while the journal is off";
}

// Elsewhere than on Windows the toolkit supplies GetTickCount itself, and it must follow the clock
// a test sets.
TEST_F(Q7WinTest, GetTickCountReadsTheHostClock) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has its own GetTickCount";
#else
    q7host::SetTicks(123456);
    EXPECT_EQ(GetTickCount(), 123456u);
#endif
}

TEST_F(Q7WinTest, ModelVersionMovesWithEveryChangeToTheScreenAndNotWithReads) {
    // Twenty lines are more than the ten the list shows at once, which leaves the wheel something
    // to scroll.
    HCHILDDATA list = List(20);
    HCHILDDATA edit = Edit(200, 40);
    HCHILDDATA other = Edit(200, 80);
    HCHILDDATA button = Button(300, 40, OnPress, Q7WIN_BUTTON_CHECKBOX);
    HCELFILE cel = Q7WinArchiveLoadCel("nothing\\here", 0);
    struct Step {
        const char *what;
        std::function<void()> act;
        bool changes;
    };
    // The steps share these controls and build on one another, so their order matters. Backspace
    // needs the typed text, the click at 210, 70 must find the second edit box before it is
    // destroyed, and the checkbox must be clicked before it is disabled.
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
             // The script ends the loop by itself after its idle turns. Turns in which nothing
             // happens must leave the version alone, or a renderer would redraw all the time.
             q7win::RunScript(q7win::Script().idle(5).quit());
             Q7WinLoop(CountingIdle);
         }, false},
        {"reset", [&] { q7host::ResetAll(); }, true},
    };
    for (const Step &step : steps) {
        uint64_t before = q7win::ModelVersion();
        step.act();
        // Only a difference counts, not its size, so one action may move the version more than
        // once.
        EXPECT_EQ(q7win::ModelVersion() != before, step.changes) << step.what;
    }
}

}  // namespace
