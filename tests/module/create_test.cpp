// The create half, played through StartChat: filters, focus and tab ring, the OK rule, and the request it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/q7lang.h"
#include "tests/support/module_harness.h"

namespace {

using q7test::Host;

// Descriptor geometry of the create half's controls (x, bottom edge y, w, h).
struct Box {
    // Used only in failure messages and traces; View matches a control by the four numbers alone.
    const char *name;
    int x, y, w, h;
};
// View compares these numbers exactly, so moving or resizing a control in the module by one pixel
// makes it count as missing here until its entry is changed too.
const Box kTitle{"title", 106, 82, 200, 22};
const Box kNameLabel{"name label", 39, 134, 150, 12};
const Box kPasswordLabel{"password label", 215, 134, 150, 12};
const Box kDescLabel{"description label", 39, 202, 300, 12};
const Box kMaxPlayersLabel{"max-players label", 261, 293, 300, 12};
const Box kLevel1Label{"level label 1", 248, 356, 300, 12};
const Box kLevel2Label{"level label 2", 316, 356, 150, 12};
const Box kName{"name box", 44, 161, 158, 20};
const Box kPassword{"password box", 220, 161, 158, 20};
const Box kDesc{"description box", 44, 229, 333, 20};
const Box kPlayers{"max-players box", 288, 295, 27, 20};
// Spans x 288 to 315, inside the first level label's 248 to 548, and their heights overlap as
// well. The second level label starts at 316, just past the box.
const Box kLevels{"levels box", 288, 357, 27, 20};
const Box kOk{"OK button", 64, 510, 272, 35};
const Box kCheckbox{"level checkbox", 42, 354, 15, 16};
// Not one of the create half's own controls: the tests click it to end a run that creates nothing,
// which returns MODSTATE_CANCEL.
const Box kExit{"exit button", 27, 566, 128, 35};

// The control made from the descriptor with this geometry. Labels overlap the
// boxes beside them, so controls are found by their descriptor, not by a point.
q7win::ControlView View(const Box &b) {
    // The match is returned by value, so it shows the control as it was at this call. Call View
    // again after each input to see the new state.
    for (const auto &c : q7win::Controls())
        if (c.x == b.x && c.y == b.y && c.w == b.w && c.h == b.h) return c;
    // Records the failure without stopping the caller, which goes on with a default ControlView,
    // so one missing control can set off further failures after this one.
    ADD_FAILURE() << "no control for the " << b.name;
    return {};
}

// Clicks at once, so it belongs inside a script callback while the screen is open. ClickStep is
// the form that queues the click for later.
void Click(const Box &b) {
    q7test::Point p = q7test::CenterOf(b.x, b.y, b.w, b.h);
    q7win::Click(p.x, p.y);
}

// Returns the script so that further steps can be chained onto the click.
q7win::Script &ClickStep(q7win::Script &script, const Box &b) {
    q7test::Point p = q7test::CenterOf(b.x, b.y, b.w, b.h);
    return script.click(p.x, p.y);
}

// Reads the expected label text from the string table, so the tests pin the index a label uses and
// not its wording.
std::string StringText(int index) {
    char utf8[256];
    Unicode::toUtf(utf8, StrGetStringByIndex(index), sizeof utf8);
    return utf8;
}

// Compares a password without putting it in the failure message.
testing::AssertionResult SameSecret(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // Gives both lengths, which is enough to tell a cut password from a wrong one of the right
    // length.
    return testing::AssertionFailure() << "password differs: " << actual.size() << " bytes, expected "
                                       << expected.size();
}

// The text in a fixed field, up to its zero; a field without a zero fails.
std::string FieldText(const char *field, size_t size) {
    // The search is bounded by the field's size, because in a field filled with kPattern a missing
    // zero would let strlen run on into the bytes behind it.
    const void *zero = std::memchr(field, 0, size);
    if (!zero) {
        ADD_FAILURE() << "field is not terminated inside its " << size << " bytes";
        return std::string(field, size);
    }
    return std::string(field, static_cast<const char *>(zero));
}

// Neither zero nor ASCII: a field the module leaves without a terminator cannot pass because the
// memory happened to be zero, and a byte it clears shows up as a change.
const uint8_t kPattern = 0xA5;

TEST(CreateHalf, OpensWithFocusInTheNameBoxTheOkButtonDisabledAndTheInitialTexts) {
    Host host;
    // The callback is only queued here. It runs inside RunAttached, while the module's loop has
    // the screen open and the controls exist.
    host.script.call([] {
        EXPECT_TRUE(View(kName).focus);
        auto controls = q7win::Controls();
        // With the check above, this proves that the name box is the one control with focus.
        EXPECT_EQ(std::count_if(controls.begin(), controls.end(), [](const auto &c) { return c.focus; }), 1);
        EXPECT_FALSE(View(kOk).enabled);
        EXPECT_EQ(View(kName).text, "");
        EXPECT_TRUE(SameSecret(View(kPassword).text, ""));
        EXPECT_EQ(View(kDesc).text, "");
        EXPECT_EQ(View(kPlayers).text, "8");
        EXPECT_EQ(View(kLevels).text, "5");
        EXPECT_FALSE(View(kCheckbox).checked);

        const struct {
            Box box;
            int index;
        } labels[] = {
            {kTitle, 5099},          {kNameLabel, 5211},   {kPasswordLabel, 5163}, {kDescLabel, 5194},
            {kMaxPlayersLabel, 5195}, {kLevel1Label, 5196}, {kLevel2Label, 5197},
        };
        for (const auto &l : labels) {
            SCOPED_TRACE(l.box.name);
            // One line with one column: the outer list holds lines, the inner one the columns of a
            // line.
            EXPECT_EQ(View(l.box).lines, (std::vector<std::vector<std::string>>{{StringText(l.index)}}));
        }
    });
    // Without this last click nothing in the script would end the loop.
    ClickStep(host.script, kExit);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    // Matters because the expectations live in the script's steps: had the loop ended early, those
    // in the remaining steps would not have run and the test would pass without them.
    q7test::ExpectScriptDone();
}

// Which boxes admit a typed code: the name filter, the text filter of the
// password and description boxes, and the toolkit's digits-only proc of the
// max-players and levels boxes.
TEST(CreateHalf, EachBoxAdmitsExactlyItsCharacters) {
    const struct {
        // Wider than a byte, so that a code such as 0x20AC reaches the filter whole and is not cut
        // to its low byte.
        uint32_t code;
        const char *what;
        bool name, text, digits;
    } kCodes[] = {
        // Every code reaches the filters; the text filter admits delete.
        {0, "NUL", false, false, false},
        {31, "unit separator", false, false, false},
        {127, "delete", false, true, false},
        {32, "space", true, true, false},
        {33, "exclamation mark", false, true, false},
        {39, "apostrophe", true, true, false},
        {44, "comma", false, true, false},
        {45, "hyphen", true, true, false},
        {46, "full stop", false, true, false},
        {47, "solidus", false, true, false},
        {48, "digit zero", true, true, true},
        {57, "digit nine", true, true, true},
        {58, "colon", false, true, false},
        {64, "commercial at", false, true, false},
        {65, "capital A", true, true, false},
        {90, "capital Z", true, true, false},
        {91, "left square bracket", false, true, false},
        {95, "underscore", true, true, false},
        {96, "grave accent", false, true, false},
        {97, "small a", true, true, false},
        {122, "small z", true, true, false},
        {123, "left curly bracket", false, true, false},
        {126, "tilde", false, true, false},
        {128, "code 128", false, false, false},
        {200, "capital E with grave", false, false, false},
        {255, "small y with diaeresis", false, false, false},
        {0x20AC, "euro sign", false, false, false},
    };
    // Chooses which of the three columns of kCodes holds the expected answer for a box.
    enum Filter { kNameFilter, kTextFilter, kDigits };
    const struct {
        Box box;
        Filter filter;
        const char *initial;
        bool secret;
    } kBoxes[] = {
        {kName, kNameFilter, "", false},  {kPassword, kTextFilter, "", true}, {kDesc, kTextFilter, "", false},
        {kPlayers, kDigits, "8", false},  {kLevels, kDigits, "5", false},
    };

    Host host;
    // One screen serves every box and code, so each round must leave the box at its initial text
    // for the next.
    host.script.call([&] {
        for (const auto &b : kBoxes) {
            Click(b.box);
            // ASSERT returns from this callback only, not from the test; the exit click queued
            // below still closes the screen.
            ASSERT_TRUE(View(b.box).focus) << b.box.name;
            for (const auto &c : kCodes) {
                SCOPED_TRACE(std::string(b.box.name) + ", " + c.what);
                bool admitted = b.filter == kNameFilter ? c.name : b.filter == kTextFilter ? c.text : c.digits;
                std::string expected = b.initial;
                // The cast loses nothing, because the highest code any column admits is 127.
                if (admitted) expected += static_cast<char>(c.code);
                q7win::TypeChar(c.code);
                std::string text = View(b.box).text;
                if (b.secret)
                    EXPECT_TRUE(SameSecret(text, expected));
                else
                    EXPECT_EQ(text, expected);
                // Deletes only if something was added. In the max-players box a zero makes "80"
                // and Backspace restores "8", while a refused comma leaves "8", which a Backspace
                // would wrongly empty. It goes by the actual text, so a wrongly admitted code does
                // not spoil the next round.
                if (text != b.initial) q7win::PressKey(q7win::Key::Backspace);
            }
        }
    });
    ClickStep(host.script, kExit);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
}

TEST(CreateHalf, OkButtonIsEnabledExactlyWhileTheNameBoxHoldsACharacter) {
    Host host;
    auto ok = [](bool enabled, const char *after) {
        // Captures by copy, since the step runs long after this helper has returned. The pointer
        // in after stays valid because the callers pass string literals.
        return [=] { EXPECT_EQ(View(kOk).enabled, enabled) << "after " << after; };
    };
    // Each check follows the input it judges. Deleting one of "ab" leaves "a", so the button stays
    // enabled; the refused full stop leaves the box empty, while a single space is admitted and
    // counts as a name.
    host.script.type("a").call(ok(true, "a"))
        .key(q7win::Key::Backspace).call(ok(false, "deleting it"))
        .key(q7win::Key::Backspace).call(ok(false, "a backspace in the empty box"))
        .type("ab").key(q7win::Key::Backspace).call(ok(true, "ab, one deleted"))
        .key(q7win::Key::Backspace).call(ok(false, "both deleted"))
        .type(".").call(ok(false, "a refused full stop"))
        .type(" ").call(ok(true, "a space"));
    // Other boxes leave the OK button alone.
    ClickStep(host.script, kPassword).type("pw").call(ok(true, "a password under a name"));
    // The name box still holds the one space typed above, so a single Backspace empties it.
    ClickStep(host.script, kName).key(q7win::Key::Backspace).call(ok(false, "the name emptied"));
    ClickStep(host.script, kDesc).type("text").call(ok(false, "a description without a name"));
    ClickStep(host.script, kExit);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
}

TEST(CreateHalf, TabRingsNamePasswordDescriptionAndLeavesTheNumberBoxesOut) {
    Host host;
    auto focus = [](const Box &b, const char *after) {
        // The copy capture copies the whole Box, not the reference, so the step does not depend on
        // the helper's parameter.
        return [=] { EXPECT_TRUE(View(b).focus) << b.name << " after " << after; };
    };
    // Starts from the name box, which has the focus when the screen opens; the third Tab closes
    // the ring.
    host.script.key(q7win::Key::Tab).call(focus(kPassword, "one Tab"))
        .key(q7win::Key::Tab).call(focus(kDesc, "two Tabs"))
        .key(q7win::Key::Tab).call(focus(kName, "three Tabs"));
    // Reached by a click, since Tab does not lead here. Tab must then leave the focus where it is.
    ClickStep(host.script, kPlayers).key(q7win::Key::Tab).call(focus(kPlayers, "Tab in the max-players box"));
    ClickStep(host.script, kLevels).key(q7win::Key::Tab).call(focus(kLevels, "Tab in the levels box"));
    ClickStep(host.script, kExit);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
}

TEST(CreateHalf, EnterCreatesFromTheNameAndPasswordBoxesOnly) {
    const struct {
        Box box;
        const char *name;
        bool creates;
    } kCases[] = {
        {kName, "Alpha", true},      {kPassword, "Alpha", true}, {kDesc, "Alpha", false},
        {kPlayers, "Alpha", false},  {kLevels, "Alpha", false},
        {kName, "", false},          {kPassword, "", false},  // an empty name creates nothing
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string("Enter in the ") + c.box.name + (*c.name ? "" : ", name empty"));
        // A fresh host for each case, because every case ends the module's loop.
        Host host;
        std::memset(&host.params, kPattern, sizeof host.params);
        INIT_PARAMS before = host.params;
        // Goes into the name box, which has the focus at the start. The click that follows moves
        // to the box under test.
        host.script.type(c.name);
        ClickStep(host.script, c.box).key(q7win::Key::Enter);
        if (c.creates) {
            EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
            EXPECT_EQ(host.params.dwRequest, uint32_t(REQUEST_CREATE_GAME));
            EXPECT_EQ(FieldText(host.params.szGameName, 16), c.name);
            // An unused password must arrive as an empty string with its zero written, not as
            // leftover pattern bytes.
            EXPECT_TRUE(SameSecret(FieldText(host.params.szGamePassword, 16), ""));
        } else {
            // A refused Enter leaves the loop running, so this branch needs the exit click to end
            // it; a creation ends it by itself.
            host.script.call([] { EXPECT_EQ(View(kName).kind, q7win::Kind::EditBox) << "the screen stays open"; });
            ClickStep(host.script, kExit);
            EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
            EXPECT_EQ(std::memcmp(&before, &host.params, sizeof before), 0) << "nothing written";
        }
        q7test::ExpectScriptDone();
    }
}

