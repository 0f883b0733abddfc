// The toolkit's text conversions as the module meets them: UTF-8 into a text
// box line (its cell, and the 16-bit text of column 0 a selection hands back)
// and into an edit box (16-bit text, at most 255 units). Bad bytes become
// U+FFFD; the two paths differ in how many, and each keeps its own rule:
//   a line replaces every byte that does not start a whole, shortest,
//   in-range character, one by one;
//   an edit box replaces a bad lead byte alone, and a sequence whose lead
//   promised continuation bytes (cut short, too long a form, a surrogate,
//   past U+10FFFF) once, together with the continuation bytes it took.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "frontend/q7host/q7host.h"
#include "frontend/q7lang/q7lang_host.h"
#include "frontend/q7win/q7win_host.h"

namespace {

const FONTDESC kFont = {4, 0};

std::u16string Units(const Unicode *s) {
    std::u16string out;
    if (!s) return out;
    for (size_t i = 0; s[i].wChar; ++i) out += static_cast<char16_t>(s[i].wChar);
    return out;
}

// U+FFFD in UTF-8 and in 16-bit text.
const std::string R = "\xEF\xBF\xBD";
constexpr char16_t RU = 0xFFFD;

std::string Times(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char *what;
    std::string input;
    std::string line;        // the cell a text box line keeps, UTF-8
    std::u16string lineUnits;  // column 0 as the selection hands it back
    std::u16string edit;     // what an edit box holds
};

const Case kCases[] = {
    {"empty", "", "", u"", u""},
    {"ascii", "LAN game 0001", "LAN game 0001", u"LAN game 0001", u"LAN game 0001"},
    {"control bytes and DEL", "\x01\x1F\x7F", "\x01\x1F\x7F", u"\x01\x1F\x7F", u"\x01\x1F\x7F"},
    {"two, three and four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
     u"a\u00E9\u20AC\U0001F600z", u"a\u00E9\u20AC\U0001F600z"},
    {"highest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
    {"lone continuation byte", "a\x80" "b", "a" + R + "b", u"a\uFFFDb", u"a\uFFFDb"},
    {"bytes that never start a character", "\xFF\xFE", R + R, {RU, RU}, {RU, RU}},
    {"five-byte form", "\xF8\x88\x80\x80\x80", Times(R, 5), std::u16string(5, RU), std::u16string(5, RU)},
    {"cut short at the end", "x\xE2\x82", "x" + R + R, {u'x', RU, RU}, {u'x', RU}},
    {"cut short before ascii", "\xE2\x82" "A", R + R + "A", {RU, RU, u'A'}, {RU, u'A'}},
    {"cut short before a lead byte", "\xE2\xC3\xA9", R + "\xC3\xA9", {RU, 0xE9}, {RU, 0xE9}},
    {"overlong two bytes", "\xC0\x80", R + R, {RU, RU}, {RU}},
    {"overlong three bytes", "\xE0\x80\xAF", Times(R, 3), std::u16string(3, RU), {RU}},
    {"encoded surrogate", "\xED\xA0\x80", Times(R, 3), std::u16string(3, RU), {RU}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", Times(R, 4), std::u16string(4, RU), {RU}},
    {"ascii after a bad byte keeps going", "ab\xFF" "cd\xC3\xA9", "ab" + R + "cd\xC3\xA9", u"ab\uFFFDcd\u00E9",
     u"ab\uFFFDcd\u00E9"},
};

class TextConversion : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7host::JournalEnable(false);
        Q7WinCreateParent();
        list_ = Make(WINTYPE_TEXTBOX, 5);
        edit_ = Make(WINTYPE_EDITBOX, 0);
        ASSERT_TRUE(list_ && edit_);
    }
    void TearDown() override { q7host::ResetAll(); }

    HCHILDDATA Make(uint32_t type, uint32_t flags) {
        descs_.push_back(Q7WIN_STRUCT{type, 0, 200, 100, 160, 0, 0, nullptr, nullptr, 0, &kFont, flags});
        return Q7WinCreateChild(&descs_.back());
    }
    std::u16string SelectedUnits(int line) {
        Q7WinTextBoxSetSelectedNum(list_, line);
        return Units(Q7WinTextBoxGetSelectedLine(list_));
    }

    HCHILDDATA list_ = nullptr, edit_ = nullptr;
    std::deque<Q7WIN_STRUCT> descs_;
};

TEST_F(TextConversion, LinesAndEditBoxesReplaceBadBytesEachByItsOwnRule) {
    int line = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // A line added whole, and column 0 set on a line that exists: the same conversion.
        Q7WinTextBoxAddLineUTF(list_, c.input.c_str());
        Q7WinTextBoxAddLineUTF(list_, "placeholder");
        Q7WinTextBoxAddColumnTextUTF(list_, c.input.c_str(), line + 1, 0);
        auto view = q7win::Control(list_);
        ASSERT_TRUE(view);
        for (int l : {line, line + 1}) {
            EXPECT_EQ(view->lines[static_cast<size_t>(l)][0], c.line) << "line " << l;
            EXPECT_EQ(SelectedUnits(l), c.lineUnits) << "line " << l;
        }
        // The string table's converter is the reference for a line's cell.
        EXPECT_EQ(c.line, q7lang::ToUtf8(q7lang::FromUtf8(c.input)));
        line += 2;

        Q7WinEditBoxSetStringUTF(edit_, c.input.c_str());
        EXPECT_EQ(Units(Q7WinEditBoxGetString(edit_)), c.edit);
        EXPECT_EQ(q7win::Control(edit_)->text, q7lang::ToUtf8(c.edit));
    }
}

TEST_F(TextConversion, AnEditBoxKeepsAtMost255UnitsAndNeverHalfAPair) {
    const std::string a253(253, 'a'), a254(254, 'a'), a255(255, 'a');
    const std::u16string u253(253, u'a'), u254(254, u'a'), u255(255, u'a');
    const std::string smile = "\xF0\x9F\x98\x80";
    const struct {
        const char *what;
        std::string input;
        std::u16string expected;
    } cases[] = {
        {"ascii past the limit", std::string(400, 'q'), std::u16string(255, u'q')},
        {"exactly the limit", a255, u255},
        {"a pair that fits", a253 + smile, u253 + u"\U0001F600"},
        {"a pair that would end past the limit stops the text", a254 + smile + "b", u254},
        {"a two-byte character fills the last unit", a254 + "\xC3\xA9" "b", u254 + u"\u00E9"},
        {"a bad byte fills the last unit", a254 + "\xFF" "b", u254 + u"\uFFFD"},
        {"non-ascii from the start", Times("\xC3\xA9", 300), std::u16string(255, u'\u00E9')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Q7WinEditBoxSetStringUTF(edit_, c.input.c_str());
        EXPECT_EQ(Units(Q7WinEditBoxGetString(edit_)), c.expected);
    }
}

TEST_F(TextConversion, LongLinesAreKeptWhole) {
    // A line has no limit: a long mixed text goes through unchanged, whichever
    // of its characters is first not ascii.
    for (size_t at : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(999)}) {
        SCOPED_TRACE(at);
        std::string text(1000, 'g');
        text.replace(at, 1, "\xE2\x82\xAC");
        Q7WinClearTextBox(list_);
        Q7WinTextBoxAddLineUTF(list_, text.c_str());
        EXPECT_EQ(q7win::Control(list_)->lines[0][0], text);
        std::u16string units(1000, u'g');
        units[at] = u'\u20AC';
        EXPECT_EQ(SelectedUnits(0), units);
    }
}

}  // namespace
