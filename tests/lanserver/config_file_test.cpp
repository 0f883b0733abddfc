// --config FILE: a file that sets every option, the command line over it, its
// mistakes in the command line's wording (a value's named by its line, what
// the file holds shown escaped), its caps, and the file the Debian package ships.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lanserver/options.h"

namespace {

namespace fs = std::filesystem;
using q7lan::ParseCommandLine;

// A file of its own in the temporary folder, removed with the test.
class ConfigFile {
public:
    explicit ConfigFile(const std::string &text) {
        // Random: the suites of other builds may run this test at the same time.
        path_ = (fs::temp_directory_path() / ("q7-config-" + std::to_string(++count_) + "-" +
                                              std::to_string(std::random_device{}()) + ".conf"))
                    .string();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~ConfigFile() { fs::remove(path_); }
    const std::string &path() const { return path_; }

private:
    static inline int count_ = 0;
    std::string path_;
};

TEST(ServerConfigFile, SetsEveryOptionAndTheCommandLineWins) {
    ConfigFile file(R"(# every option, none at its default
listen = [::1]:4000
games = /srv/q7/games file.txt
max-clients = 3
stall-timeout = 250
send-cap = 65536
send-timeout = 400
hello-timeout = 300
idle-timeout = 900
max-per-address = 2
max-games-per-client = 1
password-delay = 20
wrong-passwords = 3
log-period = 1000
threads = 2
   name = "Upstairs #1, by the stairs"
no-discovery = true
log-level = debug
quiet
)");
    auto parsed = ParseCommandLine({"--config", file.path()});
    ASSERT_EQ(parsed.error, "");
    const q7lan::Options &o = parsed.options;
    EXPECT_EQ(o.address, "::1");
    EXPECT_EQ(o.port, 4000);
    EXPECT_EQ(o.gamesFile, "/srv/q7/games file.txt");
    EXPECT_EQ(o.maxClients, 3u);
    EXPECT_EQ(o.stallTimeout.count(), 250);
    EXPECT_EQ(o.sendCap, 65536u);
    EXPECT_EQ(o.sendTimeout.count(), 400);
    EXPECT_EQ(o.helloTimeout.count(), 300);
    EXPECT_EQ(o.idleTimeout.count(), 900);
    EXPECT_EQ(o.maxPerAddress, 2u);
    EXPECT_EQ(o.maxGamesPerClient, 1u);
    EXPECT_EQ(o.passwordDelay.count(), 20);
    EXPECT_EQ(o.wrongPasswords, 3u);
    EXPECT_EQ(o.logPeriod.count(), 1000);
    EXPECT_EQ(o.threads, 2u);
    // The whole value, with its spaces, '#' and comma.
    EXPECT_EQ(o.name, "Upstairs #1, by the stairs");
    EXPECT_FALSE(o.discovery);
    EXPECT_EQ(o.logLevel, q7cli::LogLevel::Debug);
    EXPECT_TRUE(o.quiet);

    // Before or after --config, the command line's value counts.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--threads", "5", "--config", file.path(), "--listen=127.0.0.1:0"},
          std::vector<std::string>{"--config", file.path(), "--threads=5", "--listen", "127.0.0.1:0"}}) {
        auto over = ParseCommandLine(args);
        ASSERT_EQ(over.error, "");
        EXPECT_EQ(over.options.threads, 5u);
        EXPECT_EQ(over.options.address, "127.0.0.1");
        EXPECT_EQ(over.options.maxClients, 3u);
    }
}

TEST(ServerConfigFile, MistakesNameTheFileAndWhatIsWrong) {
    ConfigFile unknown("listen = 127.0.0.1:0\nmax-client = 3\n");
    ConfigFile badValue("threads = 0\n");
    ConfigFile noName("listen = 127.0.0.1:0\n= 3\n");
    ConfigFile flagValue("quiet = loud\n");
    const std::string missing = (fs::temp_directory_path() / "q7-no-such-config.conf").string();
    struct Case {
        std::string file, error;
    } cases[] = {
        {unknown.path(), "--config " + unknown.path() + ": unknown option 'max-client'; see --help"},
        {badValue.path(), "--config " + badValue.path() + ": line 1: --threads must be a number from 1 to 64, not '0'"},
        {noName.path(), "--config " + noName.path() + ": line 2: expected NAME = VALUE, found '= 3'"},
        {missing, "cannot read the --config file " + missing + ": No such file or directory"},
    };
    for (const Case &c : cases) EXPECT_EQ(ParseCommandLine({"--config", c.file}).error, c.error);
    EXPECT_NE(ParseCommandLine({"--config", flagValue.path()}).error, "") << "a flag set to a word that is no boolean";
    EXPECT_EQ(ParseCommandLine({"--config", badValue.path(), "--threads", "2"}).error, "")
        << "the command line's value is the one checked";

    // Escape sequences and an override from the file are quoted escaped, as the log quotes a client's text.
    ConfigFile hostileName("listen = 127.0.0.1:0\nmax\x1B[2J = 3\n");
    EXPECT_EQ(ParseCommandLine({"--config", hostileName.path()}).error,
              "--config " + hostileName.path() + ": unknown option 'max\\x1B[2J'; see --help");
    ConfigFile hostileValue("listen = 127.0.0.1:\x07\xE2\x80\xAE" "0\n");
    EXPECT_EQ(ParseCommandLine({"--config", hostileValue.path()}).error,
              "--config " + hostileValue.path() + ": line 1: --listen: the port must be a number from 0 to 65535, not "
              "'\\x07\\xE2\\x80\\xAE0'");
}

