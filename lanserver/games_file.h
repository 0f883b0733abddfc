// The games file: games to seed at start, one a line, NAME|PASSWORD|DESCRIPTION|PLAYERS.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "game_registry.h"

namespace q7lan {

struct GameSeed {
    std::string name;
    std::string password;
    std::string description;
    std::vector<Player> players;
};

struct GamesFile {
    std::vector<GameSeed> games;
    std::vector<std::string> errors;  // each "FILE:LINE: what is wrong"; empty when the file is good
};

inline constexpr size_t kMaxGamesFileBytes = 4 * 1024 * 1024;

// fileName only labels the errors.
GamesFile ParseGamesText(std::string_view text, const std::string &fileName);
GamesFile LoadGamesFile(const std::string &path);

}  // namespace q7lan
