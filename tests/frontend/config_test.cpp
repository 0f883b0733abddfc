// The front end's --config FILE: a file that sets every option, the command
// line over it, a value's mistake named by its line, the file's size caps;
// and its --help, where each description stands apart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/q7frontend/options.h"

namespace {

namespace fs = std::filesystem;

TEST(FrontEndConfigFile, SetsEveryOptionAndTheCommandLineWins) {
    // Random: the suites of other builds may run this test at the same time.
    const fs::path path =
        fs::temp_directory_path() / ("q7-frontend-config-" + std::to_string(std::random_device{}()) + ".conf");
    std::ofstream(path) << R"(# every option, none at its default
server = lan
server-name = Up stairs #2
discover-ms = 1500
discover-address = 127.0.0.1
discover-address = 127.0.0.2:7
games = my games.txt
player = Ada
kind = 3
level = 9
request-timeout = 900
data = /srv/q7/data
json = true
report-only = true
headless = true
script = tour.txt
screenshot = shot.png
log-level = debug
)";
    std::string error;
    auto o = q7fe::ParseOptions({"--config", path.string()}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->serverLan);
    EXPECT_EQ(o->serverName, "Up stairs #2");
    EXPECT_EQ(o->discoverMs, 1500u);
    EXPECT_EQ(o->discoverHosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(o->discoverPorts, (std::vector<uint16_t>{39217, 7}));
    EXPECT_EQ(o->gamesFile, "my games.txt");
    EXPECT_EQ(o->player, "Ada");
    EXPECT_EQ(o->kind, 3);
    EXPECT_EQ(o->level, 9);
    EXPECT_EQ(o->requestTimeoutMs, 900);
    EXPECT_EQ(o->dataFolder, "/srv/q7/data");
    EXPECT_TRUE(o->json);
    EXPECT_TRUE(o->reportOnly);
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->scriptFile, "tour.txt");
    EXPECT_EQ(o->screenshotFile, "shot.png");
    EXPECT_EQ(o->logLevel, q7cli::LogLevel::Debug);

    auto over = q7fe::ParseOptions({"--config", path.string(), "--player", "Bea", "--kind=4"}, &error);
    ASSERT_TRUE(over) << error;
    EXPECT_EQ(over->player, "Bea");
    EXPECT_EQ(over->kind, 4);
    EXPECT_EQ(over->level, 9);

    // A value's mistake names the line that gave it, and only when the file gave it.
    std::ofstream(path) << "# who plays\nplayer = a name far too long\n";
    EXPECT_FALSE(q7fe::ParseOptions({"--config", path.string()}, &error));
    EXPECT_EQ(error, "--config " + path.string() + ": line 2: --player wants 1 to 15 bytes, not 19");
    EXPECT_FALSE(q7fe::ParseOptions({"--config", path.string(), "--discover-ms", "x"}, &error));
    EXPECT_EQ(error, "--discover-ms must be milliseconds from 1 to 60000, not 'x'");
    EXPECT_TRUE(q7fe::ParseOptions({"--config", path.string(), "--player", "Ada"}, &error)) << error;
    EXPECT_FALSE(q7fe::ParseOptions({"--config", path.string(), "--player="}, &error));
    EXPECT_EQ(error, "--player wants 1 to 15 bytes, not 0") << "the command line's value, not the file's";
    fs::remove(path);
}

// A file (temporary, random: the suites of other builds may run at the same time).
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("q7-frontend-config-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Write(const std::string &name, const std::string &text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return (folder_ / name).string();
    }
    fs::path folder_;
};

// NAME = "" is what --NAME "" is on the command line: the same refusal
// (named by its line) or the same options.
TEST_F(ConfigFile, AnEmptyValueMeansWhatTheCommandLinesEmptyValueMeans) {
    for (const char *name : {"player", "server", "server-name", "discover-ms", "kind", "level", "request-timeout",
                             "log-level", "games", "data", "script", "screenshot"}) {
        std::string cliError, fileError;
        auto cli = q7fe::ParseOptions({"--server", "lan", std::string("--") + name, ""}, &cliError);
        const std::string file = Write("empty.conf", "server = lan\n" + std::string(name) + " = \"\"\n");
        auto fromFile = q7fe::ParseOptions({"--config", file}, &fileError);
        ASSERT_EQ(bool(cli), bool(fromFile)) << name << ": " << cliError << " / " << fileError;
        if (!cli) {
            EXPECT_EQ(fileError, "--config " + file + ": line 2: " + cliError) << name;
            continue;
        }
        EXPECT_EQ(cli->player + cli->serverName + cli->gamesFile + cli->dataFolder + cli->scriptFile +
                      cli->screenshotFile,
                  fromFile->player + fromFile->serverName + fromFile->gamesFile + fromFile->dataFolder +
                      fromFile->scriptFile + fromFile->screenshotFile)
            << name;
    }
}

