// Argon2id game keys and join proofs.
#include "join_proof.h"

#include <sodium.h>

#include <cstring>

namespace q7proto {
namespace {

static_assert(crypto_pwhash_SALTBYTES == 16);
constexpr char kProofContext[] = "q7lan join proof";

}  // namespace

bool HashParamsAcceptable(const HashParams &params) {
    static_assert(kMinHashParams.opsLimit >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
                  kMinHashParams.memKiB * size_t(1024) >= crypto_pwhash_argon2id_MEMLIMIT_MIN);
    static_assert(kCreatorHashParams.opsLimit <= kMaxOpsLimit && kCreatorHashParams.memKiB <= kMaxMemKiB);
    return params.opsLimit >= kMinHashParams.opsLimit && params.opsLimit <= kMaxOpsLimit &&
           params.memKiB >= kMinHashParams.memKiB && params.memKiB <= kMaxMemKiB;
}

std::string FieldPassword(const std::string &password) {
    char field[16];
    CopyField(field, password.c_str());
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

JoinProof MakeJoinProof(const GameKey &key, const ChannelBinding &binding, uint16_t gameId, const char (&name)[16]) {
    JoinProof proof{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), proof.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(kProofContext), sizeof kProofContext);
    crypto_generichash_update(&state, binding.data(), binding.size());
    uint8_t id[2] = {static_cast<uint8_t>(gameId & 0xFF), static_cast<uint8_t>(gameId >> 8)};
    crypto_generichash_update(&state, id, sizeof id);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(name), sizeof name);
    crypto_generichash_final(&state, proof.data(), proof.size());
    return proof;
}

bool ProofsEqual(const JoinProof &a, const JoinProof &b) { return crypto_verify_32(a.data(), b.data()) == 0; }

}  // namespace q7proto
