// The create request that registers one of the player's games.
#include "own_game.h"

namespace q7fe {

q7proto::LanCreateGame OwnGame::Record(const std::string &player, uint16_t kind, uint16_t level) const {
    q7proto::LanCreateGame record{};
    record.bType = q7proto::LAN_CREATE_GAME;
    q7proto::CopyField(record.szName, name.c_str());
    record.bProtected = protectedGame ? 1 : 0;
    q7proto::CopyField(record.szPlayer, player.c_str());
    record.wKind = kind;
    record.wLevel = level;
    return record;
}

}  // namespace q7fe
