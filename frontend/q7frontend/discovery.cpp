// Probing for LAN servers over UDP, through Asio, and reading their answers.
#include "discovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <functional>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <sodium.h>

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
#include "protocol/secure_channel.h"
#include "protocol/text_rule.h"

namespace q7fe {
namespace {

// Probes are sent again within the wait, for a LAN that loses a datagram.
constexpr int kProbeRounds = 3;
// Answers to this many of the latest rounds count; older nonces are forgotten.
constexpr size_t kRoundsKept = 32;
// After the answer a look waited for, what was sent at the same time.
constexpr auto kGrace = std::chrono::milliseconds(30);

// Keeps one entry per address and port: two interfaces on the same subnet share a broadcast
// address, which would otherwise get each probe twice.
void AddTarget(std::vector<ProbeTarget> &targets, const std::string &address, uint16_t port) {
    for (const ProbeTarget &t : targets)
        if (t.address == address && t.port == port) return;
    targets.push_back({address, port});
}

}  // namespace

// A failed listing sets *error but still returns the loopback target, so the result is never empty
// and a failure shows only in *error. That text is left alone on success, so it should be passed
// in empty.
std::vector<ProbeTarget> InterfaceTargets(uint16_t port, std::string *error) {
    std::vector<ProbeTarget> targets;
#if defined(_WIN32)
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // size goes both ways: when the buffer is too small the call writes the size it needs there,
    // and the next pass allocates that. An adapter can appear between two calls, hence more than
    // one retry, but a bounded number.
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
                // Sets every host bit. With a prefix of 24 the shift leaves 0x000000FF, so the
                // last byte becomes 255. The prefix is 1 to 30 here, which keeps the shift below
                // 32, where it would be undefined.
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

// Held by shared_ptr because a pending receive writes into buffer and sender: its handler keeps
// this object alive even when the Prober is already gone. Nothing here is locked, so the Prober's
// methods and the io_context must run on one thread.
struct Prober::Impl : std::enable_shared_from_this<Prober::Impl> {
    Impl(asio::io_context &io, std::vector<ProbeTarget> t, OnAnswer a)
        : targets(std::move(t)), onAnswer(std::move(a)), socket(io) {}

    std::vector<ProbeTarget> targets;
    OnAnswer onAnswer;
    std::vector<asio::ip::udp::endpoint> endpoints;
    std::set<uint16_t> ports;  // the ports probes went to: answers come from one of them
    bool probesLoopback = false;
    asio::ip::udp::socket socket;
    struct Round {
        q7proto::Nonce nonce;
        Clock::time_point sent;
        std::optional<asio::ip::address> to;  // a probe to one server; none: to every target
    };
    std::deque<Round> rounds;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(q7proto::kReceiveBuffer);
    asio::ip::udp::endpoint sender;
    int errorsInARow = 0;
    bool closed = false;

    // The server an answer announces, when it counts.
    std::optional<ServerAnswer> Check(size_t length, Clock::time_point now) const {
        auto answer = q7proto::ReadAnswer(buffer.data(), length);
        if (!answer) return std::nullopt;
        // The nonce picks the round, and with it the send time that rttMs is measured from. Once a
        // round has been pushed out of the queue, its late answers are dropped like a stranger's.
        auto round = std::find_if(rounds.begin(), rounds.end(), [&](const Round &r) { return r.nonce == answer->nonce; });
        if (round == rounds.end()) return std::nullopt;  // an answer to somebody else's probe
        asio::ip::address from = sender.address();
        // A v4-mapped IPv6 sender is turned into plain IPv4 first, or the loopback test and the
        // address comparison below would judge the wrong form.
        if (from.is_v6() && from.to_v6().is_v4_mapped())
            from = asio::ip::make_address_v4(asio::ip::v4_mapped, from.to_v6());
        if (from.is_loopback() && !probesLoopback) return std::nullopt;
        // A server answers from its own port and address: an answer that
        // points anywhere else would send the front end (and its secure
        // hello) to a host or service that never asked for it.
        if (sender.port() != answer->port) return std::nullopt;
        // Nor from a port no probe went to: an answer "from" another port of a
        // server's host would send connects to whatever listens there.
        if (!ports.count(sender.port())) return std::nullopt;
        if (answer->family == q7proto::DISCOVERY_FAMILY_IPV4) {
            asio::ip::address_v4::bytes_type bytes;
            std::copy_n(answer->address.begin(), bytes.size(), bytes.begin());
            if (!from.is_v4() || asio::ip::address_v4(bytes) != from.to_v4()) return std::nullopt;
        } else if (answer->family == q7proto::DISCOVERY_FAMILY_IPV6) {
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(answer->address.begin(), bytes.size(), bytes.begin());
            if (!from.is_v6() || asio::ip::address_v6(bytes) != from.to_v6()) return std::nullopt;
        }
        ServerAnswer server;
        server.name = answer->name;
        server.address = from.to_string();
        server.port = answer->port;
        server.games = answer->games;
        server.players = answer->players;
        server.members = answer->members;
        server.lobby = answer->flags & q7proto::DISCOVERY_FLAG_LOBBY;
        server.closing = answer->flags & q7proto::DISCOVERY_FLAG_CLOSING;
        server.instance = answer->instance;
        server.rttMs = std::chrono::duration<double, std::milli>(now - round->sent).count();
        // True only for an answer to a SendTo probe that came from the address probed. Rounds from
        // SendRound have no single destination, so their answers are never direct.
        server.direct = round->to && *round->to == from;
        return server;
    }

    // One receive is outstanding at a time. The handler starts the next only after Check has read
    // buffer and sender, since the next datagram overwrites both.
    void Receive() {
        socket.async_receive_from(asio::buffer(buffer), sender, [self = shared_from_this()](std::error_code ec, size_t n) {
            // A receive that completed just before Close can still be queued without an abort
            // error; closed keeps it from reaching onAnswer, whose captures may be gone by then.
            if (self->closed || ec == asio::error::operation_aborted) return;
            // A port-unreachable report from an earlier probe, a datagram too
            // large, and the like end one receive only; a socket that fails
            // on every receive is given up.
            if (ec && ++self->errorsInARow > 100) return;
            if (!ec) {
                self->errorsInARow = 0;
                if (auto server = self->Check(n, Clock::now()); server && self->onAnswer) self->onAnswer(*server);
            }
            // onAnswer may have closed the prober, so closed is looked at again.
            if (!self->closed) self->Receive();
        });
    }

    // The round is recorded before its probe is sent, so a quick answer finds its nonce. SendRound
    // and SendTo share the queue: 32 newer probes of either kind push a round out. One time stamp
    // serves the whole round, so the round trip of a later target includes the sends before it.
    q7proto::DiscoveryProbe NewRound(std::optional<asio::ip::address> to = std::nullopt) {
        Round round;
        round.to = to;
        randombytes_buf(round.nonce.data(), round.nonce.size());
        round.sent = Clock::now();
        rounds.push_back(round);
        if (rounds.size() > kRoundsKept) rounds.pop_front();
        return q7proto::MakeProbe(round.nonce);
    }
};

Prober::Prober(asio::io_context &io, std::vector<ProbeTarget> targets, OnAnswer onAnswer)
    : impl_(std::make_shared<Impl>(io, std::move(targets), std::move(onAnswer))) {}

Prober::~Prober() { Close(); }

bool Prober::Open(std::string *error) {
    Impl &p = *impl_;
    std::error_code ec;
    p.socket.open(asio::ip::udp::v4(), ec);
    // Without this option the system refuses sends to a broadcast address. The bind below uses
    // port 0, which lets the system choose a free port for the answers to come back to.
    if (!ec) p.socket.set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) p.socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) {
        *error = "cannot open a UDP socket to look for LAN servers: " + ec.message();
        return false;
    }
    for (const ProbeTarget &t : p.targets) {
        auto address = asio::ip::make_address_v4(t.address, ec);
        // A target that is not IPv4 text is dropped without an error; Open still succeeds, even
        // with no target left.
        if (ec) continue;
        p.endpoints.emplace_back(address, t.port);
        p.ports.insert(t.port);
        if (address.is_loopback()) p.probesLoopback = true;
    }
    p.Receive();
    return true;
}

