// A game this front end created: what it keeps of it while the game lives,
// so that it can register the game again on another server and answer for
// its password there. Never the password: only the key derived from it, with
// the owner's own salt and parameters (q7proto::OwnerSecret), in memory.
#pragma once
#include <cstdint>
#include <string>

#include "protocol/join_pake.h"
#include "protocol/lan_messages.h"

namespace q7fe {

struct OwnGame {
    std::string name;
    bool protectedGame = false;
    q7proto::OwnerSecret secret;  // protected games only

    // The create request that registers it, for the named player: its name
    // and whether it has a password, nothing derived from the password.
    q7proto::LanCreateGame Record(const std::string &player, uint16_t kind, uint16_t level) const;
};

}  // namespace q7fe
