// Room for every player: which connections a full server may close for a
// newcomer (never one holding a game or one of a front end's pair), and the
// real server's table beside addresses squatting on it, over loopback from
// many addresses of 127.0.0.0/8.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <array>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "handler_party.h"
#include "lanserver/request_handler.h"
#include "resident_memory.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;
using q7lan::ConnectionId;
using q7lan::RequestHandler;

// ---- The rule, on the handler alone ----

class MakeRoomRule : public ::testing::Test {
protected:
    void Connect(ConnectionId c, const std::string &peer) { handler.Connect(c, peer + ":" + std::to_string(40000 + c)); }
    SecureFrontEnd &Front(ConnectionId c) { return party.Front(c); }
    // Each request a second after the one before, so that the oldest is plain.
    void PlainHello(ConnectionId c, const std::string &player) {
        now += std::chrono::seconds(1);
        handler.Handle(c, ToBytes(Hello(player, 1, 1)));
    }
    void SealedHello(ConnectionId c, const std::string &player) {
        now += std::chrono::seconds(1);
        Front(c).RequestRecord(Hello(player, 1, 1), false);
    }
    static uint8_t StatusIn(const std::vector<Bytes> &answers) {
        return answers.size() == 1 && answers[0].size() == sizeof(q7proto::LanResult)
                   ? FromBytes<q7proto::LanResult>(answers[0]).bStatus
                   : 0xFF;
    }
    // Closes what the rule gives up, one after another as a full server
    // would, until it gives up nothing more: the order it chose.
    std::vector<ConnectionId> Evict(std::vector<ConnectionId> among) {
        std::vector<ConnectionId> order;
        while (auto victim = handler.Evictable(among)) {
            order.push_back(*victim);
            std::erase(among, *victim);
            handler.Disconnect(*victim, "closed to make room");
        }
        return order;
    }

    HandlerParty party{q7lan::HandlerLimits{.hashParams = q7proto::kMinHashParams}};
    RequestHandler &handler = party.handler;
    RequestHandler::Clock::time_point &now = party.now;
};

TEST_F(MakeRoomRule, APlayersConnectionsAreNeverGivenUpAndTheRestGoOldestFirst) {
    const std::string peer = "10.0.0.1";
    ASSERT_TRUE(handler.Seed({"Open", "", "", {}}).empty());
    for (ConnectionId c = 1; c <= 11; ++c) Connect(c, c == 6 ? "10.0.0.2" : peer);
    // A front end's pair: its own connection and its screen's, one name.
    SealedHello(1, "Ada");
    PlainHello(2, "Ada");
    // A secure connection whose screen has not come, and a screen whose
    // secure connection has another name: neither is a pair.
    SealedHello(3, "Bo");
    PlainHello(4, "Cy");
    SealedHello(5, "Cyd");
    // The same name from another address is no partner either.
    SealedHello(6, "Di");
    PlainHello(7, "Di");
    // Two screens of one name, without a secure connection.
    PlainHello(8, "Ed");
    PlainHello(9, "Ed");
    // A game's creator, and a player in a game, whatever they said.
    ASSERT_EQ(StatusIn(Front(10).RequestCreate(Create("Attic", ""))), q7proto::LAN_OK);
    ASSERT_EQ(Front(11).RequestJoin(Join(handler.Games()[0].id, "Open", "", "Fay")).status, q7proto::LAN_OK);
    // Connection 4 asks again last: it goes after the others.
    PlainHello(4, "Cy");

    std::vector<ConnectionId> peers = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
    EXPECT_EQ(Evict(peers), (std::vector<ConnectionId>{3, 5, 7, 8, 9, 4}));
    EXPECT_EQ(Evict({6}), std::vector<ConnectionId>{6});

    // Once its secure connection is gone, the screen's is no longer one of a pair.
    handler.Disconnect(1, "the front end left");
    EXPECT_EQ(Evict({2, 10, 11}), std::vector<ConnectionId>{2});
}

// ---- The real server ----

// Idle connections by the thousand from chosen addresses, on one context:
// one descriptor each (a TestClient has a context of its own).
class Crowd {
public:
    explicit Crowd(uint16_t port) : port_(port) {}

