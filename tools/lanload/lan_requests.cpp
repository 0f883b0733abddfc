// Building and sending the front end's requests, and reading their answers.
#include "lan_requests.h"

#include "link/server_messages.h"

namespace q7load {

std::optional<std::vector<Game>> List(LanClient &client) {
    if (!client.Send({CLTMSG_LISTREQUEST})) return std::nullopt;
    std::vector<Game> games;
    for (;;) {
        auto entry = As<Q7NETSRVTCPJOINENTRY>(client.Receive(kPatience));
        if (!entry || entry->bMsgType != SYSMSG_JOINENTRY) return std::nullopt;
        if (entry->wGameId == GAME_ID_END_MARKER && entry->szGameName[0] == 0) return games;
        games.push_back({entry->wGameId, std::string(entry->szGameName, strnlen(entry->szGameName, 16))});
    }
}

q7proto::LanCreate CreateRecord(const std::string &name, const std::optional<q7proto::GameKey> &key,
                                const q7proto::Salt &salt, const std::string &player) {
    q7proto::LanCreate create{};
    create.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(create.szName, name.c_str());
    if (key) {
        create.bProtected = 1;
        std::memcpy(create.abSalt, salt.data(), salt.size());
        create.dwOpsLimit = q7proto::kMinHashParams.opsLimit;
        create.dwMemKiB = q7proto::kMinHashParams.memKiB;
        std::memcpy(create.abKey, key->data(), key->size());
    }
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = 1;
    create.wLevel = 1;
    return create;
}

q7proto::LanJoin JoinRecord(const Game &game, const std::string &player) {
    q7proto::LanJoin join{};
    join.bType = q7proto::LAN_JOIN;
    join.wGameId = game.id;
    q7proto::CopyField(join.szName, game.name.c_str());
    q7proto::CopyField(join.szPlayer, player.c_str());
    join.wKind = 2;
    join.wLevel = 3;
    return join;
}

std::optional<uint8_t> ResultOf(const std::optional<Bytes> &inner, uint8_t type) {
    auto result = As<q7proto::LanResult>(inner);
    if (!result || result->bType != type) return std::nullopt;
    return result->bStatus;
}

std::optional<uint8_t> JoinGame(LanClient &client, const Game &game, const std::optional<q7proto::GameKey> &key,
                                const std::string &player) {
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = game.id;
    q7proto::CopyField(begin.szName, game.name.c_str());
    if (!client.SendSealed(Of(begin))) return std::nullopt;
    auto challenge = As<q7proto::LanJoinChallenge>(client.ReceiveSealed(kPatience));
    if (!challenge) return std::nullopt;
    if (challenge->bStatus != q7proto::LAN_OK) return challenge->bStatus;
    q7proto::LanJoin join = JoinRecord(game, player);
    if (challenge->bProtected && key) {
        join.bWithPassword = 1;
        auto proof = q7proto::MakeJoinProof(*key, client.Binding(), join.wGameId, join.szName);
        std::memcpy(join.abProof, proof.data(), proof.size());
    }
    if (!client.SendSealed(Of(join))) return std::nullopt;
    return ResultOf(client.ReceiveSealed(kPatience), q7proto::LAN_JOIN_RESULT);
}

}  // namespace q7load
