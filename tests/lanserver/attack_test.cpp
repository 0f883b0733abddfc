// The server against clients that try to hold it: idle slot holders, pipelining
// readers, non-readers, one client filling the table, password guessing,
// floods of refused creates, hostile names. Over real loopback sockets, with
// the timeouts made short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_records.h"
#include "lanserver/password_verifier.h"
#include "resident_memory.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;

std::vector<q7lan::GameSeed> ThousandGames() {
    std::vector<q7lan::GameSeed> seeds;
    for (int i = 0; i < 1000; ++i) seeds.push_back({"game" + std::to_string(i), "", "a seeded game", {}});
    return seeds;
}

Bytes Repeated(const Bytes &message, size_t times) {
    Bytes frame = q7proto::EncodeFrame(message), out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

TEST_F(ServerTest, ConnectionsThatNeverIntroduceThemselvesOrFallSilentAreClosed) {
    q7lan::Options options;
    // Far apart, so that a loaded machine's pauses do not pass one for the other.
    options.helloTimeout = 600ms;
    options.idleTimeout = 1500ms;
    StartServer(options);
    struct Case {
        const char *what;
        Bytes first;        // sent right after the greeting
        bool keepalive;     // then a keepalive every 150 ms
        bool stays;         // still open 3 s later, twice the idle timeout
    } cases[] = {
        {"sends nothing", {}, false, false},
        {"sends only keepalives", {}, true, false},
        {"sends a hello, then nothing", q7proto::EncodeFrame(ToBytes(Hello("Ana", 1, 2))), false, false},
        {"sends a list request, then nothing", q7proto::EncodeFrame({CLTMSG_LISTREQUEST}), false, false},
        {"sends a hello, then keepalives", q7proto::EncodeFrame(ToBytes(Hello("Bo", 1, 2))), true, true},
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const auto &c : cases) {
        clients.push_back(Attach());
        if (!c.first.empty()) { ASSERT_TRUE(clients.back()->SendRaw(c.first)) << c.what; }
    }
    auto until = std::chrono::steady_clock::now() + 3000ms;
    std::vector<bool> open(std::size(cases), true);
    while (std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < std::size(cases); ++i)
            if (cases[i].keepalive && open[i]) open[i] = clients[i]->Send({q7proto::LAN_KEEPALIVE});
        std::this_thread::sleep_for(150ms);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].stays) {
            EXPECT_TRUE(clients[i]->Send({CLTMSG_LISTREQUEST})) << cases[i].what;
            EXPECT_TRUE(RequestList(*clients[i]).empty()) << cases[i].what << ": a keepalive has no answer";
        } else {
            EXPECT_TRUE(clients[i]->WaitClosed()) << cases[i].what;
        }
    }
    EXPECT_EQ(CountLogged("sent neither a hello nor a list request within 600 ms"), 2u);
    EXPECT_EQ(CountLogged("it sent nothing for 1500 ms"), 2u);
}

TEST_F(ServerTest, ConnectionsFromOneAddressAreCappedAndRefusalsLoggedAsACount) {
    q7lan::Options options;
    options.maxPerAddress = 3;
    options.logPeriod = 1000ms;
    auto started = std::chrono::steady_clock::now();
    StartServer(options);
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 3; ++i) held.push_back(Attach());
    for (int i = 0; i < 20; ++i) {
        TestClient knocking(port);
        EXPECT_EQ(knocking.Receive(), std::nullopt) << "no greeting past the cap";
        EXPECT_TRUE(knocking.WaitClosed());
    }
    EXPECT_TRUE(Logged("the --max-per-address cap"));
    // Twenty refusals: one line per period, the rest as counts.
    auto accounted = [&] {
        size_t lines = 0, counted = 0;
        for (const auto &line : LogLines()) {
            if (line.rfind("refuse #", 0) == 0) ++lines;
            std::smatch match;
            if (std::regex_search(line, match, std::regex(R"(^(\d+) more connections refused in the last 1000 ms)")))
                counted += std::stoul(match[1]);
        }
        return std::pair{lines, counted};
    };
    ASSERT_TRUE(WaitUntil([&] { return accounted().first + accounted().second == 20; })) << accounted().first;
    size_t periods = static_cast<size_t>((std::chrono::steady_clock::now() - started) / options.logPeriod) + 1;
    EXPECT_LE(accounted().first, periods) << "more than one line per period";

    held[0]->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 2; }));
    auto again = Attach();
    EXPECT_TRUE(RequestList(*again).empty());
}

