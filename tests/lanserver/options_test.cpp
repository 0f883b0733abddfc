// Command-line parsing: good settings and the one-line errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/log_line.h"
#include "lanserver/options.h"

namespace {

using q7lan::ParseCommandLine;

// ParseCommandLine takes only the arguments, without the program's name, so an empty list stands
// for a bare start. It reports failure through the error string of its result, which is why each
// block asserts an empty error before it looks at the options.
TEST(ServerOptions, DefaultsAndEveryOption) {
    auto defaults = ParseCommandLine({});
    ASSERT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.options.address, "127.0.0.1");
    EXPECT_EQ(defaults.options.port, 39217);
    // Derived from the per-address cap checked below: 256 * 16 = 4096, plus 256 is 4352. Both
    // numbers are literals here, so changing either default means looking at the other as well.
    EXPECT_EQ(defaults.options.maxClients, 4352u) << "256 addresses at the cap of 16, and 256 more";
    EXPECT_EQ(defaults.options.stallTimeout.count(), 10000);
    EXPECT_EQ(defaults.options.sendCap, 1024u * 1024u);
    EXPECT_FALSE(defaults.options.quiet);
    EXPECT_FALSE(defaults.help);
    EXPECT_EQ(defaults.options.maxPerAddress, 16u);
    EXPECT_EQ(defaults.options.maxGamesPerClient, 4u);
    EXPECT_EQ(defaults.options.helloTimeout.count(), 5000);
    EXPECT_EQ(defaults.options.idleTimeout.count(), 60000);
    EXPECT_EQ(defaults.options.frontEndTimeout.count(), 4000);
    EXPECT_EQ(defaults.options.sendTimeout.count(), 15000);
    EXPECT_EQ(defaults.options.clientLogLines, 20u);
    EXPECT_EQ(defaults.options.identityFile, "") << "the program's default place, DefaultIdentityPath()";

    // For the options whose defaults are checked above, each value here differs from the default,
    // so an option that is accepted but never stored fails. The time limits also differ from one
    // another, which shows up a value stored in the wrong field. Both ways of giving a value are
    // mixed in one command line.
    auto limits = ParseCommandLine({"--max-per-address=2", "--max-games-per-client", "1", "--hello-timeout", "300",
                                    "--idle-timeout=900", "--send-timeout", "400", "--password-delay", "20",
                                    "--wrong-passwords", "3", "--log-period", "1000", "--threads", "2",
                                    "--client-log-lines=7", "--front-end-timeout", "700"});
    ASSERT_EQ(limits.error, "");
    EXPECT_EQ(limits.options.maxPerAddress, 2u);
    EXPECT_EQ(limits.options.maxGamesPerClient, 1u);
    EXPECT_EQ(limits.options.helloTimeout.count(), 300);
    EXPECT_EQ(limits.options.idleTimeout.count(), 900);
    EXPECT_EQ(limits.options.frontEndTimeout.count(), 700);
    EXPECT_EQ(limits.options.sendTimeout.count(), 400);
    EXPECT_EQ(limits.options.passwordDelay.count(), 20);
    EXPECT_EQ(limits.options.wrongPasswords, 3u);
    EXPECT_EQ(limits.options.logPeriod.count(), 1000);
    EXPECT_EQ(limits.options.threads, 2u);
    EXPECT_EQ(limits.options.clientLogLines, 7u);

    // The flag --quiet stands in front of --identity on purpose: it takes no value, so the parser
    // must not swallow the argument after it.
    auto all = ParseCommandLine({"--listen", "0.0.0.0:0", "--games=demo.txt", "--max-clients", "3",
                                 "--stall-timeout=250", "--send-cap", "65536", "--quiet", "--identity", "server.key"});
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(all.options.address, "0.0.0.0");
    // Port 0 is a valid setting and must come through unchanged; at bind time it asks the system
    // to pick a free port.
    EXPECT_EQ(all.options.port, 0);
    EXPECT_EQ(all.options.gamesFile, "demo.txt");
    EXPECT_EQ(all.options.maxClients, 3u);
    EXPECT_EQ(all.options.stallTimeout.count(), 250);
    // 65536 is the smallest cap the parser takes, so this checks that the lower bound itself is
    // included.
    EXPECT_EQ(all.options.sendCap, 65536u);
    EXPECT_TRUE(all.options.quiet);
    EXPECT_EQ(all.options.identityFile, "server.key");

    // An IPv6 address needs the brackets, because its own colons would otherwise blur where the
    // port begins. They are stripped from the stored address: [::1]:65535 gives ::1 and the
    // highest port allowed.
    auto six = ParseCommandLine({"--listen=[::1]:65535"});
    ASSERT_EQ(six.error, "");
    EXPECT_EQ(six.options.address, "::1");
    EXPECT_EQ(six.options.port, 65535);

    // Help is only a flag in the result; the text itself comes from UsageText.
    EXPECT_TRUE(ParseCommandLine({"-h"}).help);
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
}