// A file that is too large, has too long a line, or is no file at all is
// refused before it is read whole, so it can neither fill the memory nor hold
// the program.
TEST_F(ConfigFile, FilesAndLinesPastTheirCapsAndFilesThatAreNotFilesAreRefused) {
    std::string error;
    const std::string longest = Write("longest.conf", "server-name = " + std::string(4096 - 14, 'n') + "\n");
    EXPECT_FALSE(q7fe::ParseOptions({"--config", longest}, &error));
    EXPECT_EQ(error.find("--config " + longest + ": line 1: --server-name wants 1 to 31 bytes"), 0u)
        << "4096 bytes is a line: " << error;
    const std::string oneOver = Write("one-over.conf", "server-name = " + std::string(4097 - 14, 'n') + "\n");
    EXPECT_FALSE(q7fe::ParseOptions({"--config", oneOver}, &error));
    EXPECT_EQ(error, "--config " + oneOver + ": line 1 is longer than 4096 bytes") << "4097 bytes were read as a line";
    const std::string tooLong = Write("long.conf", "# fine\nplayer = " + std::string(4096, 'x') + "\n");
    EXPECT_FALSE(q7fe::ParseOptions({"--config", tooLong}, &error));
    EXPECT_EQ(error, "--config " + tooLong + ": line 2 is longer than 4096 bytes");
    const std::string unended = Write("unended.conf", std::string(5000, '#'));
    EXPECT_FALSE(q7fe::ParseOptions({"--config", unended}, &error));
    EXPECT_EQ(error, "--config " + unended + ": line 1 is longer than 4096 bytes");

    std::string lines;
    while (lines.size() <= 256 * 1024) lines += "# a comment line to fill the file\n";
    const std::string large = Write("large.conf", lines);
    EXPECT_FALSE(q7fe::ParseOptions({"--config", large}, &error));
    EXPECT_EQ(error, "cannot read the --config file " + large + ": is larger than 256 KiB");
    lines.resize(256 * 1024);
    const std::string atTheCap = Write("cap.conf", lines);
    EXPECT_TRUE(q7fe::ParseOptions({"--config", atTheCap}, &error)) << error;

    EXPECT_FALSE(q7fe::ParseOptions({"--config", folder_.string()}, &error));
    EXPECT_EQ(error, "cannot read the --config file " + folder_.string() + ": is a folder");
    EXPECT_FALSE(q7fe::ParseOptions({"--config", (folder_ / "none.conf").string()}, &error));
    EXPECT_EQ(error, "cannot read the --config file " + (folder_ / "none.conf").string() + ": No such file or directory");
#if !defined(_WIN32)
    EXPECT_FALSE(q7fe::ParseOptions({"--config", "/dev/zero"}, &error));
    EXPECT_EQ(error, "cannot read the --config file /dev/zero: is not a regular file");
    // Nobody writes to it: opening it to read would wait for ever.
    const fs::path fifo = folder_ / "fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(q7fe::ParseOptions({"--config", fifo.string()}, &error));
    EXPECT_EQ(error, "cannot read the --config file " + fifo.string() + ": is not a regular file");
    fs::create_symlink(atTheCap, folder_ / "link.conf");
    EXPECT_TRUE(q7fe::ParseOptions({"--config", (folder_ / "link.conf").string()}, &error))
        << "a link to a file is read: " << error;
#endif
}

// Two spaces at least between an option and its description, or the
// description on the next line: help2man and readers split there.
TEST(FrontEndConfigFile, HelpKeepsEachDescriptionApartFromItsOption) {
    std::istringstream help(q7fe::HelpText());
    std::string line;
    int options = 0;
    while (std::getline(help, line)) {
        if (line.rfind("  -", 0) != 0) continue;
        ++options;
        std::istringstream head(line.substr(2, line.find("  ", 2) - 2));
        std::vector<std::string> words{std::istream_iterator<std::string>(head), {}};
        EXPECT_LE(words.size(), 2u) << line;
    }
    EXPECT_GT(options, 15);
}

}  // namespace
