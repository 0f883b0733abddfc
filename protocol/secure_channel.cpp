// Key exchange, sealing and unsealing for the front end's channel.
#include "secure_channel.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace q7proto {
namespace {

// Runs a one-round handshake, then seals and unseals messages by a counter per direction. Client()
// makes a key pair and the hello; Server() answers with a signed welcome and is open at once, or
// with a refusal; Accept() checks the answer and opens the front end's side. Each side's sending
// key is the other's receiving key. Seal() and Unseal() rely on sent_ and received_ moving in
// step, so messages must be unsealed in the order they were sealed. An unsealing failure on an
// open channel wipes the keys and closes it.
static_assert(crypto_kx_PUBLICKEYBYTES == 32 && crypto_kx_SECRETKEYBYTES == 32 && crypto_kx_SESSIONKEYBYTES == 32);
// The key arrays, the overhead of 1 + 16 and the 24-byte nonce are written as plain numbers; these
// checks stop the build if libsodium's sizes differ from them.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);

constexpr char kBindingContext[] = "q7lan channel binding";
constexpr char kWelcomeContext[] = "q7lan server welcome";
// The length is part of the signed layout, so a change to the text that alters it has to be made
// knowingly.
static_assert(sizeof kWelcomeContext - 1 == 20);

// Writes the count little-endian whatever the machine's byte order: 258 gives the bytes 2, 1 and
// then 22 zeros. Both sides must build it alike, because the nonce is never sent.
void CountNonce(uint64_t count, uint8_t (&nonce)[24]) {
    std::memset(nonce, 0, sizeof nonce);
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(count >> (8 * i));
}

// Ties a sealed message to its direction and version. A message sent back to its own sender does
// not verify, nor does one whose type byte was changed.
void AdditionalData(uint8_t type, uint8_t (&ad)[3]) {
    ad[0] = type;
    ad[1] = static_cast<uint8_t>(kLanProtocolVersion & 0xFF);
    ad[2] = static_cast<uint8_t>(kLanProtocolVersion >> 8);
}

// An unkeyed hash with a 32-byte result. The front end's key goes first on both sides; swapping
// the arguments on one side would give two different bindings.
ChannelBinding Bind(const uint8_t *clientKey, const uint8_t *serverKey) {
    ChannelBinding binding{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, binding.size());
    // sizeof takes in the terminating zero, so 22 bytes are hashed for 21 characters.
    // WelcomeSigned leaves its terminator out; the two must not be made alike, or peers would no
    // longer agree.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(kBindingContext), sizeof kBindingContext);
    uint8_t version[2] = {static_cast<uint8_t>(kLanProtocolVersion & 0xFF), static_cast<uint8_t>(kLanProtocolVersion >> 8)};
    crypto_generichash_update(&state, version, sizeof version);
    crypto_generichash_update(&state, clientKey, 32);
    crypto_generichash_update(&state, serverKey, 32);
    crypto_generichash_final(&state, binding.data(), binding.size());
    return binding;
}

Bytes HelloMessage(const uint8_t *key) {
    LanSecureHello hello{};
    hello.bType = LAN_SECURE_HELLO;
    hello.wVersion = kLanProtocolVersion;
    std::memcpy(hello.abPublicKey, key, 32);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&hello);
    return Bytes(bytes, bytes + sizeof hello);
}

// What the server's identity signs (secure_channel.h).
Bytes WelcomeSigned(const uint8_t *clientKey, const uint8_t *serverKey, const Identity &identity) {
    Bytes data(kWelcomeContext, kWelcomeContext + sizeof kWelcomeContext - 1);
    data.push_back(static_cast<uint8_t>(kLanProtocolVersion & 0xFF));
    data.push_back(static_cast<uint8_t>(kLanProtocolVersion >> 8));
    data.insert(data.end(), clientKey, clientKey + 32);
    data.insert(data.end(), serverKey, serverKey + 32);
    data.insert(data.end(), identity.begin(), identity.end());
    return data;
}