    // One more connection from local, introduced as a screen introduces
    // itself; false when the server closed it instead of greeting it.
    bool Add(const std::string &local) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io_);
        std::error_code ec;
        socket->open(asio::ip::tcp::v4(), ec);
        if (!ec) socket->bind({asio::ip::make_address(local), 0}, ec);
        if (!ec) socket->connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
        if (ec) return false;
        std::array<uint8_t, 3> greeting{};
        std::error_code read = asio::error::would_block;
        asio::async_read(*socket, asio::buffer(greeting), [&](std::error_code e, size_t) { read = e; });
        io_.restart();
        io_.run_for(kPatience);
        if (read == asio::error::would_block) {
            socket->close();
            io_.restart();
            io_.run();
            return false;
        }
        if (read || greeting != std::array<uint8_t, 3>{1, 0, SYSMSG_ATTACHED}) return false;
        asio::write(*socket, asio::buffer(q7proto::EncodeFrame(ToBytes(Hello("Squatter", 1, 1)))), ec);
        held_.push_back(std::move(socket));
        return !ec;
    }
    // Connections from each of these addresses until the server takes no
    // more of them, or at most perAddress each.
    size_t Fill(const std::vector<std::string> &addresses, size_t perAddress = SIZE_MAX) {
        size_t taken = 0;
        for (size_t round = 0; round < perAddress; ++round) {
            size_t before = taken;
            for (const std::string &address : addresses) taken += Add(address);
            if (taken == before) break;
        }
        return taken;
    }
    size_t Size() const { return held_.size(); }
    void Clear() { held_.clear(); }

private:
    uint16_t port_;
    asio::io_context io_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held_;
};

std::vector<std::string> Addresses(int subnet, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back("127.0." + std::to_string(subnet + (i - 1) / 255) + "." + std::to_string(1 + (i - 1) % 255));
    return out;
}

// Makes room for this many descriptors in the test process (its clients and
// the server's ends of them); false when the system will not.
bool RoomForDescriptors(size_t count) {
#if defined(_WIN32)
    (void)count;
    return true;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < count) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? count : std::min<rlim_t>(count, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count;
#endif
}

class ClientSlots : public ServerTest {
protected:
    // A front end: its screen's connection and its own, introduced as the
    // player, and a game created when game is given. Either may be refused.
    struct FrontEnd {
        std::unique_ptr<TestClient> screen, own;
        std::unique_ptr<SecureFrontEnd> channel;
        size_t LetIn() const { return (screen != nullptr) + (own != nullptr); }
    };
    FrontEnd Arrive(const std::string &local, const std::string &player, const std::string &game = "") {
        FrontEnd front;
        auto greeted = [&](std::unique_ptr<TestClient> client) -> std::unique_ptr<TestClient> {
            if (!client->Connected() || client->Receive(std::chrono::milliseconds(2000)) != Bytes{SYSMSG_ATTACHED})
                return nullptr;
            return client;
        };
        front.screen = greeted(std::make_unique<TestClient>(port, local));
        if (front.screen) front.screen->SendRecord(Hello(player, 1, 1));
        front.own = greeted(std::make_unique<TestClient>(port, local));
        if (front.own) {
            front.channel = std::make_unique<SecureFrontEnd>(OverSocket(*front.own));
            EXPECT_TRUE(front.channel->Open());
            front.channel->RequestRecord(Hello(player, 1, 1), false);
            if (!game.empty()) {
                EXPECT_EQ(Created(*front.channel, Create(game, "", player)).bStatus, q7proto::LAN_OK);
            }
        }
        // Each hello went without an answer: a request answered on each
        // connection after it says the server has taken it, so the pair is
        // known before the test goes on (a slow run, under a sanitizer, is
        // otherwise a race).
        StillServed(front);
        return front;
    }
    // Both of a front end's connections still answer.
    static size_t StillServed(FrontEnd &front) {
        size_t served = 0;
        if (front.screen && front.screen->Send({CLTMSG_LISTREQUEST})) {
            for (auto m = front.screen->Receive(); m && m->size() == sizeof(Q7NETSRVTCPJOINENTRY); m = front.screen->Receive())
                if (FromBytes<Q7NETSRVTCPJOINENTRY>(*m).wGameId == GAME_ID_END_MARKER) {
                    ++served;
                    break;
                }
        }
        if (front.own) {
            auto answers = front.channel->Request(Bytes{q7proto::LAN_KEEPALIVE});
            served += answers.size() == 1 && answers[0] == Bytes{q7proto::LAN_KEEPALIVE_ANSWER};
        }
        return served;
    }
    // The players already there: three front ends behind one address (a
    // house behind one router) and one alone, with a game.
    std::vector<FrontEnd> HonestPlayers() {
        std::vector<FrontEnd> players;
        for (const char *name : {"Ann", "Ben", "Cat"}) players.push_back(Arrive("127.0.9.1", name));
        players.push_back(Arrive("127.0.9.2", "Lone", "Attic"));
        for (const auto &player : players) EXPECT_EQ(player.LetIn(), 2u);
        return players;
    }
    size_t Kept(std::vector<FrontEnd> &players) {
        size_t kept = 0;
        for (auto &player : players) kept += StillServed(player);
        return kept;
    }
};

