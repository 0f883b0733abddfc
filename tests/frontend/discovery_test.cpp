// Discovery as the front end does it, against a responder of the test's own
// over loopback that answers as it is told: rounds spread over the wait, an
// answer that counts only for a nonce this front end sent and only when it
// points at its sender from a port a probe went to, the round trip, and a
// look that ends at the first answer it waited for.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "frontend/q7frontend/discovery.h"
#include "frontend/q7frontend/options.h"
#include "frontend/q7frontend/server_choice.h"
#include "protocol/discovery.h"

namespace {

using asio::ip::udp;
using namespace std::chrono_literals;

// Answers each probe with the answer Shape makes of it, or not at all when
// Shape returns false. Probes are numbered from 1 as they come.
class Responder {
public:
    using Shape = std::function<bool(int probe, const q7proto::Nonce &nonce, q7proto::DiscoveryAnswer *answer)>;
    // answerFrom: the socket the answers go out from, when not the one the
    // probes came to; set before the thread starts, which reads it.
    explicit Responder(Shape shape, udp::socket *answerFrom = nullptr)
        : answerFrom_(answerFrom), shape_(std::move(shape)) {
        socket_.open(udp::v4());
        socket_.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread is woken by a datagram of the test's own and joined before
    // the socket closes: closing it under a blocked receive raced with the
    // receive's read of the socket, and the next socket could take its number.
    ~Responder() {
        stopping_ = true;
        std::error_code ignored;
        udp::socket waker(io_, udp::v4());
        const uint8_t wake = 0;
        waker.send_to(asio::buffer(&wake, 1), udp::endpoint(asio::ip::address_v4::loopback(), Port()), 0, ignored);
        thread_.join();
        socket_.close(ignored);
    }
    uint16_t Port() const { return socket_.local_endpoint().port(); }
    int Probes() const { return probes_; }

    // The answer a server on this port would give.
    q7proto::DiscoveryAnswer Honest(const q7proto::Nonce &nonce) const {
        q7proto::ServerAnnouncement a;
        a.name = "Loopy";
        a.port = Port();
        a.games = 2;
        a.members = 1;
        a.flags = q7proto::DISCOVERY_FLAG_LOBBY;
        a.nonce = nonce;
        a.instance[0] = 7;
        return q7proto::MakeAnswer(a);
    }

private:
    void Serve() {
        for (;;) {
            uint8_t buffer[600];
            udp::endpoint from;
            std::error_code ec;
            size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec || stopping_) return;
            auto nonce = q7proto::ReadProbe(buffer, n);
            if (!nonce) continue;
            q7proto::DiscoveryAnswer answer = Honest(*nonce);
            if (shape_(++probes_, *nonce, &answer))
                (answerFrom_ ? *answerFrom_ : socket_).send_to(asio::buffer(&answer, sizeof answer), from, 0, ec);
        }
    }

