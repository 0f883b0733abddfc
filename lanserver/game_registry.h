// The live games: ids, names, what the server knows of their passwords, players, and who owns each entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "password_verifier.h"
#include "protocol/lan_messages.h"

namespace q7lan {

using ConnectionId = uint64_t;
// Owner of what a games file seeded: no connection, so it stays.
inline constexpr ConnectionId kNoConnection = 0;

inline constexpr size_t kMaxGames = 1000;
inline constexpr size_t kMaxPlayers = q7proto::kMaxPlayersPerGame;
inline constexpr size_t kMaxNameBytes = 15;
inline constexpr size_t kMaxPasswordBytes = 15;
inline constexpr size_t kMaxDescriptionBytes = 31;
inline constexpr uint16_t kFirstGameId = 1;
inline constexpr uint16_t kLastGameId = 0xFFFE;  // 0xFFFF marks the end of a list answer

struct Player {
    std::string name;
    uint16_t kind = 0;
    uint16_t level = 0;
    bool operator==(const Player &) const = default;
};

struct Game {
    uint16_t id = 0;
    std::string name;
    PasswordVerifier verifier;  // never the password itself
    std::string description;
    ConnectionId creator = kNoConnection;
    std::vector<Player> players;          // creator first, then joiners in the order they came
    std::vector<ConnectionId> playerOwners;  // one per player: whose leaving removes it
};

// What tests and dumps may see of a game: whether it has a password, and the
// length of a games file's password.
struct GameInfo {
    uint16_t id = 0;
    std::string name;
    std::string description;
    bool passwordProtected = false;
    size_t passwordLength = 0;
    bool seeded = false;
    std::vector<Player> players;
};

// Not locked: its owner serialises access.
class GameRegistry {
public:
    struct CreateResult {
        uint8_t status = q7proto::LAN_OK;
        uint16_t id = 0;
    };
    // creator kNoConnection makes a game that is never removed.
    CreateResult Create(std::string name, PasswordVerifier verifier, std::string description,
                        ConnectionId creator, std::vector<Player> players);

    // Who may take a place: a connection is in one game at most (a join
    // leaves the one before; the games it created stay), and the connections
    // of one address hold at most a few places of a game.
    struct Places {
        size_t perAddress = 2;
        // Whether a connection shares the joiner's address; the seeded
        // players, owned by no connection, count for nobody.
        std::function<bool(ConnectionId)> sameAddress;
    };
    // Whether the connection could take a place in the game now: LAN_OK (also
    // when it is in it already), LAN_GAME_FULL or LAN_PLACES_TAKEN.
    uint8_t Admissible(const Game &game, ConnectionId joiner, const Places &places) const;

    struct JoinResult {
        uint8_t status = q7proto::LAN_OK;
        const Game *game = nullptr;  // the game asked for, when it exists
        bool added = false;          // false when the connection was in the game already
        std::vector<uint16_t> left;  // the games the connection left for it
    };
    // The password, if any, is checked already.
    JoinResult Join(uint16_t id, const std::string &name, ConnectionId joiner, Player player, const Places &places);
    const Game *Find(uint16_t id, const std::string &name) const;

    // Removes the games the connection created and the players it joined as.
    // Returns the games removed.
    std::vector<Game> Leave(ConnectionId connection);
    // Removes the players it joined as, in games others created; returns those games' ids.
    std::vector<uint16_t> LeaveJoined(ConnectionId connection);

    // A games file read again: removes a game, or gives a seeded game the
    // file's password, description and players (the joiners stay after them,
    // as many as fit). Reseed returns false when name is no seeded game.
    bool Remove(uint16_t id);
    bool Reseed(const std::string &name, PasswordVerifier verifier, std::string description,
                std::vector<Player> players);

    const Game *FindByName(const std::string &name) const;
    const std::vector<Game> &Games() const { return games_; }  // in the order they were created
    std::vector<GameInfo> Snapshot() const;
    size_t CreatedBy(ConnectionId connection) const;
    // Changes whenever anything a list answer shows may have changed.
    uint64_t Version() const { return version_; }

private:
    uint16_t NextFreeId();
    // True when the connection had a place in the game.
    bool RemovePlacesOf(Game &game, ConnectionId connection);

    std::vector<Game> games_;
    uint16_t nextId_ = kFirstGameId;
    uint64_t version_ = 0;
};

}  // namespace q7lan