// Every target gets the same nonce, so a server reached by both broadcast and loopback can answer
// one round twice. Discover drops the second answer by its instance.
void Prober::SendRound() {
    Impl &p = *impl_;
    if (!p.socket.is_open()) return;
    const q7proto::DiscoveryProbe probe = p.NewRound();
    for (const auto &endpoint : p.endpoints) {
        // A target that cannot be reached (no route, a link that is down) is
        // skipped; the others still get their probes.
        std::error_code ignored;
        p.socket.send_to(asio::buffer(&probe, sizeof probe), endpoint, 0, ignored);
    }
}

void Prober::SendTo(const std::string &address, uint16_t port) {
    Impl &p = *impl_;
    std::error_code ec;
    auto to = asio::ip::make_address_v4(address, ec);
    if (ec || !p.socket.is_open()) return;
    // The loopback flag and the port are widened before the send, as Check would otherwise drop
    // the reply. They stay widened for later rounds, but the server does not join the targets of
    // SendRound.
    if (to.is_loopback()) p.probesLoopback = true;
    p.ports.insert(port);
    const q7proto::DiscoveryProbe probe = p.NewRound(asio::ip::address(to));
    p.socket.send_to(asio::buffer(&probe, sizeof probe), asio::ip::udp::endpoint(to, port), 0, ec);
}

