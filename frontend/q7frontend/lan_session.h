// The front end's own connection to the LAN server, for carrying out creates
// and joins. It stays open while the program runs, so the games it created
// stay registered. Everything after the key exchange goes through the secure
// channel (protocol/secure_channel.h); a join sends a proof, never the password.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/frame_codec.h"
#include "protocol/lan_messages.h"

namespace q7fe {

struct Player {
    std::string name;
    uint16_t kind = 0;
    uint16_t level = 0;
};

struct Outcome {
    bool done = false;           // the server answered
    uint8_t status = q7proto::LAN_BAD_REQUEST;
    uint16_t gameId = 0;
    std::string error;           // why there was no answer
};

class LanSession {
public:
    LanSession();
    ~LanSession();

    // Connects and introduces the player; false with *error when the server
    // cannot be reached. Called again, it drops the old connection first.
    bool Connect(const std::string &host, uint16_t port, const Player &player, std::string *error);
    // Whether the connection still stands, without waiting: false with
    // *reason once the server closed it or it broke.
    bool Alive(std::string *reason);
    Outcome Create(const std::string &name, const std::string &password);
    Outcome Join(uint16_t gameId, const std::string &name, const std::string &password);
    // A sealed LAN_KEEPALIVE (no answer). Not thread-safe against the calls
    // above: the channel's counters must see one message at a time.
    bool Keepalive(std::string *error);

private:
    struct Impl;
    Outcome Request(const void *message, size_t length, uint8_t answerType);
    // One sealed request and its sealed answer of answerType and answerSize.
    std::optional<q7proto::Bytes> Exchange(const void *message, size_t length, uint8_t answerType,
                                           size_t answerSize, std::string *error);
    std::unique_ptr<Impl> impl_;
    Player player_;
};

}  // namespace q7fe
