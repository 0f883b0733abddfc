// Writing HOST:PORT.
#include "host_port.h"

namespace q7cli {

std::string HostPort(const std::string &host, uint16_t port) {
    // Names and IPv4 addresses hold no colon, so one marks an IPv6 address.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace q7cli
