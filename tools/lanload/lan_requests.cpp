// Building and sending the front end's requests, and reading their answers.
#include "lan_requests.h"

#include <sodium.h>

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

q7proto::LanCreateGame CreateRecord(const std::string &name, bool withPassword, const std::string &player) {
    q7proto::LanCreateGame create{};
    create.bType = q7proto::LAN_CREATE_GAME;
    q7proto::CopyField(create.szName, name.c_str());
    create.bProtected = withPassword ? 1 : 0;
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = 1;
    create.wLevel = 1;
    return create;
}

std::optional<uint8_t> ResultOf(const std::optional<Bytes> &inner, uint8_t type) {
    auto result = As<q7proto::LanResult>(inner);
    if (!result || result->bType != type) return std::nullopt;
    return result->bStatus;
}

namespace {

q7proto::JoinAttempt::Request Asking(const Game &game, bool withPassword, const std::string &player) {
    return {game.id, game.name, withPassword, player, 2, 3};
}

}  // namespace

std::optional<uint8_t> JoinGame(LanClient &client, const Game &game, const std::optional<std::string> &password,
                                const std::string &player) {
    auto outcome = JoinOutcome(client, game, password, player);
    if (!outcome) return std::nullopt;
    return outcome->status;
}

std::optional<q7proto::JoinAttempt::Outcome> JoinOutcome(LanClient &client, const Game &game,
                                                         const std::optional<std::string> &password,
                                                         const std::string &player) {
    using Clock = std::chrono::steady_clock;
    q7proto::JoinAttempt attempt(Asking(game, password.has_value(), player), client.Binding(), client.ServerIdentity(),
                                 Clock::now());
    if (!client.SendSealed(attempt.Start())) return std::nullopt;
    while (!attempt.Finished()) {
        auto inner = client.ReceiveSealed(kPatience);
        if (!inner) return std::nullopt;
        if (attempt.Take(inner->data(), inner->size(), Clock::now()) != q7proto::JoinAttempt::Step::kDeriveKey) continue;
        q7proto::PasswordKey key{};
        q7proto::DerivePasswordKey(*password, attempt.OfferedSalt(), attempt.OfferedParams(), &key);
        Bytes proof = attempt.Prove(key);
        if (!proof.empty() && !client.SendSealed(proof)) return std::nullopt;
    }
    return attempt.Result();
}

std::optional<uint8_t> Guess(LanClient &client, const Game &game, const std::string &player) {
    q7proto::JoinAttempt attempt(Asking(game, true, player), client.Binding(), client.ServerIdentity(),
                                 std::chrono::steady_clock::now());
    if (!client.SendSealed(attempt.Start())) return std::nullopt;
    for (;;) {
        auto inner = client.ReceiveSealed(kPatience);
        if (!inner || inner->empty()) return std::nullopt;
        if ((*inner)[0] == q7proto::LAN_JOIN_OFFER) {
            q7proto::LanJoinProof proof{};
            proof.bType = q7proto::LAN_JOIN_PROOF;
            randombytes_buf(proof.abY, sizeof proof.abY);
            randombytes_buf(proof.abTag, sizeof proof.abTag);
            if (!client.SendSealed(Of(proof))) return std::nullopt;
            continue;
        }
        auto outcome = As<q7proto::LanJoinOutcome>(inner);
        if (!outcome || outcome->bType != q7proto::LAN_JOIN_OUTCOME) return std::nullopt;
        return outcome->bStatus;
    }
}

}  // namespace q7load
