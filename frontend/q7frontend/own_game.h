// A game this front end created: what it keeps of it while the game lives,
// so that it can register the game again on another server. Never the
// password: only the key derived from it, with its salt and parameters.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/join_proof.h"
#include "protocol/lan_messages.h"

namespace q7fe {

struct OwnGame {
    std::string name;
    bool protectedGame = false;
    q7proto::Salt salt{};
    q7proto::HashParams params{};
    q7proto::GameKey key{};

    OwnGame() = default;
    OwnGame(const OwnGame &other) = default;
    OwnGame &operator=(const OwnGame &other) = default;
    ~OwnGame();

    // The create request that registers it, for the named player.
    q7proto::LanCreate Record(const std::string &player, uint16_t kind, uint16_t level) const;
};

// Derives a new game's key from the password the player typed, as the
// records carry it (cut to its field), with a fresh salt and
// q7proto::kCreatorHashParams: tens of milliseconds and 64 MiB. An empty
// password makes an open game, with nothing derived. Nothing with *error
// when libsodium cannot start or get the memory.
std::optional<OwnGame> NewOwnGame(const std::string &name, const std::string &password, std::string *error,
                                  const q7proto::HashParams &params = q7proto::kCreatorHashParams);

}  // namespace q7fe
