// A password's key: Argon2id (libsodium's crypto_pwhash) of the password as
// the screen's field holds it, with a salt and parameters, and the bounds a
// front end and a server hold the parameters to. A game's owner keeps such a
// key with a salt of its own, and a join proves the same key to it through
// the exchange of join_pake.h; no key leaves the machine that derived it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "secure_channel.h"

namespace q7proto {

using GameKey = std::array<uint8_t, 32>;
using Salt = std::array<uint8_t, 16>;

struct HashParams {
    uint32_t opsLimit = 0;
    uint32_t memKiB = 0;
};

// The least a key is derived with, and what a joining front end demands of
// an owner's offer: with less, a key taken from a machine's memory is cheap
// to test guesses against offline (OWASP's floor for Argon2id: 19 MiB and 2
// passes).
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

}  // namespace q7proto