TEST(CreateHalf, CreationWritesTheRequestNameAndPasswordAndNoOtherByte) {
    Host host;
    std::memset(&host.params, kPattern, sizeof host.params);
    INIT_PARAMS before = host.params;

    // Tab carries the focus from name to password to description, in the order of the ring.
    host.script.type("Ogre Den").key(q7win::Key::Tab).type("s3cret!").key(q7win::Key::Tab).type("Fast maps");
    // The box opens with "8", so the Backspace makes room and the result is "4". The levels box
    // below is not cleared first, so its "5" becomes "52".
    ClickStep(host.script, kPlayers).key(q7win::Key::Backspace).type("4");
    ClickStep(host.script, kLevels).type("2");
    ClickStep(host.script, kCheckbox);
    host.script.call([] {
        // the half's other values really were changed before the creation
        EXPECT_EQ(View(kDesc).text, "Fast maps");
        EXPECT_EQ(View(kPlayers).text, "4");
        EXPECT_EQ(View(kLevels).text, "52");
        EXPECT_TRUE(View(kCheckbox).checked);
    });
    ClickStep(host.script, kOk);
    EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
    q7test::ExpectScriptDone();

    EXPECT_EQ(host.params.dwRequest, uint32_t(REQUEST_CREATE_GAME));
    EXPECT_EQ(FieldText(host.params.szGameName, 16), "Ogre Den");
    EXPECT_TRUE(SameSecret(FieldText(host.params.szGamePassword, 16), "s3cret!"));
    // The byte loop below covers this field too; the separate check names it if it changes.
    EXPECT_EQ(host.params.wGameId, before.wGameId);

    const auto *was = reinterpret_cast<const uint8_t *>(&before);
    const auto *now = reinterpret_cast<const uint8_t *>(&host.params);
    // A half-open range: a 16-byte field covers its first offset up to that plus 15, and the next
    // byte already belongs to something else.
    auto written = [](size_t offset, size_t field, size_t size) { return offset >= field && offset < field + size; };
    for (size_t i = 0; i < sizeof(INIT_PARAMS); ++i) {
        // Skips the three fields whole, including the bytes after a string's zero, so the loop
        // demands nothing of those.
        if (written(i, offsetof(INIT_PARAMS, dwRequest), 4) || written(i, offsetof(INIT_PARAMS, szGameName), 16) ||
            written(i, offsetof(INIT_PARAMS, szGamePassword), 16))
            continue;
        EXPECT_EQ(now[i], was[i]) << "byte " << i << " of INIT_PARAMS changed";
    }
}

