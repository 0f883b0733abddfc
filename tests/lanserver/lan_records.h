// Builders for the client records the LAN server tests send.
#pragma once
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "lanserver/game_registry.h"

#include "protocol/join_pake.h"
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

// A create as a front end makes it: the record carries the name and whether
// the game has a password; the password stays with the creating front end,
// which answers the game's joins (SecureFrontEnd).
struct CreateRequest {
    q7proto::LanCreateGame record;
    std::string password;
};

inline CreateRequest Create(const std::string &name, const std::string &password, const std::string &player = "Host",
                            uint16_t kind = 1, uint16_t level = 1) {
    q7proto::LanCreateGame create{};
    create.bType = q7proto::LAN_CREATE_GAME;
    q7proto::CopyField(create.szName, name.c_str());
    create.bProtected = password.empty() ? 0 : 1;
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = kind;
    create.wLevel = level;
    return {create, password};
}

// A join as the player asks for it: the game, the password the player typed
// (empty: none) and the player.
struct JoinRequest {
    q7proto::JoinAttempt::Request request;
    std::string password;
};

inline JoinRequest Join(uint16_t id, const std::string &name, const std::string &password,
                        const std::string &player = "Guest", uint16_t kind = 2, uint16_t level = 3) {
    return {{id, name, !password.empty(), player, kind, level}, password};
}

// The start a front end sends for a join (its nonce zero), for a test that sends it itself.
inline q7proto::LanJoinStart StartOf(const JoinRequest &join) {
    q7proto::LanJoinStart start{};
    start.bType = q7proto::LAN_JOIN_START;
    start.wGameId = join.request.gameId;
    q7proto::CopyField(start.szName, join.request.name.c_str());
    start.bWithPassword = join.request.withPassword ? 1 : 0;
    q7proto::CopyField(start.szPlayer, join.request.player.c_str());
    start.wKind = join.request.kind;
    start.wLevel = join.request.level;
    return start;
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
