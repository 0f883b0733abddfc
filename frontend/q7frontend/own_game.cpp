// Deriving a created game's key, and the create request that carries it.
#include "own_game.h"

#include <sodium.h>

#include <cstring>

#include "protocol/secure_channel.h"

namespace q7fe {

OwnGame::~OwnGame() { sodium_memzero(key.data(), key.size()); }

q7proto::LanCreate OwnGame::Record(const std::string &player, uint16_t kind, uint16_t level) const {
    q7proto::LanCreate record{};
    record.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(record.szName, name.c_str());
    if (protectedGame) {
        record.bProtected = 1;
        std::memcpy(record.abSalt, salt.data(), salt.size());
        record.dwOpsLimit = params.opsLimit;
        record.dwMemKiB = params.memKiB;
        std::memcpy(record.abKey, key.data(), key.size());
    }
    q7proto::CopyField(record.szPlayer, player.c_str());
    record.wKind = kind;
    record.wLevel = level;
    return record;
}

std::optional<OwnGame> NewOwnGame(const std::string &name, const std::string &password, std::string *error,
                                  const q7proto::HashParams &params) {
    OwnGame game;
    game.name = name;
    std::string given = q7proto::FieldPassword(password);
    if (given.empty()) return game;
    if (!q7proto::SodiumReady(error)) {
        sodium_memzero(given.data(), given.size());
        return std::nullopt;
    }
    game.protectedGame = true;
    game.salt = q7proto::NewSalt();
    game.params = params;
    bool derived = q7proto::DeriveGameKey(given, game.salt, params, &game.key);
    sodium_memzero(given.data(), given.size());
    if (!derived) {
        *error = "not enough memory to hash the password";
        return std::nullopt;
    }
    return game;
}

}  // namespace q7fe
