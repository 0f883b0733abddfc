// The pieces of q7lanload's command line that its two modes (the load, and
// --attack) read alike: a number in a range, and a server on loopback.
#pragma once
#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <system_error>

namespace q7load {

// Digits only, at most nine of them, within [low, high].
inline bool Number(const std::string &text, long low, long high, long *out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long n = std::stol(text);
    if (n < low || n > high) return false;
    *out = n;
    return true;
}

// The error for OPTION's VALUE, or empty with *out set.
inline std::string NumberOption(const std::string &option, const std::string &value, long low, long high, long *out) {
    if (Number(value, low, high, out)) return {};
    return option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
           value + "'";
}

// --server ADDR:PORT, which must be on loopback: the load stays on this machine.
inline std::string LoopbackServer(const std::string &value, std::string *host, uint16_t *port) {
    size_t colon = value.rfind(':');
    long n = 0;
    std::error_code ec;
    asio::ip::address address;
    if (colon != std::string::npos) address = asio::ip::make_address(value.substr(0, colon), ec);
    if (colon == std::string::npos || ec || !address.is_loopback() || !Number(value.substr(colon + 1), 1, 65535, &n))
        return "--server takes a loopback ADDR:PORT such as 127.0.0.1:39217, not '" + value + "'";
    *host = value.substr(0, colon);
    *port = static_cast<uint16_t>(n);
    return {};
}

}  // namespace q7load
