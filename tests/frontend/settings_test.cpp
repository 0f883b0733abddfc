// The player's settings file: what it gives, what it warns of, its size
// caps, that saving keeps every other line, leaves no half-written file and
// never writes through a link, and how the command line, the player's file
// and the machine's defaults stack up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frontend/q7frontend/options.h"
#include "frontend/q7frontend/settings.h"

namespace {

namespace fs = std::filesystem;
using q7fe::Settings;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Random: the suites of other builds may run this test at the same time.
        folder_ = fs::temp_directory_path() /
                  ("q7-settings-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string &name) const { return (folder_ / name).string(); }
    void Write(const std::string &name, const std::string &text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder_;
};

TEST_F(SettingsFile, GivesEachKeyAndNamesEveryBadLineWithoutUsingIt) {
    Write("q7frontend.conf",
          "# Ada's settings\r\n"
          "  player =  Ada Lovelace  \r\n"
          "kind = 3\n"
          "level = 70000\n"
          "server = [::1]:39217\n"
          "just some words\n"
          "colour = blue\n"
          "player = a name far too long for it\n"
          "\n"
          "server = nowhere\n");
    std::vector<std::string> warnings;
    Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(settings.Player(), "Ada Lovelace");
    EXPECT_EQ(settings.Kind(), 3);
    EXPECT_FALSE(settings.Level());
    EXPECT_EQ(settings.LastServer(), "[::1]:39217");
    const std::string file = Path("q7frontend.conf");
    const std::vector<std::string> expected = {
        file + ":4: level must be a number from 0 to 65535, not '70000'; the line is ignored",
        file + ":6: expected KEY = VALUE, found 'just some words'",
        file + ":7: unknown key 'colour' (known: player, kind, level, server, lan_server, on_enter); the line is ignored",
        file + ":8: a player's name is 1 to 15 bytes, not 26; the line is ignored",
        file + ":10: a server is lan or HOST:PORT with a port from 1 to 65535, not 'nowhere' (the port is "
               "missing); the line is ignored",
    };
    EXPECT_EQ(warnings, expected);
}

// The server takes a name of 1 to 15 bytes by its own rule; the settings take
// no name the server would refuse, since every create would fail with it.
TEST_F(SettingsFile, APlayersNameIsTakenOnlyWhereTheServerWouldTakeIt) {
    struct Case {
        std::string name;
        std::string warning;  // empty: taken
    } cases[] = {
        {"abcdefghijklmno", ""},
        {"abcdefghijklmnop", "a player's name is 1 to 15 bytes, not 16"},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", ""},  // 15 bytes of UTF-8
        {"Ada|Bea", "the player's name holds a '|', which the server refuses: 'Ada|Bea'"},
        {"Ada\xE2\x80\xAE", "the player's name holds a bidirectional control character, which the server refuses: "
                          "'Ada\\xE2\\x80\\xAE'"},
    };
    for (const Case &c : cases) {
        Write("q7frontend.conf", "player = " + c.name + "\n");
        std::vector<std::string> warnings;
        Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
        if (c.warning.empty()) {
            EXPECT_EQ(settings.Player(), c.name);
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        EXPECT_FALSE(settings.Player()) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{Path("q7frontend.conf") + ":1: " + c.warning + "; the line is ignored"});
        EXPECT_FALSE(settings.SetPlayer(c.name)) << c.name;
    }
}

TEST_F(SettingsFile, SavingChangesOnlyItsKeysAndKeepsEveryOtherLine) {
    const std::string before =
        "# Ada's settings\n"
        "player = Ada\n"
        "colour = blue\n"
        "level = lots\n"
        "server = lan\n"
        "\n"
        "# the end\n";
    Write("q7frontend.conf", before);
    std::vector<std::string> warnings;
    Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
    std::string error;
    // Nothing changed, nothing written.
    ASSERT_TRUE(settings.SetPlayer("Ada"));
    ASSERT_TRUE(settings.Save(&error)) << error;
    EXPECT_EQ(Read("q7frontend.conf"), before);

    ASSERT_TRUE(settings.SetLastServer("192.0.2.10:39217"));
    ASSERT_TRUE(settings.SetKind(7));
    EXPECT_FALSE(settings.SetLastServer("192.0.2.10")) << "no port";
    EXPECT_FALSE(settings.SetPlayer(""));
    ASSERT_TRUE(settings.Save(&error)) << error;
    EXPECT_EQ(Read("q7frontend.conf"),
              "# Ada's settings\n"
              "player = Ada\n"
              "colour = blue\n"
              "level = lots\n"
              "server = 192.0.2.10:39217\n"
              "\n"
              "# the end\n"
              "kind = 7\n");
    // Only the file itself is left: the temporary one took its place.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"q7frontend.conf"});

    warnings.clear();
    Settings again = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(again.LastServer(), "192.0.2.10:39217");
    EXPECT_EQ(again.Kind(), 7);
    EXPECT_EQ(warnings.size(), 2u) << "the same two bad lines, kept as the player wrote them";
}

TEST_F(SettingsFile, MakesItsFolderAndNeverWritesOverAFileItCouldNotRead) {
    std::vector<std::string> warnings;
    Settings fresh = Settings::Load(Path("new/folder/q7frontend.conf"), &warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(fresh.SetPlayer("Bea"));
    std::string error;
    ASSERT_TRUE(fresh.Save(&error)) << error;
    EXPECT_EQ(Read("new/folder/q7frontend.conf"), "player = Bea\n");

    // Larger than a settings file may be: not read, so not saved over.
    const std::string big(256 * 1024 + 1, '\n');
    Write("big.conf", big);
    Settings large = Settings::Load(Path("big.conf"), &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("larger than"), std::string::npos) << warnings[0];
    ASSERT_TRUE(large.SetPlayer("Bea"));
    EXPECT_FALSE(large.Save(&error));
    EXPECT_NE(error.find("not written over"), std::string::npos) << error;
    EXPECT_EQ(Read("big.conf"), big);
}

TEST_F(SettingsFile, ALineOrAFilePastItsCapIsNotTaken) {
    // A line of the cap's length is taken as any other.
    const std::string command = "my-game --notes " + std::string(4096 - std::string("on_enter = my-game --notes ").size(), 'n');
    Write("at-cap.conf", "on_enter = " + command + "\n");
    std::vector<std::string> atCap;
    const std::optional<std::string> taken = Settings::Load(Path("at-cap.conf"), &atCap).OnEnter();
    EXPECT_TRUE(taken && *taken == command) << "the line of exactly 4096 bytes was not taken";
    EXPECT_TRUE(atCap.empty()) << atCap.front();

    const std::string longLine = "player = " + std::string(4096, 'x');
    Write("q7frontend.conf", "player = Ada\n" + longLine + "\nkind = 3\n");
    std::vector<std::string> warnings;
    Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(settings.Player(), "Ada");
    EXPECT_EQ(settings.Kind(), 3);
    EXPECT_EQ(warnings, std::vector<std::string>{Path("q7frontend.conf") +
                                                 ":2: the line is longer than 4096 bytes; it is ignored"});
    // The player's line stays as written.
    ASSERT_TRUE(settings.SetLevel(2));
    std::string error;
    ASSERT_TRUE(settings.Save(&error)) << error;
    EXPECT_EQ(Read("q7frontend.conf"), "player = Ada\n" + longLine + "\nkind = 3\nlevel = 2\n");
}

#if !defined(_WIN32)
// A link planted in the file's place (by whoever could write in its folder)
// is read through, but saving puts a file of the player's own in its place
// and leaves the file it named as it was.
TEST_F(SettingsFile, SavingReplacesALinkAndNeverWritesWhereItPoints) {
    const std::string target = "# some other file of the player's\nplayer = Ada\n";
    Write("target", target);
    chmod((folder_ / "target").c_str(), 0644);
    fs::create_symlink(folder_ / "target", folder_ / "q7frontend.conf");
    std::vector<std::string> warnings;
    Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(settings.Player(), "Ada");
    ASSERT_TRUE(settings.SetLevel(9));
    std::string error;
    ASSERT_TRUE(settings.Save(&error)) << error;
    EXPECT_EQ(Read("target"), target);
    EXPECT_FALSE(fs::is_symlink(folder_ / "q7frontend.conf"));
    EXPECT_EQ(Read("q7frontend.conf"), target + "level = 9\n");
    struct stat info {};
    ASSERT_EQ(stat(Path("q7frontend.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "readable by the player only";
    // A link in the temporary file's name is no way in either: the save gives up.
    fs::create_symlink(folder_ / "target", Path("q7frontend.conf") + ".new-" + std::to_string(getpid()));
    ASSERT_TRUE(settings.SetLevel(10));
    EXPECT_FALSE(settings.Save(&error));
    EXPECT_EQ(Read("target"), target);
}

// A device or a FIFO named as the settings file (or linked in its place) is
// neither read without end nor waited on, and never written over.
TEST_F(SettingsFile, ADeviceOrAFifoInItsPlaceIsNotRead) {
    fs::create_symlink("/dev/zero", folder_ / "zero.conf");
    ASSERT_EQ(mkfifo(Path("fifo.conf").c_str(), 0600), 0);
    for (const char *name : {"zero.conf", "fifo.conf"}) {
        std::vector<std::string> warnings;
        Settings settings = Settings::Load(Path(name), &warnings);
        EXPECT_EQ(warnings, std::vector<std::string>{Path(name) + ": cannot be read (is not a regular file); it is "
                                                                  "left as it is"});
        ASSERT_TRUE(settings.SetPlayer("Bea"));
        std::string error;
        EXPECT_FALSE(settings.Save(&error)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(folder_ / "zero.conf"));
}
#endif

TEST_F(SettingsFile, ThePlayersFileIsInTheUsualFolder) {
#if defined(_WIN32)
    const char *appData = std::getenv("APPDATA");
    ASSERT_TRUE(appData);
    EXPECT_EQ(q7fe::PlayerSettingsPath(), std::string(appData) + "\\Q7MultiLAN\\q7frontend.conf");
#else
    const char *saved = std::getenv("XDG_CONFIG_HOME");
    const std::string restore = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/config/here", 1);
    EXPECT_EQ(q7fe::PlayerSettingsPath(), "/config/here/q7multilan/q7frontend.conf");
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(q7fe::PlayerSettingsPath(), std::string(std::getenv("HOME")) + "/.config/q7multilan/q7frontend.conf");
    if (saved) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
#endif
}

// The command line over the player's file over the machine's defaults; a
// remembered server gives way to --games and --discover, and makes
// --server-name and --discover-address usable alone.
TEST_F(SettingsFile, CommandLineThenPlayerThenMachine) {
    Write("machine.conf", "server = lan\nplayer = Guest\nlevel = 2\n");
    Write("player.conf", "player = Ada\nkind = 5\n");
    q7fe::SettingsFiles files;
    files.machine = Settings::Load(Path("machine.conf"), &files.warnings);
    files.player = Settings::Load(Path("player.conf"), &files.warnings);
    const q7fe::Remembered values = files.Values();
    std::string error;

    auto plain = q7fe::ParseOptions({}, &error, values);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->player, "Ada");
    EXPECT_EQ(plain->kind, 5);
    EXPECT_EQ(plain->level, 2);
    EXPECT_TRUE(plain->serverLan);
    EXPECT_FALSE(plain->chosen.player || plain->chosen.server || plain->chosen.kind || plain->chosen.level)
        << "nothing chosen on the command line, nothing to save";

    auto given = q7fe::ParseOptions({"--player", "Cy", "--server", "[::1]:7", "--level=4"}, &error, values);
    ASSERT_TRUE(given) << error;
    EXPECT_EQ(given->player, "Cy");
    EXPECT_EQ(given->serverHost, "::1");
    EXPECT_FALSE(given->serverLan);
    EXPECT_EQ(given->chosen.player, "Cy");
    EXPECT_EQ(given->chosen.server, "[::1]:7");
    EXPECT_EQ(given->chosen.level, 4);

    auto named = q7fe::ParseOptions({"--server-name", "Upstairs", "--discover-address", "127.0.0.1:9"}, &error, values);
    ASSERT_TRUE(named) << error;
    EXPECT_EQ(named->serverName, "Upstairs");

    auto seeded = q7fe::ParseOptions({"--games", "g.txt"}, &error, values);
    ASSERT_TRUE(seeded) << error;
    EXPECT_FALSE(seeded->serverLan);
    EXPECT_TRUE(seeded->serverHost.empty()) << "the embedded server, with these games";

    auto listing = q7fe::ParseOptions({"--discover"}, &error, values);
    ASSERT_TRUE(listing) << error;
    EXPECT_FALSE(listing->serverLan);

    // Saving what was chosen writes the player's file only.
    files.player = Settings::Load(Path("player.conf"), &files.warnings);
    files.Remember(given->chosen);
    EXPECT_EQ(Read("player.conf"), "player = Cy\nkind = 5\nlevel = 4\nserver = [::1]:7\n");
    EXPECT_EQ(Read("machine.conf"), "server = lan\nplayer = Guest\nlevel = 2\n");
}

// The command to run after a create or a join comes from the files as the
// other keys do, "" on the command line runs none, and saving never writes it.
// A fixed server the command line did not name says which file gave it.
TEST_F(SettingsFile, TheOnEnterCommandAndWhereTheServerCameFrom) {
    Write("machine.conf", "on_enter = site-game --lan\nserver = 192.0.2.1:39217\n");
    Write("player.conf", "on_enter = my-game --join \"$Q7_GAME_NAME\"   \nserver = 192.0.2.9:4000\n");
    q7fe::SettingsFiles files;
    files.machine = Settings::Load(Path("machine.conf"), &files.warnings);
    files.player = Settings::Load(Path("player.conf"), &files.warnings);
    EXPECT_TRUE(files.warnings.empty()) << files.warnings.front();
    std::string error;

    auto plain = q7fe::ParseOptions({}, &error, files.Values());
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->onEnter, "my-game --join \"$Q7_GAME_NAME\"");
    EXPECT_EQ(plain->serverFrom, Path("player.conf"));
    const std::string origin = q7fe::ServerOrigin(*plain);
    EXPECT_NE(origin.find("the address 192.0.2.9:4000 came from " + Path("player.conf")), std::string::npos) << origin;
    EXPECT_NE(origin.find("--server HOST:PORT or --server lan"), std::string::npos) << origin;

    auto none = q7fe::ParseOptions({"--on-enter", "", "--server", "192.0.2.9:4000"}, &error, files.Values());
    ASSERT_TRUE(none) << error;
    EXPECT_EQ(none->onEnter, "");
    EXPECT_EQ(q7fe::ServerOrigin(*none), "") << "the command line named the server";

    q7fe::SettingsFiles machineOnly;
    machineOnly.machine = files.machine;
    auto machine = q7fe::ParseOptions({}, &error, machineOnly.Values());
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->onEnter, "site-game --lan");
    EXPECT_NE(q7fe::ServerOrigin(*machine).find("this machine's defaults"), std::string::npos);

    // What a window run saves leaves the command's line as the player wrote it.
    files.Remember(none->chosen);
    EXPECT_EQ(Read("player.conf"), "on_enter = my-game --join \"$Q7_GAME_NAME\"   \nserver = 192.0.2.9:4000\n");
}

// A key the player wrote twice counts by its last line, so a change goes there.
TEST_F(SettingsFile, AKeyWrittenTwiceIsChangedOnTheLineThatCounts) {
    Write("q7frontend.conf",
          "server = lan\n"
          "player = Ada\n"
          "server = 192.0.2.1:39217\n");
    std::vector<std::string> warnings;
    Settings settings = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(settings.LastServer(), "192.0.2.1:39217");
    ASSERT_TRUE(settings.SetLastServer("192.0.2.2:39217"));
    std::string error;
    ASSERT_TRUE(settings.Save(&error)) << error;
    EXPECT_EQ(Read("q7frontend.conf"),
              "server = lan\n"
              "player = Ada\n"
              "server = 192.0.2.2:39217\n");
    Settings again = Settings::Load(Path("q7frontend.conf"), &warnings);
    EXPECT_EQ(again.LastServer(), "192.0.2.2:39217") << "the next start has what the player chose";
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
