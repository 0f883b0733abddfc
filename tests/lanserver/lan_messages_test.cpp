// What a front end takes as a lobby's word that it moves or closes.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/lan_messages.h"

namespace {

using q7proto::LanLobbyMoving;

LanLobbyMoving MovingTo(uint8_t family, uint16_t port) {
    LanLobbyMoving moving{};
    moving.bType = q7proto::LAN_LOBBY_MOVING;
    moving.bFlags = q7proto::LOBBY_MOVE_TO;
    moving.bFamily = family;
    moving.abAddress[0] = 198;
    moving.abAddress[1] = 18;
    moving.abAddress[3] = 21;
    moving.wPort = port;
    return moving;
}

TEST(LobbyMoving, OnlyAWellFormedMoveOrCloseIsRead) {
    LanLobbyMoving closing{};
    closing.bType = q7proto::LAN_LOBBY_MOVING;
    closing.bFlags = q7proto::LOBBY_MOVE_CLOSING | q7proto::LOBBY_MOVE_SUCCESSOR;
    struct Case {
        const char *what;
        LanLobbyMoving moving;
        size_t length;
        bool read;
    } cases[] = {
        {"moving to an IPv4 address", MovingTo(4, 39217), sizeof(LanLobbyMoving), true},
        {"moving to an IPv6 address", MovingTo(6, 39217), sizeof(LanLobbyMoving), true},
        {"closing, and the successor", closing, sizeof(LanLobbyMoving), true},
        {"one byte short", MovingTo(4, 39217), sizeof(LanLobbyMoving) - 1, false},
        {"moving without a family", MovingTo(0, 39217), sizeof(LanLobbyMoving), false},
        {"moving to port 0", MovingTo(4, 0), sizeof(LanLobbyMoving), false},
        {"another type", MovingTo(4, 39217), sizeof(LanLobbyMoving), false},
        {"both moving and closing", MovingTo(4, 39217), sizeof(LanLobbyMoving), false},
        {"neither", MovingTo(4, 39217), sizeof(LanLobbyMoving), false},
        {"a flag of a later version", MovingTo(4, 39217), sizeof(LanLobbyMoving), false},
    };
    cases[6].moving.bType = q7proto::LAN_KEEPALIVE_ANSWER;
    cases[7].moving.bFlags |= q7proto::LOBBY_MOVE_CLOSING;
    cases[8].moving.bFlags = q7proto::LOBBY_MOVE_SUCCESSOR;
    cases[9].moving.bFlags |= 0x80;
    for (const auto &c : cases) {
        uint8_t bytes[sizeof(LanLobbyMoving)];
        std::memcpy(bytes, &c.moving, sizeof bytes);
        auto read = q7proto::ReadLobbyMoving(bytes, c.length);
        EXPECT_EQ(read.has_value(), c.read) << c.what;
        if (read) {
            EXPECT_EQ(std::memcmp(&*read, bytes, sizeof bytes), 0) << c.what;
        }
    }
}

}  // namespace
