// The server against clients that try to hold it: idle slot holders, pipelining
// readers, non-readers, one client filling the table, password guessing,
// hostile names. Over real loopback sockets, with the timeouts made short.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_records.h"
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

TEST_F(ServerTest, PasswordGuessingIsSlowedThenCutOffAndLoggedAsACount) {
    q7lan::Options options;
    // The address is remembered for 64 delays, 3.2 s: long enough to reach
    // the second connection on a loaded machine.
    options.passwordDelay = 50ms;
    options.wrongPasswords = 4;
    options.logPeriod = 1000ms;
    auto started = std::chrono::steady_clock::now();
    StartServer(options, {{"Vault", "Sesame42", "locked", {}}});
    uint16_t id = server.Games()[0].id;

    // Pipelined guesses, each a join's two steps in one channel: each wrong
    // answer waits, then after the fourth the connection goes. The game's
    // challenge is the same every time, so the proofs are made ahead.
    auto guesser = Attach();
    SecureFrontEnd front(OverSocket(*guesser));
    auto challenge = front.Challenge(Join(id, "Vault", ""));
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->bProtected, 1);
    Bytes guesses;
    for (int i = 0; i < 6; ++i) {
        auto guess = Join(id, "Vault", "guess" + std::to_string(i));
        for (const Bytes &frame : {front.SealedFrame(BeginOf(guess)),
                                   front.SealedFrame(Prove(guess, *challenge, front.Channel().Binding()))})
            guesses.insert(guesses.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(guesser->SendRaw(guesses));
    for (int i = 0; i < 4; ++i) {
        auto again = ReceiveSealed(*guesser, front);
        EXPECT_TRUE(again && again->size() == sizeof(q7proto::LanJoinChallenge) &&
                    FromBytes<q7proto::LanJoinChallenge>(*again).bStatus == q7proto::LAN_OK) << i;
        EXPECT_EQ(ReceiveResult(*guesser, front, q7proto::LAN_JOIN_RESULT).bStatus, q7proto::LAN_WRONG_PASSWORD) << i;
    }
    EXPECT_EQ(guesser->Receive(), std::nullopt) << "the fifth was never answered";
    EXPECT_TRUE(guesser->WaitClosed()) << "closed after four wrong passwords";

    // The address is remembered: a fresh connection's first wrong guess closes it,
    // but the right password still gets in.
    auto second = Attach();
    EXPECT_EQ(Joined(*second, Join(id, "Vault", "guess9")).bStatus, q7proto::LAN_WRONG_PASSWORD);
    EXPECT_TRUE(second->WaitClosed());
    auto rightful = Attach();
    EXPECT_EQ(Joined(*rightful, Join(id, "Vault", "Sesame42")).bStatus, q7proto::LAN_OK);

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

TEST_F(ServerTest, AWrongPasswordsAnswerIsHeldAndNothingElseIsAnsweredMeanwhile) {
    q7lan::Options options;
    options.passwordDelay = 3000ms;
    StartServer(options, {{"Vault", "Sesame42", "locked", {}}});
    auto guesser = Attach();
    SecureFrontEnd front(OverSocket(*guesser));
    auto wrong = Join(server.Games()[0].id, "Vault", "wrong");
    // The challenge is answered at once; the proof's answer is the one held.
    auto challenge = front.Challenge(wrong);
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(front.RequestRecord(Prove(wrong, *challenge, front.Channel().Binding()), false).empty());
    guesser->Send({CLTMSG_LISTREQUEST});
    EXPECT_TRUE(guesser->QuietFor(500ms)) << "an answer came before the delay was over";
    EXPECT_EQ(ReceiveResult(*guesser, front, q7proto::LAN_JOIN_RESULT).bStatus, q7proto::LAN_WRONG_PASSWORD);
    EXPECT_EQ(RequestList(*guesser).size(), 1u);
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
        EXPECT_EQ(Joined(front, Join(open, "Open", "", c.player)).bStatus, expected) << c.what;
        // No game has a hostile name, so the challenge step answers none such;
        // a client that skips it sends the name in the join itself.
        if (c.name != "Fine") {
            EXPECT_EQ(ResultIn(front.RequestRecord(Join(open, c.name, "", c.player).record), q7proto::LAN_JOIN_RESULT).bStatus,
                      q7proto::LAN_BAD_REQUEST) << c.what;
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
