// Finding LAN servers: the probe a front end sends over UDP and the answer a server returns.
//
// Both travel as single UDP datagrams on the same port number as the server's
// TCP port (39217 unless the server is told otherwise). 16-bit fields are
// little-endian; records are packed; the name is UTF-8, zero-terminated inside
// its field. Anything that is not a whole, well-formed probe is ignored, and so
// is an answer whose name is not valid UTF-8 or holds a control character.
//
// Probe, front end to server (broadcast, loopback or a named address), 64 bytes:
//
//   offset  width  field
//   0       4      abMagic      'Q','7','L','D'
//   4       1      bVersion     kDiscoveryVersion
//   5       1      bType        DISCOVERY_PROBE
//   6       2      wReserved    zero
//   8       8      abNonce      random; the answer repeats it
//   16      48     abPadding    zero; makes a probe nearly as large as its answer
//
// Answer, server to the probe's sender by unicast, 80 bytes:
//
//   0       4      abMagic      'Q','7','L','D'
//   4       1      bVersion     kDiscoveryVersion
//   5       1      bType        DISCOVERY_ANSWER
//   6       2      wPort        the server's TCP port
//   8       8      abNonce      the probe's nonce
//   16      8      abInstance   random per server run: one server reached over
//                               two paths (loopback and the LAN) is listed once
//   24      2      wGames       games the server holds
//   26      2      wPlayers     players in them, creators included
//   28      1      bFamily      4 or 6: abAddress holds the server's own address
//                               (it listens on that one); 0: the address the
//                               answer came from. Either way a front end
//                               connects only to the answer's sender
//   29      1      bFlags       DISCOVERY_FLAG_*: a lobby a front end hosts, and
//                               whether it is closing
//   30      2      wMembers     front ends connected to it (secure channel open)
//   32      16     abAddress    IPv4 in the first 4 bytes, or IPv6
//   48      32     szName       the server's announced name, 0 to 31 bytes
//
// A probe of fewer than 64 bytes is not answered, so an answer is never more
// than 1.25 times the size of the datagram that asked for it (80 bytes for
// 64). A probe may be longer (up to kMaxDatagram) for later versions; the
// bytes past 64 are not read. Servers of before bFlags and wMembers sent
// zeros there: a dedicated server with no front ends counted.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace q7proto {

inline constexpr size_t kMaxDatagram = 512;
// Receivers read into a buffer that holds the largest datagram UDP can carry,
// so no receive is ever cut short: a datagram longer than kMaxDatagram arrives
// whole and is ignored by its length. (Under Wine, receives cut short crashed
// the server inside its I/O completion, in a call through freed memory.)
inline constexpr size_t kReceiveBuffer = 65536;
inline constexpr uint8_t kDiscoveryVersion = 1;
inline constexpr uint8_t kDiscoveryMagic[4] = {'Q', '7', 'L', 'D'};

enum : uint8_t {
    DISCOVERY_PROBE = 1,
    DISCOVERY_ANSWER = 2,
};

// bFlags
enum : uint8_t {
    DISCOVERY_FLAG_LOBBY = 1,    // hosted by a front end: it may close, and front ends may move from it
    DISCOVERY_FLAG_CLOSING = 2,  // its host is leaving it: join another
};

enum : uint8_t {
    DISCOVERY_FAMILY_SENDER = 0,
    DISCOVERY_FAMILY_IPV4 = 4,
    DISCOVERY_FAMILY_IPV6 = 6,
};

#pragma pack(push, 1)
struct DiscoveryProbe {
    uint8_t abMagic[4];
    uint8_t bVersion;
    uint8_t bType;
    uint16_t wReserved;
    uint8_t abNonce[8];
    uint8_t abPadding[48];
};
static_assert(sizeof(DiscoveryProbe) == 64);
static_assert(offsetof(DiscoveryProbe, abNonce) == 8);
static_assert(offsetof(DiscoveryProbe, abPadding) == 16);

struct DiscoveryAnswer {
    uint8_t abMagic[4];
    uint8_t bVersion;
    uint8_t bType;
    uint16_t wPort;
    uint8_t abNonce[8];
    uint8_t abInstance[8];
    uint16_t wGames;
    uint16_t wPlayers;
    uint8_t bFamily;
    uint8_t bFlags;
    uint16_t wMembers;
    uint8_t abAddress[16];
    char szName[32];
};
static_assert(sizeof(DiscoveryAnswer) == 80);
static_assert(offsetof(DiscoveryAnswer, wPort) == 6);
static_assert(offsetof(DiscoveryAnswer, abNonce) == 8);
static_assert(offsetof(DiscoveryAnswer, abInstance) == 16);
static_assert(offsetof(DiscoveryAnswer, wGames) == 24);
static_assert(offsetof(DiscoveryAnswer, wPlayers) == 26);
static_assert(offsetof(DiscoveryAnswer, bFamily) == 28);
static_assert(offsetof(DiscoveryAnswer, bFlags) == 29);
static_assert(offsetof(DiscoveryAnswer, wMembers) == 30);
static_assert(offsetof(DiscoveryAnswer, abAddress) == 32);
static_assert(offsetof(DiscoveryAnswer, szName) == 48);
#pragma pack(pop)

// The answer may never be much larger than what asked for it.
static_assert(sizeof(DiscoveryAnswer) * 4 <= sizeof(DiscoveryProbe) * 5);
static_assert(sizeof(DiscoveryAnswer) <= kMaxDatagram);

using Nonce = std::array<uint8_t, 8>;
inline constexpr size_t kMaxServerNameBytes = sizeof(DiscoveryAnswer::szName) - 1;

// A server's answer, decoded.
struct ServerAnnouncement {
    std::string name;
    uint16_t port = 0;
    uint16_t games = 0;
    uint16_t players = 0;
    uint16_t members = 0;
    uint8_t flags = 0;
    uint8_t family = DISCOVERY_FAMILY_SENDER;
    std::array<uint8_t, 16> address{};
    Nonce nonce{};
    Nonce instance{};
};

DiscoveryProbe MakeProbe(const Nonce &nonce);
// The nonce of a well-formed probe; nothing for any other datagram.
std::optional<Nonce> ReadProbe(const uint8_t *datagram, size_t length);

// A server name a front end shows: valid UTF-8 without C0, DEL or C1 controls.
// An answer with any other name is not read, so a server refuses such a name.
bool ShowableName(const char *name);

// The name is cut to kMaxServerNameBytes between whole UTF-8 characters.
DiscoveryAnswer MakeAnswer(const ServerAnnouncement &announcement);
// A well-formed answer; nothing for any other datagram. The nonce is not
// checked here: the caller compares it with the one it sent.
std::optional<ServerAnnouncement> ReadAnswer(const uint8_t *datagram, size_t length);

}  // namespace q7proto