// However they squat (a few addresses at the cap, many holding one or two),
// a new front end gets both its connections and the players already there
// keep all of theirs, on the table the default options give.
TEST_F(ClientSlots, SquattersOnASubnetLeaveRoomForANewcomerAndEveryPlayerStays) {
    struct Case {
        int addresses;
        size_t each;  // SIZE_MAX: up to the cap per address
    } cases[] = {{64, SIZE_MAX}, {128, 2}, {255, 1}, {255, SIZE_MAX}};
    q7lan::Options options;
    // The test's front ends send no keepalives: a slow run (Wine) must not
    // see them closed as silent before it looks.
    options.frontEndTimeout = options.idleTimeout;
    if (!RoomForDescriptors(2 * options.maxClients + 256)) GTEST_SKIP() << "too few file descriptors for the table";
    for (const auto &c : cases) {
        const std::string label = std::to_string(c.addresses) + " addresses, " +
                                  (c.each == SIZE_MAX ? std::string("up to the cap") : std::to_string(c.each)) + " each";
        SCOPED_TRACE(label);
        server.Stop();
        StartServer(options);
        std::vector<FrontEnd> players = HonestPlayers();
        Crowd squatters(port);
        size_t squatting = squatters.Fill(Addresses(1, c.addresses), c.each);
        EXPECT_EQ(squatting, c.addresses * (c.each == SIZE_MAX ? options.maxPerAddress : c.each));
        FrontEnd newcomer = Arrive("127.0.9.3", "Newcomer");
        EXPECT_EQ(newcomer.LetIn(), 2u);
        EXPECT_EQ(StillServed(newcomer), 2u);
        size_t kept = Kept(players);
        EXPECT_EQ(kept, 8u) << "of the players' 8 connections";
        RecordProperty(label, "squatting " + std::to_string(squatting) + ", newcomer " +
                                  std::to_string(newcomer.LetIn()) + " of 2, players kept " + std::to_string(kept) +
                                  " of 8");
    }
}