// NAME = "" is what --NAME "" is on the command line: the same refusal, named
// by its line, or the same options.
TEST(ServerConfigFile, AnEmptyValueMeansWhatTheCommandLinesEmptyValueMeans) {
    for (const char *name : {"name", "games", "listen", "threads", "max-clients", "log-level", "password-delay"}) {
        auto cli = ParseCommandLine({std::string("--") + name, ""});
        ConfigFile file("# empty\n" + std::string(name) + " = \"\"\n");
        auto fromFile = ParseCommandLine({"--config", file.path()});
        ASSERT_NE(cli.error, "") << name << " takes an empty value: compare the options it gives";
        EXPECT_EQ(fromFile.error, "--config " + file.path() + ": line 2: " + cli.error) << name;
    }
}

#if !defined(_WIN32)
// Too long a line, or a FIFO nobody writes to, is refused before the server
// grows with it or waits on it.
TEST(ServerConfigFile, ALineOrAFilePastItsCapsIsRefused) {
    ConfigFile longLine("name = " + std::string(5000, 'n') + "\n");
    EXPECT_EQ(ParseCommandLine({"--config", longLine.path()}).error,
              "--config " + longLine.path() + ": line 1 is longer than 4096 bytes");
    const std::string fifo = longLine.path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ParseCommandLine({"--config", fifo}).error, "cannot read the --config file " + fifo + ": is not a regular file");
    fs::remove(fifo);
    EXPECT_EQ(ParseCommandLine({"--config", "/dev/zero"}).error,
              "cannot read the --config file /dev/zero: is not a regular file");
}
#endif

// The configuration the package ships: every option the server has, each
// commented out at its default (a few at an example), and it parses as it
// stands and with every line put back in.
TEST(ServerConfigFile, ShippedFileHasEveryOptionAndParsesUncommented) {
    std::ifstream in(std::string(Q7_SOURCE_DIR) + "/packaging/q7lanserver.conf");
    ASSERT_TRUE(in) << "packaging/q7lanserver.conf";
    std::map<std::string, std::string> shipped;
    std::string uncommented, line;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) != 0 || line.find(" = ") == std::string::npos) continue;
        std::string setting = line.substr(2);
        std::string name = setting.substr(0, setting.find(" = "));
        if (name.find(' ') != std::string::npos) continue;  // prose that happens to hold " = "
        shipped[name] = setting.substr(setting.find(" = ") + 3);
        uncommented += setting + "\n";
    }
    std::istringstream help(q7lan::UsageText("q7lanserver"));
    while (std::getline(help, line)) {
        if (line.rfind("  --", 0) != 0) continue;
        std::string name = line.substr(4, line.find_first_of(" \n", 4) - 4);
        if (name == "help" || name == "version" || name == "config") continue;
        EXPECT_TRUE(shipped.count(name)) << "--" << name << " is not in the shipped configuration";
    }
    std::ifstream again(std::string(Q7_SOURCE_DIR) + "/packaging/q7lanserver.conf");
    ConfigFile asShipped(std::string(std::istreambuf_iterator<char>(again), {}));
    EXPECT_EQ(ParseCommandLine({"--config", asShipped.path()}).error, "");
    ConfigFile all(uncommented);
    auto parsed = ParseCommandLine({"--config", all.path()});
    ASSERT_EQ(parsed.error, "");
    const q7lan::Options defaults;
    const q7lan::Options &o = parsed.options;
    EXPECT_EQ(o.address + ":" + std::to_string(o.port), defaults.address + ":" + std::to_string(defaults.port));
    EXPECT_EQ(o.maxClients, defaults.maxClients);
    EXPECT_EQ(o.maxPerAddress, defaults.maxPerAddress);
    EXPECT_EQ(o.maxGamesPerClient, defaults.maxGamesPerClient);
    EXPECT_EQ(o.stallTimeout, defaults.stallTimeout);
    EXPECT_EQ(o.sendCap, defaults.sendCap);
    EXPECT_EQ(o.sendTimeout, defaults.sendTimeout);
    EXPECT_EQ(o.helloTimeout, defaults.helloTimeout);
    EXPECT_EQ(o.idleTimeout, defaults.idleTimeout);
    EXPECT_EQ(o.frontEndTimeout, defaults.frontEndTimeout);
    EXPECT_EQ(o.passwordDelay, defaults.passwordDelay);
    EXPECT_EQ(o.wrongPasswords, defaults.wrongPasswords);
    EXPECT_EQ(o.logPeriod, defaults.logPeriod);
    EXPECT_EQ(o.threads, defaults.threads);
    EXPECT_EQ(o.logLevel, defaults.logLevel);
}

// Two spaces at least between an option and its description, or the
// description on the next line: help2man and readers split there.
TEST(ServerConfigFile, HelpKeepsEachDescriptionApartFromItsOption) {
    std::istringstream help(q7lan::UsageText("q7lanserver"));
    std::string line;
    int options = 0;
    while (std::getline(help, line)) {
        if (line.rfind("  -", 0) != 0) continue;
        ++options;
        // Before the two spaces (or the line's end): the option and its value's name, no more.
        std::istringstream head(line.substr(2, line.find("  ", 2) - 2));
        std::vector<std::string> words{std::istream_iterator<std::string>(head), {}};
        EXPECT_LE(words.size(), 2u) << line;
    }
    EXPECT_GT(options, 15);
}

}  // namespace
