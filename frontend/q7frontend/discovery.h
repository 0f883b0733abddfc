// Looking for LAN servers: rounds of probes to each interface's broadcast
// address and loopback (or to named addresses only), and the answers,
// checked against where they came from.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/discovery.h"
#include "protocol/server_answer.h"

namespace asio {
class io_context;
}

namespace q7fe {

using q7proto::ServerAnswer;

inline constexpr uint16_t kDiscoveryPort = 39217;  // the servers' default port

struct ProbeTarget {
    std::string address;  // IPv4, as text
    uint16_t port = kDiscoveryPort;
};

// The broadcast address of every IPv4 interface that is up and can
// broadcast, then loopback; each on the given port. From getifaddrs, or
// GetAdaptersAddresses on Windows.
std::vector<ProbeTarget> InterfaceTargets(uint16_t port, std::string *error);

// One UDP socket, on the caller's io_context, that sends rounds of probes and
// hands over the answers as they come. Every round has a nonce of its own:
// an answer counts only when it repeats the nonce of one of the last rounds
// sent, and its round trip is measured from that round. An answer must also
// point at its sender: the server it announces is the address and port the
// datagram came from (an answer that names another address is ignored like
// a malformed one), and an answer from a loopback address counts only when a
// probe went to loopback.
class Prober {
public:
    using Clock = std::chrono::steady_clock;
    using OnAnswer = std::function<void(const ServerAnswer &)>;
    Prober(asio::io_context &io, std::vector<ProbeTarget> targets, OnAnswer onAnswer);
    ~Prober();
    Prober(const Prober &) = delete;
    Prober &operator=(const Prober &) = delete;

    // False with *error when no socket could be had. Answers are read from then on.
    bool Open(std::string *error);
    // One round: a new nonce, to every target.
    void SendRound();
    // One probe with a nonce of its own to one server (IPv4, as text): the
    // heartbeat of the server a front end is on.
    void SendTo(const std::string &address, uint16_t port);
    void Close();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Sends rounds of probes spread over wait (at its start, a third and two
// thirds in) and returns the servers that answered, in the order their first
// answers came, each once. When enough is given and returns true for an
// answer, the look ends a moment after it (so answers sent at the same time
// are still taken) instead of at the end of wait. False with *error when no
// socket could be had.
bool Discover(const std::vector<ProbeTarget> &targets, std::chrono::milliseconds wait,
              std::vector<ServerAnswer> *found, std::string *error,
              const std::function<bool(const ServerAnswer &)> &enough = {});

// One line per server for --discover: text, or a JSON object.
std::string FormatServer(const ServerAnswer &server, bool json);

}  // namespace q7fe