// The conversion's limit 15 counts the terminating zero: 14 bytes of text reach the host.
TEST(CreateHalf, NameAndPasswordReachTheHostCutToFourteenBytes) {
    const struct {
        const char *what, *name, *password, *expectedName, *expectedPassword;
    } kCases[] = {
        {"plain", "Alpha", "", "Alpha", ""},
        {"spaces only", "   ", "pw", "   ", "pw"},
        {"14 characters", "ABCDEFGHIJKLMN", "abcdefghijklmn", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
        {"15 characters", "ABCDEFGHIJKLMNO", "abcdefghijklmno", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
        {"20 characters", "ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        Host host;
        std::memset(&host.params, kPattern, sizeof host.params);
        host.script.type(c.name);
        ClickStep(host.script, kPassword).type(c.password);
        // Capturing by reference works because RunAttached plays the step within this same turn of
        // the loop, while c is alive.
        host.script.call([&] {
            // Shows that the cut happens on the way to the host and not while typing: the box
            // holds all 20 characters, the field gets 14.
            EXPECT_EQ(View(kName).text, c.name) << "the box itself keeps every character";
            EXPECT_TRUE(View(kOk).enabled);
        });
        ClickStep(host.script, kOk);
        EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
        q7test::ExpectScriptDone();
        EXPECT_EQ(FieldText(host.params.szGameName, 16), c.expectedName);
        EXPECT_TRUE(SameSecret(FieldText(host.params.szGamePassword, 16), c.expectedPassword));
    }
}

// A creation tears both halves down from inside its callback; the teardown
// after the loop then finds the create half's handles empty.
TEST(CreateHalf, ConfirmedCreationLeavesOnlyEmptyHandlesForTheSecondTeardown) {
    // Builds the line the journal holds for destroying a live handle, "h" and its number. An empty
    // handle is logged as a plain 0, which the checks below rely on.
    auto destroyLine = [](HCHILDDATA h) {
        return "Q7WinDestroyChild h" + std::to_string(reinterpret_cast<uintptr_t>(h));
    };
    // Declared before the host, so they outlive the script step that fills them by reference.
    std::vector<std::string> createOrder;
    std::string exitLine, pressOkLine;

    Host host;
    host.script.type("Alpha").call([&] {
        // The order of this list is itself checked: it is the order in which the module must
        // destroy the 14 controls. The handles are taken now because the controls are gone after
        // the run.
        for (const Box &b : {kTitle, kNameLabel, kPasswordLabel, kDescLabel, kMaxPlayersLabel, kLevel1Label,
                             kLevel2Label, kName, kPassword, kDesc, kPlayers, kLevels, kOk, kCheckbox})
            createOrder.push_back(destroyLine(View(b).handle));
        exitLine = destroyLine(View(kExit).handle);
        pressOkLine = "press h" + std::to_string(reinterpret_cast<uintptr_t>(View(kOk).handle));
    });
    ClickStep(host.script, kOk);
    ASSERT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
    q7test::ExpectScriptDone();
    EXPECT_TRUE(q7win::Controls().empty());

    std::vector<std::string> journal = host.Journal({"press", "Q7WinDestroyChild", "Q7WinSetCursor", "Q7WinQuitLoop"});
    auto press = std::find(journal.begin(), journal.end(), pressOkLine);
    ASSERT_NE(press, journal.end());
    // Searches from the press onwards, so the range between the two is what ran inside the
    // button's callback.
    auto quit = std::find(press, journal.end(), "Q7WinQuitLoop");
    ASSERT_NE(quit, journal.end());

    // Inside the callback: the create half in its order, then the join half, then the cursor.
    std::vector<std::string> inside(press + 1, quit);
    // At least 14 controls and the cursor line, 15 in all; fewer would put the iterators below
    // past the end.
    ASSERT_GE(inside.size(), createOrder.size() + 1);
    EXPECT_EQ(std::vector<std::string>(inside.begin(), inside.begin() + createOrder.size()), createOrder);
    EXPECT_EQ(inside.back(), "Q7WinSetCursor 0");
    // The lines between the create half's 14 and the final cursor line belong to the join half,
    // and its handles must still be live here.
    for (auto it = inside.begin() + createOrder.size(); it != inside.end() - 1; ++it)
        EXPECT_NE(*it, "Q7WinDestroyChild 0") << "the join half is destroyed in the callback too";

    // After the loop: empty handles only, but for the exit button.
    std::vector<std::string> after;
    // Drops the cursor lines, leaving the destroy calls made once the loop has been told to quit.
    for (auto it = quit + 1; it != journal.end(); ++it)
        if (it->rfind("Q7WinDestroyChild", 0) == 0) after.push_back(*it);
    ASSERT_GE(after.size(), createOrder.size() + 1);
    // The second teardown goes through the create half first again, so its first 14 calls must
    // carry the empty handle; a number here would mean destroying a control twice.
    for (size_t i = 0; i < createOrder.size(); ++i) EXPECT_EQ(after[i], "Q7WinDestroyChild 0") << "line " << i;
    EXPECT_EQ(std::count(after.begin(), after.end(), exitLine), 1);
    // Exactly one call has a live handle, and the check above shows that it is the exit button's.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string &l) { return l != "Q7WinDestroyChild 0"; }),
              1)
        << "only the exit button is still alive after the loop";
}

}  // namespace
