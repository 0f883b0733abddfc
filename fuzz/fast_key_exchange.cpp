// Stand-ins for libsodium's key exchange and the welcome's signature, linked
// into the request-handler target only, where they take the place of the
// library's by the usual linking rules: the handler and the secure channel
// run unchanged, but a connection's handshake costs a few hashes instead of
// four X25519 multiplications and an Ed25519 signature and its check, which
// were most of what an input cost. The keys are not secret (each side's
// session keys follow from the two public keys alone, and a signature from
// the public key and the message); what the target checks does not rest on
// that, and the sealing, the binding and a join's exchange still use the
// real library. A signature still fails its check when a byte of the message or of
// the signature changes.
//
// As with X25519, where a peer's key is unusable the exchange fails; here that
// key is the all-zero one, so the refusal path stays reachable from an input.
#include <sodium.h>

#include <cstdint>
#include <cstring>

namespace {

bool AllZero(const unsigned char *key) {
    unsigned char any = 0;
    for (size_t i = 0; i < crypto_kx_PUBLICKEYBYTES; ++i) any |= key[i];
    return any == 0;
}

// 64 bytes from the two public keys: the client's receive key, then its send key.
void Derive(unsigned char out[64], const unsigned char *clientKey, const unsigned char *serverKey) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    crypto_generichash_update(&state, clientKey, crypto_kx_PUBLICKEYBYTES);
    crypto_generichash_update(&state, serverKey, crypto_kx_PUBLICKEYBYTES);
    crypto_generichash_final(&state, out, 64);
}

}  // namespace

extern "C" int crypto_kx_keypair(unsigned char pk[crypto_kx_PUBLICKEYBYTES], unsigned char sk[crypto_kx_SECRETKEYBYTES]) {
    static uint64_t count = 0;
    ++count;
    std::memset(sk, 0x5A, crypto_kx_SECRETKEYBYTES);
    std::memcpy(sk, &count, sizeof count);
    crypto_generichash(pk, crypto_kx_PUBLICKEYBYTES, sk, crypto_kx_SECRETKEYBYTES, nullptr, 0);
    return 0;
}

extern "C" int crypto_kx_client_session_keys(unsigned char rx[crypto_kx_SESSIONKEYBYTES],
                                             unsigned char tx[crypto_kx_SESSIONKEYBYTES],
                                             const unsigned char client_pk[crypto_kx_PUBLICKEYBYTES],
                                             const unsigned char /*client_sk*/[crypto_kx_SECRETKEYBYTES],
                                             const unsigned char server_pk[crypto_kx_PUBLICKEYBYTES]) {
    if (AllZero(server_pk)) return -1;
    unsigned char keys[64];
    Derive(keys, client_pk, server_pk);
    if (rx) std::memcpy(rx, keys, 32);
    if (tx) std::memcpy(tx, keys + 32, 32);
    return 0;
}

extern "C" int crypto_kx_server_session_keys(unsigned char rx[crypto_kx_SESSIONKEYBYTES],
                                             unsigned char tx[crypto_kx_SESSIONKEYBYTES],
                                             const unsigned char server_pk[crypto_kx_PUBLICKEYBYTES],
                                             const unsigned char /*server_sk*/[crypto_kx_SECRETKEYBYTES],
                                             const unsigned char client_pk[crypto_kx_PUBLICKEYBYTES]) {
    if (AllZero(client_pk)) return -1;
    unsigned char keys[64];
    Derive(keys, client_pk, server_pk);
    if (tx) std::memcpy(tx, keys, 32);
    if (rx) std::memcpy(rx, keys + 32, 32);
    return 0;
}

namespace {

// 64 bytes from an Ed25519 public key and a message.
void SignatureOf(unsigned char out[crypto_sign_BYTES], const unsigned char *pk, const unsigned char *m,
                 unsigned long long length) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_sign_BYTES);
    crypto_generichash_update(&state, pk, crypto_sign_PUBLICKEYBYTES);
    crypto_generichash_update(&state, m, length);
    crypto_generichash_final(&state, out, crypto_sign_BYTES);
}

}  // namespace

// libsodium's secret key ends with the public one.
extern "C" int crypto_sign_detached(unsigned char *sig, unsigned long long *siglen_p, const unsigned char *m,
                                    unsigned long long mlen, const unsigned char *sk) {
    SignatureOf(sig, sk + crypto_sign_SECRETKEYBYTES - crypto_sign_PUBLICKEYBYTES, m, mlen);
    if (siglen_p) *siglen_p = crypto_sign_BYTES;
    return 0;
}

extern "C" int crypto_sign_verify_detached(const unsigned char *sig, const unsigned char *m, unsigned long long mlen,
                                           const unsigned char *pk) {
    unsigned char expected[crypto_sign_BYTES];
    SignatureOf(expected, pk, m, mlen);
    return sodium_memcmp(expected, sig, crypto_sign_BYTES);
}
