// Games registry: create, join, leave, and id allocation.
#include "game_registry.h"

#include <algorithm>

namespace q7lan {

GameRegistry::CreateResult GameRegistry::Create(std::string name, PasswordVerifier verifier,
                                                std::string description, ConnectionId creator,
                                                std::vector<Player> players) {
    // Sizes are in bytes, not characters. Every refusal in this method comes before the registry
    // is touched and returns id 0.
    if (name.empty() || name.size() > kMaxNameBytes || verifier.PasswordLength() > kMaxPasswordBytes ||
        description.size() > kMaxDescriptionBytes || players.size() > kMaxPlayers)
        return {q7proto::LAN_BAD_REQUEST, 0};
    // Names are compared byte for byte, so two that differ only in case are different games.
    if (FindByName(name)) return {q7proto::LAN_NAME_TAKEN, 0};
    if (games_.size() >= kMaxGames) return {q7proto::LAN_TOO_MANY_GAMES, 0};

    Game game;
    game.id = NextFreeId();
    game.name = std::move(name);
    game.verifier = std::move(verifier);
    game.description = std::move(description);
    game.creator = creator;
    // Must come before players is moved from, since its size is needed to give each player an
    // owner.
    game.playerOwners.assign(players.size(), creator);
    game.players = std::move(players);
    games_.push_back(std::move(game));
    ++version_;
    return {q7proto::LAN_OK, games_.back().id};
}

// Both must match: an id goes to another game once its own is gone, and the name shows that the
// caller means this one. The pointer leads into games_, so do not keep it across a call that adds
// or removes games.
const Game *GameRegistry::Find(uint16_t id, const std::string &name) const {
    auto it = std::find_if(games_.begin(), games_.end(), [&](const Game &g) { return g.id == id && g.name == name; });
    return it == games_.end() ? nullptr : &*it;
}

uint8_t GameRegistry::Admissible(const Game &game, ConnectionId joiner, const Places &places) const {
    // A connection asking again for a game it is in already gets the same answer,
    // so a retried join never counts one player twice.
    if (joiner != kNoConnection &&
        std::find(game.playerOwners.begin(), game.playerOwners.end(), joiner) != game.playerOwners.end())
        return q7proto::LAN_OK;
    if (game.players.size() >= kMaxPlayers) return q7proto::LAN_GAME_FULL;
    // Without a sameAddress function the limit per address is not applied at all.
    if (places.sameAddress) {
        // Counts places, not connections, and the creator's places are among them. With perAddress
        // 2, an address that holds two places is refused a third.
        size_t held = static_cast<size_t>(std::count_if(game.playerOwners.begin(), game.playerOwners.end(), [&](ConnectionId owner) {
            return owner != kNoConnection && places.sameAddress(owner);
        }));
        if (held >= places.perAddress) return q7proto::LAN_PLACES_TAKEN;
    }
    return q7proto::LAN_OK;
}

GameRegistry::JoinResult GameRegistry::Join(uint16_t id, const std::string &name, ConnectionId joiner, Player player,
                                            const Places &places) {
    auto it = std::find_if(games_.begin(), games_.end(), [&](const Game &g) { return g.id == id && g.name == name; });
    if (it == games_.end()) return {q7proto::LAN_NO_SUCH_GAME, nullptr, false, {}};
    Game &game = *it;
    // Admissible would return LAN_OK here too, but could not tell a repeat from a new join.
    // Returning now avoids a second place and leaves the connection's other places alone.
    if (joiner != kNoConnection &&
        std::find(game.playerOwners.begin(), game.playerOwners.end(), joiner) != game.playerOwners.end())
        return {q7proto::LAN_OK, &game, false, {}};
    // Checked before any place is given up, so a refused join costs the connection nothing it had.
    if (uint8_t status = Admissible(game, joiner, places); status != q7proto::LAN_OK) return {status, &game, false, {}};
    JoinResult result{q7proto::LAN_OK, &game, true, {}};
    if (joiner != kNoConnection) {
        // Players are removed inside the games while games_ itself keeps its size, so the
        // reference to the joined game and the pointer in the result stay valid.
        for (Game &other : games_) {
            if (&other == &game || other.creator == joiner) continue;
            if (RemovePlacesOf(other, joiner)) result.left.push_back(other.id);
        }
    }
    // Both vectors grow together, since a player and its owner are matched by index.
    game.players.push_back(std::move(player));
    game.playerOwners.push_back(joiner);
    ++version_;
    return result;
}

// Callers must keep kNoConnection out, because it would match every seeded player. Walking from
// the back means that an erase shifts only entries already visited: for owners 5, 7, 5 and
// connection 5, indexes 2 and 0 go and 7 is left.
bool GameRegistry::RemovePlacesOf(Game &game, ConnectionId connection) {
    bool removed = false;
    for (size_t i = game.players.size(); i-- > 0;) {
        if (game.playerOwners[i] != connection) continue;
        game.players.erase(game.players.begin() + static_cast<std::ptrdiff_t>(i));
        game.playerOwners.erase(game.playerOwners.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
    }
    if (removed) ++version_;
    return removed;
}

std::vector<Game> GameRegistry::Leave(ConnectionId connection) {
    std::vector<Game> removed;
    // Seeded games have this value as their creator, so going on would remove them all.
    if (connection == kNoConnection) return removed;
    auto created = [&](const Game &g) { return g.creator == connection; };
    // Copied before the erase, so the caller can still read the names and players of games that
    // are gone.
    for (const Game &game : games_)
        if (created(game)) removed.push_back(game);
    std::erase_if(games_, created);
    // Runs after the erase, so it visits only games that others created or that were seeded.
    for (Game &game : games_) RemovePlacesOf(game, connection);
    if (!removed.empty()) ++version_;
    return removed;
}

std::vector<uint16_t> GameRegistry::LeaveJoined(ConnectionId connection) {
    std::vector<uint16_t> left;
    if (connection == kNoConnection) return left;
    for (Game &game : games_)
        if (game.creator != connection && RemovePlacesOf(game, connection)) left.push_back(game.id);
    return left;
}

// Takes out any game with this id, seeded or not, along with everyone in it. Ids are unique among
// live games, so at most one goes.
bool GameRegistry::Remove(uint16_t id) {
    if (std::erase_if(games_, [&](const Game &g) { return g.id == id; }) == 0) return false;
    ++version_;
    return true;
}

bool GameRegistry::Reseed(const std::string &name, PasswordVerifier verifier, std::string description,
                          std::vector<Player> players) {
    auto it = std::find_if(games_.begin(), games_.end(), [&](const Game &g) { return g.name == name; });
    // A game made by a connection is left untouched even when its name matches.
    if (it == games_.end() || it->creator != kNoConnection) return false;
    Game &game = *it;
    // Starts with one unowned entry for each player given, so the owners stay in step as joiners
    // are appended to both vectors.
    std::vector<ConnectionId> owners(players.size(), kNoConnection);
    // The old seeded players are skipped, which drops them. Joiners keep their order, and those
    // that no longer fit under kMaxPlayers lose their place.
    for (size_t i = 0; i < game.players.size() && players.size() < kMaxPlayers; ++i) {
        if (game.playerOwners[i] == kNoConnection) continue;
        players.push_back(game.players[i]);
        owners.push_back(game.playerOwners[i]);
    }
    game.verifier = std::move(verifier);
    game.description = std::move(description);
    game.players = std::move(players);
    game.playerOwners = std::move(owners);
    // Raised even when the new data equals the old, so a changed version does not prove a visible
    // difference.
    ++version_;
    return true;
}

const Game *GameRegistry::FindByName(const std::string &name) const {
    auto it = std::find_if(games_.begin(), games_.end(), [&](const Game &g) { return g.name == name; });
    return it == games_.end() ? nullptr : &*it;
}

// Returns copies, so the result stays usable after the registry changes.
std::vector<GameInfo> GameRegistry::Snapshot() const {
    std::vector<GameInfo> infos;
    infos.reserve(games_.size());
    for (const Game &g : games_)
        infos.push_back({g.id, g.name, g.description, g.verifier.Protected(), g.verifier.PasswordLength(), g.creator == kNoConnection, g.players});
    return infos;
}

// With kNoConnection this counts the seeded games.
size_t GameRegistry::CreatedBy(ConnectionId connection) const {
    return static_cast<size_t>(
        std::count_if(games_.begin(), games_.end(), [&](const Game &g) { return g.creator == connection; }));
}

// Ids go round rather than restarting at the lowest free one, so an id a
// screen still shows from an old list is unlikely to name a newer game.
uint16_t GameRegistry::NextFreeId() {
    // Ends because at most 1000 games exist while 65534 ids are available, so a free one is always
    // found.
    for (;;) {
        uint16_t id = nextId_;
        // Moves on before the check, so an id in use is passed over on the next turn. After 0xFFFE
        // comes 1, which keeps 0 and 0xFFFF from being handed out.
        nextId_ = id == kLastGameId ? kFirstGameId : static_cast<uint16_t>(id + 1);
        bool used = std::any_of(games_.begin(), games_.end(), [&](const Game &g) { return g.id == id; });
        if (!used) return id;
    }
}

}  // namespace q7lan
