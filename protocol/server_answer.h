// A LAN server as a front end heard it answer discovery: what the server
// browser shows in a row, what the lobby's rules weigh, and where to connect.
#pragma once
#include <cstdint>
#include <string>

#include "discovery.h"

namespace q7proto {

struct ServerAnswer {
    std::string name;
    std::string address;   // where to connect: the address the answer came from
    uint16_t port = 0;
    uint16_t games = 0;
    uint16_t players = 0;
    double rttMs = -1;     // from the probe's sending to this answer; below 0: not measured
    uint16_t members = 0;  // front ends on it
    bool lobby = false;    // hosted by a front end
    bool closing = false;  // its host is leaving it
    Nonce instance{};      // random per server run, the same in every front end's view
};

}  // namespace q7proto
