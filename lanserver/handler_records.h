// What the request handler's files share: wire records in and out of bytes,
// fixed fields as text, and how the log names connections and games.
#pragma once
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "game_registry.h"
#include "log.h"
#include "protocol/frame_codec.h"
#include "text_check.h"

namespace q7lan::records {

// The wire records are copied in and out as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the LAN records are little-endian");

template <class Record>
q7proto::Bytes ToBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return q7proto::Bytes(bytes, bytes + sizeof(Record));
}

template <class Record>
Record FromBytes(const uint8_t *message) {
    Record record;
    std::memcpy(&record, message, sizeof(Record));
    return record;
}

// The text of a fixed field; none when the field has no terminating zero.
template <size_t N>
std::optional<std::string> FieldText(const char (&field)[N]) {
    const void *zero = std::memchr(field, 0, N);
    if (!zero) return std::nullopt;
    return std::string(field, static_cast<const char *>(zero));
}

inline std::string Tag(ConnectionId connection) { return "#" + std::to_string(connection); }

inline std::string GameLabel(const Game &game) { return "game " + std::to_string(game.id) + " " + Quoted(game.name); }

inline std::string Milliseconds(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

// Rounded up, so that nothing due at `at` is looked at before its time.
inline std::chrono::milliseconds Until(std::chrono::steady_clock::time_point at,
                                       std::chrono::steady_clock::time_point now) {
    return at > now ? std::chrono::ceil<std::chrono::milliseconds>(at - now) : std::chrono::milliseconds(0);
}

// The same rule as the games file's, for the texts a create or join carries.
// Returns what is wrong, naming the field, or empty.
inline std::string NetworkTextProblem(const std::string &name, const std::string &player) {
    if (std::string problem = TextProblem(name); !problem.empty()) return "the name " + problem;
    if (std::string problem = TextProblem(player); !problem.empty()) return "the player's name " + problem;
    return {};
}

}  // namespace q7lan::records
