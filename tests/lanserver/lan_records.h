// Builders for the client records the LAN server tests send.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "lanserver/game_registry.h"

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

inline q7proto::LanCreate Create(const std::string &name, const std::string &password,
                                 const std::string &player = "Host", uint16_t kind = 1, uint16_t level = 1) {
    q7proto::LanCreate create{};
    create.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(create.szName, name.c_str());
    q7proto::CopyField(create.szPassword, password.c_str());
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = kind;
    create.wLevel = level;
    return create;
}

inline q7proto::LanJoin Join(uint16_t id, const std::string &name, const std::string &password,
                             const std::string &player = "Guest", uint16_t kind = 2, uint16_t level = 3) {
    q7proto::LanJoin join{};
    join.bType = q7proto::LAN_JOIN;
    join.wGameId = id;
    q7proto::CopyField(join.szName, name.c_str());
    q7proto::CopyField(join.szPassword, password.c_str());
    q7proto::CopyField(join.szPlayer, player.c_str());
    join.wKind = kind;
    join.wLevel = level;
    return join;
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
