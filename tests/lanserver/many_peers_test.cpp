// The server against attacks from many addresses at once, over loopback from
// 127.0.0.2 and up (all of 127.0.0.0/8 is this machine's): password guessing
// shared out over 64 addresses, 64 addresses squatting every client slot and
// every game they can, and floods of connections and refused requests that
// would fill the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_records.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;
using Clock = std::chrono::steady_clock;

std::string Local(int n) { return "127.0.0." + std::to_string(n); }

// A join with a proof of random bytes: a wrong password's verdict for the
// server, at no cost to the guesser.
q7proto::LanJoin Guess(uint16_t id, const std::string &name) {
    q7proto::LanJoin join = Join(id, name, "guess").record;
    for (size_t i = 0; i < sizeof join.abProof; ++i) join.abProof[i] = static_cast<uint8_t>(i * 37 + 11);
    return join;
}

// 64 addresses guessing one game's password together get no more verdicts
// than the game gives out, one per interval, and the game's player gets in
// once they stop.
TEST_F(ServerTest, SixtyFourGuessingAddressesShareOneGamesVerdicts) {
    q7lan::Options options;
    options.passwordDelay = std::chrono::milliseconds(50);  // one verdict per 100 ms
    options.wrongPasswords = 1000;                          // guessers stay connected
    StartServer(options, {{"Vault", "Sesame42", "", {}}});
    const uint16_t id = server.Games()[0].id;
    const auto interval = 2 * options.passwordDelay;

    std::atomic<bool> guessing{true};
    std::atomic<size_t> verdicts{0}, later{0}, other{0};
    std::vector<std::thread> guessers;
    const auto started = Clock::now();
    for (int a = 0; a < 64; ++a) {
        guessers.emplace_back([&, a] {
            TestClient client(port, Local(2 + a));
            if (!client.Receive()) return;
            SecureFrontEnd front(OverSocket(client));
            if (!front.Open()) return;
            while (guessing) {
                if (!client.SendRaw(front.SealedFrame(Guess(id, "Vault")))) return;
                auto inner = ReceiveSealed(client, front);
                uint8_t status = inner && inner->size() == sizeof(q7proto::LanResult)
                                     ? FromBytes<q7proto::LanResult>(*inner).bStatus
                                     : 0xFF;
                if (status == q7proto::LAN_WRONG_PASSWORD) ++verdicts;
                else if (status == q7proto::LAN_TRY_LATER) ++later;
                else ++other;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    guessing = false;
    for (auto &thread : guessers) thread.join();
    auto spent = Clock::now() - started;
    EXPECT_GT(later.load(), 0u) << "the guessers never filled the game's queue";
    // At most one per interval since the first, and the first few with no wait.
    size_t most = static_cast<size_t>(spent / interval) + 2;
    EXPECT_LE(verdicts.load(), most) << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()
                                     << " ms";
    EXPECT_GT(verdicts.load(), 0u);
    EXPECT_EQ(other.load(), 0u);
    RecordProperty("Verdicts", std::to_string(verdicts.load()));
    RecordProperty("TryLater", std::to_string(later.load()));

    // The game's player, from an address of its own, once the guessers have
    // gone: the queue is through within a few intervals.
    auto player = Attach(Local(200));
    SecureFrontEnd front(OverSocket(*player));
    uint8_t status = q7proto::LAN_TRY_LATER;
    for (int attempt = 0; attempt < 20 && status == q7proto::LAN_TRY_LATER; ++attempt)
        status = Joined(front, Join(id, "Vault", "Sesame42", "Owner")).bStatus;
    EXPECT_EQ(status, q7proto::LAN_OK);
}

// 64 addresses take every client slot they can and every game those
// connections can create; a new front end still connects (its screen's
// connection and its own), lists, creates and joins.
TEST_F(ServerTest, SixtyFourSquattingAddressesLeaveRoomForANewcomer) {
    q7lan::Options options;  // 16 an address, 4 games a connection
    options.maxClients = 256;  // a table 64 addresses fill: the default's holds a /24 at its cap
    options.clientLogLines = 100000;  // to find the lines of the connections closed for the newcomer
    StartServer(options, {{"Open", "", "", {}}});
    std::vector<std::unique_ptr<TestClient>> squatters;
    std::vector<std::unique_ptr<SecureFrontEnd>> fronts;
    // Round after round, one more connection from each address, until the
    // server takes none.
    for (bool took = true; took;) {
        took = false;
        for (int a = 0; a < 64; ++a) {
            auto client = std::make_unique<TestClient>(port, Local(2 + a));
            if (!client->Connected() || !client->Receive(std::chrono::milliseconds(2000))) continue;
            took = true;
            squatters.push_back(std::move(client));
        }
    }
    EXPECT_EQ(squatters.size(), options.maxClients);
    size_t games = 0, names = 0;
    for (auto &client : squatters) {
        fronts.push_back(std::make_unique<SecureFrontEnd>(OverSocket(*client)));
        SecureFrontEnd &front = *fronts.back();
        if (!front.Open()) continue;
        Bytes burst;
        for (int g = 0; g < 5; ++g) {
            Bytes frame = front.SealedFrame(Create("s" + std::to_string(names++), ""));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        client->SendRaw(burst);
        for (int g = 0; g < 5; ++g) games += ReceiveResult(*client, front, q7proto::LAN_CREATE_RESULT).bStatus == q7proto::LAN_OK;
    }
    EXPECT_EQ(games + 1, q7lan::kMaxGames - q7lan::kGamesKeptForNewcomers) << "beside the seeded game, all they can";

    auto screen = Attach(Local(200));
    // Less what the connection closed for it held.
    EXPECT_GE(RequestList(*screen).size() + options.maxGamesPerClient, games + 1);
    auto own = Attach(Local(200));
    SecureFrontEnd front(OverSocket(*own));
    auto created = Created(front, Create("Newcomer", "pw", "Nia"));
    EXPECT_EQ(created.bStatus, q7proto::LAN_OK);
    EXPECT_EQ(Joined(front, Join(server.Games()[0].id, "Open", "", "Nia")).bStatus, q7proto::LAN_OK);
    EXPECT_EQ(server.Connections(), options.maxClients);
    EXPECT_EQ(CountLogged("closed to make room for a connection from 127.0.0.200"), 2u);

    // A squatter cannot take the slots back: its address holds no two more
    // than the newcomer's.
    for (int a = 0; a < 64; ++a) {
        TestClient again(port, Local(2 + a));
        EXPECT_FALSE(again.Receive(std::chrono::milliseconds(2000))) << Local(2 + a);
    }
    EXPECT_EQ(RequestList(*screen).size(), server.Games().size());
    EXPECT_EQ(Joined(front, Join(created.wGameId, "Newcomer", "pw", "Nia")).bStatus, q7proto::LAN_OK)
        << "the newcomer's connections stay";
}

// Connections that come and go, and requests that are refused, from several
// addresses: each address gets its share of the log in a period, the rest is
// counted, and the counts add up to what was done.
TEST_F(ServerTest, FloodsOfConnectionsAndRefusalsAreHeldToTheLogsShareAndCounted) {
    q7lan::Options options;
    options.logPeriod = std::chrono::milliseconds(1000);
    options.clientLogLines = 10;
    auto started = Clock::now();
    StartServer(options);
    constexpr int kAddresses = 4, kChurn = 60, kRefused = 60;
    for (int a = 0; a < kAddresses; ++a) {
        // Each churning connection: connect, a create in the clear (refused,
        // closed), disconnect: three lines.
        for (int i = 0; i < kChurn; ++i) {
            TestClient client(port, Local(2 + a));
            ASSERT_TRUE(client.Receive()) << a;
            client.SendRecord(Create("Plain", ""));
            EXPECT_TRUE(client.WaitClosed());
        }
        // One connection with refused creates and joins: connect, channel
        // open, a line per request, disconnect.
        auto client = Attach(Local(2 + a));
        SecureFrontEnd front(OverSocket(*client));
        for (int i = 0; i < kRefused; ++i) {
            EXPECT_EQ(Created(front, Create("bad\x07", "")).bStatus, q7proto::LAN_BAD_REQUEST);
            EXPECT_EQ(ResultIn(front.RequestRecord(Join(0x4321, "None", "").record), q7proto::LAN_JOIN_RESULT).bStatus,
                      q7proto::LAN_NO_SUCH_GAME);
        }
        client->Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 0; }));
    const size_t caused = kAddresses * (3 * kChurn + 3 + 2 * kRefused);
    auto accounted = [&] {
        size_t written = 0, counted = 0;
        for (const auto &line : LogLines()) {
            std::smatch match;
            if (std::regex_search(line, match, std::regex(R"(^(\d+) more lines about 127\.0\.0\.\d+ in the last 1000 ms were not written: )")))
                counted += std::stoul(match[1]);
            else if (line.rfind("listening on", 0) != 0)
                ++written;
        }
        return std::pair{written, counted};
    };
    ASSERT_TRUE(WaitUntil([&] { return accounted().first + accounted().second == caused; }))
        << accounted().first << " written, " << accounted().second << " counted, of " << caused;
    size_t periods = static_cast<size_t>((Clock::now() - started) / options.logPeriod) + 1;
    EXPECT_LE(accounted().first, kAddresses * options.clientLogLines * periods);
    EXPECT_TRUE(Logged("connects, ")) << "a count names what it counts";
}

}  // namespace
