// Who a front end is, provably: an Ed25519 key pair (libsodium's crypto_sign)
// made fresh for each run of the front end and kept in memory only. Its
// sealed hello carries the public key and a signature over the channel's
// binding, so a server can tell the same front end's new connection from
// anyone else's, and a recorded or relayed hello proves nothing on another
// connection, whose binding differs.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "identity_key.h"
#include "lan_messages.h"
#include "secure_channel.h"

namespace q7proto {


class FrontEndIdentity {
public:
    // A fresh key pair; none is made when libsodium cannot start (Valid says so).
    FrontEndIdentity();
    ~FrontEndIdentity();  // wipes the secret key
    FrontEndIdentity(const FrontEndIdentity &) = delete;
    FrontEndIdentity &operator=(const FrontEndIdentity &) = delete;

    bool Valid() const { return valid_; }
    const Identity &PublicKey() const { return public_; }

    // The sealed hello for the open channel with this binding: the player,
    // the identity and its proof.
    LanProvenHello Hello(const ChannelBinding &binding, const std::string &player, uint16_t kind,
                         uint16_t level) const;

private:
    Identity public_{};
    uint8_t secret_[64]{};
    bool valid_ = false;
};

// The identity a proven hello proves on the channel with this binding; none
// when its signature does not hold there.
std::optional<Identity> VerifyHello(const LanProvenHello &hello, const ChannelBinding &binding);

// The first bytes of an identity in hex, for log lines.
std::string ShortIdentity(const Identity &identity);

}  // namespace q7proto
