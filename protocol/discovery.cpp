// Encoding and checking discovery probes and answers.
#include "discovery.h"

#include <cstring>

#include "lan_messages.h"
#include "text_rule.h"

namespace q7proto {
namespace {

// Builds discovery probes and answers as packed records, and turns received datagrams back into
// values or into nothing. HasHeader guards both readers: it checks the pointer and length before
// it looks at a byte, and the minimum each caller passes covers the bytes that caller then reads.
// The nonce ReadProbe returns is what an announcement must carry into MakeAnswer for the prober to
// recognise its answer.
bool HasHeader(const uint8_t *datagram, size_t length, size_t minimum, uint8_t type) {
    if (!datagram || length < minimum || length > kMaxDatagram) return false;
    return std::memcmp(datagram, kDiscoveryMagic, sizeof kDiscoveryMagic) == 0 && datagram[4] == kDiscoveryVersion &&
           datagram[5] == type;
}

}  // namespace

// The front end prints a server's name on a terminal and in JSON lines, and
// anyone on the LAN can answer.
bool ShowableName(const char *name) { return !FirstTextFault(name); }

DiscoveryProbe MakeProbe(const Nonce &nonce) {
    DiscoveryProbe probe;
    // Clearing the whole record sets the reserved and padding bytes, which would otherwise send
    // stack contents over the network.
    std::memset(&probe, 0, sizeof probe);
    std::memcpy(probe.abMagic, kDiscoveryMagic, sizeof probe.abMagic);
    probe.bVersion = kDiscoveryVersion;
    probe.bType = DISCOVERY_PROBE;
    std::memcpy(probe.abNonce, nonce.data(), nonce.size());
    return probe;
}

std::optional<Nonce> ReadProbe(const uint8_t *datagram, size_t length) {
    if (!HasHeader(datagram, length, sizeof(DiscoveryProbe), DISCOVERY_PROBE)) return std::nullopt;
    Nonce nonce;
    std::memcpy(nonce.data(), datagram + offsetof(DiscoveryProbe, abNonce), nonce.size());
    return nonce;
}

DiscoveryAnswer MakeAnswer(const ServerAnnouncement &a) {
    DiscoveryAnswer answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(answer.abMagic, kDiscoveryMagic, sizeof answer.abMagic);
    answer.bVersion = kDiscoveryVersion;
    answer.bType = DISCOVERY_ANSWER;
    answer.wPort = a.port;
    std::memcpy(answer.abNonce, a.nonce.data(), a.nonce.size());
    std::memcpy(answer.abInstance, a.instance.data(), a.instance.size());
    answer.wGames = a.games;
    answer.wPlayers = a.players;
    answer.bFamily = a.family;
    answer.bFlags = a.flags;
    answer.wMembers = a.members;
    // All 16 bytes are copied for IPv4 too; for DISCOVERY_FAMILY_SENDER the field stays zero.
    if (a.family != DISCOVERY_FAMILY_SENDER) std::memcpy(answer.abAddress, a.address.data(), a.address.size());
    CopyField(answer.szName, a.name.c_str());
    return answer;
}

std::optional<ServerAnnouncement> ReadAnswer(const uint8_t *datagram, size_t length) {
    // HasHeader alone would let through 81 to 512 bytes; unlike a probe, an answer must be exactly
    // 80.
    if (!HasHeader(datagram, length, sizeof(DiscoveryAnswer), DISCOVERY_ANSWER) || length != sizeof(DiscoveryAnswer))
        return std::nullopt;
    DiscoveryAnswer answer;
    std::memcpy(&answer, datagram, sizeof answer);
    if (answer.bFamily != DISCOVERY_FAMILY_SENDER && answer.bFamily != DISCOVERY_FAMILY_IPV4 &&
        answer.bFamily != DISCOVERY_FAMILY_IPV6)
        return std::nullopt;
    if (answer.wPort == 0) return std::nullopt;
    // The search for the terminator must come first: ShowableName gets only a pointer, and a field
    // of 32 non-zero bytes would lead it past the end of the record.
    if (std::memchr(answer.szName, 0, sizeof answer.szName) == nullptr || !ShowableName(answer.szName))
        return std::nullopt;
    ServerAnnouncement a;
    a.name = answer.szName;
    a.port = answer.wPort;
    a.games = answer.wGames;
    a.players = answer.wPlayers;
    a.family = answer.bFamily;
    a.flags = answer.bFlags;
    a.members = answer.wMembers;
    // Address bytes sent with DISCOVERY_FAMILY_SENDER are dropped, so the caller sees zeros there.
    if (a.family != DISCOVERY_FAMILY_SENDER) std::memcpy(a.address.data(), answer.abAddress, a.address.size());
    std::memcpy(a.nonce.data(), answer.abNonce, a.nonce.size());
    std::memcpy(a.instance.data(), answer.abInstance, a.instance.size());
    return a;
}

}  // namespace q7proto
