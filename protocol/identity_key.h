// A server's long-term identity: an Ed25519 key pair (libsodium's
// crypto_sign), kept in a file of its owner's alone, whose public half front
// ends remember by the server's name and whose secret half signs every
// secure channel's welcome.
//
// The key file is text, at most kMaxKeyFileBytes:
//
//   # comment lines start with #
//   ed25519-seed 64 hex digits     the 32-byte seed the key pair is made from
//
// It is read only when it is a regular file (not a link), of the user that
// reads it, that nobody else may read or write (mode 0600 on POSIX; on
// Windows an access list that lets nobody but its user, the system and the
// administrators at it). One that is missing is made so.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace q7proto {

using Identity = std::array<uint8_t, 32>;   // an Ed25519 public key
using Signature = std::array<uint8_t, 64>;  // an Ed25519 signature

inline constexpr size_t kMaxKeyFileBytes = 4096;
// The name of the player's key in the player's settings folder.
inline constexpr const char *kPlayerIdentityFile = "identity.key";

class IdentityKey {
public:
    // A fresh key pair; an all-zero one when libsodium cannot start
    // (SodiumReady says so first).
    static IdentityKey Generate();
    // The key pair a seed makes.
    static IdentityKey FromSeed(const std::array<uint8_t, 32> &seed);

    IdentityKey(const IdentityKey &) = delete;
    IdentityKey &operator=(const IdentityKey &) = delete;
    IdentityKey(IdentityKey &&other) noexcept;
    IdentityKey &operator=(IdentityKey &&other) noexcept;
    ~IdentityKey();

    const Identity &Public() const { return public_; }
    Signature Sign(const uint8_t *data, size_t length) const;
    // The key file's text for this key.
    std::string FileText() const;

private:
    IdentityKey() = default;
    uint8_t secret_[64]{};  // libsodium's form: the seed, then the public key
    Identity public_{};
};

bool VerifySignature(const Identity &identity, const uint8_t *data, size_t length, const Signature &signature);

// A short form of an identity for a person to compare, the same wherever it
// is shown: 24 hex digits in groups of four ("3fa2-91c0-...").
std::string Fingerprint(const Identity &identity);

// The key a key file's text holds; none with *error saying what is wrong.
std::optional<IdentityKey> ParseKeyFile(const std::string &text, std::string *error);

// The key in path, or a new one written there when there is none (*created
// says which). makeFolder: make the folders above path that are missing,
// owner-only. None with *error, naming the file, when the file is refused
// by the rules above, is not a key file, or cannot be made.
std::optional<IdentityKey> LoadOrCreateIdentityKey(const std::string &path, bool makeFolder, bool *created,
                                                   std::string *error);

// The player's key: kPlayerIdentityFile in folder (the player's settings
// folder), made with the folder when missing, by the same rules.
std::optional<IdentityKey> LoadOrCreatePlayerIdentity(const std::string &folder, bool *created, std::string *error);

}  // namespace q7proto
