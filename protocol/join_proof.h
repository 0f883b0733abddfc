// What a join proves about a game's password, shared by the front end and the
// server. The server keeps, per game, a random salt and the game key
// Argon2id(password, salt) (libsodium's crypto_pwhash); the front end derives
// the same key from the player's password and sends
//
//   proof = BLAKE2b-256 keyed with the game key, over
//           "q7lan join proof" | channel binding | wGameId (2 bytes LE) | szName (16 bytes)
//
// inside the secure channel. The password itself never leaves the front end
// on a join, and a proof is tied to its connection's binding.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "secure_channel.h"

namespace q7proto {

using GameKey = std::array<uint8_t, 32>;
using JoinProof = std::array<uint8_t, 32>;
using Salt = std::array<uint8_t, 16>;

struct HashParams {
    uint32_t opsLimit = 0;
    uint32_t memKiB = 0;
};

// The server's choice: an honest join's derivation stays well under 100 ms on
// an ordinary machine (docs/reliability.md has the measured figure).
inline constexpr HashParams kDefaultHashParams{2, 8 * 1024};
// What a front end accepts from a server, so a hostile one cannot make it
// spend seconds or hundreds of megabytes per join.
inline constexpr uint32_t kMaxOpsLimit = 8;
inline constexpr uint32_t kMaxMemKiB = 64 * 1024;
bool HashParamsAcceptable(const HashParams &params);

// The password as the records carry it: cut to a 16-byte field, so both sides
// hash the same bytes.
std::string FieldPassword(const std::string &password);
// False only when libsodium cannot get the memory.
bool DeriveGameKey(const std::string &password, const Salt &salt, const HashParams &params, GameKey *key);
JoinProof MakeJoinProof(const GameKey &key, const ChannelBinding &binding, uint16_t gameId, const char (&name)[16]);
// In constant time.
bool ProofsEqual(const JoinProof &a, const JoinProof &b);

}  // namespace q7proto
