// The games file: good lines and the errors bad ones give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lanserver/games_file.h"

namespace {

using q7lan::GameSeed;
using q7lan::ParseGamesText;
using q7lan::Player;

// Each line is parsed as a file of its own, so no row can clash with the name of another. The
// player list may be left out together with its separator, and spaces inside a field are kept.
TEST(GamesFile, GoodLines) {
    struct Case {
        std::string line;
        GameSeed expected;
    } cases[] = {
        {"Raid||", {"Raid", "", "", {}}},
        {"Raid|pw|desc", {"Raid", "pw", "desc", {}}},
        {"Raid|pw|desc|", {"Raid", "pw", "desc", {}}},
        {"Two Words| spaced pw |A, b: c", {"Two Words", " spaced pw ", "A, b: c", {}}},
        {"Full|x|y|Ana:1:12,Bo:0:0,Cy:65535:65535",
         {"Full", "x", "y", {{"Ana", 1, 12}, {"Bo", 0, 0}, {"Cy", 65535, 65535}}}},
        {"fifteen-bytes-x|fifteen-bytes-x|thirty-one-bytes-of-descriptio", {"fifteen-bytes-x", "fifteen-bytes-x", "thirty-one-bytes-of-descriptio", {}}},
        {"Crlf|p|d\r", {"Crlf", "p", "d", {}}},
        {"Caf\xC3\xA9||", {"Caf\xC3\xA9", "", "", {}}},
    };
    for (const auto &c : cases) {
        // The newline added here turns the row ending in \r into a CRLF line, whose description
        // must come out as "d".
        auto file = ParseGamesText(c.line + "\n", "g.txt");
        // The streamed message is evaluated only when the assertion fails, so errors[0] is not
        // read from an empty list.
        ASSERT_TRUE(file.errors.empty()) << c.line << ": " << file.errors[0];
        ASSERT_EQ(file.games.size(), 1u) << c.line;
        const GameSeed &got = file.games[0];
        EXPECT_EQ(got.name, c.expected.name) << c.line;
        EXPECT_EQ(got.password, c.expected.password) << c.line;
        EXPECT_EQ(got.description, c.expected.description) << c.line;
        EXPECT_EQ(got.players, c.expected.players) << c.line;
    }
}

// Each bad line must give exactly one error, which also shows that the good line placed before it
// gives none.
TEST(GamesFile, BadLinesNameTheFileLineAndFault) {
    std::string sixteen = "sixteen-bytes-xx";
    std::string seventeenPlayers;
    // Builds "p0:1:1,p1:1:1" and so on up to p16. The comma goes before each entry but the first,
    // because a trailing one would count as a further, empty player.
    for (int i = 0; i < 17; ++i) seventeenPlayers += (i ? ",p" : "p") + std::to_string(i) + ":1:1";
    struct Case {
        // One literal in the table is split after \x80 because a hex escape takes in every hex
        // digit that follows, and the next letter, a, is one.
        std::string line;
        // A part of the message, looked for anywhere in it. The faults for a name or description
        // that is too long quote the value; the one for a password gives its length alone.
        std::string fault;
    } cases[] = {
        {"Raid", "found 1 field"},
        {"Raid|pw", "found 2 fields"},
        {"Raid|pw|d|p:1:1|more", "found 5 fields"},
        {"|pw|desc", "name is empty"},
        {sixteen + "||", "name '" + sixteen + "' is 16 bytes, more than 15"},
        {"Raid|" + sixteen + "|", "password is 16 bytes, more than 15"},
        {"Raid||" + std::string(32, 'd'), "description '" + std::string(32, 'd') + "' is 32 bytes, more than 31"},
        {"Ra\tid||", "name holds a control character"},
        {"Raid|p\x01w|", "password holds a control character"},
        {"Ra\xffid||", "name is not valid UTF-8"},
        {"Raid|p\xc0\xafw|", "password is not valid UTF-8"},
        {"Raid||d\xc2\x85", "description holds a control character"},
        {"Raid||d|An\xed\xa0\x80" "a:1:2", "player 1 name is not valid UTF-8"},
        {"Raid\xe2\x80\xae||", "name holds a bidirectional control character"},
        {"Raid||d|Ana\xe2\x80\xa8:1:2", "player 1 name holds a line or paragraph separator"},
        {"Raid||d|Ana", "player 1 'Ana' is not NAME:KIND:LEVEL"},
        {"Raid||d|Ana:1:2:3", "player 1 'Ana:1:2:3' is not NAME:KIND:LEVEL"},
        {"Raid||d|Ana:1:2,", "player 2 '' is not NAME:KIND:LEVEL"},
        {"Raid||d|:1:2", "player 1 name is empty"},
        {"Raid||d|Ana:x:2", "player 1 kind 'x' is not a number"},
        {"Raid||d|Ana:-1:2", "player 1 kind '-1' is not a number"},
        {"Raid||d|Ana:1:65536", "player 1 level '65536' is not a number"},
        {"Raid||d|Ana:1:", "player 1 level '' is not a number"},
        {"Raid||d|Ana: 1:2", "player 1 kind ' 1' is not a number"},
        {"Raid||d|" + seventeenPlayers, "17 players, more than 16"},
    };
    for (const auto &c : cases) {
        // The comment, the blank line and the good game come first, so the line under test is the
        // fourth; skipped lines still count towards the number.
        auto file = ParseGamesText("# games\n\nFine||\n" + c.line + "\n", "demo.txt");
        ASSERT_EQ(file.errors.size(), 1u) << c.line;
        // A search by rfind from position 0 can match only at the start, so this checks the
        // prefix.
        EXPECT_EQ(file.errors[0].rfind("demo.txt:4: ", 0), 0u) << file.errors[0];
        EXPECT_NE(file.errors[0].find(c.fault), std::string::npos) << file.errors[0];
    }
}

// The password has 18 bytes, over the limit of 15, so the line is refused. The search is for its
// first 13 bytes, which also catches a message that quotes it cut to 15.
TEST(GamesFile, PasswordNeverAppearsInAnError) {
    auto file = ParseGamesText("Raid|TooLongSecret12345|\n", "g.txt");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0].find("TooLongSecret"), std::string::npos) << file.errors[0];
}

