// What the server counts a peer by: its IPv4 address, or the /64 network of
// its IPv6 address, since one machine may take any address of its /64.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace q7lan {

// The address part of "ADDR:PORT" as the sessions write a peer.
std::string AddressOf(std::string_view peer);

// The key the caps, the password throttle and the log limits count by:
// "192.0.2.7", "2001:db8:1:2::/64" (an IPv4-mapped IPv6 address counts as the
// IPv4 one). Text that is no address stays as it is.
std::string PeerKey(std::string_view address);

// The address as 16 bytes of IPv6, an IPv4 one mapped (::ffff:a.b.c.d);
// all zero for text that is no address.
std::array<uint8_t, 16> AddressBytes(std::string_view address);

}  // namespace q7lan
