// Games file parsing, with an error per bad line.
#include "games_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "text_check.h"

namespace q7lan {
namespace {

constexpr size_t kMaxErrors = 20;

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Checks one text field; returns what is wrong, or empty.
std::string CheckText(std::string_view what, std::string_view text, size_t maxBytes, bool required) {
    if (required && text.empty()) return std::string(what) + " is empty";
    if (text.size() > maxBytes)
        return std::string(what) + " '" + std::string(text) + "' is " + std::to_string(text.size()) +
               " bytes, more than " + std::to_string(maxBytes);
    if (std::string problem = TextProblem(text); !problem.empty()) return std::string(what) + " " + problem;
    return {};
}

std::optional<uint16_t> SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string ParsePlayers(std::string_view field, std::vector<Player> &players) {
    if (field.empty()) return {};
    auto items = Split(field, ',');
    if (items.size() > kMaxPlayers)
        return std::to_string(items.size()) + " players, more than " + std::to_string(kMaxPlayers);
    for (size_t i = 0; i < items.size(); ++i) {
        std::string label = "player " + std::to_string(i + 1);
        auto parts = Split(items[i], ':');
        if (parts.size() != 3) return label + " '" + std::string(items[i]) + "' is not NAME:KIND:LEVEL";
        if (std::string error = CheckText(label + " name", parts[0], kMaxNameBytes, true); !error.empty())
            return error;
        auto kind = SmallNumber(parts[1]);
        auto level = SmallNumber(parts[2]);
        if (!kind) return label + " kind '" + std::string(parts[1]) + "' is not a number from 0 to 65535";
        if (!level) return label + " level '" + std::string(parts[2]) + "' is not a number from 0 to 65535";
        players.push_back({std::string(parts[0]), *kind, *level});
    }
    return {};
}

// Parses one game line; returns what is wrong, or empty.
std::string ParseLine(std::string_view line, GameSeed &seed) {
    auto fields = Split(line, '|');
    if (fields.size() < 3 || fields.size() > 4)
        return "expected NAME|PASSWORD|DESCRIPTION or NAME|PASSWORD|DESCRIPTION|PLAYERS, found " +
               std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields");
    if (std::string e = CheckText("name", fields[0], kMaxNameBytes, true); !e.empty()) return e;
    if (std::string problem = TextProblem(fields[1]); !problem.empty()) return "password " + problem;
    // The password's text stays out of the message: the file may be shown to others.
    if (fields[1].size() > kMaxPasswordBytes)
        return "password is " + std::to_string(fields[1].size()) + " bytes, more than " +
               std::to_string(kMaxPasswordBytes);
    if (std::string e = CheckText("description", fields[2], kMaxDescriptionBytes, false); !e.empty()) return e;
    seed.name = fields[0];
    seed.password = fields[1];
    seed.description = fields[2];
    if (fields.size() == 4) return ParsePlayers(fields[3], seed.players);
    return {};
}

}  // namespace

GamesFile ParseGamesText(std::string_view text, const std::string &fileName) {
    GamesFile file;
    std::set<std::string, std::less<>> names;
    size_t lineNumber = 0;
    auto error = [&](const std::string &what) {
        file.errors.push_back(fileName + ":" + std::to_string(lineNumber) + ": " + what);
    };

    while (!text.empty() && file.errors.size() < kMaxErrors) {
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (IsBlank(line) || line[line.find_first_not_of(" \t")] == '#') continue;

        GameSeed seed;
        if (std::string what = ParseLine(line, seed); !what.empty()) {
            error(what);
        } else if (names.count(seed.name)) {
            error("game name '" + seed.name + "' is used by an earlier line");
        } else if (file.games.size() >= kMaxGames) {
            error("more than " + std::to_string(kMaxGames) + " games");
        } else {
            names.insert(seed.name);
            file.games.push_back(std::move(seed));
        }
    }
    if (file.errors.size() >= kMaxErrors && !text.empty())
        file.errors.push_back(fileName + ": stopped after " + std::to_string(kMaxErrors) +
                              " errors; fix these and try again");
    return file;
}

GamesFile LoadGamesFile(const std::string &path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const std::string why = errno ? std::strerror(errno) : "it cannot be opened";
        return {{}, {path + ": cannot open the games file (" + why + "); check the path given to --games"}};
    }
    std::string text;
    text.resize(kMaxGamesFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return {{}, {path + ": cannot read the games file (" + std::string(std::strerror(errno)) + ")"}};
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxGamesFileBytes)
        return {{}, {path + ": larger than " + std::to_string(kMaxGamesFileBytes) +
                     " bytes; a games file holds at most " + std::to_string(kMaxGames) + " games"}};
    return ParseGamesText(text, path);
}

}  // namespace q7lan
