// What the caps, the throttle and the log take from a peer's address.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "lanserver/peer_address.h"

namespace {

// What the caps, the throttle and the log count a peer by.
TEST(PeerKey, AnIPv6AddressCountsAsItsSlash64) {
    struct Case {
        const char *address, *key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::1", "::/64"},
        // Link-local too: a host on the link makes as many of them as it likes.
        {"fe80::1", "fe80::/64"},
        {"fe80::a8bb:ccff:fedd:eeff", "fe80::/64"},
        {"not an address", "not an address"},
    };
    for (const auto &c : cases) EXPECT_EQ(q7lan::PeerKey(c.address), c.key) << c.address;
    EXPECT_EQ(q7lan::AddressOf("2001:db8::5:4000"), "2001:db8::5");
    EXPECT_EQ(q7lan::AddressOf("127.0.0.1:39217"), "127.0.0.1");
}

// Where a joined game's creator is, as a join's outcome carries it.
TEST(PeerKey, AnAddressAsSixteenBytesMapsIPv4AndIsZeroForNoAddress) {
    using Bytes16 = std::array<uint8_t, 16>;
    struct Case {
        const char *address;
        Bytes16 bytes;
    } cases[] = {
        {"198.18.0.21", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 18, 0, 21}},
        {"2001:db8::5", {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
        {"::ffff:192.0.2.7", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7}},
        {"not an address", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(q7lan::AddressBytes(c.address), c.bytes) << c.address;
}

}  // namespace
