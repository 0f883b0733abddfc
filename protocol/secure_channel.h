// The front end's secure channel to the LAN server: an X25519 key exchange
// (libsodium's crypto_kx) on fresh keys per connection, then every message
// sealed with XChaCha20-Poly1305 under a key per direction.
//
// A sealed message on the wire:
//
//   offset  width  field
//   0       1      bType        LAN_SEALED (front end to server) or LAN_SEALED_ANSWER
//   1       n      ciphertext   the inner message (1 to kMaxSealedInner bytes), encrypted
//   1+n     16     tag          Poly1305 tag over the ciphertext and the additional data
//
// The nonce is not sent: it is the count of messages sealed so far in that
// direction (64 bits little-endian, then zeros). The additional data is the
// type byte and the protocol version. So a flipped byte, a message replayed,
// dropped, reordered or cut short fails its check, and the receiving side
// closes the connection.
//
// The welcome proves who the server is: its long-term identity
// (identity_key.h) signs, in this order, the context "q7lan server welcome"
// (20 bytes, no terminator), the version (2 bytes little-endian), the front
// end's ephemeral key, the server's ephemeral key and the identity itself.
// Someone between the two sides can pass the welcome on but not put a key
// of its own in it, and a welcome recorded on one connection names keys
// that no other connection has.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "frame_codec.h"
#include "identity_key.h"
#include "lan_messages.h"

namespace q7proto {

inline constexpr size_t kSealOverhead = 1 + 16;
inline constexpr size_t kMaxSealedInner = kMaxMessage - kSealOverhead;

// Both sides compute the same 32 bytes from the two public keys and the
// version; a join proof is bound to it, so a proof made on one connection is
// worth nothing on another.
using ChannelBinding = std::array<uint8_t, 32>;

// False with a message when libsodium cannot start (then nothing here works).
bool SodiumReady(std::string *error);

class SecureChannel {
public:
    SecureChannel(const SecureChannel &) = delete;
    SecureChannel &operator=(const SecureChannel &) = delete;
    SecureChannel(SecureChannel &&other) noexcept;
    SecureChannel &operator=(SecureChannel &&other) noexcept;
    ~SecureChannel();

    // The front end's side: fresh keys and the LAN_SECURE_HELLO to send.
    static SecureChannel Client();
    const Bytes &Hello() const { return hello_; }
    // Takes the server's answer to the hello: a welcome whose signature
    // holds (then the channel is open) or a refusal. False with a message for
    // the player otherwise.
    bool Accept(const uint8_t *message, size_t length, std::string *error);
    // Once open on the front end's side: the identity the server proved.
    // Whether it is the one the player knows by the server's name is for
    // the caller to check (known_servers.h).
    const Identity &ServerIdentity() const { return serverIdentity_; }

    // The server's side of a LAN_SECURE_HELLO, signed by identity. With a
    // welcome in *answer, or none with *answer a LAN_SECURE_REFUSED and
    // *error saying why.
    static std::optional<SecureChannel> Server(const uint8_t *hello, size_t length, const IdentityKey &identity,
                                               Bytes *answer, std::string *error);

    bool Open() const { return open_; }
    // The wire message for one inner message; empty when the channel is not
    // open or the message is empty or too long.
    Bytes Seal(const Bytes &inner);
    Bytes Seal(const void *inner, size_t length);
    // The inner message of a sealed one from the other side; none when it
    // fails its check, after which the channel stays closed.
    std::optional<Bytes> Unseal(const uint8_t *message, size_t length);
    const ChannelBinding &Binding() const { return binding_; }

private:
    SecureChannel() = default;
    void Wipe();

    bool client_ = false;
    bool open_ = false;
    uint8_t publicKey_[32]{};
    uint8_t secretKey_[32]{};
    uint8_t rx_[32]{};
    uint8_t tx_[32]{};
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    ChannelBinding binding_{};
    Identity serverIdentity_{};
    Bytes hello_;
};

// The message a player reads when a server refused the channel.
std::string RefusalMessage(const LanSecureRefused &refused);

}  // namespace q7proto