// Asking for many lists at once and reading them all is no fault: the server
// stops reading such a client while its answers wait, instead of dropping it.
TEST_F(ServerTest, APipeliningReaderGetsEveryAnswer) {
    struct Case {
        size_t sendCap;
        size_t requests;
    } cases[] = {{q7lan::kMinSendCap, 16}, {1024 * 1024, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE("cap " + std::to_string(c.sendCap) + ", " + std::to_string(c.requests) + " requests");
        q7lan::Server local{[](std::string_view) {}};
        q7lan::Options options;
        options.address = "127.0.0.1";
        options.port = 0;
        options.sendCap = c.sendCap;
        auto bound = local.Start(options, ThousandGames());
        ASSERT_TRUE(bound);
        TestClient client(*bound);
        ASSERT_EQ(client.Receive(), Bytes{SYSMSG_ATTACHED});
        ASSERT_TRUE(client.SendRaw(Repeated({CLTMSG_LISTREQUEST}, c.requests)));
        size_t complete = 0, entries = 0;
        while (complete < c.requests) {
            auto message = client.Receive();
            ASSERT_TRUE(message) << "dropped after " << complete << " answers";
            auto entry = FromBytes<Q7NETSRVTCPJOINENTRY>(*message);
            if (entry.wGameId == GAME_ID_END_MARKER) {
                EXPECT_EQ(entries, 1000u);
                ++complete;
                entries = 0;
            } else {
                ++entries;
            }
        }
        EXPECT_EQ(local.Connections(), 1u);
    }
}

// Clients that ask and never read are dropped once their answers have not
// moved for the send timeout, and the memory their answers took comes back.
TEST_F(ServerTest, NonReadersAreDroppedAndTheirMemoryComesBack) {
    q7lan::Options options;
    options.sendTimeout = 500ms;
    options.logPeriod = 100ms;
    options.clientLogLines = 1000;  // each drop's line, to count them
    options.maxPerAddress = 64;
    // Far above what they ask for: the send cap alone never drops them.
    options.sendCap = 64 * 1024 * 1024;
    StartServer(options, ThousandGames());
    auto reader = Attach();
    EXPECT_EQ(RequestList(*reader).size(), 1000u);
    auto idle = ResidentBytes();

    // Every details answer is a buffer of its own, unlike the shared list,
    // so these clients together would pin tens of megabytes.
    std::vector<std::unique_ptr<TestClient>> sleepers;
    Bytes asks;
    for (int i = 0; i < 2000; ++i) {
        auto frame = q7proto::EncodeFrame(ToBytes(Details(static_cast<uint16_t>(i + 1), "game" + std::to_string(i % 1000))));
        asks.insert(asks.end(), frame.begin(), frame.end());
    }
    for (int i = 0; i < 40; ++i) {
        sleepers.push_back(Attach());
        ASSERT_TRUE(sleepers.back()->SendRaw(asks));
        ASSERT_TRUE(sleepers.back()->SendRaw(Repeated({CLTMSG_LISTREQUEST}, 100)));
    }
    // The reader is served all the while.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(RequestList(*reader).size(), 1000u);

    size_t peak = 0;
    ASSERT_TRUE(WaitUntil([&] {
        peak = std::max(peak, ResidentBytes().value_or(0));
        return server.Connections() == 1;
    }, 3 * kPatience));
    EXPECT_EQ(CountLogged("it stopped reading"), 40u);
    EXPECT_EQ(RequestList(*reader).size(), 1000u);
    if (!idle) GTEST_SKIP() << "no resident memory figure on this system";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine, so none comes back";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps freed memory for reuse, so none comes back";
#endif
    bool back = WaitUntil([&] { return *ResidentBytes() <= 2 * *idle; }, kPatience);
    EXPECT_TRUE(back) << "idle " << *idle / 1024 << " KiB, now " << *ResidentBytes() / 1024 << " KiB";
    RecordProperty("IdleKiB", std::to_string(*idle / 1024));
    RecordProperty("PeakKiB", std::to_string(peak / 1024));
    RecordProperty("AfterKiB", std::to_string(*ResidentBytes() / 1024));
}

TEST_F(ServerTest, OneClientCannotFillTheTable) {
    q7lan::Options options;
    options.maxGamesPerClient = 4;
    StartServer(options);
    auto hog = Attach();
    SecureFrontEnd hogs(OverSocket(*hog));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Created(hogs, Create("hog" + std::to_string(i), "")).bStatus, q7proto::LAN_OK) << i;
    EXPECT_EQ(Created(hogs, Create("hog4", "")).bStatus, q7proto::LAN_TOO_MANY_GAMES);
    EXPECT_TRUE(Logged("the --max-games-per-client cap"));

    auto other = Attach();
    EXPECT_EQ(Created(*other, Create("mine", "")).bStatus, q7proto::LAN_OK);
    EXPECT_EQ(RequestList(*other).size(), 5u);
}

