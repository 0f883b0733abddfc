// Registering a player's games again on a new connection.
#include "game_keeper.h"

#include <chrono>
#include <thread>

#include "cli/log_line.h"

namespace q7fe {
namespace {

constexpr int kTakenTries = 8;
constexpr auto kTakenPause = std::chrono::milliseconds(250);

std::string Quoted(const std::string &name) { return "\"" + name + "\""; }

// "Attic 2", cut so that it fits a game's name field.
std::string Renamed(const std::string &name, int n) {
    std::string suffix = " " + std::to_string(n);
    char field[16];
    q7proto::CopyField(field, sizeof field - suffix.size(), name.c_str());
    return std::string(field) + suffix;
}

}  // namespace

std::string GameKeeper::RegisterAgain(LanSession &session) {
    const uint64_t connection = session.Connections();
    std::vector<std::string> again, renamed, failed;
    std::vector<Kept> kept;
    for (Kept &k : games_) {
        if (k.on == connection) {
            kept.push_back(k);
            continue;
        }
        OwnGame &game = k.game;
        std::string original = game.name;
        Outcome out = session.Create(game);
        for (int i = 1; out.done && out.status == q7proto::LAN_NAME_TAKEN && i < kTakenTries; ++i) {
            std::this_thread::sleep_for(kTakenPause);
            out = session.Create(game);
        }
        for (int n = 2; out.done && out.status == q7proto::LAN_NAME_TAKEN && n <= 9; ++n) {
            game.name = Renamed(original, n);
            out = session.Create(game);
        }
        if (out.done && out.status == q7proto::LAN_OK) {
            (game.name == original ? again : renamed)
                .push_back(game.name == original ? Quoted(original) : Quoted(original) + " as " + Quoted(game.name));
            kept.push_back({game, session.Connections()});
            continue;
        }
        std::string why = out.done ? q7proto::StatusText(out.status) : out.error;
        failed.push_back(Quoted(original) + " (" + why + ")");
        q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: could not register the game " + Quoted(original) +
                                              " again: " + why);
    }
    games_ = std::move(kept);
    auto list = [](const std::vector<std::string> &items) {
        std::string text;
        for (size_t i = 0; i < items.size(); ++i)
            text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
        return text;
    };
    std::string said;
    if (!again.empty())
        said += (again.size() == 1 ? "your game " : "your games ") + list(again) +
                (again.size() == 1 ? " is" : " are") + " open there again";
    if (!renamed.empty())
        said += std::string(said.empty() ? "" : "; ") + "a game of the same name was there, so " +
                (renamed.size() == 1 ? "your game " : "your games ") + list(renamed) +
                (renamed.size() == 1 ? " is" : " are") + " open there";
    if (!failed.empty())
        said += std::string(said.empty() ? "" : "; ") + "could not open " + list(failed) + " there";
    return said;
}

}  // namespace q7fe
