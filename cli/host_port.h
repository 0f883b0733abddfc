// An address and port as both programs write them: 127.0.0.1:39217, and an
// IPv6 address in brackets, [::1]:39217, so that the port reads apart from it.
#pragma once
#include <cstdint>
#include <string>

namespace q7cli {

std::string HostPort(const std::string &host, uint16_t port);

}  // namespace q7cli
