// Peer addresses as the server counts them.
#include "peer_address.h"

#include <system_error>

#include <asio/ip/address.hpp>

namespace q7lan {

// Cuts the port off a peer's text, then turns the address into a counting key or into 16 bytes;
// text that does not parse gets a fallback value, not an error.
std::string AddressOf(std::string_view peer) {
    size_t colon = peer.rfind(':');
    return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

std::string PeerKey(std::string_view address) {
    std::error_code ec;
    asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
    if (ec) return std::string(address);
    if (parsed.is_v4()) return parsed.to_string();
    asio::ip::address_v6 v6 = parsed.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Bytes 8 to 15 are the host half, so 2001:db8:1:2::7 and 2001:db8:1:2::9 both give
    // 2001:db8:1:2::/64.
    for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::array<uint8_t, 16> AddressBytes(std::string_view address) {
    std::error_code ec;
    asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
    if (ec) return {};
    if (parsed.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, parsed.to_v4()).to_bytes();
    return parsed.to_v6().to_bytes();
}

}  // namespace q7lan
