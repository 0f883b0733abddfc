// The identity a front end proves in its sealed hello: it holds on the channel
// it was made for and on no other, and it cannot be borrowed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/front_end_identity.h"
#include "protocol/secure_channel.h"

namespace {

using q7proto::ChannelBinding;
using q7proto::FrontEndIdentity;
using q7proto::LanProvenHello;

// Gives every byte of the binding the same value, so bindings made from two different fills differ
// throughout.
ChannelBinding Binding(uint8_t fill) {
    ChannelBinding binding;
    binding.fill(fill);
    return binding;
}

TEST(FrontEndIdentity, AHelloProvesItsIdentityOnItsOwnChannelOnly) {
    FrontEndIdentity mine, theirs;
    ASSERT_TRUE(mine.Valid() && theirs.Valid());
    EXPECT_NE(mine.PublicKey(), theirs.PublicKey()) << "fresh for each front end";

    const ChannelBinding here = Binding(0x11), there = Binding(0x22);
    LanProvenHello hello = mine.Hello(here, "Ada", 3, 7);
    EXPECT_EQ(hello.bType, q7proto::LAN_HELLO);
    EXPECT_STREQ(hello.szPlayer, "Ada");
    EXPECT_EQ(q7proto::VerifyHello(hello, here), mine.PublicKey());
    EXPECT_EQ(q7proto::VerifyHello(mine.Hello(there, "Ada", 3, 7), there), mine.PublicKey())
        << "the same identity on every channel of the front end";

    // The rows start as copies of one genuine hello, and rows 1 to 3 are altered by index below,
    // so reordering the table would alter the wrong entry. Row 0 stays as signed and must fail on
    // its binding alone.
    struct Case {
        const char *what;
        LanProvenHello hello;
        ChannelBinding binding;
    } forged[] = {
        {"recorded here, replayed on another channel", hello, there},
        {"a flipped signature byte", hello, here},
        {"another front end's key with this signature", hello, here},
        {"no signature at all", hello, here},
    };
    // XOR changes the byte whatever it held; storing a fixed value could match the old one and
    // leave the signature good.
    forged[1].hello.abSignature[17] ^= 0x01;
    // Only the key is swapped; the signature is still the one made by mine.
    std::memcpy(forged[2].hello.abIdentity, theirs.PublicKey().data(), 32);
    std::memset(forged[3].hello.abSignature, 0, sizeof forged[3].hello.abSignature);
    for (const auto &c : forged) EXPECT_FALSE(q7proto::VerifyHello(c.hello, c.binding)) << c.what;
}

}  // namespace
