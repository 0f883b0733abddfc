// The front end's command line: both value forms, the checks of each value,
// and usage errors in the wording q7lanserver shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/q7frontend/options.h"

namespace {

using q7fe::Options;

// Empties the error before handing it to ParseOptions, because the tests reuse one string over
// several calls and a message left by an earlier parse could otherwise be taken for the new one's.
// An empty optional means the line was refused.
std::optional<Options> Parse(const std::vector<std::string> &args, std::string *error) {
    error->clear();
    return q7fe::ParseOptions(args, error);
}

// Parses each row twice, once per value form, and compares the two results as text. Agreement
// alone proves little, so each row must also differ from the defaults, and the parses after the
// loop pin down exact field values.
TEST(FrontEndOptions, EqualsAndSpacedFormsSetTheSameValues) {
    // One command line written both ways. An option that takes no value, such as --json, reads the
    // same in both lists. Neither list may be empty: the loop names a failing row by spaced[0].
    struct Case {
        std::vector<std::string> spaced, equals;
    } cases[] = {
        {{"--server", "192.0.2.10:39217"}, {"--server=192.0.2.10:39217"}},
        {{"--server", "[::1]:7"}, {"--server=[::1]:7"}},
        {{"--server", "lan", "--server-name", "Up stairs"}, {"--server=lan", "--server-name=Up stairs"}},
        {{"--player", "Ada", "--kind", "3", "--level", "65535"}, {"--player=Ada", "--kind=3", "--level=65535"}},
        {{"--request-timeout", "100", "--data", "d", "--games", "g.txt"},
         {"--request-timeout=100", "--data=d", "--games=g.txt"}},
        {{"--discover", "--discover-ms", "60000", "--discover-address", "10.0.0.1", "--discover-address",
          "10.0.0.2:7"},
         {"--discover", "--discover-ms=60000", "--discover-address=10.0.0.1", "--discover-address=10.0.0.2:7"}},
        {{"--headless", "--script", "s.txt", "--screenshot", "p.png"},
         {"--headless", "--script=s.txt", "--screenshot=p.png"}},
        {{"--log-level", "debug", "--json", "--report-only"}, {"--log-level=debug", "--json", "--report-only"}},
        {{"--kind", "1", "--kind", "2"}, {"--kind=1", "--kind=2"}},  // the last one wins
        {{"--on-enter", "play --join \"$Q7_GAME_NAME\""}, {"--on-enter=play --join \"$Q7_GAME_NAME\""}},
        {{"--accept-server-identity", "192.0.2.10:39217"}, {"--accept-server-identity=192.0.2.10:39217"}},
    };
    // Flattens the options into one string, so that a single comparison covers them and a failure
    // prints both sides in full. A new option has to be added here too: a row setting only that
    // option would fail as having changed nothing, and beside other options a difference in it
    // would go unseen. The help and version flags are left out; the next test checks them.
    auto shown = [](const Options &o) {
        std::string text = o.serverHost + ":" + std::to_string(o.serverPort) + " lan=" + std::to_string(o.serverLan) +
                           " name=" + o.serverName + " player=" + o.player + " " + std::to_string(o.kind) + "/" +
                           std::to_string(o.level) + " timeout=" + std::to_string(o.requestTimeoutMs) +
                           " data=" + o.dataFolder + " games=" + o.gamesFile + " ms=" + std::to_string(o.discoverMs) +
                           " script=" + o.scriptFile + " shot=" + o.screenshotFile +
                           " level=" + q7cli::LogLevelName(o.logLevel) + " json=" + std::to_string(o.json) +
                           " report=" + std::to_string(o.reportOnly) + " headless=" + std::to_string(o.headless) +
                           " discover=" + std::to_string(o.discover) + " on-enter=" + o.onEnter +
                           " accept=" + o.acceptIdentity;
        for (size_t i = 0; i < o.discoverHosts.size(); ++i)
            text += " probe=" + o.discoverHosts[i] + ":" + std::to_string(o.discoverPorts[i]);
        return text;
    };
    // The baseline that each row must move away from. A row whose values equal the defaults, such
    // as --level 1 on its own, would fail even though it parsed correctly.
    Options defaults;
    for (const auto &c : cases) {
        std::string error;
        auto spaced = Parse(c.spaced, &error);
        // ASSERT rather than EXPECT, because the optional is dereferenced below; a row that does
        // not parse ends the whole test here.
        ASSERT_TRUE(spaced) << error;
        auto equals = Parse(c.equals, &error);
        ASSERT_TRUE(equals) << error;
        EXPECT_EQ(shown(*spaced), shown(*equals));
        // Catches a parser that accepts an option and drops its value in both forms, which the
        // comparison above would pass. It looks at the row as a whole: one changed field is
        // enough.
        EXPECT_NE(shown(*spaced), shown(defaults)) << c.spaced[0] << " changed nothing";
    }
    std::string error;
    // Exact values, since a mistake shared by both forms would pass the loop. "[::1]:7" must split
    // into host "::1" without its brackets and port 7, and the second --kind replaces the first,
    // leaving 2.
    auto o = Parse({"--server=[::1]:7", "--player=Ada", "--kind=1", "--kind=2", "--log-level=warn"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->serverHost, "::1");
    EXPECT_EQ(o->serverPort, 7);
    EXPECT_EQ(o->player, "Ada");
    EXPECT_EQ(o->kind, 2);
    EXPECT_EQ(o->logLevel, q7cli::LogLevel::Warn);
    // A value is taken as it is, even when it looks like an option.
    o = Parse({"--player", "--json", "--script", "--headless=x"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->player, "--json");
    EXPECT_EQ(o->scriptFile, "--headless=x");
    // --player used up the word "--json" as its value, so the flag itself must stay unset.
    EXPECT_FALSE(o->json);
    // Repeating --discover-address adds to the list instead of replacing the earlier value, unlike
    // --kind. The order given is kept, and the address without a port gets the default one.
    o = Parse({"--discover", "--discover-address=10.0.0.2:7", "--discover-address", "10.0.0.1"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->discoverHosts, (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(o->discoverPorts, (std::vector<uint16_t>{7, q7fe::kDefaultLanPort}));
}

TEST(FrontEndOptions, DefaultsHelpAndVersion) {
    std::string error;
    // An empty command line is valid.
    auto o = Parse({}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->serverHost, "");
    EXPECT_EQ(o->player, "Player");
    EXPECT_EQ(o->level, 1);
    EXPECT_EQ(o->requestTimeoutMs, 5000);
    EXPECT_EQ(o->discoverMs, 700u);
    EXPECT_EQ(o->logLevel, q7cli::LogLevel::Info);
    // Asking for help or the version is a successful parse with a flag set, not an error.
    EXPECT_TRUE(Parse({"-h"}, &error)->help);
    EXPECT_TRUE(Parse({"--help"}, &error)->help);
    EXPECT_TRUE(Parse({"--version"}, &error)->version);
    // Looks for fragments only, so the text around them may change freely, but each must appear
    // exactly as written, spacing and capitals included.
    std::string help = q7fe::HelpText();
    for (const char *word : {"Usage: q7frontend [options]", "--server HOST:PORT|lan", "--log-level LEVEL",
                             "-h, --help", "--version", "wait-lines N [MS]", "--name=VALUE", "Exit status:",
                             "--on-enter COMMAND", "Q7_CREATOR_ADDRESS", "lan_server", "on_enter", "130, 143"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(FrontEndOptions, BadCommandLinesGiveOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'; see --help"},
        {{"--serve=1.2.3.4:5"}, "unknown option '--serve'; see --help"},
        {{"stray"}, "unexpected argument 'stray'; options start with --, see --help"},
        {{"--player"}, "--player needs a value; see --help"},
        {{"--headless", "--script"}, "--script needs a value; see --help"},
        {{"--json=1"}, "--json takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--server", "nowhere"},
         "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not 'nowhere' "
         "(the port is missing)"},
        {{"--server=127.0.0.1:0"},
         "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not '127.0.0.1:0' "
         "(the port must be a number from 1 to 65535)"},
        {{"--server", "fd00::1:4000"},
         "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not 'fd00::1:4000' "
         "(an IPv6 address goes in brackets before its port: [ADDRESS]:PORT)"},
        {{"--server", "host;rm -rf:4000"},
         "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not "
         "'host;rm -rf:4000' (not a host name or address: use letters, digits, dots and hyphens)"},
        {{"--server", "a..b:4000"},
         "--server wants HOST:PORT with a port from 1 to 65535, or lan to find a server on the LAN, not 'a..b:4000' "
         "(not a host name or address: use letters, digits, dots and hyphens)"},
        {{"--player", "Ada|Bea"}, "--player holds a '|', which the server refuses in a player's name: 'Ada|Bea'"},
        {{"--server", "lan", "--server-name", std::string(32, 'n')}, "--server-name wants 1 to 31 bytes, not 32"},
        {{"--player="}, "--player wants 1 to 15 bytes, not 0"},
        {{"--player", "abcdefghijklmnop"}, "--player wants 1 to 15 bytes, not 16"},
        {{"--kind", "65536"}, "--kind must be a number from 0 to 65535, not '65536'"},
        {{"--level=-1"}, "--level must be a number from 0 to 65535, not '-1'"},
        {{"--request-timeout", "99"}, "--request-timeout must be milliseconds from 100 to 60000, not '99'"},
        {{"--discover-ms=0"}, "--discover-ms must be milliseconds from 1 to 60000, not '0'"},
        {{"--discover", "--discover-address", "host.lan"},
         "--discover-address wants an IPv4 address, with :PORT if not 39217, not 'host.lan'"},
        {{"--log-level", "loud"}, "--log-level must be one of error, warn, info, debug, not 'loud'"},
        {{"--server-name="}, "--server-name wants the name a server announces"},
        {{"--accept-server-identity="}, "--accept-server-identity wants a server's name of 1 to 255 bytes, not 0"},
        {{"--accept-server-identity", std::string(256, 'n')},
         "--accept-server-identity wants a server's name of 1 to 255 bytes, not 256"},
        {{"--headless"}, "--headless needs --script FILE: nothing else gives the screen input"},
        {{"--discover", "--server", "lan"},
         "--discover lists the LAN's servers and exits: it takes no --server, --headless or --script"},
        {{"--server-name", "Up"}, "--server-name picks among the servers found by --server lan: add --server lan"},
        {{"--games=g.txt", "--server=127.0.0.1:5"}, "--games seeds the embedded server; it cannot be used with --server"},
    };
    // EXPECT throughout, so one wrong message does not hide the rows after it. The second check
    // prints the full argument list, because several rows begin with the same option.
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(Parse(c.args, &error)) << c.args[0];
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
    }
#if defined(_WIN32)
    // cmd would read a game's name as part of the command.
    std::string error;
    // The command is refused while the options are parsed, before any game is entered. The message
    // is checked only for its advice to write !Q7_GAME_NAME!, the form cmd expands after it has
    // read the command.
    EXPECT_FALSE(Parse({"--on-enter", "game.exe --join %Q7_GAME_NAME%"}, &error));
    EXPECT_NE(error.find("write !Q7_GAME_NAME!"), std::string::npos) << error;
#endif
}

}  // namespace