TEST(GamesFile, WholeFileSkipsCommentsAndBlanksAndRefusesDuplicates) {
    const char *text =
        "# seeded games\r\n"
        "\n"
        "   \t\n"
        "  # indented comment\n"
        "Alpha||first\n"
        "Beta|b|second|Ana:1:1\n"
        "alpha||different case is another name\n"
        "Alpha||again\n"
        "Gamma||no newline at the end";
    // Nine lines go in: four are skipped, one repeats a name and four become games. The last has
    // no newline and must still be read.
    auto file = ParseGamesText(text, "f");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0], "f:8: game name 'Alpha' is used by an earlier line");
    ASSERT_EQ(file.games.size(), 4u);
    EXPECT_EQ(file.games[0].name, "Alpha");
    EXPECT_EQ(file.games[1].name, "Beta");
    EXPECT_EQ(file.games[2].name, "alpha");
    EXPECT_EQ(file.games[3].name, "Gamma");
}

TEST(GamesFile, AThousandGamesAtMost) {
    std::string text;
    for (int i = 0; i < 1001; ++i) text += "g" + std::to_string(i) + "||\n";
    auto file = ParseGamesText(text, "big");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0], "big:1001: more than 1000 games");
    EXPECT_EQ(file.games.size(), 1000u);
}

TEST(GamesFile, ManyBadLinesStopAfterTwentyErrors) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "bad\n";
    auto file = ParseGamesText(text, "junk");
    ASSERT_EQ(file.errors.size(), 21u);
    EXPECT_EQ(file.errors[19].rfind("junk:20: ", 0), 0u) << file.errors[19];
    EXPECT_EQ(file.errors[20], "junk: stopped after 20 errors; fix these and try again");
}

TEST(GamesFile, MissingFileSaysWhatToCheck) {
    // A file that can't be opened is reported through the same error list as a bad line, with the
    // path but no line number. The words in brackets are the system's text for a missing file.
    auto file = q7lan::LoadGamesFile("no-such-dir/no-such-games.txt");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0], "no-such-dir/no-such-games.txt: cannot open the games file (No such file or directory); "
                              "check the path given to --games");
}

}  // namespace
