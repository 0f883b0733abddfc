// The front end program's own screenshots: q7frontend, built the same way as
// this suite (the Windows build's q7frontend.exe under Wine included), plays
// the three reference states against its embedded server and its pictures
// match the same references as the renderer's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frontend/q7host/q7host.h"
#include "picture.h"

namespace {

#if defined(_WIN32)
constexpr const char *kFrontEnd = "q7frontend.exe";
#else
constexpr const char *kFrontEnd = "q7frontend";
#endif

void WriteFile(const std::string &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// The front end with GAMES seeding its embedded server and SCRIPT as its input;
// its exit code.
int RunFrontEnd(const std::string &name, const std::string &games, const std::string &script) {
    std::string folder = q7host::ProgramFolder();
    std::filesystem::path shot = q7shot::ShotFile(name);
    std::string gamesFile = std::filesystem::path(shot).replace_extension(".games.txt").string();
    std::string scriptFile = std::filesystem::path(shot).replace_extension(".script.txt").string();
    WriteFile(gamesFile, games);
    WriteFile(scriptFile, script + "screenshot " + shot.string() + "\nclick 91 548\n");
    std::string command = "\"" + q7host::JoinPath(folder, kFrontEnd) + "\" --report-only --headless --games \"" +
                          gamesFile + "\" --script \"" + scriptFile + "\"";
#if defined(_WIN32)
    // cmd.exe takes the whole line in one more pair of quotes.
    command = "\"" + command + "\"";
#endif
    return std::system(command.c_str());
}

// Waits out the list's first cycles, so the list is the server's whole list
// and a later cycle does not redraw it under the screenshot.
constexpr const char *kSettle = "wait 600\n";

TEST(FrontEndPictures, JustOpened) {
    ASSERT_EQ(RunFrontEnd("frontend_just_opened", "", kSettle), 0);
    EXPECT_TRUE(q7shot::MatchesReference("just_opened", "frontend_just_opened"));
}

TEST(FrontEndPictures, GamesListedAndOneChosen) {
    // The renderer suite's fourteen games, each with as many players as its
    // list number shows; the third has the three players of the reference's
    // details, so its list number reads 3 where the reference's reads 4: one
    // digit, well inside the tolerance.
    const char *names[] = {"Harbour Run", "Night Watch", "Iron Valley", "Salt Flats", "Amber Coast",
                           "Cold Forge",  "Dune Sea",    "Echo Ridge",  "Fern Hollow", "Glass Lake",
                           "High Moor",   "Juniper Gap", "Kettle Pass", "Lantern Bay"};
    std::string games;
    for (int id = 1; id <= 14; ++id) {
        games += std::string(names[id - 1]) + "|";
        if (id == 3) {
            games += "|Long campaign, level 10 and up|Kestrel:3:15,Dunn:4:11,Wren:0:9\n";
            continue;
        }
        games += "||";
        for (int p = 0; p < 1 + id % 4; ++p) games += std::string(p ? "," : "") + "P" + std::to_string(p) + ":0:1";
        games += "\n";
    }
    ASSERT_EQ(RunFrontEnd("frontend_game_chosen", games,
                          std::string("wait-lines 14\n") + kSettle + "click 452 266\nwait 1500\n"),
              0);
    EXPECT_TRUE(q7shot::MatchesReference("game_chosen", "frontend_game_chosen"));
}

TEST(FrontEndPictures, CreateFormFilled) {
    std::string games = "Harbour Run|||A:0:1,B:0:1\nNight Watch|||C:0:1\nSalt Flats|||D:0:1\n";
    ASSERT_EQ(RunFrontEnd("frontend_create_filled", games,
                          std::string("wait-lines 3\n") + kSettle +
                              "click 123 151\ntype Lantern Bay\nkey Tab\ntype tide\nkey Tab\n"
                              "type Slow build, chat welcome\nclick 49 346\n"),
              0);
    EXPECT_TRUE(q7shot::MatchesReference("create_filled", "frontend_create_filled"));
}

}  // namespace