// A table full of squatters and players: a newcomer's two connections are
// taken from the squatters; once every slot is a player's, a newcomer is
// turned away and nobody is closed for it.
TEST_F(ClientSlots, AFullTableGivesUpOnlyConnectionsNoPlayerNeeds) {
    q7lan::Options options;
    // The test's front ends send no keepalives: a slow run (Wine) must not
    // see them closed as silent before it looks.
    options.frontEndTimeout = options.idleTimeout;
    options.maxClients = 20;
    options.maxPerAddress = 8;
    options.clientLogLines = 100000;
    StartServer(options);
    std::vector<FrontEnd> players = HonestPlayers();
    Crowd squatters(port);
    EXPECT_EQ(squatters.Fill(Addresses(2, 1), options.maxPerAddress), 8u);
    FrontEnd holder = Arrive("127.0.2.2", "Holder", "Cellar");  // a game of its own: a player's
    EXPECT_EQ(holder.LetIn(), 2u);
    while (server.Connections() < options.maxClients) ASSERT_TRUE(squatters.Add("127.0.2.3"));

    FrontEnd newcomer = Arrive("127.0.9.3", "Newcomer");
    EXPECT_EQ(newcomer.LetIn(), 2u);
    EXPECT_EQ(CountLogged("closed to make room for a connection from 127.0.9.3: every client slot was taken and "
                          "127.0.2.1 held"),
              2u);
    EXPECT_EQ(Kept(players), 8u);
    EXPECT_EQ(StillServed(holder), 2u);
    EXPECT_EQ(StillServed(newcomer), 2u);

    // Every slot a player's: the squatters gone, front ends in their places.
    squatters.Clear();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 12; }));
    std::vector<FrontEnd> more;
    for (int i = 0; i < 4; ++i) more.push_back(Arrive("127.0.3." + std::to_string(1 + i), "More" + std::to_string(i)));
    ASSERT_EQ(server.Connections(), options.maxClients);
    FrontEnd late = Arrive("127.0.9.4", "Late");
    EXPECT_EQ(late.LetIn(), 0u);
    EXPECT_TRUE(Logged("has one that no player needs"));
    EXPECT_EQ(Kept(players), 8u);
    EXPECT_EQ(StillServed(newcomer), 2u);
    for (auto &front : more) EXPECT_EQ(StillServed(front), 2u);

    // The search that found nothing is not the last word: a front end's
    // screen leaves, a squatter takes its slot from the same address, and
    // the front end's own connection, alone now, and the squatter's are
    // there to be taken.
    more[0].screen->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == options.maxClients - 1; }));
    ASSERT_TRUE(squatters.Add("127.0.3.1"));
    FrontEnd later = Arrive("127.0.9.5", "Later");
    EXPECT_EQ(later.LetIn(), 1u) << "its screen's connection in, its own refused: 127.0.3.1 held only two";
    EXPECT_EQ(Kept(players), 8u);
}

// The memory a full table of the default size costs the server, in this
// process (the clients' ends cost the kernel, not it): a figure for
// docs/reliability.md, and the table's last rule, a newcomer let in when
// every slot is taken.
TEST_F(ClientSlots, AFullDefaultTableAndWhatItCosts) {
    q7lan::Options options;
    // The test's front ends send no keepalives: a slow run (Wine) must not
    // see them closed as silent before it looks.
    options.frontEndTimeout = options.idleTimeout;
    if (!RoomForDescriptors(2 * options.maxClients + 256)) GTEST_SKIP() << "too few file descriptors for the table";
    StartServer(options);
    std::vector<FrontEnd> players = HonestPlayers();
    auto before = ResidentBytes();
    Crowd squatters(port);
    const int addresses = static_cast<int>((options.maxClients + options.maxPerAddress - 1) / options.maxPerAddress);
    squatters.Fill(Addresses(1, addresses));
    ASSERT_EQ(server.Connections(), options.maxClients);
    auto full = ResidentBytes();
    FrontEnd newcomer = Arrive("127.0.9.3", "Newcomer");
    EXPECT_EQ(newcomer.LetIn(), 2u);
    EXPECT_EQ(Kept(players), 8u);
    if (!before || !full) GTEST_SKIP() << "no resident memory figure on this system";
    const double perConnection = static_cast<double>(*full - *before) / static_cast<double>(squatters.Size());
    RecordProperty("Connections", std::to_string(server.Connections()));
    RecordProperty("ResidentBeforeKiB", std::to_string(*before / 1024));
    RecordProperty("ResidentFullKiB", std::to_string(*full / 1024));
    RecordProperty("BytesPerConnection", std::to_string(static_cast<long>(perConnection)));
    std::printf("full table: %zu connections, resident %zu KiB before the squatters and %zu KiB full, %.0f bytes a "
                "connection\n",
                server.Connections(), *before / 1024, *full / 1024, perConnection);
}

}  // namespace
