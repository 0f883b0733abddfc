// Registering a player's games again on a new connection, one create at a time.
#include "game_keeper.h"

#include <algorithm>

#include "cli/log_line.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

// PrintableText comes first because the name ends up in the player's news and in a log line.
std::string Quoted(const std::string &name) { return "\"" + q7proto::PrintableText(name) + "\""; }

// "Attic 2", cut so that it fits a game's name field.
std::string Renamed(const std::string &name, int n) {
    // The suffix's length is taken from the room before the name is cut, so a long name loses its
    // own end and never the number: for " 2" the name gets 14 of the 16 bytes.
    std::string suffix = " " + std::to_string(n);
    char field[16];
    q7proto::CopyField(field, sizeof field - suffix.size(), name.c_str());
    return std::string(field) + suffix;
}

// Joins the items as a sentence does: "A", then "A and B", then "A, B and C"; no items give an
// empty text.
std::string List(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

void GameKeeper::Keep(OwnGame game, uint64_t on) {
    Kept k;
    // Copied before the move below, which may leave game.name empty.
    k.chosen = game.name;
    k.game = std::move(game);
    k.on = on;
    // Zero needs its own test: connection_ is also 0 before the first Arrived, so comparing the
    // two would take an unregistered game for a registered one.
    k.due = on != connection_ || on == 0;
    games_.push_back(std::move(k));
}

void GameKeeper::Arrived(uint64_t connection, Clock::time_point now) {
    connection_ = connection;
    // An answer owed on the connection before can no longer come; left set, this would keep Next
    // from ever sending again.
    asked_.reset();
    for (Kept &k : games_) {
        k.due = k.on != connection;
        k.takenTries = 0;
        // Answered increments before it uses the number, so the first rename gives "NAME 2".
        k.rename = 1;
        k.retryAt = now;
        // A game comes back under the name its player chose, where that is free.
        if (k.due) k.game.name = k.chosen;
    }
}

std::optional<q7proto::LanCreateGame> GameKeeper::Next(const Player &player, Clock::time_point now) {
    if (asked_ || connection_ == 0) return std::nullopt;
    // A game whose name was taken waits its pause, behind the others.
    Kept *next = nullptr;
    // The fewest tries go first, and the strict comparison keeps the order of games_ among equals.
    for (Kept &k : games_)
        if (k.due && k.retryAt <= now && (!next || k.takenTries < next->takenTries)) next = &k;
    if (!next) return std::nullopt;
    // An index and not a pointer, since Keep may grow games_ and move its elements while the
    // answer is owed.
    asked_ = static_cast<size_t>(next - games_.data());
    return next->game.Record(player.name, player.kind, player.level);
}

const OwnGame *GameKeeper::Answered(uint8_t status, Clock::time_point now) {
    if (!asked_) return nullptr;
    Kept &k = games_[*asked_];
    asked_.reset();
    if (status == q7proto::LAN_OK) {
        k.due = false;
        k.on = connection_;
        (k.game.name == k.chosen ? again_ : renamed_)
            .push_back(k.game.name == k.chosen ? Quoted(k.chosen) : Quoted(k.chosen) + " as " + Quoted(k.game.name));
        return &k.game;
    }
    // Four pauses of 250 ms make the second: the chosen name is sent five times in all before the
    // first rename.
    if (status == q7proto::LAN_NAME_TAKEN && k.takenTries < kTakenRetries) {
        ++k.takenTries;
        k.retryAt = now + kTakenPause;
        return nullptr;
    }
    // takenTries stays at its limit from here on, so a renamed game found taken gets the next
    // number without a pause. After "NAME 9" is refused too, the game falls through to the final
    // refusal.
    if (status == q7proto::LAN_NAME_TAKEN && k.rename < kMostRenames) {
        k.game.name = Renamed(k.chosen, ++k.rename);
        return nullptr;
    }
    const std::string why = q7proto::StatusText(status);
    failed_.push_back(Quoted(k.chosen) + " (" + why + ")");
    q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: could not register the game " + Quoted(k.chosen) + " again: " + why);
    // Last, because k refers into games_ and is gone after this. The indexes behind it shift,
    // which harms nothing as asked_ was cleared above.
    games_.erase(games_.begin() + static_cast<std::ptrdiff_t>(&k - games_.data()));
    return nullptr;
}

// The game keeps its due flag, its tries and its current name, so Next can offer it again.
void GameKeeper::Unanswered() { asked_.reset(); }

bool GameKeeper::Settled() const { return !asked_ && std::none_of(games_.begin(), games_.end(), [](const Kept &k) { return k.due; }); }

std::string GameKeeper::TakeNews() {
    std::string said;
    if (!again_.empty())
        said += (again_.size() == 1 ? "your game " : "your games ") + List(again_) +
                (again_.size() == 1 ? " is" : " are") + " open there again";
    if (!renamed_.empty())
        said += std::string(said.empty() ? "" : "; ") + "a game of the same name was there, so " +
                (renamed_.size() == 1 ? "your game " : "your games ") + List(renamed_) +
                (renamed_.size() == 1 ? " is" : " are") + " open there";
    if (!failed_.empty()) said += std::string(said.empty() ? "" : "; ") + "could not open " + List(failed_) + " there";
    again_.clear();
    renamed_.clear();
    failed_.clear();
    return said;
}

// While an answer is owed no time can bring the next create, so there is nothing to wake for.
GameKeeper::Clock::time_point GameKeeper::NextWake() const {
    Clock::time_point wake = Clock::time_point::max();
    if (asked_) return wake;
    for (const Kept &k : games_)
        if (k.due) wake = std::min(wake, k.retryAt);
    return wake;
}

}  // namespace q7fe