// The signature covers the front end's key as well, which binds the welcome to the one hello it
// answers.
Bytes WelcomeMessage(const uint8_t *clientKey, const uint8_t *serverKey, const IdentityKey &identity) {
    LanSecureWelcome welcome{};
    welcome.bType = LAN_SECURE_WELCOME;
    welcome.wVersion = kLanProtocolVersion;
    std::memcpy(welcome.abPublicKey, serverKey, 32);
    std::memcpy(welcome.abIdentity, identity.Public().data(), 32);
    Bytes signedPart = WelcomeSigned(clientKey, serverKey, identity.Public());
    Signature signature = identity.Sign(signedPart.data(), signedPart.size());
    std::memcpy(welcome.abSignature, signature.data(), signature.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(&welcome);
    return Bytes(bytes, bytes + sizeof welcome);
}

// Carries this side's version for every reason, so that RefusalMessage can name both versions.
Bytes Refusal(uint8_t reason) {
    LanSecureRefused refused{LAN_SECURE_REFUSED, reason, kLanProtocolVersion};
    const auto *bytes = reinterpret_cast<const uint8_t *>(&refused);
    return Bytes(bytes, bytes + sizeof refused);
}

}  // namespace

bool SodiumReady(std::string *error) {
    // sodium_init returns 0 the first time and 1 when it has already run; only a negative result
    // is a failure. Calling this repeatedly is therefore fine.
    if (sodium_init() >= 0) return true;
    if (error) *error = "the crypto library (libsodium) could not start";
    return false;
}

// The member initializers have run by now, so the assignment works on a closed, zeroed channel.
SecureChannel::SecureChannel(SecureChannel &&other) noexcept { *this = std::move(other); }

SecureChannel &SecureChannel::operator=(SecureChannel &&other) noexcept {
    // Without this test, moving a channel onto itself would end with its own keys wiped.
    if (this == &other) return *this;
    client_ = other.client_;
    open_ = other.open_;
    std::memcpy(publicKey_, other.publicKey_, sizeof publicKey_);
    std::memcpy(secretKey_, other.secretKey_, sizeof secretKey_);
    std::memcpy(rx_, other.rx_, sizeof rx_);
    std::memcpy(tx_, other.tx_, sizeof tx_);
    // The counters must move with the keys. Starting again from 0 under the same key would use
    // nonces a second time.
    sent_ = other.sent_;
    received_ = other.received_;
    binding_ = other.binding_;
    serverIdentity_ = other.serverIdentity_;
    hello_ = std::move(other.hello_);
    // The arrays were copied, not moved, so the source still holds the keys until this clears
    // them. It also closes it, leaving one channel sealing under these keys.
    other.Wipe();
    return *this;
}

SecureChannel::~SecureChannel() { Wipe(); }

// sodium_memzero is used because the compiler may drop a plain memset on memory that is not read
// again. The binding, the server's identity and the counters are left alone.
void SecureChannel::Wipe() {
    open_ = false;
    sodium_memzero(secretKey_, sizeof secretKey_);
    sodium_memzero(rx_, sizeof rx_);
    sodium_memzero(tx_, sizeof tx_);
}

SecureChannel SecureChannel::Client() {
    SecureChannel channel;
    channel.client_ = true;
    // Leaves hello_ empty, which is how a caller can tell; Accept() then reports that the channel
    // was not started.
    if (!SodiumReady(nullptr)) return channel;
    crypto_kx_keypair(channel.publicKey_, channel.secretKey_);
    channel.hello_ = HelloMessage(channel.publicKey_);
    return channel;
}

