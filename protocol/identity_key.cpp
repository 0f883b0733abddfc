// Ed25519 key pairs: made, signed with, checked, and kept in their files.
#include "identity_key.h"

#include <sodium.h>

#include <cstring>
#include <utility>

#include "private_file.h"

namespace q7proto {
namespace {

// Makes, loads and stores an Ed25519 key pair, and signs and verifies with it.
// LoadOrCreateIdentityKey drives the file work: it hands the text it reads to ParseKeyFile, which
// rebuilds the pair through FromSeed, or, with no file there, writes the FileText of a key from
// Generate. The file stores just the seed, since the public half follows from it. The loader wipes
// the key text it read or wrote. The sizes asserted here are those the header's fixed arrays rely
// on.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64 &&
              crypto_sign_SEEDBYTES == 32);

// FileText writes this word and ParseKeyFile demands it, so a change makes existing key files
// unreadable.
constexpr char kSeedWord[] = "ed25519-seed";

std::string Hex(const uint8_t *bytes, size_t length) {
    // sodium_bin2hex ends its output with a NUL, so the buffer is one longer and the NUL is
    // dropped again: 32 bytes take 65 characters and return 64.
    std::string hex(2 * length + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, length);
    hex.pop_back();
    return hex;
}

}  // namespace

IdentityKey IdentityKey::Generate() {
    IdentityKey key;
    // sodium_init may be called repeatedly: it returns 1 once the library is running, so just a
    // negative result is a failure.
    if (sodium_init() < 0) return key;
    crypto_sign_keypair(key.public_.data(), key.secret_);
    return key;
}

IdentityKey IdentityKey::FromSeed(const std::array<uint8_t, 32> &seed) {
    IdentityKey key;
    if (sodium_init() < 0) return key;
    crypto_sign_seed_keypair(key.public_.data(), key.secret_, seed.data());
    return key;
}

IdentityKey::IdentityKey(IdentityKey &&other) noexcept { *this = std::move(other); }

IdentityKey &IdentityKey::operator=(IdentityKey &&other) noexcept {
    // Without this test a key moved onto itself would wipe its own secret below.
    if (this == &other) return *this;
    std::memcpy(secret_, other.secret_, sizeof secret_);
    public_ = other.public_;
    // The source keeps its public half but can no longer sign for it.
    sodium_memzero(other.secret_, sizeof other.secret_);
    return *this;
}

IdentityKey::~IdentityKey() { sodium_memzero(secret_, sizeof secret_); }

Signature IdentityKey::Sign(const uint8_t *data, size_t length) const {
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, data, length, secret_);
    return signature;
}

std::string IdentityKey::FileText() const {
    // The first 32 bytes of libsodium's secret key are the seed, which is all FromSeed needs.
    std::string seed = Hex(secret_, crypto_sign_SEEDBYTES);
    std::string text = "# A LAN server's identity key: the secret that proves it to the front ends that\n"
                       "# know it (identity " + Fingerprint(public_) + "). Keep it to its owner; a server\n"
                       "# given another key is one the front ends no longer recognise.\n" +
                       std::string(kSeedWord) + " " + seed + "\n";
    // The returned text still holds the seed, so the caller has to wipe it after use.
    sodium_memzero(seed.data(), seed.size());
    return text;
}

bool VerifySignature(const Identity &identity, const uint8_t *data, size_t length, const Signature &signature) {
    return crypto_sign_verify_detached(signature.data(), data, length, identity.data()) == 0;
}

std::string Fingerprint(const Identity &identity) {
    uint8_t digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest, identity.data(), identity.size(), nullptr, 0);
    // 12 of the 16 digest bytes are shown: 24 digits, so six groups and five dashes.
    std::string hex = Hex(digest, 12);
    std::string grouped;
    for (size_t i = 0; i < hex.size(); i += 4) grouped += (i ? "-" : "") + hex.substr(i, 4);
    return grouped;
}

std::optional<IdentityKey> ParseKeyFile(const std::string &text, std::string *error) {
    std::optional<IdentityKey> key;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A last line without a newline puts start past the text's end, which ends the loop.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t prefix = sizeof kSeedWord;  // the word and its space
        // The prefix is 13, so a key line is exactly 77 characters. The length is tested before
        // the space's position is read, so a short line is not indexed past its end.
        if (line.compare(0, prefix - 1, kSeedWord) != 0 || line.size() != prefix + 64 || line[prefix - 1] != ' ') {
            *error = where + "expected \"" + kSeedWord + "\" and 64 hex digits";
            return std::nullopt;
        }
        if (key) {
            *error = where + "a second key";
            return std::nullopt;
        }
        std::array<uint8_t, 32> seed{};
        size_t decoded = 0;
        const char *hexEnd = nullptr;
        // Given hexEnd, sodium_hex2bin stops at the first character that is no hex digit and still
        // returns 0; the decoded count is what catches such a line.
        if (sodium_hex2bin(seed.data(), seed.size(), line.data() + prefix, 64, nullptr, &decoded, &hexEnd) != 0 ||
            decoded != seed.size()) {
            *error = where + "expected \"" + kSeedWord + "\" and 64 hex digits";
            sodium_memzero(line.data(), line.size());
            return std::nullopt;
        }
        key = IdentityKey::FromSeed(seed);
        sodium_memzero(seed.data(), seed.size());
        sodium_memzero(line.data(), line.size());
    }
    if (!key) *error = "no key in it";
    return key;
}

std::optional<IdentityKey> LoadOrCreateIdentityKey(const std::string &path, bool makeFolder, bool *created,
                                                   std::string *error) {
    *created = false;
    if (sodium_init() < 0) {
        *error = "the crypto library (libsodium) could not start";
        return std::nullopt;
    }
    // Twice at most: a missing file is made, unless another process made it
    // meanwhile, and then that one is read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileRead read = ReadPrivateFile(path, kMaxKeyFileBytes, true);
        // A refused file or a link ends the call: it is not replaced by a new key.
        if (read.status == FileRead::kRefused || read.status == FileRead::kLink) {
            *error = "the identity key " + read.error;
            return std::nullopt;
        }
        if (read.status == FileRead::kRead) {
            std::string why;
            std::optional<IdentityKey> key = ParseKeyFile(read.text, &why);
            sodium_memzero(read.text.data(), read.text.size());
            // A damaged file is left as it is too, since a new key would change the identity the
            // front ends remember.
            if (!key) *error = path + " is not an identity key file: " + why;
            return key;
        }
        if (makeFolder && !MakePrivateFolder(FolderOf(path), error)) return std::nullopt;
        IdentityKey key = IdentityKey::Generate();
        std::string text = key.FileText();
        bool existed = false;
        bool made = CreatePrivateFile(path, text, &existed, error);
        sodium_memzero(text.data(), text.size());
        if (made) {
            *created = true;
            return key;
        }
        // When the file exists after all, another process won the race, and the next attempt reads
        // its key.
        if (!existed) {
            *error = "the identity key cannot be made: " + *error;
            return std::nullopt;
        }
    }
    *error = path + " came and went while it was read";
    return std::nullopt;
}

std::optional<IdentityKey> LoadOrCreatePlayerIdentity(const std::string &folder, bool *created, std::string *error) {
    // The loader is not reached here, so *created has to be set as well.
    if (folder.empty()) {
        *created = false;
        *error = "there is no settings folder to keep the player's identity key in";
        return std::nullopt;
    }
    return LoadOrCreateIdentityKey(InFolder(folder, kPlayerIdentityFile), true, created, error);
}

}  // namespace q7proto
