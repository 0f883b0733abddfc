// A game's key, and what a join proves with it, shared by the front end and
// the server. The game key is Argon2id(password, salt) (libsodium's
// crypto_pwhash): the creating front end derives it with a fresh random salt
// and hands salt, parameters and key to the server, which keeps them as the
// game's verifier (games of a games file it derives itself). A joining front
// end gets salt and parameters back, derives the same key from the player's
// password and sends
//
//   proof = BLAKE2b-256 keyed with the game key, over
//           "q7lan join proof" | channel binding | wGameId (2 bytes LE) | szName (16 bytes)
//
// inside the secure channel. The password itself never leaves the front end
// it was typed into, and a proof is tied to its connection's binding.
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

// The least a key is derived with, and what a joining front end demands of a
// server's challenge: with less, a recorded proof is cheap to test guesses
// against offline (OWASP's floor for Argon2id: 19 MiB and 2 passes).
inline constexpr HashParams kMinHashParams{2, 19 * 1024};
// What a creating front end derives with: libsodium's interactive level.
inline constexpr HashParams kCreatorHashParams{2, 64 * 1024};
// What the server derives the games of its games file with.
inline constexpr HashParams kSeedHashParams = kMinHashParams;
// The most either side accepts, so a hostile peer cannot make it spend
// seconds or hundreds of megabytes on one key.
inline constexpr uint32_t kMaxOpsLimit = 8;
inline constexpr uint32_t kMaxMemKiB = 64 * 1024;
// Within [kMinHashParams, kMaxOpsLimit / kMaxMemKiB].
bool HashParamsAcceptable(const HashParams &params);

// The password as the records carry it: cut to a 16-byte field, so both sides
// hash the same bytes.
std::string FieldPassword(const std::string &password);
// False only when libsodium cannot get the memory.
bool DeriveGameKey(const std::string &password, const Salt &salt, const HashParams &params, GameKey *key);
// A fresh random salt.
Salt NewSalt();
JoinProof MakeJoinProof(const GameKey &key, const ChannelBinding &binding, uint16_t gameId, const char (&name)[16]);
// In constant time.
bool ProofsEqual(const JoinProof &a, const JoinProof &b);

}  // namespace q7proto
