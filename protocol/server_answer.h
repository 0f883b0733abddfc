// A LAN server as a front end heard it answer discovery: what the server
// browser shows in a row, what the lobby's rules weigh, and where to connect.
#pragma once
#include <cstdint>
#include <string>

#include "discovery.h"

namespace q7proto {

// What the player's known servers say of the name a server answered with:
// the front end fills it in for the server browser's marks, from the
// servers the player has played on (frontend/q7frontend/known_servers.h).
enum class NameTrust : uint8_t {
    kKnown,    // played on under that name, or not looked up: no mark
    kNew,      // never played on under that name
    kChanged,  // the last connect to that name was refused: it proved another identity
};

// The marks' words and the button that accepts a changed identity, the same
// in the browser and in the messages that send the player there.
inline constexpr const char *kNewServerMark = "new";
inline constexpr const char *kChangedIdentityMark = "identity changed";
inline constexpr const char *kTrustNewIdentityCaption = "Trust new identity";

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
    // It answered a probe that went to its address alone, whose nonce no
    // other host on the LAN saw: only such an answer says the server is there.
    bool direct = false;
    NameTrust trust = NameTrust::kKnown;
};

}  // namespace q7proto