bool SecureChannel::Accept(const uint8_t *message, size_t length, std::string *error) {
    if (!client_ || open_ || hello_.empty()) {
        *error = "the secure channel was not started";
        return false;
    }
    // Looked at before the welcome, since a refusal is a proper answer with a message of its own.
    if (length >= 1 && message[0] == LAN_SECURE_REFUSED && length == sizeof(LanSecureRefused)) {
        LanSecureRefused refused;
        std::memcpy(&refused, message, sizeof refused);
        *error = RefusalMessage(refused);
        return false;
    }
    if (length < 3 || message[0] != LAN_SECURE_WELCOME) {
        *error = "the server did not answer the secure hello as a LAN server of version " +
                 std::to_string(kLanProtocolVersion) + " does";
        return false;
    }
    // The version is compared before the full size is checked. A server of another version may
    // send a welcome of another length, and the player should then read about the version, not the
    // size.
    uint16_t version = static_cast<uint16_t>(message[1] | (message[2] << 8));
    if (version != kLanProtocolVersion) {
        *error = "the server speaks LAN protocol version " + std::to_string(version) + " and this front end version " +
                 std::to_string(kLanProtocolVersion) + ": use a front end and a server of the same version";
        return false;
    }
    if (length != sizeof(LanSecureWelcome)) {
        *error = "the server's secure welcome has the wrong size";
        return false;
    }
    LanSecureWelcome welcome;
    std::memcpy(&welcome, message, sizeof welcome);
    Identity identity;
    Signature signature;
    std::memcpy(identity.data(), welcome.abIdentity, identity.size());
    std::memcpy(signature.data(), welcome.abSignature, signature.size());
    // Uses this side's own publicKey_ rather than anything from the message, so a welcome made for
    // another connection's hello does not verify.
    Bytes signedPart = WelcomeSigned(publicKey_, welcome.abPublicKey, identity);
    // Proves only that the sender holds the key of the identity it names; whether that is the
    // expected server is for the caller to decide.
    if (!VerifySignature(identity, signedPart.data(), signedPart.size(), signature)) {
        *error = "the server's welcome is not signed by the identity it names: something between this front end "
                 "and the server changed it";
        return false;
    }
    // Fails for a public key that leads to an all-zero shared secret, which would give session
    // keys anyone could work out.
    if (crypto_kx_client_session_keys(rx_, tx_, publicKey_, secretKey_, welcome.abPublicKey) != 0) {
        *error = "the server's key is not a usable X25519 key";
        return false;
    }
    // The session keys are all that is needed from here on. Dropping the secret key now means a
    // later look at memory cannot rebuild them.
    sodium_memzero(secretKey_, sizeof secretKey_);
    binding_ = Bind(publicKey_, welcome.abPublicKey);
    serverIdentity_ = identity;
    open_ = true;
    return true;
}

// No state is kept between calls: each hello gets its own key pair, and *answer is filled on every
// path, so the caller has something to send either way.
std::optional<SecureChannel> SecureChannel::Server(const uint8_t *hello, size_t length, const IdentityKey &identity,
                                                   Bytes *answer, std::string *error) {
    if (length < 3 || hello[0] != LAN_SECURE_HELLO) {
        *answer = Refusal(LAN_REFUSED_SEQUENCE);
        *error = "not a secure hello";
        return std::nullopt;
    }
    uint16_t version = static_cast<uint16_t>(hello[1] | (hello[2] << 8));
    if (version != kLanProtocolVersion) {
        *answer = Refusal(LAN_REFUSED_VERSION);
        *error = "its front end speaks LAN protocol version " + std::to_string(version) + ", this server version " +
                 std::to_string(kLanProtocolVersion);
        return std::nullopt;
    }
    // The size is tested first, so SodiumReady runs, and writes its own *error, only for a hello
    // of the right size. That is why the message below is set for the size alone.
    if (length != sizeof(LanSecureHello) || !SodiumReady(error)) {
        *answer = Refusal(LAN_REFUSED_SEQUENCE);
        if (length != sizeof(LanSecureHello)) *error = "a secure hello of the wrong size";
        return std::nullopt;
    }
    SecureChannel channel;
    const uint8_t *clientKey = hello + offsetof(LanSecureHello, abPublicKey);
    crypto_kx_keypair(channel.publicKey_, channel.secretKey_);
    // Mirrors the client's call: rx_ here equals the front end's tx_, and tx_ its rx_.
    if (crypto_kx_server_session_keys(channel.rx_, channel.tx_, channel.publicKey_, channel.secretKey_, clientKey) != 0) {
        *answer = Refusal(LAN_REFUSED_SEQUENCE);
        *error = "its key is not a usable X25519 key";
        return std::nullopt;
    }
    sodium_memzero(channel.secretKey_, sizeof channel.secretKey_);
    channel.binding_ = Bind(clientKey, channel.publicKey_);
    channel.open_ = true;
    *answer = WelcomeMessage(clientKey, channel.publicKey_, identity);
    // Moved into the optional, since copying is deleted; the local channel is wiped by the move.
    return channel;
}

