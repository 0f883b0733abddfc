// Text conversion and the string table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "frontend/q7host/q7host.h"
#include "frontend/q7lang/q7lang_host.h"
#include "tests/support/temp_folder.h"

namespace {

// The result points into the string's own buffer, so it is valid only while that string lives. A
// temporary built in the call, as in U(u"abc"), lasts until the end of the full expression, so the
// pointer must not be stored.
const Unicode *U(const std::u16string &s) { return reinterpret_cast<const Unicode *>(s.c_str()); }

struct ToUtfCase {
    const char *what;
    std::u16string source;
    // Size of the output in bytes, not characters, with the terminating zero included.
    int max;
    std::string expected;
};

TEST(UnicodeToUtf, WritesAtMostMaxBytesWithTheZeroAndCutsOnlyBetweenCharacters) {
    const ToUtfCase cases[] = {
        {"ascii fits", u"abc", 16, "abc"},
        {"max counts the zero", u"abcdef", 4, "abc"},
        {"exactly fills", u"abc", 4, "abc"},
        {"max 1 leaves only the zero", u"abc", 1, ""},
        {"two-byte char not split", u"a\u00e9", 3, "a"},
        {"two-byte char fits", u"a\u00e9", 4, "a\xc3\xa9"},
        {"three-byte char not split", u"ab\u20ac", 5, "ab"},
        {"three-byte char fits", u"ab\u20ac", 6, "ab\xe2\x82\xac"},
        {"surrogate pair is one 4-byte char", u"\U0001F600", 5, "\xf0\x9f\x98\x80"},
        {"surrogate pair not split", u"x\U0001F600", 5, "x"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", 16, "a\xef\xbf\xbd" "b"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), 16, "\xef\xbf\xbd"},
        {"high surrogate at the end", std::u16string(u"z") + char16_t(0xDBFF), 16, "z\xef\xbf\xbd"},
        {"20 characters into a 15-byte limit", u"ABCDEFGHIJKLMNOPQRST", 15, "ABCDEFGHIJKLMN"},
        {"empty text", u"", 15, ""},
    };
    for (const auto &c : cases) {
        // Larger than the biggest max in the table, 16, so there are filler bytes left past the
        // limit to check.
        char out[32];
        std::memset(out, '#', sizeof out);
        int n = Unicode::toUtf(out, U(c.source), c.max);
        EXPECT_EQ(std::string(out), c.expected) << c.what;
        // The return value counts the bytes written without the zero.
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
        // Nothing past the limit is touched.
        for (int i = c.max; i < static_cast<int>(sizeof out); ++i) EXPECT_EQ(out[i], '#') << c.what << " byte " << i;
    }
}

TEST(UnicodeToUtf, NullSourceGivesEmptyTextAndNoRoomWritesNothing) {
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Unicode::toUtf(out, nullptr, 4), 0);
    EXPECT_EQ(out[0], '\0');
    out[0] = 'x';
    Unicode::toUtf(out, U(u"abc"), 0);
    EXPECT_EQ(out[0], 'x');
}

TEST(UnicodeStrlen, CountsSixteenBitCharactersBeforeTheZero) {
    EXPECT_EQ(Unicode::strlen(U(u"")), 0);
    EXPECT_EQ(Unicode::strlen(U(u"   ")), 3);
    EXPECT_EQ(Unicode::strlen(U(u"\U0001F600")), 2);  // a pair is two 16-bit characters
    EXPECT_EQ(Unicode::strlen(nullptr), 0);
}

TEST(Utf8Conversion, RoundTripsAndReplacesInvalidBytes) {
    EXPECT_EQ(q7lang::ToUtf8(q7lang::FromUtf8("Spiel \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")),
              "Spiel \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(q7lang::FromUtf8("a\xff" "b"), u"a\ufffd" "b");
    EXPECT_EQ(q7lang::FromUtf8("\xc3"), u"\ufffd");            // cut short
    EXPECT_EQ(q7lang::FromUtf8("\xc0\xaf"), u"\ufffd\ufffd");  // overlong
    // Three bytes give three replacement characters, not one for the whole sequence.
    EXPECT_EQ(q7lang::FromUtf8("\xed\xa0\x80").size(), 3u);    // an encoded surrogate is refused byte by byte
}

class StringTable : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7host::ArchiveSetFolder(dir_.path().string());
    }
    void TearDown() override { q7host::ResetAll(); }
    // Binary mode keeps "\r\n" and the exact byte count as given. The temporary stream closes at
    // the end of its statement, so the text is in the file before a test opens the table.
    void WriteTable(const std::string &text) {
        std::filesystem::create_directories(dir_ / "Global" / "lang");
        std::ofstream(dir_ / "Global" / "lang" / "STRINGS.txt", std::ios::binary) << text;
    }
    // A non-null handle with no object behind it; the table comes from the folder named in SetUp.
    HARCHIVE Archive() { return reinterpret_cast<HARCHIVE>(1); }
    q7test::TempFolder dir_{"q7lang_test"};
};