TEST_F(ServerTest, PasswordGuessingIsCutOffAndLoggedAsACount) {
    q7lan::Options options;
    // The address is remembered for 64 delays, 3.2 s: long enough to reach
    // the second connection on a loaded machine.
    options.passwordDelay = 50ms;
    options.wrongPasswords = 4;
    options.logPeriod = 1000ms;
    auto started = std::chrono::steady_clock::now();
    StartServer(options, {{"Vault", "Sesame42", "locked", {}}});
    uint16_t id = server.Games()[0].id;

    // Guesses one after another on one connection: after the fourth wrong
    // one in a row the connection goes, once it has its answer.
    auto guesser = Attach();
    SecureFrontEnd front(OverSocket(*guesser));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Joined(front, Join(id, "Vault", "guess" + std::to_string(i))).status, q7proto::LAN_WRONG_PASSWORD) << i;
    EXPECT_TRUE(guesser->WaitClosed()) << "closed after four wrong passwords";

    // The address is remembered: a fresh connection's first wrong guess closes it,
    // but the right password still gets in.
    auto second = Attach();
    EXPECT_EQ(Joined(*second, Join(id, "Vault", "guess9")).status, q7proto::LAN_WRONG_PASSWORD);
    EXPECT_TRUE(second->WaitClosed());
    auto rightful = Attach();
    EXPECT_EQ(Joined(*rightful, Join(id, "Vault", "Sesame42")).status, q7proto::LAN_OK);

    // Five wrong passwords: one line per period, the rest as counts.
    auto accounted = [&] {
        size_t lines = 0, counted = 0;
        for (const auto &line : LogLines()) {
            if (line.find("join refused") != std::string::npos) ++lines;
            std::smatch match;
            if (std::regex_search(line, match, std::regex(R"((\d+) more wrong passwords from 127\.0\.0\.1 in the last 1000 ms)")))
                counted += std::stoul(match[1]);
        }
        return std::pair{lines, counted};
    };
    ASSERT_TRUE(WaitUntil([&] { return accounted().first + accounted().second == 5; })) << accounted().first;
    auto took = std::chrono::steady_clock::now() - started;
    size_t periods = static_cast<size_t>(took / options.logPeriod) + 1;
    EXPECT_LE(accounted().first, periods) << "more than one line per period";
    EXPECT_GE(accounted().second, 5 - periods);
    for (const auto &line : LogLines()) {
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
        EXPECT_EQ(line.find("esame42"), std::string::npos) << line;
    }
}