Bytes SecureChannel::Seal(const Bytes &inner) { return Seal(inner.data(), inner.size()); }

Bytes SecureChannel::Seal(const void *inner, size_t length) {
    // Refusing at UINT64_MAX keeps the counter from wrapping to 0 and repeating a nonce under the
    // same key. The empty result must not be sent as a message.
    if (!open_ || length == 0 || length > kMaxSealedInner || sent_ == UINT64_MAX) return {};
    uint8_t type = client_ ? LAN_SEALED : LAN_SEALED_ANSWER;
    // One type byte, the ciphertext at the length of the inner message, and the tag: 100 bytes
    // become 117.
    Bytes out(1 + length + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    out[0] = type;
    uint8_t nonce[24], ad[3];
    // Counted up as it is used, so no two messages share a nonce. Each sealed message must then be
    // sent, in this order, or the other side's count no longer fits.
    CountNonce(sent_++, nonce);
    AdditionalData(type, ad);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1, &written, static_cast<const unsigned char *>(inner),
                                               length, ad, sizeof ad, nullptr, nonce, tx_);
    return out;
}

std::optional<Bytes> SecureChannel::Unseal(const uint8_t *message, size_t length) {
    // The opposite of the type Seal() uses on the same side.
    uint8_t type = client_ ? LAN_SEALED_ANSWER : LAN_SEALED;
    if (!open_) return std::nullopt;
    // At least 18 bytes: the overhead of 17 and one byte of content, matching Seal(), which
    // refuses empty messages. This also keeps the subtraction below from going under zero.
    if (length < kSealOverhead + 1 || message[0] != type || received_ == UINT64_MAX) {
        Wipe();
        return std::nullopt;
    }
    Bytes inner(length - kSealOverhead);
    uint8_t nonce[24], ad[3];
    // The expected count, not one named by the message. A message replayed, skipped or out of
    // order is checked with the wrong nonce and fails.
    CountNonce(received_, nonce);
    AdditionalData(type, ad);
    unsigned long long got = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(inner.data(), &got, nullptr, message + 1, length - 1, ad, sizeof ad,
                                                   nonce, rx_) != 0) {
        Wipe();
        return std::nullopt;
    }
    // Moves on only after the check held, keeping it equal to the number of messages accepted.
    ++received_;
    return inner;
}

// A version refusal gets both numbers and what to do about it; other reasons get only their text.
std::string RefusalMessage(const LanSecureRefused &refused) {
    std::string why = RefusalText(refused.bReason);
    if (refused.bReason == LAN_REFUSED_VERSION)
        return "the server refused this front end's LAN protocol version: the server speaks version " +
               std::to_string(refused.wVersion) + " and this front end version " +
               std::to_string(kLanProtocolVersion) + ": use a front end and a server of the same version";
    return "the server closed the secure connection: " + why;
}

}  // namespace q7proto