TEST_F(StringTable, MissingTableIsNotOpened) {
    EXPECT_EQ(StrNewTable(Archive()), 0);
    EXPECT_FALSE(q7lang::TableOpen());
}

TEST_F(StringTable, ReadsEntriesSkipsBadLinesAndMarksMissingIndices) {
    // The "\\n" is a backslash and an "n" in the file, which reading turns into a line break,
    // while the carriage return after "Exit" is dropped.
    WriteTable("# comment\n5061=Exit\r\n\nbad line\nx12=no\n5100=Join a game\\nnow\n5211=Na\xc3\xafve\n");
    ASSERT_EQ(StrNewTable(Archive()), 1);
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5061)), "Exit");
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5100)), "Join a game\nnow");
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5211)), "Na\xc3\xafve");
    // An index without an entry gives its number as visible text, not null.
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(42)), "#42");
    std::vector<q7lang::TableProblem> problems;
    q7lang::ParseTable("5061=Exit\nbad line\nx12=no\n=empty\n", &problems);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[1].line, 3);
    EXPECT_EQ(problems[2].line, 4);
    StrDeleteTable();
    EXPECT_FALSE(q7lang::TableOpen());
}

TEST_F(StringTable, ATableUpToOneMebibyteIsReadAndALargerOneIsRefused) {
    const size_t kLimit = 1 << 20;
    std::string table = "5061=Exit\n#";
    // Pads the comment begun by "#" until the file is exactly 1,048,576 bytes; one more "x" below
    // takes it over the limit.
    table.resize(kLimit, 'x');
    WriteTable(table);
    ASSERT_EQ(StrNewTable(Archive()), 1);
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5061)), "Exit");
    StrDeleteTable();
    WriteTable(table + "x");
    EXPECT_EQ(StrNewTable(Archive()), 0);
    EXPECT_FALSE(q7lang::TableOpen());
}

TEST_F(StringTable, ATableLinkedFromOutsideTheArchiveIsNotRead) {
    // Appending to the string, not with "/", makes this a sibling of the temporary folder, so the
    // link leads out of the archive. It has to be removed by hand on both ways out of the test.
    std::filesystem::path outside = dir_.path().string() + "_outside.txt";
    std::ofstream(outside, std::ios::binary) << "5061=Not ours\n";
    std::filesystem::create_directories(dir_ / "Global" / "lang");
    std::error_code ec;
    std::filesystem::create_symlink(outside, dir_ / "Global" / "lang" / "strings.txt", ec);
    if (ec) {
        std::filesystem::remove(outside);
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    // EXPECT, not ASSERT, so that a failure still reaches the removal below.
    EXPECT_EQ(StrNewTable(Archive()), 0);
    std::filesystem::remove(outside);
}

TEST_F(StringTable, AChangedTableIsReadAgainAndTextsHandedOutStayWhileTheTableIsOpen) {
    WriteTable("5061=Exit\n");
    ASSERT_EQ(StrNewTable(Archive()), 1);
    // This pointer is read again after the file changes but not after StrDeleteTable, since the
    // text is only promised while the table is open.
    const Unicode *exit = StrGetStringByIndex(5061);
    WriteTable("5061=Leave now\n");  // a new size
    EXPECT_EQ(q7lang::ToUtf8(exit), "Exit") << "the open table is the one read";
    StrDeleteTable();
    ASSERT_EQ(StrNewTable(Archive()), 1);
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5061)), "Leave now");
    StrDeleteTable();

    // The same size and, within the file system's clock tick, the same time:
    // naming the folder again says the archive changed.
    WriteTable("5061=Stay put\n");
    q7host::ArchiveSetFolder(dir_.path().string());
    ASSERT_EQ(StrNewTable(Archive()), 1);
    EXPECT_EQ(q7lang::ToUtf8(StrGetStringByIndex(5061)), "Stay put");
}

}  // namespace
