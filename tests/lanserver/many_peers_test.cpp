// The server against attacks from many addresses at once, over loopback from
// 127.0.0.2 and up (all of 127.0.0.0/8 is this machine's): password guessing
// shared out over up to 64 addresses beside the game's player, 64 addresses squatting every client slot and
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

#include <sodium.h>

#include "lan_records.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;
using Clock = std::chrono::steady_clock;

std::string Local(int n) { return "127.0.0." + std::to_string(n); }

// A guesser that costs itself nothing: each turn's offer gets a proof of
// random bytes, which its owner judges wrong. Returns the join's status.
uint8_t GuessOnce(SecureFrontEnd &front, uint16_t id, std::chrono::milliseconds *retry) {
    q7proto::JoinAttempt attempt(Join(id, "Vault", "guess").request, front.Channel().Binding(),
                                 front.Channel().ServerIdentity(), Clock::now(),
                                 AnyHashParams);
    if (!front.Send(attempt.Start())) return 0xFF;
    for (;;) {
        auto message = front.Next();
        if (!message || message->empty()) return 0xFF;
        if ((*message)[0] == q7proto::LAN_JOIN_OFFER) {
            q7proto::LanJoinProof proof{q7proto::LAN_JOIN_PROOF, {}, {}};
            randombytes_buf(proof.abY, sizeof proof.abY);
            randombytes_buf(proof.abTag, sizeof proof.abTag);
            if (!front.SendRecord(proof)) return 0xFF;
            continue;
        }
        if ((*message)[0] != q7proto::LAN_JOIN_OUTCOME || message->size() != sizeof(q7proto::LanJoinOutcome)) return 0xFF;
        auto outcome = FromBytes<q7proto::LanJoinOutcome>(*message);
        *retry = std::chrono::milliseconds(outcome.wRetryMs);
        return outcome.bStatus;
    }
}

// Addresses that have each had a wrong answer on a game guess on together.
// A player who knows the password, from an address of its own, gets in on
// every try meanwhile, and all of them together get no more verdicts than
// the game gives out, one per interval.
TEST_F(ServerTest, GuessingAddressesShareOneGamesVerdictsAndItsPlayerGetsIn) {
    for (int attackers : {4, 16, 64}) {
        SCOPED_TRACE(std::to_string(attackers) + " guessing addresses");
        q7lan::Server local{[](std::string_view) {}};
        q7lan::Options options;
        options.address = "127.0.0.1";
        options.port = 0;
        options.passwordDelay = std::chrono::milliseconds(50);  // a turn per 100 ms
        options.wrongPasswords = 1000;                          // guessers stay connected
        auto bound = local.Start(options, {{"Vault", "Sesame42", "", {}}});
        ASSERT_TRUE(bound);
        const uint16_t id = local.Games()[0].id;
        const auto interval = 2 * options.passwordDelay;

        std::atomic<bool> guessing{true};
        std::atomic<int> wrongOnce{0};
        std::atomic<size_t> verdicts{0}, later{0}, other{0};
        std::vector<std::thread> guessers;
        for (int a = 0; a < attackers; ++a) {
            guessers.emplace_back([&, a] {
                TestClient client(*bound, Local(2 + a));
                if (!client.Receive()) return;
                SecureFrontEnd front(OverSocket(client, std::chrono::milliseconds(3000)));
                if (!front.Open()) return;
                bool counted = false;
                while (guessing) {
                    std::chrono::milliseconds retry{0};
                    uint8_t status = GuessOnce(front, id, &retry);
                    if (status == q7proto::LAN_WRONG_PASSWORD) {
                        ++verdicts;
                        if (!counted) ++wrongOnce;
                        counted = true;
                    } else if (status == q7proto::LAN_TRY_LATER) {
                        ++later;
                        // As the answer says, though not all of it: guessers push.
                        std::this_thread::sleep_for(std::min(retry, std::chrono::milliseconds(20)));
                    } else {
                        ++other;
                    }
                }
            });
        }
        struct Stop {
            std::atomic<bool> &guessing;
            std::vector<std::thread> &guessers;
            ~Stop() {
                guessing = false;
                for (auto &thread : guessers)
                    if (thread.joinable()) thread.join();
            }
        } stop{guessing, guessers};
        ASSERT_TRUE(WaitUntil([&] { return wrongOnce == attackers; }, 6 * kPatience)) << wrongOnce << " had a wrong answer";

        const size_t before = verdicts;
        const auto started = Clock::now();
        std::chrono::milliseconds slowest{0};
        size_t in = 0;
        constexpr int kTries = 3;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            TestClient player(*bound, Local(250));
            ASSERT_TRUE(player.Receive());
            auto asked = Clock::now();
            auto outcome = Joined(player, Join(id, "Vault", "Sesame42", "Owner"));
            EXPECT_EQ(outcome.status, q7proto::LAN_OK) << "try " << attempt;
            in += outcome.status == q7proto::LAN_OK;
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
            player.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        guessing = false;
        for (auto &thread : guessers) thread.join();
        auto spent = Clock::now() - started;
        size_t during = verdicts - before + in;
        // One per interval, and one whose turn came before the count began.
        size_t most = static_cast<size_t>(spent / interval) + 2;
        EXPECT_LE(during, most) << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
        EXPECT_GT(verdicts.load(), 0u);
        EXPECT_GT(later.load(), 0u) << "the guessers never filled the game's queue";
        EXPECT_EQ(other.load(), 0u);
        std::string size = std::to_string(attackers);
        RecordProperty("SlowestJoinMs" + size, std::to_string(slowest.count()));
        RecordProperty("VerdictsPerSecond" + size,
                       std::to_string(static_cast<double>(during) / std::chrono::duration<double>(spent).count()));
        local.Stop();
    }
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
            Bytes frame = front.SealedFrame(Create("s" + std::to_string(names++), "").record);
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
    EXPECT_EQ(Joined(front, Join(server.Games()[0].id, "Open", "", "Nia")).status, q7proto::LAN_OK);
    EXPECT_EQ(server.Connections(), options.maxClients);
    EXPECT_EQ(CountLogged("closed to make room for a connection from 127.0.0.200"), 2u);

    // A squatter cannot take the slots back: its address holds no two more
    // than the newcomer's.
    for (int a = 0; a < 64; ++a) {
        TestClient again(port, Local(2 + a));
        EXPECT_FALSE(again.Receive(std::chrono::milliseconds(2000))) << Local(2 + a);
    }
    EXPECT_EQ(RequestList(*screen).size(), server.Games().size());
    EXPECT_EQ(Joined(front, Join(created.wGameId, "Newcomer", "pw", "Nia")).status, q7proto::LAN_OK)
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
            client.SendRecord(Create("Plain", "").record);
            EXPECT_TRUE(client.WaitClosed());
        }
        // One connection with refused creates and joins: connect, channel
        // open, a line per request, disconnect.
        auto client = Attach(Local(2 + a));
        SecureFrontEnd front(OverSocket(*client));
        for (int i = 0; i < kRefused; ++i) {
            EXPECT_EQ(Created(front, Create("bad\x07", "")).bStatus, q7proto::LAN_BAD_REQUEST);
            EXPECT_EQ(OutcomeIn(front.RequestRecord(StartOf(Join(0x4321, "None", "")))), q7proto::LAN_NO_SUCH_GAME);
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
