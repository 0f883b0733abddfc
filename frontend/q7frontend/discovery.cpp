// Probing for LAN servers over UDP, through Asio, and reading their answers.
#include "discovery.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <random>
#include <set>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#include "frontend/q7host/q7host.h"
#include "protocol/discovery.h"

namespace q7fe {
namespace {

// Probes are sent again within the wait, for a LAN that loses a datagram.
constexpr int kProbeRounds = 3;

void AddTarget(std::vector<ProbeTarget> &targets, const std::string &address, uint16_t port) {
    for (const ProbeTarget &t : targets)
        if (t.address == address && t.port == port) return;
    targets.push_back({address, port});
}

}  // namespace

std::vector<ProbeTarget> InterfaceTargets(uint16_t port, std::string *error) {
    std::vector<ProbeTarget> targets;
#if defined(_WIN32)
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        if (error) *error = "cannot list the network interfaces (GetAdaptersAddresses: " + std::to_string(result) + ")";
    } else {
        for (auto *adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter; adapter = adapter->Next) {
            if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
            for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
                const sockaddr *sa = unicast->Address.lpSockaddr;
                if (!sa || sa->sa_family != AF_INET) continue;
                unsigned prefix = unicast->OnLinkPrefixLength;
                if (prefix == 0 || prefix >= 31) continue;  // no broadcast address on such a link
                uint32_t host = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
                uint32_t broadcast = host | (0xFFFFFFFFu >> prefix);
                AddTarget(targets, asio::ip::address_v4(broadcast).to_string(), port);
            }
        }
    }
#else
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        if (error) *error = std::string("cannot list the network interfaces: ") + std::strerror(errno);
    } else {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            if (!i->ifa_broadaddr) continue;
            uint32_t broadcast = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr)->sin_addr.s_addr);
            AddTarget(targets, asio::ip::address_v4(broadcast).to_string(), port);
        }
        freeifaddrs(list);
    }
#endif
    AddTarget(targets, "127.0.0.1", port);
    return targets;
}

bool Discover(const std::vector<ProbeTarget> &targets, std::chrono::milliseconds wait,
              std::vector<FoundServer> *found, std::string *error) {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    std::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) {
        *error = "cannot open a UDP socket to look for LAN servers: " + ec.message();
        return false;
    }

    std::vector<asio::ip::udp::endpoint> endpoints;
    for (const ProbeTarget &t : targets) {
        auto address = asio::ip::make_address_v4(t.address, ec);
        if (!ec) endpoints.emplace_back(address, t.port);
    }
    q7proto::Nonce nonce;
    std::random_device random;
    for (auto &byte : nonce) byte = static_cast<uint8_t>(random());
    const q7proto::DiscoveryProbe probe = q7proto::MakeProbe(nonce);

    auto sendProbes = [&] {
        for (const auto &endpoint : endpoints) {
            // A target that cannot be reached (no route, a link that is down) is
            // skipped; the others still get their probes.
            std::error_code ignored;
            socket.send_to(asio::buffer(&probe, sizeof probe), endpoint, 0, ignored);
        }
    };

    std::set<q7proto::Nonce> instances;
    std::vector<uint8_t> buffer(q7proto::kReceiveBuffer);
    asio::ip::udp::endpoint sender;
    bool stopped = false;
    int errorsInARow = 0;
    std::function<void()> receive = [&] {
        socket.async_receive_from(asio::buffer(buffer), sender, [&](std::error_code rec, size_t length) {
            if (stopped) return;
            // A port-unreachable report from an earlier probe, a datagram too
            // large, and the like end one receive only; a socket that fails
            // on every receive is given up.
            if (rec && ++errorsInARow > 100) return;
            if (!rec) {
                errorsInARow = 0;
                auto answer = q7proto::ReadAnswer(buffer.data(), length);
                if (answer && answer->nonce == nonce && instances.insert(answer->instance).second) {
                    FoundServer server;
                    server.name = answer->name;
                    server.port = answer->port;
                    server.games = answer->games;
                    server.players = answer->players;
                    if (answer->family == q7proto::DISCOVERY_FAMILY_IPV4) {
                        asio::ip::address_v4::bytes_type bytes;
                        std::copy_n(answer->address.begin(), bytes.size(), bytes.begin());
                        server.address = asio::ip::address_v4(bytes).to_string();
                    } else if (answer->family == q7proto::DISCOVERY_FAMILY_IPV6) {
                        asio::ip::address_v6::bytes_type bytes;
                        std::copy_n(answer->address.begin(), bytes.size(), bytes.begin());
                        server.address = asio::ip::address_v6(bytes).to_string();
                    } else {
                        server.address = sender.address().to_string();
                    }
                    found->push_back(server);
                }
            }
            receive();
        });
    };
    receive();

    asio::steady_timer round(io);
    int sent = 0;
    std::function<void()> next = [&] {
        sendProbes();
        if (++sent >= kProbeRounds) return;
        round.expires_after(wait / kProbeRounds);
        round.async_wait([&](std::error_code tec) {
            if (!tec) next();
        });
    };
    next();
    io.run_for(wait);
    stopped = true;
    socket.close(ec);
    round.cancel();
    io.restart();
    io.poll();
    return true;
}

std::string FormatServer(const FoundServer &s, bool json) {
    if (json)
        return "{\"name\": " + q7host::JsonString(s.name) + ", \"address\": " + q7host::JsonString(s.address) +
               ", \"port\": " + std::to_string(s.port) + ", \"games\": " + std::to_string(s.games) +
               ", \"players\": " + std::to_string(s.players) + "}";
    return s.name + "  " + s.address + ":" + std::to_string(s.port) + "  games " + std::to_string(s.games) +
           "  players " + std::to_string(s.players);
}

}  // namespace q7fe
