// The LAN discovery codec: any datagram a socket can hand over, read as a
// probe (what a server reads) and as an answer (what a front end reads), and
// the input's bytes also taken as the fields of an answer to encode.
//
// The input is one datagram, of any length. Besides the sanitizers:
//   - a probe is read exactly when the datagram is 64 to 512 bytes with the
//     magic, version and probe type, and its nonce is bytes 8 to 15; a probe
//     made from that nonce reads back the same and has zeros where the
//     datagram's reserved and padding bytes were;
//   - an answer is read exactly when the datagram is 80 bytes with the magic,
//     version and answer type, a known address family, a port other than 0
//     and a name that ends inside its field and is text a terminal and a JSON
//     line can show (valid UTF-8, no control characters); every field read is
//     the bytes at its offset, and encoding it again gives the datagram back
//     with only the ignored bytes zeroed (the address of family 0,
//     the name field past its end);
//   - the front end takes an answer only when its nonce is the one it sent:
//     that compare sees the datagram's bytes 8 to 15;
//   - an answer encoded from any fields reads back with the same fields when
//     the port and family are valid and is refused otherwise, and its name is
//     the given one up to its first zero, cut to 31 bytes between whole
//     characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/discovery.h"

namespace {

[[noreturn]] void Fail(const char *what, long detail) {
    std::fprintf(stderr, "fuzz_discovery: %s (%ld)\n", what, detail);
    std::abort();
}
#define Q7_CHECK(condition, detail) \
    do {                            \
        if (!(condition)) Fail(#condition, (long)(detail)); \
    } while (0)

using q7proto::DiscoveryAnswer;
using q7proto::DiscoveryProbe;

uint16_t Word(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool HeaderIs(const uint8_t *data, size_t size, uint8_t type) {
    return size >= 6 && std::memcmp(data, q7proto::kDiscoveryMagic, 4) == 0 && data[4] == q7proto::kDiscoveryVersion &&
           data[5] == type;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Strict UTF-8 without control characters, bidirectional controls, line
// separators or invisible characters, written apart from the codec's own
// test of it.
bool ShowableText(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned d = static_cast<unsigned char>(text[i + k]);
            if (!IsContinuation(static_cast<unsigned char>(d))) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x80 && cp < 0xA0) return false;  // the C1 controls
        // The bidirectional controls and the line and paragraph separators.
        if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029)
            return false;
        // The invisible ones, which make one name pass for another.
        if (cp == 0x200B || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF) return false;
        i += n;
    }
    return true;
}

void CheckProbe(const uint8_t *data, size_t size) {
    auto nonce = q7proto::ReadProbe(data, size);
    bool expected = size >= sizeof(DiscoveryProbe) && size <= q7proto::kMaxDatagram && HeaderIs(data, size, q7proto::DISCOVERY_PROBE);
    Q7_CHECK(nonce.has_value() == expected, size);
    if (!nonce) return;
    Q7_CHECK(std::memcmp(nonce->data(), data + offsetof(DiscoveryProbe, abNonce), nonce->size()) == 0, 0);

    DiscoveryProbe again = q7proto::MakeProbe(*nonce);
    uint8_t expectedBytes[sizeof(DiscoveryProbe)];
    std::memcpy(expectedBytes, data, sizeof expectedBytes);
    std::memset(expectedBytes + offsetof(DiscoveryProbe, wReserved), 0, 2);
    std::memset(expectedBytes + offsetof(DiscoveryProbe, abPadding), 0, sizeof again.abPadding);
    Q7_CHECK(std::memcmp(&again, expectedBytes, sizeof again) == 0, 0);
    auto reread = q7proto::ReadProbe(reinterpret_cast<const uint8_t *>(&again), sizeof again);
    Q7_CHECK(reread && *reread == *nonce, 0);
}

bool SameFields(const q7proto::ServerAnnouncement &a, const q7proto::ServerAnnouncement &b) {
    return a.name == b.name && a.port == b.port && a.games == b.games && a.players == b.players && a.family == b.family &&
           a.flags == b.flags && a.members == b.members &&
           a.address == b.address && a.nonce == b.nonce && a.instance == b.instance;
}

void CheckAnswer(const uint8_t *data, size_t size) {
    auto answer = q7proto::ReadAnswer(data, size);
    bool expected = size == sizeof(DiscoveryAnswer) && HeaderIs(data, size, q7proto::DISCOVERY_ANSWER);
    uint8_t family = expected ? data[offsetof(DiscoveryAnswer, bFamily)] : 0;
    std::string name;
    if (expected) {
        const auto *field = reinterpret_cast<const char *>(data + offsetof(DiscoveryAnswer, szName));
        size_t length = strnlen(field, sizeof(DiscoveryAnswer::szName));
        expected = length < sizeof(DiscoveryAnswer::szName) && Word(data + offsetof(DiscoveryAnswer, wPort)) != 0 &&
                   (family == q7proto::DISCOVERY_FAMILY_SENDER || family == q7proto::DISCOVERY_FAMILY_IPV4 ||
                    family == q7proto::DISCOVERY_FAMILY_IPV6);
        name.assign(field, std::min(length, sizeof(DiscoveryAnswer::szName)));
        expected = expected && ShowableText(name);
    }
    Q7_CHECK(answer.has_value() == expected, size);
    if (!answer) return;

    Q7_CHECK(answer->name == name, answer->name.size());
    Q7_CHECK(answer->port == Word(data + offsetof(DiscoveryAnswer, wPort)), answer->port);
    Q7_CHECK(answer->games == Word(data + offsetof(DiscoveryAnswer, wGames)), answer->games);
    Q7_CHECK(answer->players == Word(data + offsetof(DiscoveryAnswer, wPlayers)), answer->players);
    Q7_CHECK(answer->family == family, answer->family);
    Q7_CHECK(answer->flags == data[offsetof(DiscoveryAnswer, bFlags)], answer->flags);
    Q7_CHECK(answer->members == Word(data + offsetof(DiscoveryAnswer, wMembers)), answer->members);
    // What the front end compares with the nonce it sent, and how it tells servers apart.
    Q7_CHECK(std::memcmp(answer->nonce.data(), data + offsetof(DiscoveryAnswer, abNonce), 8) == 0, 0);
    Q7_CHECK(std::memcmp(answer->instance.data(), data + offsetof(DiscoveryAnswer, abInstance), 8) == 0, 0);
    uint8_t address[16] = {};
    if (family != q7proto::DISCOVERY_FAMILY_SENDER) std::memcpy(address, data + offsetof(DiscoveryAnswer, abAddress), 16);
    Q7_CHECK(std::memcmp(answer->address.data(), address, 16) == 0, family);

    DiscoveryAnswer again = q7proto::MakeAnswer(*answer);
    uint8_t expectedBytes[sizeof(DiscoveryAnswer)];
    std::memcpy(expectedBytes, data, sizeof expectedBytes);
    std::memcpy(expectedBytes + offsetof(DiscoveryAnswer, abAddress), address, sizeof address);
    std::memset(expectedBytes + offsetof(DiscoveryAnswer, szName) + name.size(), 0, sizeof again.szName - name.size());
    Q7_CHECK(std::memcmp(&again, expectedBytes, sizeof again) == 0, 0);
}

// The fields come from the input at fixed places; the name is all the rest.
void CheckEncode(const uint8_t *data, size_t size) {
    if (size < 43) return;
    q7proto::ServerAnnouncement a;
    a.port = Word(data);
    a.games = Word(data + 2);
    a.players = Word(data + 4);
    a.family = data[6];
    std::memcpy(a.nonce.data(), data + 8, 8);
    std::memcpy(a.instance.data(), data + 16, 8);
    std::memcpy(a.address.data(), data + 24, 16);
    a.flags = data[40];
    a.members = Word(data + 41);
    a.name.assign(reinterpret_cast<const char *>(data + 43), size - 43);

    DiscoveryAnswer encoded = q7proto::MakeAnswer(a);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&encoded);
    Q7_CHECK(HeaderIs(bytes, sizeof encoded, q7proto::DISCOVERY_ANSWER), 0);
    Q7_CHECK(std::memchr(encoded.szName, 0, sizeof encoded.szName) != nullptr, 0);
    // Every field at its offset; family 0 sends no address.
    Q7_CHECK(Word(bytes + offsetof(DiscoveryAnswer, wPort)) == a.port, 0);
    Q7_CHECK(Word(bytes + offsetof(DiscoveryAnswer, wGames)) == a.games, 0);
    Q7_CHECK(Word(bytes + offsetof(DiscoveryAnswer, wPlayers)) == a.players, 0);
    Q7_CHECK(bytes[offsetof(DiscoveryAnswer, bFamily)] == a.family, 0);
    Q7_CHECK(std::memcmp(encoded.abNonce, a.nonce.data(), 8) == 0, 0);
    Q7_CHECK(std::memcmp(encoded.abInstance, a.instance.data(), 8) == 0, 0);
    Q7_CHECK(encoded.bFlags == a.flags && Word(bytes + offsetof(DiscoveryAnswer, wMembers)) == a.members, 0);
    uint8_t address[16] = {};
    if (a.family != q7proto::DISCOVERY_FAMILY_SENDER) std::memcpy(address, a.address.data(), 16);
    Q7_CHECK(std::memcmp(encoded.abAddress, address, 16) == 0, a.family);

