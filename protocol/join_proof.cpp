// Argon2id keys of passwords, their salts and parameters.
#include "join_proof.h"

#include <sodium.h>

#include <cstring>

namespace q7proto {
namespace {

// Bounds Argon2id parameters, cuts passwords to field length and derives 32-byte game keys through
// libsodium. DeriveGameKey neither cuts the password nor checks the parameters, so FieldPassword
// and HashParamsAcceptable have to come before it.
static_assert(crypto_pwhash_SALTBYTES == 16);

}  // namespace

bool HashParamsAcceptable(const HashParams &params) {
    static_assert(kMinHashParams.opsLimit >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
                  kMinHashParams.memKiB * size_t(1024) >= crypto_pwhash_argon2id_MEMLIMIT_MIN);
    // The creator's 65536 KiB equals the cap, so raising it alone stops the build.
    static_assert(kCreatorHashParams.opsLimit <= kMaxOpsLimit && kCreatorHashParams.memKiB <= kMaxMemKiB);
    return params.opsLimit >= kMinHashParams.opsLimit && params.opsLimit <= kMaxOpsLimit &&
           params.memKiB >= kMinHashParams.memKiB && params.memKiB <= kMaxMemKiB;
}

std::string FieldPassword(const std::string &password) {
    char field[16];
    CopyField(field, password.c_str());
    // Ends at the first zero byte and holds at most 15 bytes: 20 ASCII characters become their
    // first 15.
    std::string cut(field);
    sodium_memzero(field, sizeof field);
    return cut;
}

bool DeriveGameKey(const std::string &password, const Salt &salt, const HashParams &params, GameKey *key) {
    if (!SodiumReady(nullptr)) return false;
    return crypto_pwhash(key->data(), key->size(), password.data(), password.size(), salt.data(), params.opsLimit,
                         size_t(params.memKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

Salt NewSalt() {
    Salt salt{};
    if (SodiumReady(nullptr)) randombytes_buf(salt.data(), salt.size());
    return salt;
}

}  // namespace q7proto