    udp::socket *answerFrom_ = nullptr;
    Shape shape_;
    asio::io_context io_;
    udp::socket socket_{io_};
    std::atomic<bool> stopping_{false};
    std::atomic<int> probes_{0};
    std::thread thread_;
};

std::vector<q7fe::ServerAnswer> Look(const Responder &r, std::chrono::milliseconds wait = 300ms) {
    std::vector<q7fe::ServerAnswer> found;
    std::string error;
    EXPECT_TRUE(q7fe::Discover({{"127.0.0.1", r.Port()}}, wait, &found, &error)) << error;
    return found;
}

TEST(FrontEndDiscovery, AnAnswerCountsOnlyWhenItAnswersThisFrontEndAndPointsAtItsSender) {
    struct Case {
        const char *what;
        std::function<void(q7proto::DiscoveryAnswer &)> change;
        bool counts;
    } cases[] = {
        {"an honest answer", [](q7proto::DiscoveryAnswer &) {}, true},
        {"its own address, named", [](q7proto::DiscoveryAnswer &a) {
             a.bFamily = q7proto::DISCOVERY_FAMILY_IPV4;
             const uint8_t loopback[4] = {127, 0, 0, 1};
             std::memcpy(a.abAddress, loopback, 4);
         }, true},
        {"another host's address", [](q7proto::DiscoveryAnswer &a) {
             a.bFamily = q7proto::DISCOVERY_FAMILY_IPV4;
             const uint8_t other[4] = {198, 18, 0, 99};
             std::memcpy(a.abAddress, other, 4);
         }, false},
        {"another loopback address", [](q7proto::DiscoveryAnswer &a) {
             a.bFamily = q7proto::DISCOVERY_FAMILY_IPV4;
             const uint8_t other[4] = {127, 0, 0, 2};
             std::memcpy(a.abAddress, other, 4);
         }, false},
        {"another port on the sender", [](q7proto::DiscoveryAnswer &a) { a.wPort = 22; }, false},
        {"an IPv6 address from an IPv4 sender", [](q7proto::DiscoveryAnswer &a) {
             a.bFamily = q7proto::DISCOVERY_FAMILY_IPV6;
             a.abAddress[15] = 1;
         }, false},
        {"the nonce of another probe", [](q7proto::DiscoveryAnswer &a) { a.abNonce[0] ^= 0xFF; }, false},
    };
    for (const auto &c : cases) {
        Responder r([&](int, const q7proto::Nonce &, q7proto::DiscoveryAnswer *a) {
            c.change(*a);
            return true;
        });
        std::vector<q7fe::ServerAnswer> found = Look(r);
        ASSERT_EQ(found.size(), c.counts ? 1u : 0u) << c.what;
        if (!c.counts) continue;
        EXPECT_EQ(found[0].address, "127.0.0.1") << c.what;
        EXPECT_EQ(found[0].port, r.Port()) << c.what;
        EXPECT_EQ(found[0].name, "Loopy") << c.what;
        EXPECT_TRUE(found[0].lobby) << c.what;
        EXPECT_EQ(found[0].members, 1) << c.what;
        EXPECT_GE(found[0].rttMs, 0.0) << c.what;
    }
}

// A round's probe is seen by every host on the LAN: an answer to it from a
// port it did not go to (another service on a server's host, or a host
// answering for a port of its choice), however well it points at its
// sender, is not taken.
TEST(FrontEndDiscovery, AnAnswerFromAPortNoProbeWentToIsNotTaken) {
    asio::io_context io;
    udp::socket other(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t otherPort = other.local_endpoint().port();
    Responder r(
        [otherPort](int, const q7proto::Nonce &, q7proto::DiscoveryAnswer *a) {
            a->wPort = otherPort;
            return true;
        },
        &other);
    std::vector<q7fe::ServerAnswer> found = Look(r);
    EXPECT_GE(r.Probes(), 1);
    EXPECT_TRUE(found.empty()) << "taken: the server at port " << found.front().port;
}

// A round's probe goes to every host on the LAN, so anyone can answer it in
// a server's name; the heartbeat's goes to the server alone.
TEST(FrontEndDiscovery, OnlyAnAnswerToAProbeSentToTheServerAloneIsDirect) {
    struct Case {
        const char *what;
        bool round;       // the probe: a round to every target, or one to the server
        bool replayed;    // the answer repeats the nonce of an earlier round instead
        bool direct;
    } cases[] = {
        {"an answer to a round", true, false, false},
        {"an answer to the heartbeat", false, false, true},
        {"the heartbeat answered with a round's nonce", false, true, false},
    };
    for (const Case &c : cases) {
        q7proto::Nonce first{};
        Responder r([&](int probe, const q7proto::Nonce &nonce, q7proto::DiscoveryAnswer *a) {
            if (probe == 1) first = nonce;
            if (probe == 2 && c.replayed) std::memcpy(a->abNonce, first.data(), first.size());
            return probe == 2;
        });
        asio::io_context io;
        std::vector<q7fe::ServerAnswer> heard;
        q7fe::Prober prober(io, {{"127.0.0.1", r.Port()}}, [&](const q7fe::ServerAnswer &s) { heard.push_back(s); });
        std::string error;
        ASSERT_TRUE(prober.Open(&error)) << error;
        prober.SendRound();  // the first probe, unanswered
        for (int i = 0; i < 100 && r.Probes() < 1; ++i) io.run_for(10ms);
        if (c.round) prober.SendRound();
        else prober.SendTo("127.0.0.1", r.Port());
        for (int i = 0; i < 200 && heard.empty(); ++i) io.run_for(10ms);
        ASSERT_EQ(heard.size(), 1u) << c.what;
        EXPECT_EQ(heard[0].direct, c.direct) << c.what;
    }
}

// The heartbeat goes to the server the link is on, which may listen on a
// port no round probes (a server given by address): its answer counts.
TEST(FrontEndDiscovery, TheHeartbeatOfAServerOnAPortNoRoundProbesIsHeard) {
    Responder r([](int, const q7proto::Nonce &, q7proto::DiscoveryAnswer *) { return true; });
    asio::io_context io;
    udp::socket elsewhere(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));  // the rounds' target, silent
    std::vector<q7fe::ServerAnswer> heard;
    q7fe::Prober prober(io, {{"127.0.0.1", elsewhere.local_endpoint().port()}},
                        [&](const q7fe::ServerAnswer &s) { heard.push_back(s); });
    std::string error;
    ASSERT_TRUE(prober.Open(&error)) << error;
    prober.SendTo("127.0.0.1", r.Port());
    for (int i = 0; i < 200 && heard.empty(); ++i) io.run_for(10ms);
    EXPECT_EQ(r.Probes(), 1);
    ASSERT_EQ(heard.size(), 1u) << "the heartbeat's answer was not heard";
    EXPECT_TRUE(heard[0].direct);
    EXPECT_EQ(heard[0].port, r.Port());
}

// A LAN that loses the first probe: the look's later rounds still go out
// within its wait, so the server is found.
TEST(FrontEndDiscovery, RoundsGoOutWithinTheWaitSoALostFirstProbeIsMadeUp) {
    Responder r([](int probe, const q7proto::Nonce &, q7proto::DiscoveryAnswer *) { return probe >= 2; });
    std::vector<q7fe::ServerAnswer> found = Look(r, 600ms);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(r.Probes(), 3) << "three rounds within the wait";
    // Each round has its own nonce: the answer to the second round is that round's, not the first's.
    Responder lateToFirst([](int probe, const q7proto::Nonce &, q7proto::DiscoveryAnswer *) { return probe == 1; });
    std::vector<q7fe::ServerAnswer> again = Look(lateToFirst, 600ms);
    EXPECT_EQ(again.size(), 1u);
}

TEST(FrontEndDiscovery, ALookThatWaitsForAServerEndsAtItsAnswer) {
    Responder r([](int, const q7proto::Nonce &, q7proto::DiscoveryAnswer *) { return true; });
    std::vector<q7fe::ServerAnswer> found;
    std::string error;
    int enoughAsked = 0;
    ASSERT_TRUE(q7fe::Discover({{"127.0.0.1", r.Port()}}, 3000ms, &found, &error, [&](const q7fe::ServerAnswer &s) {
        ++enoughAsked;
        return s.name == "Loopy";
    }));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(enoughAsked, 1);
    EXPECT_EQ(r.Probes(), 1) << "the look went on to later rounds after the answer it waited for";
}

TEST(FrontEndDiscovery, ALobbyHostedHereListensOnThePortOfTheFirstNamedAddress) {
    std::string error;
    std::optional<q7fe::Options> options =
        q7fe::ParseOptions({"--server", "lan", "--discover-address", "127.0.0.1:4242", "--discover-address", "127.0.0.2"}, &error);
    ASSERT_TRUE(options) << error;
    uint16_t hostPort = 0;
    std::vector<q7fe::ProbeTarget> targets = q7fe::ProbeTargets(*options, &hostPort);
    EXPECT_EQ(hostPort, 4242);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].port, 4242);
    EXPECT_EQ(targets[1].port, q7fe::kDiscoveryPort);
}

}  // namespace