    // The name up to its first zero, cut only by dropping a last character's tail.
    std::string given = a.name.substr(0, a.name.find('\0'));
    size_t kept = strnlen(encoded.szName, sizeof encoded.szName);
    Q7_CHECK(kept <= q7proto::kMaxServerNameBytes, kept);
    Q7_CHECK(given.compare(0, kept, encoded.szName, kept) == 0, kept);
    if (given.size() <= q7proto::kMaxServerNameBytes) {
        Q7_CHECK(kept == given.size(), kept);
    } else {
        Q7_CHECK(!IsContinuation(static_cast<unsigned char>(given[kept])) || kept == 0, kept);
        for (size_t i = kept + 1; i <= q7proto::kMaxServerNameBytes; ++i)
            Q7_CHECK(IsContinuation(static_cast<unsigned char>(given[i])), i);
    }

    auto read = q7proto::ReadAnswer(bytes, sizeof encoded);
    bool valid = a.port != 0 && (a.family == q7proto::DISCOVERY_FAMILY_SENDER || a.family == q7proto::DISCOVERY_FAMILY_IPV4 ||
                                 a.family == q7proto::DISCOVERY_FAMILY_IPV6);
    Q7_CHECK(read.has_value() == (valid && ShowableText(std::string(encoded.szName, kept))), a.family);
    if (!read) return;
    q7proto::ServerAnnouncement expected = a;
    expected.name.assign(encoded.szName, kept);
    if (a.family == q7proto::DISCOVERY_FAMILY_SENDER) expected.address = {};
    Q7_CHECK(SameFields(*read, expected), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckProbe(data, size);
    CheckAnswer(data, size);
    CheckEncode(data, size);
    return 0;
}