// A join waiting for its game's turn holds nothing else up: its connection
// is read and answered meanwhile, and the join's offer comes at its turn.
TEST_F(ServerTest, AJoinWaitingForItsTurnLeavesItsConnectionServed) {
    q7lan::Options options;
    options.passwordDelay = 1000ms;  // turns 2 s apart
    StartServer(options, {{"Vault", "Sesame42", "locked", {}}});
    const uint16_t id = server.Games()[0].id;
    auto first = Attach();
    EXPECT_EQ(Joined(*first, Join(id, "Vault", "wrong")).status, q7proto::LAN_WRONG_PASSWORD) << "the game's turn now";

    auto waiting = Attach("127.0.0.2");
    SecureFrontEnd front(OverSocket(*waiting));
    ASSERT_TRUE(front.Open());
    q7proto::JoinAttempt attempt(Join(id, "Vault", "Sesame42").request, front.Channel().Binding(),
                                 front.Channel().ServerIdentity(),
                                 std::chrono::steady_clock::now(), AnyHashParams);
    ASSERT_TRUE(front.Send(attempt.Start()));
    ASSERT_TRUE(waiting->Send({CLTMSG_LISTREQUEST}));
    auto first_answer = waiting->Receive();
    ASSERT_TRUE(first_answer);
    EXPECT_EQ((*first_answer)[0], SYSMSG_JOINENTRY) << "the list came before the join's turn";
    while (auto rest = waiting->Receive()) {
        if ((*rest)[0] != SYSMSG_JOINENTRY) {
            auto inner = front.Channel().Unseal(rest->data(), rest->size());
            ASSERT_TRUE(inner);
            ASSERT_EQ(attempt.Take(inner->data(), inner->size(), std::chrono::steady_clock::now()),
                      q7proto::JoinAttempt::Step::kDeriveKey);
            break;
        }
    }
    front.Send(attempt.Prove(CachedKey("Sesame42", attempt.OfferedSalt(), attempt.OfferedParams())));
    auto outcome = front.Next();
    ASSERT_TRUE(outcome);
    attempt.Take(outcome->data(), outcome->size(), std::chrono::steady_clock::now());
    EXPECT_EQ(attempt.Result().status, q7proto::LAN_OK);
}

TEST_F(ServerTest, HostileNamesAreRefusedAndTheLogEscapesWhatItQuotes) {
    q7lan::Options options;
    options.clientLogLines = 1000;  // every line, to see how each is escaped
    StartServer(options, {{"Open", "", "", {}}});
    uint16_t open = server.Games()[0].id;
    auto client = Attach();
    SecureFrontEnd front(OverSocket(*client));
    struct Case {
        const char *what;
        std::string name, password, player;
    } cases[] = {
        {"a newline in the name", "Evil\nconnect", "", "Ana"},
        {"an escape byte in the name", "Red\x1b[31m", "", "Ana"},
        {"a | in the name", "a|b", "", "Ana"},
        {"0xFF in the name", "bad\xff", "", "Ana"},
        {"a lone continuation byte", "bad\x80", "", "Ana"},
        {"an overlong slash", "bad\xc0\xaf", "", "Ana"},
        {"a UTF-16 surrogate", "bad\xed\xa0\x80", "", "Ana"},
        {"a C1 control", "bad\xc2\x85", "", "Ana"},
        {"a cut-off character", "bad\xc3", "", "Ana"},
        {"a | in the player's name", "Fine", "", "A|na"},
    };
    // Neither a create nor a join carries a password, only a key or a proof
    // made from it; the player's name is checked in both, and so is the
    // game's name.
    for (const auto &c : cases) {
        EXPECT_EQ(Created(front, Create(c.name, c.password, c.player)).bStatus, q7proto::LAN_BAD_REQUEST) << c.what;
        uint8_t expected = c.player == "Ana" ? q7proto::LAN_OK : q7proto::LAN_BAD_REQUEST;
        EXPECT_EQ(Joined(front, Join(open, "Open", "", c.player)).status, expected) << c.what;
        if (c.name != "Fine") {
            EXPECT_EQ(OutcomeIn(front.RequestRecord(StartOf(Join(open, c.name, "", c.player)))), q7proto::LAN_BAD_REQUEST)
                << c.what;
        }
    }
    EXPECT_EQ(RequestList(*client).size(), 1u) << "none of them got in";

    EXPECT_EQ(Created(front, Create("Café \"x\" \\", "", "Zoë")).bStatus, q7proto::LAN_OK) << "UTF-8 is welcome";
    EXPECT_TRUE(Logged(R"("Café \"x\" \\" by "Zoë")"));
    EXPECT_TRUE(Logged(R"("Evil\x0Aconnect")"));
    EXPECT_TRUE(Logged("join refused #1 game " + std::to_string(open) + R"( "Evil\x0Aconnect")")) << "the join's line escapes it too";
    EXPECT_TRUE(Logged(R"("bad\xFF")"));
    for (const auto &line : LogLines())
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
}

}  // namespace

