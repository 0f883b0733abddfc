// The requests the attack loads make, built as a front end builds them: the
// game list, creates, and joins with their exchange over the secure channel.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lan_client.h"
#include "protocol/join_pake.h"
#include "protocol/lan_messages.h"

namespace q7load {

// Every wait for the server is bounded by this; only reached when something is wrong.
inline constexpr std::chrono::milliseconds kPatience{10000};

template <class Record>
Bytes Of(const Record &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

template <class Record>
std::optional<Record> As(const std::optional<Bytes> &message) {
    if (!message || message->size() != sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, message->data(), sizeof record);
    return record;
}

struct Game {
    uint16_t id = 0;
    std::string name;
};

// The list over a connection that has had its greeting; none when it did not come whole.
std::optional<std::vector<Game>> List(LanClient &client);
// A create: the name, and whether the game has a password.
q7proto::LanCreateGame CreateRecord(const std::string &name, bool withPassword, const std::string &player);
// The status of a result of this type; none for anything else.
std::optional<uint8_t> ResultOf(const std::optional<Bytes> &inner, uint8_t type);
// A whole join as a front end makes it: the start, the key derived from the
// password (none: an open game's join) for the owner's offer, the proof, and
// the outcome's status; none when the connection failed.
std::optional<uint8_t> JoinGame(LanClient &client, const Game &game, const std::optional<std::string> &password,
                                const std::string &player);
// The same, with the whole outcome (a "try later"'s time among it).
std::optional<q7proto::JoinAttempt::Outcome> JoinOutcome(LanClient &client, const Game &game,
                                                         const std::optional<std::string> &password,
                                                         const std::string &player);
// A guess that costs the guesser nothing: the owner's offer gets a proof of
// random bytes. The outcome's status, or none when the connection failed.
std::optional<uint8_t> Guess(LanClient &client, const Game &game, const std::string &player);

}  // namespace q7load
