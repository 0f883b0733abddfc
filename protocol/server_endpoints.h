// Where a LAN server's address leads: an address written as numbers is taken
// as it stands, without the system's resolver, which would first ask the
// kernel which address families this machine has (a netlink round trip at
// every connect). Anything else goes through the resolver.
#pragma once
#include <asio.hpp>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace q7proto {

inline std::vector<asio::ip::tcp::endpoint> ServerEndpoints(asio::io_context &io, const std::string &host, uint16_t port,
                                                            std::error_code &ec) {
    std::vector<asio::ip::tcp::endpoint> endpoints;
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, port);
        return endpoints;
    }
    ec.clear();
    asio::ip::tcp::resolver resolver(io);
    for (const auto &entry : resolver.resolve(host, std::to_string(port), ec)) endpoints.push_back(entry.endpoint());
    if (!ec && endpoints.empty()) ec = asio::error::host_not_found;
    return endpoints;
}

}  // namespace q7proto