// Closing the socket aborts the pending receive, which lets the io_context run out of work;
// Discover relies on that to end.
void Prober::Close() {
    if (!impl_ || impl_->closed) return;
    impl_->closed = true;
    std::error_code ignored;
    impl_->socket.close(ignored);
}

bool Discover(const std::vector<ProbeTarget> &targets, std::chrono::milliseconds wait,
              std::vector<ServerAnswer> *found, std::string *error,
              const std::function<bool(const ServerAnswer &)> &enough) {
    // libsodium has to be ready before NewRound draws a nonce from it.
    if (!q7proto::SodiumReady(error)) return false;
    using Clock = Prober::Clock;
    asio::io_context io;
    const Clock::time_point start = Clock::now(), end = start + wait;
    Clock::time_point stopAt = end;
    asio::steady_timer timer(io);
    // Servers are told apart by instance, not address, so one heard over two interfaces is listed
    // once, with the address and round trip of its first answer. Entries already in *found count
    // as known and are kept.
    Prober prober(io, targets, [&](const ServerAnswer &server) {
        bool known = std::any_of(found->begin(), found->end(), [&](const ServerAnswer &f) { return f.instance == server.instance; });
        if (known) return;
        found->push_back(server);
        // An answer that is enough ends the look a moment after it.
        if (enough && stopAt == end && enough(server)) stopAt = std::min(end, Clock::now() + kGrace);
    });
    if (!prober.Open(error)) return false;
    int round = 0;
    // Sends a round when one is due, then arms the timer to call itself again until stopAt. With a
    // wait of 900 ms the rounds are due at 0, 300 and 600 ms. A wait of zero closes at once, with
    // no probe sent.
    std::function<void()> tick = [&] {
        Clock::time_point now = Clock::now();
        if (now >= stopAt) {
            prober.Close();
            return;
        }
        if (round < kProbeRounds && now >= start + wait * round / kProbeRounds) {
            prober.SendRound();
            ++round;
        }
        Clock::time_point next = round < kProbeRounds ? start + wait * round / kProbeRounds : stopAt;
        // Waking at least every kGrace means a stopAt moved up by an answer is not overslept. A
        // timer armed at 100 ms for 130 and an answer at 110 give a stopAt of 140; the tick at 130
        // then arms for exactly that.
        timer.expires_at(std::min({next, stopAt, now + kGrace}));
        timer.async_wait([&](std::error_code ec) {
            if (!ec) tick();
        });
    };
    tick();
    // Returns once tick has closed the prober and left the timer unarmed. The callbacks refer to
    // locals of this function, so they must all have run before it returns.
    io.run();
    return true;
}

// The name came over the network, so both forms pass it through PrintableText. In the JSON form
// JsonString supplies the quotes, while rtt goes in bare as a number, 12.34 becoming 12.3.
std::string FormatServer(const ServerAnswer &s, bool json) {
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, "%.1f", s.rttMs);
    if (json)
        return "{\"name\": " + q7host::JsonString(q7proto::PrintableText(s.name)) + ", \"address\": " + q7host::JsonString(s.address) +
               ", \"port\": " + std::to_string(s.port) + ", \"games\": " + std::to_string(s.games) +
               ", \"players\": " + std::to_string(s.players) + ", \"members\": " + std::to_string(s.members) +
               ", \"lobby\": " + (s.lobby ? "true" : "false") + ", \"rtt_ms\": " + rtt + "}";
    return q7proto::PrintableText(s.name) + "  " + s.address + ":" + std::to_string(s.port) + "  games " + std::to_string(s.games) +
           "  players " + std::to_string(s.players) + "  rtt " + rtt + " ms" + (s.lobby ? "  (a player's lobby)" : "");
}

}  // namespace q7fe
