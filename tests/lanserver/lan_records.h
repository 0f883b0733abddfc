// Builders for the client records the LAN server tests send.
#pragma once
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "lanserver/game_registry.h"

#include "protocol/join_proof.h"
#include "protocol/lan_messages.h"

namespace q7lantest {

// A copy of a field of a packed record: gtest's checks take references, which
// must not bind to a field that may lie at an odd address.
template <class T>
T Field(T value) {
    return value;
}

inline q7proto::LanHello Hello(const std::string &player, uint16_t kind, uint16_t level) {
    q7proto::LanHello hello{};
    hello.bType = q7proto::LAN_HELLO;
    q7proto::CopyField(hello.szPlayer, player.c_str());
    hello.wKind = kind;
    hello.wLevel = level;
    return hello;
}

// A create as a front end makes it: the key derived from the password with a
// fresh salt, at the least cost a server takes unless params say otherwise.
inline q7proto::LanCreate Create(const std::string &name, const std::string &password,
                                 const std::string &player = "Host", uint16_t kind = 1, uint16_t level = 1,
                                 q7proto::HashParams params = q7proto::kMinHashParams) {
    q7proto::LanCreate create{};
    create.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(create.szName, name.c_str());
    if (!password.empty()) {
        q7proto::Salt salt = q7proto::NewSalt();
        q7proto::GameKey key{};
        q7proto::DeriveGameKey(q7proto::FieldPassword(password), salt, params, &key);
        create.bProtected = 1;
        std::memcpy(create.abSalt, salt.data(), salt.size());
        create.dwOpsLimit = params.opsLimit;
        create.dwMemKiB = params.memKiB;
        std::memcpy(create.abKey, key.data(), key.size());
    }
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = kind;
    create.wLevel = level;
    return create;
}

// A join as the player asks for it: the record without its proof, and the
// password the proof is made from once the server's challenge is known.
struct JoinRequest {
    q7proto::LanJoin record;
    std::string password;
};

inline JoinRequest Join(uint16_t id, const std::string &name, const std::string &password,
                        const std::string &player = "Guest", uint16_t kind = 2, uint16_t level = 3) {
    q7proto::LanJoin join{};
    join.bType = q7proto::LAN_JOIN;
    join.wGameId = id;
    q7proto::CopyField(join.szName, name.c_str());
    join.bWithPassword = password.empty() ? 0 : 1;
    q7proto::CopyField(join.szPlayer, player.c_str());
    join.wKind = kind;
    join.wLevel = level;
    return {join, password};
}

inline q7proto::LanJoinBegin BeginOf(const JoinRequest &join) {
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = join.record.wGameId;
    std::memcpy(begin.szName, join.record.szName, sizeof begin.szName);
    return begin;
}

// The record with the proof the front end would send for this challenge.
inline q7proto::LanJoin Prove(const JoinRequest &join, const q7proto::LanJoinChallenge &challenge,
                              const q7proto::ChannelBinding &binding) {
    q7proto::LanJoin record = join.record;
    if (join.password.empty() || !challenge.bProtected) return record;
    q7proto::Salt salt;
    std::memcpy(salt.data(), challenge.abSalt, salt.size());
    q7proto::GameKey key{};
    q7proto::DeriveGameKey(q7proto::FieldPassword(join.password), salt, {challenge.dwOpsLimit, challenge.dwMemKiB}, &key);
    auto proof = q7proto::MakeJoinProof(key, binding, record.wGameId, record.szName);
    std::memcpy(record.abProof, proof.data(), proof.size());
    return record;
}

inline Q7NETCLTDETAILREQUEST Details(uint16_t echo, const std::string &name) {
    Q7NETCLTDETAILREQUEST request{};
    request.bMsgType = CLTMSG_DETAILREQUEST;
    request.wEcho = echo;
    q7proto::CopyField(request.szGameName, name.c_str());
    return request;
}

}  // namespace q7lantest

namespace q7lan {
inline void PrintTo(const Player &player, std::ostream *out) {
    *out << player.name << ':' << player.kind << ':' << player.level;
}
}  // namespace q7lan
