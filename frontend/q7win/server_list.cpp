// The browser's rows from round to round of discovery, and the address box's check.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "browser.h"
#include "internal.h"

namespace q7win {

namespace {

// The name takes no part, so a server that renames itself keeps its row. Addresses are compared as
// text: two spellings of one address count as two servers.
bool SameServer(const ServerAnswer &a, const ServerAnswer &b) { return a.address == b.address && a.port == b.port; }

// Name without regard to ASCII case, then the name itself, then where it is:
// a total order, so equal rounds always give equal rows.
bool RowBefore(const ServerRow &a, const ServerRow &b) {
    const ServerAnswer &x = a.server, &y = b.server;
    // The tuples hold references, some to the temporaries Lower returns. Those live only to the
    // end of this full expression, so the tuples can't be kept in variables first.
    return std::forward_as_tuple(detail::Lower(x.name), x.name, x.address, x.port) <
           std::forward_as_tuple(detail::Lower(y.name), y.name, y.address, y.port);
}

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// These three compare against ASCII ranges, so the locale has no say and a negative char is simply
// no match.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr size_t kMaxHostName = 253, kMaxLabel = 63;
constexpr const char *kHostRule = "Not a host name or address: use letters, digits, dots and hyphens";

// Letters, digits and hyphens in dot-separated labels of 1 to 63 characters,
// no label starting or ending with a hyphen; a dotted address passes too.
bool IsHostName(const std::string &host) {
    if (host.empty() || host.size() > kMaxHostName) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = host.find('.', start);
        size_t end = dot == std::string::npos ? host.size() : dot;
        size_t length = end - start;
        // The zero length is tested first, which keeps host[end - 1] inside the label. "a..b"
        // fails on its second pass, where start and dot are both 2; a trailing dot fails the same
        // way.
        if (length == 0 || length > kMaxLabel || host[start] == '-' || host[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i)
            if (!IsLetter(host[i]) && !IsDigit(host[i]) && host[i] != '-') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// Hex groups and colons, with a dotted IPv4 tail allowed; the resolver has
// the last word on whether it is an address.
bool LooksLikeIpv6(const std::string &host) {
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string::npos) return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

std::optional<uint16_t> Port(const std::string &text) {
    // Five digits at most keep std::stoul from throwing: the largest value it sees is 99999,
    // refused below. Signs and spaces are refused here; "00080" passes as 80.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
    unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

void MergeRound(ServerList &list, const std::vector<ServerAnswer> &round) {
    // Held as a copy, not an index or pointer, because the push_back, erase and sort below all
    // move rows.
    std::optional<ServerAnswer> chosen;
    if (list.selected >= 0 && list.selected < static_cast<int>(list.rows.size()))
        chosen = list.rows[static_cast<size_t>(list.selected)].server;
    // Runs parallel to list.rows: each push_back there needs one here, and the indexes match only
    // until the erase.
    std::vector<bool> answered(list.rows.size(), false);
    for (const ServerAnswer &answer : round) {
        auto it = std::find_if(list.rows.begin(), list.rows.end(),
                               [&](const ServerRow &row) { return SameServer(row.server, answer); });
        if (it != list.rows.end()) {
            size_t at = static_cast<size_t>(it - list.rows.begin());
            if (answered[at]) continue;  // its first answer of the round counts
            it->server = answer;
            it->missedRounds = 0;
            answered[at] = true;
            continue;
        }
        // A full list turns away new servers but still takes answers for rows it has, hence no
        // break. Rows dropped at the end of this round make room only for the next one.
        if (list.rows.size() >= kMaxServerRows) continue;
        list.rows.push_back(ServerRow{answer, 0});
        answered.push_back(true);
    }
    // Must come before the erase, while answered still lines up. An answer resets the count to 0,
    // so only rounds missed in a row add up.
    for (size_t i = 0; i < list.rows.size(); ++i)
        if (!answered[i]) ++list.rows[i].missedRounds;
    list.rows.erase(std::remove_if(list.rows.begin(), list.rows.end(),
                                   [](const ServerRow &row) { return row.missedRounds >= kRoundsBeforeDropped; }),
                    list.rows.end());
    std::sort(list.rows.begin(), list.rows.end(), RowBefore);
    // Stays -1 if nothing valid was selected or the selected row has just been dropped.
    list.selected = -1;
    if (!chosen) return;
    for (size_t i = 0; i < list.rows.size(); ++i)
        if (SameServer(list.rows[i].server, *chosen)) list.selected = static_cast<int>(i);
}

bool SelectServer(ServerList &list, const std::string &hostPort) {
    for (size_t i = 0; i < list.rows.size(); ++i) {
        // Only the exact text ServerAddress builds matches, brackets and port included. Without a
        // match the old selection stands.
        if (ServerAddress(list.rows[i].server) != hostPort) continue;
        list.selected = static_cast<int>(i);
        return true;
    }
    return false;
}

std::string ServerAddress(const ServerAnswer &server) {
    // A colon in the address marks IPv6, and the brackets keep its colons apart from the port's:
    // "::1" with port 80 gives "[::1]:80".
    bool v6 = server.address.find(':') != std::string::npos;
    return (v6 ? "[" + server.address + "]" : server.address) + ":" + std::to_string(server.port);
}

std::vector<std::string> RowCells(const ServerRow &row) {
    const ServerAnswer &s = row.server;
    std::string rtt;
    // A negative time shows as a dash, 0.4 as "<1 ms", and 1.5 rounds to "2 ms".
    if (s.rttMs < 0) rtt = "\u2013";
    else if (s.rttMs < 1) rtt = "<1 ms";
    else rtt = std::to_string(static_cast<long long>(std::lround(s.rttMs))) + " ms";
    return {s.name, ServerAddress(s), std::to_string(s.games), std::to_string(s.players), rtt};
}

const char *RowMark(const ServerRow &row) {
    switch (row.server.trust) {
    case q7proto::NameTrust::kNew: return q7proto::kNewServerMark;
    case q7proto::NameTrust::kChanged: return q7proto::kChangedIdentityMark;
    case q7proto::NameTrust::kKnown: break;
    }
    return "";
}

AddressCheck CheckAddress(const std::string &text, uint16_t defaultPort) {
    AddressCheck check;
    auto refuse = [&check](const char *why) {
        check.error = why;
        return check;
    };
    std::string address = Trim(text);
    if (address.empty()) return refuse("Type the server's address: HOST or HOST:PORT");
    std::string host = address, portText;
    // Kept apart from portText so that "host:" is refused for its empty port instead of quietly
    // getting defaultPort.
    bool portGiven = false;
    if (address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos) return refuse("An IPv6 address goes in brackets: [ADDRESS]:PORT");
        host = address.substr(1, close - 1);
        std::string rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return refuse("After the brackets comes :PORT, or nothing");
            portText = rest.substr(1);
            portGiven = true;
        }
        if (!LooksLikeIpv6(host)) return refuse("Not an IPv6 address inside the brackets");
    } else if (std::count(address.begin(), address.end(), ':') > 1) {
        // An IPv6 address without brackets can carry no port.
        if (!LooksLikeIpv6(address)) return refuse(kHostRule);
    } else if (size_t colon = address.find(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        portText = address.substr(colon + 1);
        portGiven = true;
        if (host.empty()) return refuse("Type the host before the colon: HOST:PORT");
    }
    // Tested ahead of IsHostName, which would refuse the same length with the less helpful
    // kHostRule.
    if (host.size() > kMaxHostName) return refuse("The host name is longer than 253 characters");
    // A host that still holds a colon has passed LooksLikeIpv6 in one of the branches above; with
    // a single colon, the host was cut off before it.
    if (host.find(':') == std::string::npos && !IsHostName(host)) return refuse(kHostRule);
    uint16_t port = defaultPort;
    if (portGiven) {
        std::optional<uint16_t> given = Port(portText);
        if (!given) return refuse("The port must be a number from 1 to 65535");
        port = *given;
    }
    check.ok = true;
    // Stored without brackets, even when they were typed.
    check.host = host;
    check.port = port;
    return check;
}

}  // namespace q7win