namespace {

// A client that asks and never reads is held at the send cap: the server
// stops reading its requests, which wait in the sockets, so its memory does
// not grow with what the client asks for.
TEST_F(ServerTest, AClientThatAsksAndNeverReadsIsHeldAtTheSendCap) {
    q7lan::Options options;
    options.sendCap = q7lan::kMinSendCap;
    options.sendTimeout = std::chrono::seconds(60);  // held, not dropped, while it is measured
    StartServer(options, {{"Told", "", "a described game", {}}});
    auto reader = Attach();
    ASSERT_EQ(RequestList(*reader).size(), 1u);
    // 4 MB of detail requests ask for 75 MB of answers. Made before the
    // figure the growth is counted from, since this process holds both.
    Bytes asks = Repeated(ToBytes(Details(1, "Told")), 4 * 1024 * 1024 / (2 + sizeof(Q7NETCLTDETAILREQUEST)));
    auto sleeper = Attach();
    auto before = ResidentBytes();
    if (!before) GTEST_SKIP() << "no resident memory figure on this system";
    // Most of it may go: the kernel's buffers on loopback hold megabytes.
    size_t sent = sleeper->SendFor(asks, std::chrono::seconds(3));
    size_t peak = 0;
    WaitUntil([&] {
        peak = std::max(peak, *ResidentBytes());
        return false;
    }, std::chrono::milliseconds(500));
    size_t grown = peak > *before ? peak - *before : 0;
    RecordProperty("RequestBytesTaken", std::to_string(sent));
    RecordProperty("GrownKiB", std::to_string(grown / 1024));
    EXPECT_EQ(RequestList(*reader).size(), 1u) << "the others are served meanwhile";
    EXPECT_EQ(server.Connections(), 2u) << "it is held, not dropped";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps every answer freed into the kernel's buffers in its quarantine";
#endif
    EXPECT_LT(grown, 24u * 1024 * 1024) << "the answers waiting grew the server by " << grown / 1024 << " KiB";
}

// Neither a create nor a join makes the server derive a key: a flood of
// creates it refuses costs it no Argon2id, and an honest player is served
// beside it.
TEST_F(ServerTest, AFloodOfRefusedCreatesDerivesNothingAndAnHonestPlayerIsServed) {
    q7lan::Options options;
    options.maxPerAddress = 32;
    StartServer(options, {{"Taken", "Sesame42", "", {}}, {"Open", "", "", {}}});
    const size_t derived = q7lan::PasswordVerifier::Derivations();
    auto beyond = Create("Beyond", "");
    beyond.record.bProtected = 2;
    // Each record is sealed anew for every send.
    const q7proto::LanCreateGame refused[] = {Create("Taken", "pw").record, Create("Taken", "").record, beyond.record,
                                              Create("bad\x1b[2J", "pw").record};
    std::atomic<bool> flooding{true};
    std::atomic<size_t> refusals{0}, accepted{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 16; ++i) {
        flood.emplace_back([&, i] {
            auto client = std::make_unique<TestClient>(port);
            if (!client->Receive()) return;
            SecureFrontEnd front(OverSocket(*client));
            if (!front.Open()) return;
            while (flooding) {
                Bytes burst;
                for (int k = 0; k < 16; ++k) {
                    Bytes frame = front.SealedFrame(refused[(i + k) % std::size(refused)]);
                    burst.insert(burst.end(), frame.begin(), frame.end());
                }
                if (!client->SendRaw(burst)) return;
                for (int k = 0; k < 16; ++k) {
                    auto result = ReceiveResult(*client, front, q7proto::LAN_CREATE_RESULT);
                    (result.bStatus == q7proto::LAN_OK ? accepted : refusals)++;
                }
            }
        });
    }
    // Stopped and joined however the test ends.
    struct Stop {
        std::atomic<bool> &flooding;
        std::vector<std::thread> &flood;
        ~Stop() {
            flooding = false;
            for (auto &thread : flood)
                if (thread.joinable()) thread.join();
        }
    } stop{flooding, flood};
    ASSERT_TRUE(WaitUntil([&] { return refusals > 200; }));
    auto screen = Attach();
    auto player = Attach();
    SecureFrontEnd front(OverSocket(*player));
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(RequestList(*screen).size(), 2u);
        EXPECT_EQ(Joined(front, Join(server.Games()[1].id, "Open", "")).status, q7proto::LAN_OK);
        EXPECT_EQ(Joined(front, Join(server.Games()[0].id, "Taken", "Sesame42")).status, q7proto::LAN_OK);
    }
    size_t during = refusals;
    EXPECT_TRUE(WaitUntil([&] { return refusals > during + 200; })) << "the flood went on all the while";
    flooding = false;
    for (auto &thread : flood) thread.join();
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(q7lan::PasswordVerifier::Derivations(), derived) << "a stranger's request made the server derive a key";
}

