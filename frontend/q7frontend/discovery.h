// Looking for LAN servers: probes to each interface's broadcast address and
// loopback (or to named addresses only), and the servers that answered.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace q7fe {

inline constexpr uint16_t kDiscoveryPort = 39217;  // the servers' default port

struct ProbeTarget {
    std::string address;  // IPv4, as text
    uint16_t port = kDiscoveryPort;
};

struct FoundServer {
    std::string name;
    std::string address;  // where to connect, as text
    uint16_t port = 0;
    uint16_t games = 0;
    uint16_t players = 0;
    double rttMs = -1;    // from the probe's send to its answer; below 0: not measured
};

// The broadcast address of every IPv4 interface that is up and can
// broadcast, then loopback; each on the given port. From getifaddrs, or
// GetAdaptersAddresses on Windows.
std::vector<ProbeTarget> InterfaceTargets(uint16_t port, std::string *error);

// Sends probes to every target a few times within wait, and returns the
// servers that answered, in the order their first answers came, each once.
// False with *error when no socket could be had.
bool Discover(const std::vector<ProbeTarget> &targets, std::chrono::milliseconds wait,
              std::vector<FoundServer> *found, std::string *error);

// One line per server for --discover: text, or a JSON object.
std::string FormatServer(const FoundServer &server, bool json);

}  // namespace q7fe
