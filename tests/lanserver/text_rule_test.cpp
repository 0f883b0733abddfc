// The text rule every name from the network or the games file passes: what it
// refuses, where, and how the log shows what it refused.
#include <gtest/gtest.h>

#include <string>

#include "lanserver/log.h"
#include "lanserver/text_check.h"
#include "protocol/text_rule.h"

namespace {

// Feeds a table of strings to q7proto::FirstTextFault and q7lan::TextProblem and checks that both
// reach the same verdict, then checks how q7lan::Quoted prints text of the same kinds. Rows with a
// null fault must pass both functions; the others must give the expected words and the byte offset
// where the fault starts. Several rows sit at the edge of a refused range: U+2065 passes, U+2066
// does not. The rows share no state, so their order does not matter.
TEST(TextRule, RefusesControlsBidirectionalControlsInvisiblesAndSeparatorsAndNamesTheFirst) {
    struct Case {
        const char *what;
        std::string text;
        const char *fault;  // nullptr: the text keeps the rule
        // A byte offset, not a character count. It is compared only for rows with a fault, so the
        // 0 in the passing rows means nothing.
        size_t at;
    } cases[] = {
        {"plain ASCII", "Upstairs", nullptr, 0},
        {"Latin, Greek, CJK and an emoji", "Caf\xC3\xA9 \xCE\xB1\xCE\xB2 \xE6\x97\xA5 \xF0\x9F\x8E\xB2", nullptr, 0},
        {"Arabic letters, which are right to left by themselves", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", nullptr, 0},
        {"a zero-width joiner, which reorders nothing", "a\xE2\x80\x8D" "b", nullptr, 0},
        {"U+2030, just past the overrides", "\xE2\x80\xB0", nullptr, 0},
        {"U+2065, just before the isolates", "\xE2\x81\xA5", nullptr, 0},
        {"a tab", "a\tb", "holds a control character", 1},
        {"DEL", "del\x7F", "holds a control character", 3},
        {"a C1 control", "c1\xC2\x85", "holds a control character", 2},
        {"U+061C ARABIC LETTER MARK", "x\xD8\x9C", "holds a bidirectional control character", 1},
        {"U+200E LEFT-TO-RIGHT MARK", "\xE2\x80\x8E", "holds a bidirectional control character", 0},
        {"U+200F RIGHT-TO-LEFT MARK", "ab\xE2\x80\x8F", "holds a bidirectional control character", 2},
        {"U+202A LEFT-TO-RIGHT EMBEDDING", "\xE2\x80\xAA", "holds a bidirectional control character", 0},
        {"U+202B RIGHT-TO-LEFT EMBEDDING", "\xE2\x80\xAB", "holds a bidirectional control character", 0},
        {"U+202C POP DIRECTIONAL FORMATTING", "\xE2\x80\xAC", "holds a bidirectional control character", 0},
        {"U+202D LEFT-TO-RIGHT OVERRIDE", "\xE2\x80\xAD", "holds a bidirectional control character", 0},
        {"U+202E RIGHT-TO-LEFT OVERRIDE after a name", "Upstairs\xE2\x80\xAE", "holds a bidirectional control character", 8},
        {"U+2066 LEFT-TO-RIGHT ISOLATE", "\xE2\x81\xA6", "holds a bidirectional control character", 0},
        {"U+2067 RIGHT-TO-LEFT ISOLATE", "\xE2\x81\xA7", "holds a bidirectional control character", 0},
        {"U+2068 FIRST STRONG ISOLATE", "\xE2\x81\xA8", "holds a bidirectional control character", 0},
        {"U+2069 POP DIRECTIONAL ISOLATE", "\xE2\x81\xA9", "holds a bidirectional control character", 0},
        {"U+200B ZERO WIDTH SPACE, which makes Upstairs of Up stairs", "Up\xE2\x80\x8Bstairs", "holds an invisible character", 2},
        {"U+2060 WORD JOINER", "\xE2\x81\xA0", "holds an invisible character", 0},
        {"U+2064 INVISIBLE PLUS", "a\xE2\x81\xA4", "holds an invisible character", 1},
        {"U+FEFF ZERO WIDTH NO-BREAK SPACE", "\xEF\xBB\xBFname", "holds an invisible character", 0},
        {"U+200C ZERO WIDTH NON-JOINER, which Persian is written with", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE", nullptr, 0},
        {"U+2028 LINE SEPARATOR", "one\xE2\x80\xA8two", "holds a line or paragraph separator", 3},
        {"U+2029 PARAGRAPH SEPARATOR", "\xE2\x80\xA9", "holds a line or paragraph separator", 0},
        {"the first of two faults is named", "\xE2\x80\xAE\x01", "holds a bidirectional control character", 0},
        {"an override spelt overlong is not UTF-8", "\xF0\x82\x80\xAE", "is not valid UTF-8", 0},
        {"an override cut short is not UTF-8", "ab\xE2\x80", "is not valid UTF-8", 2},
    };
    for (const auto &c : cases) {
        auto fault = q7proto::FirstTextFault(c.text);
        if (!c.fault) {
            // The message reads through fault, which works because googletest builds it only when
            // the expectation fails, that is, when there is a fault to read.
            EXPECT_FALSE(fault) << c.what << ": " << fault->what;
            EXPECT_EQ(q7lan::TextProblem(c.text), "") << c.what;
            continue;
        }
        // ASSERT leaves the test here, because the lines below read through fault and an empty one
        // must not be dereferenced.
        ASSERT_TRUE(fault) << c.what;
        EXPECT_STREQ(fault->what, c.fault) << c.what;
        // The offset is that of the faulty sequence's first byte: "c1" followed by C2 85 gives 2,
        // not 3.
        EXPECT_EQ(fault->at, c.at) << c.what;
        EXPECT_EQ(q7lan::TextProblem(c.text), c.fault) << c.what << ": the server's rule is the same";
    }
}

// The log keeps a name it may show as it is, and writes what the rule refuses
// byte by byte, so a line cannot be turned around or broken.
TEST(TextRule, TheLogEscapesBidirectionalControlsAndSeparators) {
    // The literal is split before "evil" because a hex escape takes every hex digit after it, so
    // the e would join \xAE. The expected side is a raw string, in which \xE2 is four visible
    // characters.
    EXPECT_EQ(q7lan::Quoted("Upstairs\xE2\x80\xAE" "evil"), R"("Upstairs\xE2\x80\xAEevil")");
    EXPECT_EQ(q7lan::Quoted("a\xE2\x80\xA8" "b"), R"("a\xE2\x80\xA8b")");
    EXPECT_EQ(q7lan::Quoted("\xD8\x9C"), R"("\xD8\x9C")");
    EXPECT_EQ(q7lan::Quoted("Up\xE2\x80\x8Bstairs"), R"("Up\xE2\x80\x8Bstairs")");
    // These letters keep the rule, so their bytes come out unchanged; the expected text is
    // therefore an ordinary literal holding the real bytes, not a raw string.
    EXPECT_EQ(q7lan::Quoted("Caf\xC3\xA9 \xD8\xB3"), "\"Caf\xC3\xA9 \xD8\xB3\"");
}

}  // namespace