// A reload derives the games file's keys with the handler's lock free, so
// the list, creates and joins are served while it works.
TEST_F(ServerTest, AReloadDerivesItsKeysWhileClientsAreServed) {
    StartServer({}, {{"Open", "", "", {}}});
    std::vector<q7lan::GameSeed> seeds{{"Open", "", "", {}}};
    for (int i = 0; i < 40; ++i) seeds.push_back({"Locked" + std::to_string(i), "pw" + std::to_string(i), "", {}});
    std::atomic<bool> reloaded{false};
    const size_t derived = q7lan::PasswordVerifier::Derivations();
    std::thread reload([&] {
        server.ReloadSeeds(seeds, "games.txt");
        reloaded = true;
    });
    auto client = Attach();
    ASSERT_TRUE(WaitUntil([&] { return q7lan::PasswordVerifier::Derivations() > derived; }));
    size_t listed = RequestList(*client).size();
    bool during = !reloaded;
    EXPECT_EQ(Created(*client, Create("Mine", "")).bStatus, q7proto::LAN_OK);
    bool stillDuring = !reloaded;
    reload.join();
    EXPECT_TRUE(during) << "the list waited for the whole reload";
    EXPECT_TRUE(stillDuring) << "the create waited for the whole reload";
    EXPECT_EQ(listed, 1u) << "the new games come in at once, at the end";
    EXPECT_EQ(server.Games().size(), 42u);
    EXPECT_EQ(q7lan::PasswordVerifier::Derivations(), derived + 40);
}

// A hello's name stands in for a create's empty player field: it passes the
// same rule as that field, or the connection has no name.
TEST_F(ServerTest, AHellosNameGoesThroughTheTextRule) {
    q7lan::Options options;
    options.clientLogLines = 1000;  // every refusal's line, to count them
    StartServer(options);
    struct Case {
        const char *what;
        std::string name;
    } cases[] = {
        {"an escape sequence", "\x1b[31mred"},
        {"a bell", "ding\x07"},
        {"a |", "An|a"},
        {"invalid UTF-8", "bad\xff"},
        {"a right-to-left override", "Ana\xE2\x80\xAE" "gro"},
        {"a line separator", "Ana\xE2\x80\xA8"},
    };
    int n = 0;
    std::vector<std::unique_ptr<TestClient>> creators;
    for (const auto &c : cases) {
        std::string game = "g" + std::to_string(n++);
        creators.push_back(Attach());
        TestClient *client = creators.back().get();
        SecureFrontEnd front(OverSocket(*client));
        ASSERT_TRUE(front.RequestRecord(Hello(c.name, 4, 44), false).empty());
        ASSERT_EQ(Created(front, Create(game, "", "")).bStatus, q7proto::LAN_OK) << c.what;
        ASSERT_TRUE(client->SendRecord(Details(7, game)));
        auto answer = client->Receive();
        ASSERT_TRUE(answer && answer->size() == sizeof(Q7HUBGAMELIST)) << c.what;
        auto details = FromBytes<Q7HUBGAMELIST>(*answer);
        EXPECT_EQ(std::string(details.aszPlayer[0]), "") << c.what << ": the hello's name reached the details";
    }
    // The screen's plain hello is held to the same rule.
    auto screen = Attach();
    ASSERT_TRUE(screen->SendRecord(Hello("Eve\x1b]0;", 1, 1)));
    EXPECT_EQ(RequestList(*screen).size(), std::size(cases));
    EXPECT_EQ(CountLogged("hello refused"), std::size(cases) + 1);
    EXPECT_TRUE(Logged(R"(hello refused #7 "Eve\x1B]0;": the player's name holds a control character)"));
    // A good name still stands in.
    auto fine = Attach();
    SecureFrontEnd front(OverSocket(*fine));
    front.RequestRecord(Hello("Zo\xC3\xAB", 4, 44), false);
    ASSERT_EQ(Created(front, Create("named", "", "")).bStatus, q7proto::LAN_OK);
    EXPECT_EQ(server.Games().back().players.front().name, "Zo\xC3\xAB");
}

}  // namespace
