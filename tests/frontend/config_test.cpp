// The front end's --config FILE: a file that sets every option, the command
// line over it; and its --help, where each description stands apart.
#include <gtest/gtest.h>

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

    std::ofstream(path) << "player = a name far too long\n";
    EXPECT_FALSE(q7fe::ParseOptions({"--config", path.string()}, &error));
    EXPECT_EQ(error, "--player wants 1 to 15 bytes, not 19");
    fs::remove(path);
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
