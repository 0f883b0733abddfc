// Discovery: the probe and answer codec, the per-sender rate limit, and a
// server answering probes over real loopback UDP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "lanserver/discovery_responder.h"
#include "lanserver/options.h"
#include "lanserver/server.h"
#include "protocol/discovery.h"
#include "protocol/frame_codec.h"
#include "link/server_messages.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace {

using namespace std::chrono_literals;
using q7proto::Bytes;
using q7proto::DiscoveryAnswer;
using q7proto::DiscoveryProbe;

// Eight different values, so a nonce copied short, shifted or reversed would fail the comparison.
// The server tests send it on every probe, so there a second probe in one test carries a nonce
// already seen.
const q7proto::Nonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8};

// Gives the record's bytes exactly as they lie in memory, so the offsets the tests check are those
// of the struct itself. memcpy needs a trivially copyable Record.
template <class Record>
Bytes ToBytes(const Record &record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

TEST(DiscoveryCodec, ProbeAndAnswerRoundTrip) {
    Bytes probe = ToBytes(q7proto::MakeProbe(kNonce));
    ASSERT_EQ(probe.size(), 64u);
    EXPECT_EQ(Bytes(probe.begin(), probe.begin() + 6), (Bytes{'Q', '7', 'L', 'D', 1, q7proto::DISCOVERY_PROBE}));
    auto nonce = q7proto::ReadProbe(probe.data(), probe.size());
    ASSERT_TRUE(nonce);
    EXPECT_EQ(*nonce, kNonce);

    // The counts and the port are all above 255, so a field cut to one byte would not survive the
    // round trip.
    q7proto::ServerAnnouncement a;
    a.name = "Upstairs";
    a.port = 39217;
    a.games = 1000;
    a.players = 16000;
    a.family = q7proto::DISCOVERY_FAMILY_IPV4;
    a.address = {198, 18, 0, 10};
    a.nonce = kNonce;
    a.instance = {9, 9, 9, 9, 8, 8, 8, 8};
    Bytes answer = ToBytes(q7proto::MakeAnswer(a));
    ASSERT_EQ(answer.size(), 80u);
    // Little-endian port at offset 6, games at 24, the name at 48.
    EXPECT_EQ(answer[6], 0x31);
    // 39217 is 0x9931: the low byte 0x31 comes first, then 0x99.
    EXPECT_EQ(answer[7], 0x99);
    EXPECT_EQ(answer[24], 1000 & 0xFF);
    // Reads up to the first zero byte. The name's 32 bytes are the last of the 80, so the
    // terminator must lie within them or this would run off the end of the vector.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&answer[48])), "Upstairs");
    auto back = q7proto::ReadAnswer(answer.data(), answer.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Upstairs");
    EXPECT_EQ(back->port, 39217);
    EXPECT_EQ(back->games, 1000);
    EXPECT_EQ(back->players, 16000);
    EXPECT_EQ(back->family, q7proto::DISCOVERY_FAMILY_IPV4);
    EXPECT_EQ(back->address, a.address);
    EXPECT_EQ(back->nonce, kNonce);
    EXPECT_EQ(back->instance, a.instance);

    // A longer probe, as a later version may send, is read for its first 64 bytes.
    Bytes longer = probe;
    // The filler is not zero, so what follows the first 64 bytes is shown not to matter. This is
    // the greatest length accepted; the next test refuses one byte more.
    longer.resize(q7proto::kMaxDatagram, 0xEE);
    EXPECT_TRUE(q7proto::ReadProbe(longer.data(), longer.size()));
}

TEST(DiscoveryCodec, AnythingButAWellFormedDatagramIsIgnored) {
    const Bytes probe = ToBytes(q7proto::MakeProbe(kNonce));
    q7proto::ServerAnnouncement a;
    a.name = "x";
    a.port = 1;
    const Bytes answer = ToBytes(q7proto::MakeAnswer(a));
    // Takes the datagram by value, so the well-formed original stays as it is and calls can be
    // nested to change two bytes, as the port 0 case does.
    auto with = [](Bytes bytes, size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    Bytes oversized = probe;
    oversized.resize(q7proto::kMaxDatagram + 1);
    Bytes unterminated = answer;
    // Fills the whole name field, its last byte included, so no terminator is left.
    std::memset(&unterminated[48], 'n', 32);
    // Anyone on the LAN can answer, and the front end prints the name.
    auto named = [&](const char *name) {
        Bytes bytes = answer;
        // Clears the field first, so that what follows the new name is zeros and terminates it. A
        // name given here must stay under 32 bytes.
        std::memset(&bytes[48], 0, 32);
        std::memcpy(&bytes[48], name, std::strlen(name));
        return bytes;
    };
    // The first name has characters of two, three and four bytes. The second starts with U+00A0,
    // the first code point after the C1 controls: it shares its lead byte 0xC2 with the refused
    // 0xC2 0x9B, so the lead byte alone cannot decide.
    for (const char *fine : {"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC2\xA0no-break"})
        EXPECT_TRUE(q7proto::ReadAnswer(named(fine).data(), answer.size())) << fine;

    // Most rows spoil a good datagram in one respect, so a row that gets through points at the
    // check that let it. Lengths are treated differently: a probe may have bytes after it, an
    // answer may not.
    struct Case {
        const char *what;
        Bytes datagram;
        bool asProbe;  // else read as an answer
    } cases[] = {
        {"empty", {}, true},
        {"truncated probe", Bytes(probe.begin(), probe.end() - 1), true},
        {"oversized probe", oversized, true},
        {"foreign magic", with(probe, 0, 'X'), true},
        {"other version", with(probe, 4, 2), true},
        {"an answer sent as a probe", answer, true},
        {"a probe read as an answer", probe, false},
        {"truncated answer", Bytes(answer.begin(), answer.end() - 1), false},
        {"answer with bytes after it", [&] { Bytes b = answer; b.push_back(0); return b; }(), false},
        {"answer of an unknown family", with(answer, 28, 5), false},
        {"answer with port 0", with(with(answer, 6, 0), 7, 0), false},
        {"answer with an unterminated name", unterminated, false},
        {"a name with an escape sequence", named("\x1B[2Jcleared"), false},
        {"a name with DEL", named("del\x7F"), false},
        {"a name with a C1 control", named("csi\xC2\x9B" "31m"), false},
        {"a name with a byte 0xFF", named("\xFFname"), false},
        {"a name with an overlong form", named("\xC0\xAFslash"), false},
        {"a name with a lone continuation byte", named("a\x80" "b"), false},
        {"a name with a surrogate", named("\xED\xA0\x80"), false},
        {"a name ending inside a character", named("cut\xE6\x97"), false},
    };
    for (const Case &c : cases) {
        if (c.asProbe) EXPECT_FALSE(q7proto::ReadProbe(c.datagram.data(), c.datagram.size())) << c.what;
        else EXPECT_FALSE(q7proto::ReadAnswer(c.datagram.data(), c.datagram.size())) << c.what;
    }
}

TEST(DiscoveryCodec, LongNamesAreCutBetweenWholeCharacters) {
    q7proto::ServerAnnouncement a;
    a.port = 1;
    // 30 bytes and a two-byte character make 32, one over the limit. A cut at 31 would leave a
    // lone 0xC3, and ReadAnswer refuses a name that ends inside a character, so the whole
    // character goes and 30 bytes remain.
    a.name = std::string(30, 'a') + "\xC3\xA9" + "tail";  // an e-acute across the 31-byte limit
    Bytes answer = ToBytes(q7proto::MakeAnswer(a));
    auto back = q7proto::ReadAnswer(answer.data(), answer.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, std::string(30, 'a'));
}

TEST(DiscoveryRateLimit, BurstThenRefillPerSenderWithinAGlobalCap) {
    using Clock = q7lan::SenderRateLimit::Clock;
    q7lan::SenderRateLimit::Limits limits;
    limits.burst = 3;
    limits.perSecond = 2;
    limits.globalBurst = 5;
    limits.globalPerSecond = 5;
    limits.maxSenders = 2;
    q7lan::SenderRateLimit limit(limits);
    const q7lan::SenderRateLimit::Key a{1}, b{2}, c{3};
    // The test passes the time in by hand, so refills need no sleeping and the counts are exact.
    Clock::time_point t0{};

    auto allowed = [&](const q7lan::SenderRateLimit::Key &who, int tries, Clock::time_point now) {
        int n = 0;
        // All the tries share one instant, so nothing refills between them and the count is what
        // the buckets held at that moment.
        for (int i = 0; i < tries; ++i) n += limit.Allow(who, now);
        return n;
    };
    EXPECT_EQ(allowed(a, 10, t0), 3) << "a new sender gets its burst, then nothing";
    EXPECT_EQ(allowed(b, 10, t0), 2) << "the global bucket holds 5 for everyone";
    EXPECT_EQ(allowed(c, 1, t0), 0) << "the table is full: a third sender waits";

    // Half a second refills one answer for a, and 2.5 globally.
    EXPECT_EQ(allowed(a, 10, t0 + 500ms), 1);
    // After two seconds a and b have full buckets again and are forgotten to make room.
    EXPECT_EQ(allowed(c, 10, t0 + 3s), 3);
    EXPECT_LE(limit.Senders(), 2u);
    // The global bucket had long refilled by then, but only to its cap of 5. The third sender has
    // just taken 3, which leaves 2 although this sender's own bucket would allow 3.
    EXPECT_EQ(allowed(a, 10, t0 + 3s), 2) << "the global bucket: 5 in all";
    // Time that runs backwards (another clock's reading) gives nothing back.
    EXPECT_EQ(allowed(a, 10, t0 + 1s), 0);
}

// Sends datagrams to the server and collects what comes back within a bounded wait.
class Prober {
public:
    explicit Prober(uint16_t port) : socket_(io_, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)),
                                     server_(asio::ip::address_v4::loopback(), port) {}
    void Send(const Bytes &datagram) {
        // A failed send does not throw; the test sees it only as a missing answer.
        std::error_code ec;
        socket_.send_to(asio::buffer(datagram), server_, 0, ec);
    }
    // Every answer, the first within first, until the server has been quiet for quiet.
    std::vector<Bytes> Collect(std::chrono::milliseconds first, std::chrono::milliseconds quiet = 300ms) {
        std::vector<Bytes> got;
        for (;;) {
            // A timeout ends the collection, so a call that got one answer returns only after the
            // quiet time has passed as well, and a call that expects nothing costs the whole first
            // wait.
            std::optional<Bytes> one = ReceiveOne(got.empty() ? first : quiet);
            if (!one) return got;
            got.push_back(*one);
        }
    }

private:
    std::optional<Bytes> ReceiveOne(std::chrono::milliseconds timeout) {
        // One byte over the limit, so that an answer that is too long is not cut down to a
        // permitted size unnoticed.
        Bytes buffer(q7proto::kMaxDatagram + 1);
        std::optional<Bytes> result;
        asio::ip::udp::endpoint from;
        // The timer and the receive race, and whichever finishes first cancels the other. Both
        // handlers refer to locals of this call, so both must have run before it returns; run()
        // sees to that by returning only when no work is left.
        asio::steady_timer timer(io_, timeout);
        socket_.async_receive_from(asio::buffer(buffer), from, [&](std::error_code ec, size_t n) {
            timer.cancel();
            if (!ec) result = Bytes(buffer.begin(), buffer.begin() + n);
        });
        timer.async_wait([&](std::error_code ec) {
            // If the timer had already expired when a datagram came in, this cancels nothing, and
            // the result already stored stands.
            if (!ec) socket_.cancel();
        });
        // A context that ran out of work stays stopped. Without the restart, the second call's
        // run() would return at once, leaving handlers that refer to dead locals.
        io_.restart();
        io_.run();
        return result;
    }

    // Declared before the socket because the socket is built on it and must be destroyed before
    // it.
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint server_;
};

class DiscoveryServerTest : public ::testing::Test {
protected:
    uint16_t Start(q7lan::Options options = {}) {
        // The address and port are set whatever the test passed: port 0 lets the system choose a
        // free one, so tests must use the port returned. A name is kept if the test gave one.
        options.address = "127.0.0.1";
        options.port = 0;
        options.name = options.name.empty() ? "Loop One" : options.name;
        // Two games with three players between them, one game behind a password. The announced
        // counts are checked against these.
        std::vector<q7lan::GameSeed> seeds = {
            {"Open Field", "", "Come in", {{"Ann", 1, 3}, {"Bo", 2, 4}}},
            {"Locked Room", "key", "", {{"Cy", 0, 1}}},
        };
        std::string error;
        auto port = server.Start(options, seeds, &error);
        EXPECT_TRUE(port) << error;
        return port.value_or(0);
    }
    q7lan::Server server{[](std::string_view) {}};
};

TEST_F(DiscoveryServerTest, AProbeGetsTheServersAnswerByUnicast) {
    uint16_t port = Start();
    Prober prober(port);
    prober.Send(ToBytes(q7proto::MakeProbe(kNonce)));
    auto answers = prober.Collect(1500ms);
    ASSERT_EQ(answers.size(), 1u);
    auto a = q7proto::ReadAnswer(answers[0].data(), answers[0].size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "Loop One");
    EXPECT_EQ(a->port, port);
    EXPECT_EQ(a->games, 2);
    EXPECT_EQ(a->players, 3);
    EXPECT_EQ(a->nonce, kNonce);
    EXPECT_EQ(a->family, q7proto::DISCOVERY_FAMILY_IPV4);
    // An IPv4 address takes the first four of the 16 bytes; the rest must be zero.
    EXPECT_EQ(a->address, (std::array<uint8_t, 16>{127, 0, 0, 1}));
    EXPECT_EQ(a->flags, 0) << "a dedicated server is no lobby";
    EXPECT_EQ(a->members, 0);
    // An answer may be at most a quarter longer than its probe: 80 * 4 and 64 * 5 are both 320, so
    // a single byte more would fail.
    EXPECT_LE(answers[0].size() * 4, ToBytes(q7proto::MakeProbe(kNonce)).size() * 5);
}

TEST_F(DiscoveryServerTest, GarbageIsIgnoredAndAStormIsHeldToTheBurst) {
    uint16_t port = Start();
    Prober prober(port);
    const Bytes probe = ToBytes(q7proto::MakeProbe(kNonce));
    // Nothing at all, one byte too few, one byte too many, and a length of 200 with the wrong
    // contents.
    prober.Send({});
    prober.Send(Bytes(probe.begin(), probe.begin() + 63));
    prober.Send(Bytes(q7proto::kMaxDatagram + 1, 'Q'));
    prober.Send(Bytes(200, 0xFF));
    EXPECT_TRUE(prober.Collect(500ms).empty()) << "nothing but a probe is answered";

    // The same nonce each time, so the repeats cannot draw on the budget for new nonces and the
    // sender's own bucket is what holds them.
    for (int i = 0; i < 200; ++i) prober.Send(probe);
    auto answers = prober.Collect(1500ms);
    // Only one is required, because UDP may drop datagrams even on loopback.
    EXPECT_GE(answers.size(), 1u);
    // A burst of 8, and a few more as its bucket refills while the probes go out on a slow machine.
    EXPECT_LE(answers.size(), 20u) << "one sender gets its burst of answers, not one per probe";
    // The TCP side still serves: the server still counts its games.
    EXPECT_EQ(server.Games().size(), 2u);
}

// A lobby says it is one, how many front ends are on it, and when its host
// is leaving: the front ends choose where to go by these.
TEST_F(DiscoveryServerTest, ALobbyTellsItsFrontEndsAndThatItCloses) {
    q7lan::Options options;
    options.lobby = true;
    uint16_t port = Start(options);
    Prober prober(port);
    auto ask = [&prober] {
        prober.Send(ToBytes(q7proto::MakeProbe(kNonce)));
        auto answers = prober.Collect(1500ms, 100ms);
        EXPECT_EQ(answers.size(), 1u);
        // A missing or unreadable answer is reported here and a default announcement returned, so
        // the caller's comparisons run without touching an empty optional.
        std::optional<q7proto::ServerAnnouncement> a;
        if (answers.size() == 1) a = q7proto::ReadAnswer(answers[0].data(), answers[0].size());
        EXPECT_TRUE(a);
        return a.value_or(q7proto::ServerAnnouncement{});
    };
    // Members counted as they come and go: asked once the server has seen them.
    auto membersWhen = [this, &ask](size_t connections) {
        // Waits up to 5 seconds, 100 times 50 ms, for the server to notice a connection come or
        // go. Asking straight away could get the count from before.
        for (int i = 0; i < 100 && server.Connections() != connections; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(server.Connections(), connections);
        return ask().members;
    };
    q7proto::ServerAnnouncement a = ask();
    EXPECT_EQ(a.flags, q7proto::DISCOVERY_FLAG_LOBBY);
    EXPECT_EQ(a.members, 0);

    // The clients outlive the loop while each SecureFrontEnd ends with its turn, so it is the open
    // connections that keep both members counted.
    q7lantest::TestClient first(port), second(port);
    for (q7lantest::TestClient *client : {&first, &second}) {
        ASSERT_EQ(client->Receive(), Bytes{SYSMSG_ATTACHED});
        q7lantest::SecureFrontEnd front(q7lantest::OverSocket(*client));
        ASSERT_TRUE(front.Open());
    }
    EXPECT_EQ(membersWhen(2), 2);
    first.Close();
    EXPECT_EQ(membersWhen(1), 1) << "a front end that left still counts";

    server.SetClosing();
    a = ask();
    // Closing adds its flag and keeps the lobby's, and the front end still connected goes on being
    // counted.
    EXPECT_EQ(a.flags, q7proto::DISCOVERY_FLAG_LOBBY | q7proto::DISCOVERY_FLAG_CLOSING);
    EXPECT_EQ(a.members, 1);
}

TEST_F(DiscoveryServerTest, NoDiscoveryMeansNoAnswer) {
    q7lan::Options options;
    options.discovery = false;
    uint16_t port = Start(options);
    Prober prober(port);
    prober.Send(ToBytes(q7proto::MakeProbe(kNonce)));
    // Silence and a receive error look the same here, since both leave the collection empty.
    EXPECT_TRUE(prober.Collect(500ms).empty());
}

TEST(DiscoveryOptions, NameAndSwitch) {
    auto parsed = q7lan::ParseCommandLine({"--name", "Upstairs", "--no-discovery"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.name, "Upstairs");
    EXPECT_FALSE(parsed.options.discovery);
    EXPECT_TRUE(q7lan::ParseCommandLine({}).options.discovery);
    // The longest name allowed: 31 bytes and a terminator fill the 32-byte field of the answer.
    // Bytes count, not characters, so an umlaut takes two.
    EXPECT_EQ(q7lan::ParseCommandLine({"--name=" + std::string(31, 'n')}).error, "");
    EXPECT_EQ(q7lan::ParseCommandLine({"--name", "Keller \xc3\xa4"}).error, "");

    // The messages are compared whole, so rewording one means changing it here. An empty value and
    // a missing one are different mistakes: "--name=" gives a name of 0 bytes, a bare "--name"
    // gives none.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--name="}, "--name wants 1 to 31 bytes, not 0"},
        {{"--name", std::string(32, 'n')}, "--name wants 1 to 31 bytes, not 32"},
        {{"--name", "tab\there"}, "--name must be UTF-8 text without control characters or bidirectional controls"},
        // Front ends would ignore every answer that carried these names.
        {{"--name", "Lat\xff"}, "--name must be UTF-8 text without control characters or bidirectional controls"},
        {{"--name", "C1 \xc2\x9b"}, "--name must be UTF-8 text without control characters or bidirectional controls"},
        {{"--name", "Upstairs\xe2\x80\xae"}, "--name must be UTF-8 text without control characters or bidirectional controls"},
        {{"--no-discovery=yes"}, "--no-discovery takes no value"},
        {{"--name"}, "--name needs a value; see --help"},
    };
    for (const Case &c : cases) EXPECT_EQ(q7lan::ParseCommandLine(c.args).error, c.error);
}

}  // namespace
