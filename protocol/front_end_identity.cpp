// Making and checking the front end's proven hello.
#include "front_end_identity.h"

#include <sodium.h>

#include <cstring>

namespace q7proto {
namespace {

// Signs a hello with the key pair made at construction, and checks a received hello against the
// binding of its channel. Hello and VerifyHello both get their message from Signed, so a change to
// the context or layout must reach both ends together or verification fails.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64);

// Signed with the binding, so that the signature means this hello on this
// channel and nothing else a key of the same kind might sign.
constexpr char kIdentityContext[] = "q7lan front end identity";
// sizeof counts the terminating zero, so the context takes 25 bytes and the binding starts at
// offset 25.
constexpr size_t kSignedSize = sizeof kIdentityContext + sizeof(ChannelBinding);

std::array<uint8_t, kSignedSize> Signed(const ChannelBinding &binding) {
    std::array<uint8_t, kSignedSize> message{};
    std::memcpy(message.data(), kIdentityContext, sizeof kIdentityContext);
    std::memcpy(message.data() + sizeof kIdentityContext, binding.data(), binding.size());
    return message;
}

}  // namespace

FrontEndIdentity::FrontEndIdentity() {
    if (!SodiumReady(nullptr)) return;
    valid_ = crypto_sign_keypair(public_.data(), secret_) == 0;
}

FrontEndIdentity::~FrontEndIdentity() { sodium_memzero(secret_, sizeof secret_); }

LanProvenHello FrontEndIdentity::Hello(const ChannelBinding &binding, const std::string &player, uint16_t kind,
                                       uint16_t level) const {
    LanProvenHello hello{};
    hello.bType = LAN_HELLO;
    CopyField(hello.szPlayer, player.c_str());
    hello.wKind = kind;
    hello.wLevel = level;
    // Without a key pair the hello still carries the player, kind and level, but its identity and
    // signature stay zero.
    if (!valid_) return hello;
    std::memcpy(hello.abIdentity, public_.data(), public_.size());
    auto message = Signed(binding);
    // The null argument skips the length output; a detached signature is 64 bytes.
    crypto_sign_detached(hello.abSignature, nullptr, message.data(), message.size(), secret_);
    return hello;
}

std::optional<Identity> VerifyHello(const LanProvenHello &hello, const ChannelBinding &binding) {
    if (!SodiumReady(nullptr)) return std::nullopt;
    auto message = Signed(binding);
    if (crypto_sign_verify_detached(hello.abSignature, message.data(), message.size(), hello.abIdentity) != 0)
        return std::nullopt;
    Identity identity;
    std::memcpy(identity.data(), hello.abIdentity, identity.size());
    return identity;
}

std::string ShortIdentity(const Identity &identity) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Four bytes give eight digits, high half first: 3A becomes "3a". Different identities can
    // share them, so compare whole identities instead.
    for (size_t i = 0; i < 4; ++i) {
        out += kHex[identity[i] >> 4];
        out += kHex[identity[i] & 0xF];
    }
    return out;
}

}  // namespace q7proto