TEST(ServerOptions, BadCommandLinesGiveOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'; see --help"},
        {{"-x"}, "unknown option '-x'; see --help"},
        {{"stray"}, "unexpected argument 'stray'; options start with --, see --help"},
        {{"--listen"}, "--listen needs a value; see --help"},
        {{"--games"}, "--games needs a value; see --help"},
        {{"--games="}, "--games needs a file name"},
        {{"--identity="}, "--identity needs a file name"},
        {{"--listen", "127.0.0.1:65536"}, "--listen: the port must be a number from 0 to 65535, not '65536'"},
        {{"--listen", "127.0.0.1:-1"}, "--listen: the port must be a number from 0 to 65535, not '-1'"},
        {{"--listen", "127.0.0.1:"}, "--listen: the port must be a number from 0 to 65535, not ''"},
        {{"--listen", "127.0.0.1:80x"}, "--listen: the port must be a number from 0 to 65535, not '80x'"},
        {{"--listen", "127.0.0.1"}, "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:39217, not '127.0.0.1'"},
        {{"--listen", "localhost:80"}, "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:39217, not 'localhost:80'"},
        {{"--listen", ":80"}, "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:39217, not ':80'"},
        {{"--listen", "::1:80"}, "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:39217, not '::1:80'"},
        {{"--listen", "[::1]80"}, "--listen wants ADDR:PORT with an IP address, such as 127.0.0.1:39217, not '[::1]80'"},
        {{"--max-clients", "0"}, "--max-clients must be a number from 1 to 100000, not '0'"},
        {{"--max-clients", "many"}, "--max-clients must be a number from 1 to 100000, not 'many'"},
        {{"--stall-timeout", "0"}, "--stall-timeout must be milliseconds from 1 to 3600000, not '0'"},
        {{"--stall-timeout", "1.5"}, "--stall-timeout must be milliseconds from 1 to 3600000, not '1.5'"},
        {{"--send-cap", "1000"}, "--send-cap must be bytes from 65536 to 1073741824, not '1000'"},
        {{"--send-cap", "99999999999999999999"}, "--send-cap must be bytes from 65536 to 1073741824, not '99999999999999999999'"},
        {{"--max-per-address", "0"}, "--max-per-address must be a number from 1 to 100000, not '0'"},
        {{"--max-games-per-client=1001"}, "--max-games-per-client must be a number from 1 to 1000, not '1001'"},
        {{"--idle-timeout", "soon"}, "--idle-timeout must be milliseconds from 1 to 3600000, not 'soon'"},
        {{"--threads"}, "--threads needs a value; see --help"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--quiet", "--max-clients", "2", "--oops"}, "unknown option '--oops'; see --help"},
    };
    // The last row shows that good options ahead of a bad one do not hide the error. Each row
    // needs at least one argument, since args[0] labels a failure.
    for (const auto &c : cases) {
        auto parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.error, c.error) << c.args[0];
        // Checked apart from the comparison, so a message that has changed is still held to one
        // line.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

TEST(ServerOptions, HelpExplainsEveryOptionAndTheGamesFile) {
    std::string help = q7lan::UsageText("q7lanserver");
    // A plain substring search: the order and wording of the help are free, but these words must
    // appear exactly as written. 39217 is the default port from the first test. The list is kept
    // by hand, so a new option is covered only once its word is added.
    for (const char *word : {"--listen", "--games", "--max-clients", "--stall-timeout", "--send-cap", "--quiet",
                             "--max-per-address", "--max-games-per-client", "--hello-timeout", "--idle-timeout",
                             "--front-end-timeout",
                             "--send-timeout", "--password-delay", "--wrong-passwords", "--log-period", "--threads", "--identity",
                             "--client-log-lines", "/64", "--help", "NAME|PASSWORD|DESCRIPTION|PLAYERS", "NAME:KIND:LEVEL", "39217"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace

namespace {

// Every value option in both forms, and what the log level comes to.
TEST(ServerOptions, EqualsAndSpacedFormsAgreeAndTheLogLevelIsHeldByQuiet) {
    // Both lists of a row must carry the same settings. "Up stairs" is a single argument, so its
    // space must survive in either form.
    struct Case {
        std::vector<std::string> spaced, equals;
    } cases[] = {
        {{"--listen", "127.0.0.2:7"}, {"--listen=127.0.0.2:7"}},
        {{"--games", "g.txt"}, {"--games=g.txt"}},
        {{"--name", "Up stairs"}, {"--name=Up stairs"}},
        {{"--max-clients", "9"}, {"--max-clients=9"}},
        {{"--send-cap", "70000"}, {"--send-cap=70000"}},
        {{"--log-level", "debug"}, {"--log-level=debug"}},
        {{"--threads", "3", "--threads", "2"}, {"--threads=3", "--threads=2"}},  // the last one wins
    };
    for (const auto &c : cases) {
        auto spaced = ParseCommandLine(c.spaced), equals = ParseCommandLine(c.equals);
        ASSERT_EQ(spaced.error, "") << c.spaced[0];
        ASSERT_EQ(equals.error, "") << c.equals[0];
        // Joins the text settings and the port into one string to compare them at once. A row sets
        // a single option, so the other parts are defaults and equal on both sides.
        EXPECT_EQ(spaced.options.address + ":" + std::to_string(spaced.options.port) + spaced.options.gamesFile +
                      spaced.options.name,
                  equals.options.address + ":" + std::to_string(equals.options.port) + equals.options.gamesFile +
                      equals.options.name);
        EXPECT_EQ(spaced.options.maxClients, equals.options.maxClients);
        EXPECT_EQ(spaced.options.sendCap, equals.options.sendCap);
        EXPECT_EQ(spaced.options.threads, equals.options.threads);
        EXPECT_EQ(spaced.options.logLevel, equals.options.logLevel);
    }
    // Agreement alone would also hold if both forms ignored an option, so these lines pin real
    // values. With --threads=3 and then --threads=2, keeping the first would give 3.
    EXPECT_EQ(ParseCommandLine({"--name=Up stairs"}).options.name, "Up stairs");
    EXPECT_EQ(ParseCommandLine({"--threads=3", "--threads=2"}).options.threads, 2u);
    EXPECT_EQ(ParseCommandLine({"--listen=127.0.0.2:7"}).options.port, 7);

    using q7cli::LogLevel;
    // Quiet acts as a ceiling, not as a level of its own: the default Info and a chosen Debug both
    // come down to Warn, while Error already says less and stays.
    struct Level {
        std::vector<std::string> args;
        LogLevel level;
    } levels[] = {
        {{}, LogLevel::Info},
        {{"--log-level", "error"}, LogLevel::Error},
        {{"--log-level", "debug"}, LogLevel::Debug},
        {{"--quiet"}, LogLevel::Warn},
        {{"--quiet", "--log-level", "debug"}, LogLevel::Warn},
        {{"--quiet", "--log-level=error"}, LogLevel::Error},
    };
    for (const auto &l : levels) {
        auto parsed = ParseCommandLine(l.args);
        ASSERT_EQ(parsed.error, "");
        // The level is worked out from the finished options, so code that needs it should call
        // EffectiveLogLevel and not read logLevel, which takes no account of quiet by itself.
        EXPECT_EQ(q7lan::EffectiveLogLevel(parsed.options), l.level) << testing::PrintToString(l.args);
    }
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
    EXPECT_EQ(ParseCommandLine({"--log-level", "verbose"}).error,
              "--log-level must be one of error, warn, info, debug, not 'verbose'");
    EXPECT_EQ(ParseCommandLine({"--version=1"}).error, "--version takes no value");
    // The limit counts bytes, not characters, so a letter that takes two bytes in UTF-8 uses up
    // two of the 31. The message gives the length found, where most others quote the value.
    EXPECT_EQ(ParseCommandLine({"--name="}).error, "--name wants 1 to 31 bytes, not 0");
}

}  // namespace

namespace {

// The line both programs write: UTC time to the millisecond, the level padded
// so that the texts line up, then the text as it is.
TEST(LogLineFormat, TimeLevelAndText) {
    using namespace std::chrono;
    // sys_days is midnight UTC of that day, and the durations are added to it. Passing the time in
    // keeps the expected text independent of the clock and of the local time zone.
    const system_clock::time_point when = sys_days{year{2026} / 12 / 30} + hours{10} + minutes{41} + seconds{7} +
                                          milliseconds{123};
    // Levels are padded to five characters, the length of error and debug, and one space follows.
    // That is why info has two spaces after it.
    EXPECT_EQ(q7cli::LogLine(q7cli::LogLevel::Info, "listening on 127.0.0.1:1", when),
              "2026-12-30T10:41:07.123Z info  listening on 127.0.0.1:1");
    // 123 + 877 makes 1000 milliseconds, so the second moves from 07 to 08 and the fraction is
    // still written with three digits.
    EXPECT_EQ(q7cli::LogLine(q7cli::LogLevel::Error, "x", when + milliseconds{877}),
              "2026-12-30T10:41:08.000Z error x");
    // A default time_point is the epoch. With no text the line keeps the space after the level, as
    // nothing is trimmed.
    EXPECT_EQ(q7cli::LogLine(q7cli::LogLevel::Debug, "", system_clock::time_point{}), "1970-01-01T00:00:00.000Z debug ");
    // Names must survive the round trip from text to level and back, since --log-level takes these
    // same words.
    for (const char *name : {"error", "warn", "info", "debug"})
        EXPECT_STREQ(q7cli::LogLevelName(*q7cli::LogLevelNamed(name)), name);
    // Matching is by exact case, and an unknown or empty name yields no level instead of falling
    // back to a default.
    EXPECT_FALSE(q7cli::LogLevelNamed("Info"));
    EXPECT_FALSE(q7cli::LogLevelNamed(""));
}

}  // namespace
