// Text from outside through every place the front end prints or shows it:
// the command line's errors, the --config file's, the settings file's
// warnings and the result line. Each shows the text escaped as the server's
// log does, never the raw bytes, and each value check refuses what the
// server's rule for names refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frontend/q7frontend/options.h"
#include "frontend/q7frontend/result_line.h"
#include "frontend/q7frontend/settings.h"
#include "frontend/q7host/q7host.h"
#include "protocol/text_rule.h"

namespace {

namespace fs = std::filesystem;

// Runs one table of six bad texts through the option parser, the settings loader and the
// result-line formatter. A row holds the raw bytes, the escaped form and the rule's verdict, and
// the tests build their expected messages from the last two. The first test checks those columns
// against the text rule itself, so when it fails, later failures may come from the table rather
// than the front end. The fixture gives a test its own folder for the files it writes.
struct Hostile {
    const char *what;
    std::string text;   // at most 15 bytes, so that it fits a game's and a player's name
    std::string shown;  // as every place prints it
    const char *fault;  // the rule's verdict
};
// Some literals are split because a hex escape takes in all the hex digits after it: "\x07b" in
// one piece would be the single byte 0x7B, not BEL and then b. The overlong row spells 0x1B as C0
// 9B: the low six bits of 9B are 0x1B and C0 adds nothing, so a lenient decoder would see ESC.
const Hostile kHostile[] = {
    {"ESC starting a colour", "a\x1B[31mb", "a\\x1B[31mb", "holds a control character"},
    {"BEL", "a\x07" "b", "a\\x07b", "holds a control character"},
    {"U+202E RIGHT-TO-LEFT OVERRIDE", "ab\xE2\x80\xAE" "cd", "ab\\xE2\\x80\\xAEcd", "holds a bidirectional control character"},
    {"U+200B ZERO WIDTH SPACE", "Up\xE2\x80\x8Bstairs", "Up\\xE2\\x80\\x8Bstairs", "holds an invisible character"},
    {"a lone continuation byte", "a\x80z", "a\\x80z", "is not valid UTF-8"},
    {"ESC spelt overlong", "a\xC0\x9Bz", "a\\xC0\\x9Bz", "is not valid UTF-8"},
};

// Nothing a terminal would act on, nothing that turns text around.
void ExpectPrintable(const std::string &output, const Hostile &h, const char *where) {
    EXPECT_FALSE(q7proto::FirstTextFault(output)) << h.what << " reaches " << where << " raw: " << output;
}

class HostileText : public ::testing::Test {
protected:
    void SetUp() override {
        // Random: the suites of other builds may run this test at the same time.
        folder_ = fs::temp_directory_path() / ("q7-hostile-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The temporary stream is destroyed at the end of its statement, so the file is flushed and
    // closed before the caller gets its path. Binary mode keeps Windows from turning \n into CR
    // LF.
    std::string Write(const std::string &name, const std::string &text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return (folder_ / name).string();
    }
    fs::path folder_;
};

TEST_F(HostileText, ThePrintableFormEscapesWhatTheRuleRefusesAndKeepsTheRest) {
    for (const Hostile &h : kHostile) {
        EXPECT_EQ(q7proto::PrintableText(h.text), h.shown) << h.what;
        auto fault = q7proto::FirstTextFault(h.text);
        ASSERT_TRUE(fault) << h.what;
        EXPECT_STREQ(fault->what, h.fault) << h.what;
    }
    // Text that must come through unchanged: two- and three-byte UTF-8, U+200D (a joiner, though
    // the table's U+200B is refused), a backslash, and nothing at all. The backslash is not
    // doubled, and the check below relies on that.
    for (const std::string plain : {"Upstairs", "Caf\xC3\xA9 \xE6\x97\xA5", "a\xE2\x80\x8D" "b", "C:\\games", ""})
        EXPECT_EQ(q7proto::PrintableText(plain), plain);
    // Escaping what is already escaped changes nothing: a text passed on twice reads the same.
    for (const Hostile &h : kHostile) EXPECT_EQ(q7proto::PrintableText(h.shown), h.shown) << h.what;
}

TEST_F(HostileText, TheCommandLineRefusesItAndQuotesItEscaped) {
    for (const Hostile &h : kHostile) {
        // One string serves all six parses, so the exact comparisons also show that a failure
        // replaces the previous message instead of adding to it.
        std::string error;
        EXPECT_FALSE(q7fe::ParseOptions({"--player", h.text}, &error)) << h.what;
        EXPECT_EQ(error, std::string("--player ") + h.fault + ", which the server refuses in a player's name: '" +
                             h.shown + "'");
        ExpectPrintable(error, h, "--player's error");

        // The port is valid, which leaves the host part as the reason for refusal. Hosts have a
        // syntax of their own, so the message gives that instead of the rule's verdict.
        EXPECT_FALSE(q7fe::ParseOptions({"--server", h.text + ".lan:4000"}, &error)) << h.what;
        EXPECT_EQ(error, "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, "
                         "not '" + h.shown + ".lan:4000' (not a host name or address: use letters, digits, dots "
                         "and hyphens)");
        ExpectPrintable(error, h, "--server's error");

        EXPECT_FALSE(q7fe::ParseOptions({"--server", "lan", "--server-name", h.text}, &error)) << h.what;
        EXPECT_EQ(error, std::string("--server-name ") + h.fault + ", which no server announces: '" + h.shown + "'");

        EXPECT_FALSE(q7fe::ParseOptions({"--accept-server-identity", h.text}, &error)) << h.what;
        EXPECT_EQ(error, std::string("--accept-server-identity ") + h.fault + ", which no server's name has: '" +
                             h.shown + "'");
        ExpectPrintable(error, h, "--accept-server-identity's error");

        EXPECT_FALSE(q7fe::ParseOptions({"--" + h.text}, &error)) << h.what;
        EXPECT_EQ(error, "unknown option '--" + h.shown + "'; see --help");
        EXPECT_FALSE(q7fe::ParseOptions({"--kind", h.text}, &error)) << h.what;
        EXPECT_EQ(error, "--kind must be a number from 0 to 65535, not '" + h.shown + "'");
    }
}

TEST_F(HostileText, TheConfigFileNamesItsLineAndQuotesItEscaped) {
    for (const Hostile &h : kHostile) {
        // The bad value is on the second line, after a comment, so the expected number shows that
        // comment lines are counted. What follows the number has the wording of the command line's
        // own error.
        const std::string value = Write("value.conf", "# the player\nplayer = " + h.text + "\n");
        std::string error;
        EXPECT_FALSE(q7fe::ParseOptions({"--config", value}, &error)) << h.what;
        EXPECT_EQ(error, "--config " + value + ": line 2: --player " + h.fault +
                             ", which the server refuses in a player's name: '" + h.shown + "'");

        const std::string name = Write("name.conf", h.text + " = 1\n");
        EXPECT_FALSE(q7fe::ParseOptions({"--config", name}, &error)) << h.what;
        EXPECT_EQ(error, "--config " + name + ": unknown option '" + h.shown + "'; see --help");
        ExpectPrintable(error, h, "--config's unknown option");

        // With nothing before the equals sign the line is malformed as a whole, so it is quoted
        // whole, sign included.
        const std::string noName = Write("noname.conf", "= " + h.text + "\n");
        EXPECT_FALSE(q7fe::ParseOptions({"--config", noName}, &error)) << h.what;
        EXPECT_EQ(error, "--config " + noName + ": line 1: expected NAME = VALUE, found '= " + h.shown + "'");
    }
}

TEST_F(HostileText, TheSettingsFileNamesItsLineIgnoresItAndQuotesItEscaped) {
    for (const Hostile &h : kHostile) {
        // Three faults in one file: a bad player, a bad server and a line with no equals sign.
        // Loading has to go on past each to report the next.
        const std::string path =
            Write("q7frontend.conf", "player = " + h.text + "\nserver = " + h.text + ":4000\n" + h.text + "\n");
        std::vector<std::string> warnings;
        q7fe::Settings settings = q7fe::Settings::Load(path, &warnings);
        EXPECT_FALSE(settings.Player()) << h.what << ": a name every create would fail with";
        EXPECT_FALSE(settings.LastServer()) << h.what;
        const std::vector<std::string> expected = {
            path + ":1: the player's name " + h.fault + ", which the server refuses: '" + h.shown +
                "'; the line is ignored",
            path + ":2: a server is lan or HOST:PORT with a port from 1 to 65535, not '" + h.shown +
                ":4000' (not a host name or address: use letters, digits, dots and hyphens); the line is ignored",
            path + ":3: expected KEY = VALUE, found '" + h.shown + "'",
        };
        EXPECT_EQ(warnings, expected) << h.what;
        for (const std::string &warning : warnings) ExpectPrintable(warning, h, "a settings warning");
        EXPECT_FALSE(settings.SetPlayer(h.text)) << h.what << ": nor is it saved";
    }
}

TEST_F(HostileText, TheResultLineShowsAServersGameNameEscaped) {
    for (const Hostile &h : kHostile) {
        INIT_PARAMS params;
        // The zeroed field supplies the terminator that the copy below does not write; the strict
        // size check leaves at least one zero byte after the text. The longest row is 11 bytes.
        std::memset(&params, 0, sizeof params);
        params.dwRequest = REQUEST_JOIN_GAME;
        params.wGameId = 7;
        ASSERT_LT(h.text.size(), sizeof params.szGameName);
        std::memcpy(params.szGameName, h.text.data(), h.text.size());
        q7fe::ScreenReport report;
        report.screen = 1;
        report.result = MODSTATE_ENTER_GAME;
        report.params = &params;
        report.carriedOut = true;
        // The text enters a second time as the wording of an error, a field apart from the game's
        // name.
        report.outcome.error = "the server said " + h.text;
        const std::string line = q7fe::FormatReport(report, false);
        // The name is escaped as text first and as a JSON string second, which doubles the
        // backslashes: BEL's \x07 stands as \\x07 in the line. A search for the shown form alone
        // would miss it.
        EXPECT_NE(line.find("game=" + q7host::JsonString(h.shown)), std::string::npos) << line;
        EXPECT_NE(line.find("outcome=" + q7host::JsonString("failed: the server said " + h.shown)), std::string::npos)
            << line;
        ExpectPrintable(line, h, "the result line");
        const std::string json = q7fe::FormatReport(report, true);
        EXPECT_NE(json.find("\"gameName\": " + q7host::JsonString(h.shown)), std::string::npos) << json;
        ExpectPrintable(json, h, "the JSON result line");
    }
}

}  // namespace
