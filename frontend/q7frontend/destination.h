// A server the screens go to, and how the player reads its name.
#pragma once
#include <cstdint>
#include <string>

namespace q7fe {

struct Destination {
    std::string host;
    uint16_t port = 0;
    std::string name;  // as it announces itself; empty for one given by address
    bool own = false;  // the lobby this front end hosts
    bool operator==(const Destination &o) const { return host == o.host && port == o.port; }
};
std::string Describe(const Destination &d);   // "\"Ada's LAN\" (198.18.0.11:39217)", or "HOST:PORT"
std::string AddressOf(const Destination &d);  // "HOST:PORT", an IPv6 host in brackets

}  // namespace q7fe
