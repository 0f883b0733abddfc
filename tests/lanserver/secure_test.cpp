// The front end's secure channel: sealing, the key exchange's refusals, the
// handler's rules for what may come in the clear, and join proofs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handler_party.h"
#include "lan_records.h"
#include "lanserver/request_handler.h"
#include "lanserver/server.h"
#include "link/server_messages.h"
#include "protocol/join_pake.h"
#include "protocol/secure_channel.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace {

using namespace q7lantest;
using q7lan::Reply;
using q7proto::Bytes;
using q7proto::SecureChannel;

struct Pair {
    SecureChannel client = SecureChannel::Client();
    std::optional<SecureChannel> server;
};

Pair Connected() {
    Pair pair;
    Bytes welcome;
    std::string error;
    pair.server = SecureChannel::Server(pair.client.Hello().data(), pair.client.Hello().size(), &welcome, &error);
    EXPECT_TRUE(pair.server) << error;
    EXPECT_TRUE(pair.client.Accept(welcome.data(), welcome.size(), &error)) << error;
    return pair;
}

Bytes WithVersion(Bytes hello, uint16_t version) {
    hello[1] = static_cast<uint8_t>(version & 0xFF);
    hello[2] = static_cast<uint8_t>(version >> 8);
    return hello;
}

TEST(SecureChannelTest, BothSidesAgreeAndEachDirectionOpensOnlyItsOwnMessagesInOrder) {
    Pair pair = Connected();
    EXPECT_EQ(pair.client.Binding(), pair.server->Binding());
    Pair other = Connected();
    EXPECT_NE(pair.client.Binding(), other.client.Binding()) << "fresh keys per connection";

    for (int i = 0; i < 3; ++i) {
        Bytes inner{q7proto::LAN_KEEPALIVE, static_cast<uint8_t>(i)};
        Bytes up = pair.client.Seal(inner);
        EXPECT_EQ(up[0], q7proto::LAN_SEALED);
        EXPECT_EQ(up.size(), inner.size() + q7proto::kSealOverhead);
        EXPECT_EQ(pair.server->Unseal(up.data(), up.size()), inner);
        Bytes down = pair.server->Seal(inner);
        EXPECT_EQ(down[0], q7proto::LAN_SEALED_ANSWER);
        EXPECT_EQ(pair.client.Unseal(down.data(), down.size()), inner);
    }
    EXPECT_TRUE(pair.client.Seal(Bytes{}).empty());
    EXPECT_TRUE(pair.client.Seal(Bytes(q7proto::kMaxSealedInner + 1, 1)).empty());
    EXPECT_EQ(pair.client.Seal(Bytes(q7proto::kMaxSealedInner, 1)).size(), q7proto::kMaxMessage);
}

TEST(SecureChannelTest, ATamperedReplayedReorderedOrCutMessageFailsAndTheChannelStaysShut) {
    struct Case {
        const char *what;
        std::function<Bytes(const std::vector<Bytes> &sent)> arriving;  // from three messages sealed in a row
    } cases[] = {
        {"a flipped ciphertext byte", [](auto &s) { Bytes m = s[0]; m[2] ^= 0x20; return m; }},
        {"a flipped tag byte", [](auto &s) { Bytes m = s[0]; m.back() ^= 0x01; return m; }},
        {"another type byte", [](auto &s) { Bytes m = s[0]; m[0] = q7proto::LAN_SEALED_ANSWER; return m; }},
        {"the last byte cut", [](auto &s) { Bytes m = s[0]; m.pop_back(); return m; }},
        {"only the type and the tag", [](auto &s) { return Bytes(s[0].begin(), s[0].begin() + 17); }},
        {"the second before the first", [](auto &s) { return s[1]; }},
        {"the first again, after it", [](auto &s) { return s[0]; }},
        {"a message of another connection", [](auto &) {
             Pair other = Connected();
             return other.client.Seal(Bytes{q7proto::LAN_KEEPALIVE});
         }},
    };
    for (const auto &c : cases) {
        Pair pair = Connected();
        std::vector<Bytes> sent;
        for (uint8_t i = 0; i < 3; ++i) sent.push_back(pair.client.Seal(Bytes{q7proto::LAN_KEEPALIVE, i}));
        bool replay = std::string(c.what) == "the first again, after it";
        if (replay) { ASSERT_TRUE(pair.server->Unseal(sent[0].data(), sent[0].size())) << c.what; }
        Bytes arriving = c.arriving(sent);
        EXPECT_FALSE(pair.server->Unseal(arriving.data(), arriving.size())) << c.what;
        EXPECT_FALSE(pair.server->Open()) << c.what;
        // Not even the message that was due gets through afterwards.
        const Bytes &due = sent[replay ? 1 : 0];
        EXPECT_FALSE(pair.server->Unseal(due.data(), due.size())) << c.what;
    }
}

TEST(SecureChannelTest, AnotherVersionIsRefusedWithBothVersionsNamed) {
    const std::string ours = std::to_string(q7proto::kLanProtocolVersion);
    for (uint16_t version : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{5}, uint16_t{0xFFFF}}) {
        SecureChannel client = SecureChannel::Client();
        Bytes hello = WithVersion(client.Hello(), version);
        Bytes answer;
        std::string error;
        EXPECT_FALSE(SecureChannel::Server(hello.data(), hello.size(), &answer, &error)) << version;
        ASSERT_EQ(answer.size(), sizeof(q7proto::LanSecureRefused));
        auto refused = FromBytes<q7proto::LanSecureRefused>(answer);
        EXPECT_EQ(refused.bType, q7proto::LAN_SECURE_REFUSED);
        EXPECT_EQ(refused.bReason, q7proto::LAN_REFUSED_VERSION);
        EXPECT_NE(error.find("version " + std::to_string(version)), std::string::npos) << error;
        EXPECT_NE(error.find("this server version " + ours), std::string::npos) << error;

        // The front end reads the refusal as the reason.
        std::string told;
        EXPECT_FALSE(client.Accept(answer.data(), answer.size(), &told));
        EXPECT_NE(told.find("refused this front end's LAN protocol version: the server speaks version " + ours +
                            " and this front end version " + ours),
                  std::string::npos) << told;

        // And a welcome of another version is refused by the front end.
        SecureChannel front = SecureChannel::Client();
        Bytes welcome;
        auto server = SecureChannel::Server(front.Hello().data(), front.Hello().size(), &welcome, &error);
        ASSERT_TRUE(server);
        welcome = WithVersion(welcome, version);
        EXPECT_FALSE(front.Accept(welcome.data(), welcome.size(), &told));
        EXPECT_NE(told.find("the server speaks LAN protocol version " + std::to_string(version) +
                            " and this front end version " + std::to_string(q7proto::kLanProtocolVersion)), std::string::npos) << told;
        EXPECT_FALSE(front.Open());
    }
}

TEST(JoinProofTest, HashParamsAFrontEndAcceptsAreBounded) {
    struct Case {
        q7proto::HashParams params;
        bool accepted;
    } cases[] = {
        {q7proto::kMinHashParams, true},
        {q7proto::kCreatorHashParams, true},
        {q7proto::kSeedHashParams, true},
        {{1, 8}, false},
        {{1, q7proto::kMinHashParams.memKiB}, false},
        {{2, q7proto::kMinHashParams.memKiB - 1}, false},
        {{0, 8 * 1024}, false},
        {{q7proto::kMaxOpsLimit, q7proto::kMaxMemKiB}, true},
        {{q7proto::kMaxOpsLimit + 1, q7proto::kMinHashParams.memKiB}, false},
        {{2, q7proto::kMaxMemKiB + 1}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(q7proto::HashParamsAcceptable(c.params), c.accepted) << c.params.opsLimit << " " << c.params.memKiB;
}

class SecureHandlerTest : public ::testing::Test {
protected:
    static void ExpectRefusal(const Reply &reply, uint8_t reason, const char *what) {
        ASSERT_FALSE(reply.messages.empty()) << what;
        ASSERT_EQ(reply.messages.back().size(), sizeof(q7proto::LanSecureRefused)) << what;
        auto refused = FromBytes<q7proto::LanSecureRefused>(reply.messages.back());
        EXPECT_EQ(refused.bType, q7proto::LAN_SECURE_REFUSED) << what;
        EXPECT_EQ(refused.bReason, reason) << what;
        EXPECT_FALSE(reply.drop.empty()) << what;
        ASSERT_EQ(reply.log.size(), 1u) << what;
        EXPECT_NE(reply.log[0].find("secure channel refused #"), std::string::npos) << reply.log[0];
    }

    HandlerParty party{q7lan::HandlerLimits{.hashParams = kTestHashParams}};
    q7lan::RequestHandler &handler = party.handler;
};

TEST_F(SecureHandlerTest, CreatesAndJoinsInTheClearAreRefusedAndNothingIsCarriedOut) {
    ASSERT_TRUE(handler.Seed({"Locked", "Sesame", "", {}}).empty());
    uint16_t id = handler.Games()[0].id;
    Bytes oldJoin(q7proto::kVersion1JoinSize, 0);
    oldJoin[0] = q7proto::LAN_JOIN;
    q7proto::LanCreate version3{};
    version3.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(version3.szName, "Plain");
    struct Case {
        const char *what;
        Bytes message;
        uint8_t resultType;
    } cases[] = {
        {"a create", ToBytes(Create("Plain", "Sesame").record), q7proto::LAN_CREATE_RESULT},
        {"a create of version 3, with its key", ToBytes(version3), q7proto::LAN_CREATE_RESULT},
        {"a join", ToBytes(StartOf(Join(id, "Locked", ""))), q7proto::LAN_JOIN_RESULT},
        {"a join of version 1", oldJoin, q7proto::LAN_JOIN_RESULT},
    };
    for (const auto &c : cases) {
        Reply reply = handler.Handle(1, c.message);
        ExpectRefusal(reply, q7proto::LAN_REFUSED_NOT_SECURE, c.what);
        ASSERT_EQ(reply.messages.size(), 2u) << c.what;
        auto result = FromBytes<q7proto::LanResult>(reply.messages[0]);
        EXPECT_EQ(result.bType, c.resultType) << c.what;
        EXPECT_EQ(result.bStatus, q7proto::LAN_NOT_SECURE) << c.what;
    }
    auto games = handler.Games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_TRUE(games[0].players.empty());
}

TEST_F(SecureHandlerTest, TheChannelMustOpenOnceAndABrokenMessageEndsIt) {
    SecureChannel client = SecureChannel::Client();
    Bytes early = Connected().client.Seal(Bytes{q7proto::LAN_KEEPALIVE});
    ExpectRefusal(handler.Handle(1, early), q7proto::LAN_REFUSED_SEQUENCE, "sealed before the hello");

    Reply welcome = handler.Handle(2, client.Hello());
    ASSERT_EQ(welcome.messages.size(), 1u);
    EXPECT_TRUE(welcome.drop.empty());
    std::string error;
    ASSERT_TRUE(client.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error)) << error;
    ExpectRefusal(handler.Handle(2, client.Hello()), q7proto::LAN_REFUSED_SEQUENCE, "a second hello");

    SecureFrontEnd &front = party.Front(3);
    Bytes sealed = front.Channel().Seal(Bytes{q7proto::LAN_KEEPALIVE});
    sealed[5] ^= 0x40;
    ExpectRefusal(handler.Handle(3, sealed), q7proto::LAN_REFUSED_BROKEN, "a flipped byte");
    // The channel is gone: what the front end seals next has nowhere to go.
    ExpectRefusal(handler.Handle(3, front.Channel().Seal(Bytes{q7proto::LAN_KEEPALIVE})), q7proto::LAN_REFUSED_SEQUENCE,
                  "after the break");
}

// The owner binds the joiner's channel as the server reports it: a proof
// made on one connection, sent on another's own join of the game, is wrong.
TEST_F(SecureHandlerTest, AJoinProofCountsOnlyOnItsOwnConnection) {
    ASSERT_TRUE(handler.Seed({"Locked", "Sesame", "", {}}).empty());
    uint16_t id = handler.Games()[0].id;
    SecureFrontEnd &first = party.Front(1);
    SecureFrontEnd &second = party.Front(2);
    auto offerOn = [&](SecureFrontEnd &front, q7proto::JoinAttempt &attempt) {
        front.Send(attempt.Start());
        auto offer = front.Next();
        EXPECT_TRUE(offer);
        return offer && attempt.Take(offer->data(), offer->size(), party.now) == q7proto::JoinAttempt::Step::kDeriveKey;
    };
    auto join = Join(id, "Locked", "Sesame");
    q7proto::JoinAttempt mine(join.request, first.Channel().Binding(), party.now, AnyHashParams);
    ASSERT_TRUE(offerOn(first, mine));
    Bytes proof = mine.Prove(CachedKey("Sesame", mine.OfferedSalt(), mine.OfferedParams()));

    party.now += std::chrono::seconds(1);
    q7proto::JoinAttempt theirs(join.request, second.Channel().Binding(), party.now, AnyHashParams);
    ASSERT_TRUE(offerOn(second, theirs));
    EXPECT_EQ(OutcomeIn(second.Request(proof)), q7proto::LAN_WRONG_PASSWORD) << "a proof for another connection";
    EXPECT_TRUE(handler.Games()[0].players.empty());
    EXPECT_EQ(OutcomeIn(first.Request(proof)), q7proto::LAN_OK) << "on its own connection";
    EXPECT_EQ(handler.Games()[0].players.size(), 1u);
}

// A join's start names the game by id and name together: a stale id, or
// another game's, reaches no owner.
TEST_F(SecureHandlerTest, AJoinReachesTheOwnerOfTheGameItNamesAndNoOther) {
    SecureFrontEnd &owner = party.Front(1);
    for (const char *name : {"One", "Two"}) {
        auto created = owner.RequestCreate(Create(name, "SamePassword"));
        ASSERT_EQ(created.size(), 1u);
        ASSERT_EQ(FromBytes<q7proto::LanResult>(created[0]).bStatus, q7proto::LAN_OK);
    }
    std::vector<std::pair<bool, Bytes>> seen;
    owner.Record(&seen);
    const uint16_t one = handler.Games()[0].id, two = handler.Games()[1].id;
    struct Case {
        const char *what;
        uint16_t id;
        std::string name;
        uint8_t status;
    } asks[] = {
        {"the id of one game and the name of another", one, "Two", q7proto::LAN_NO_SUCH_GAME},
        {"the name of one game and the id of another", two, "One", q7proto::LAN_NO_SUCH_GAME},
        {"an id of no game with a game's name", 0x4321, "Two", q7proto::LAN_NO_SUCH_GAME},
        {"a name of no game", 0x4321, "None", q7proto::LAN_NO_SUCH_GAME},
        {"id and name of one game", two, "Two", q7proto::LAN_OK},
    };
    for (const auto &ask : asks) {
        size_t before = seen.size();
        party.now += std::chrono::seconds(1);
        EXPECT_EQ(party.Front(2).RequestJoin(Join(ask.id, ask.name, "SamePassword")).status, ask.status) << ask.what;
        EXPECT_EQ(seen.size() > before, ask.status == q7proto::LAN_OK) << ask.what << ": the owner was asked";
    }
    for (const auto &[sent, message] : seen) {
        if (!sent && message[0] == q7proto::LAN_OWNER_ASK) {
            EXPECT_EQ(Field(FromBytes<q7proto::LanOwnerAsk>(message).wGameId), two);
        }
    }
}

TEST(SecureServerTest, ARefusalReachesTheClientBeforeTheServerCloses) {
    std::mutex lock;
    std::vector<std::string> log;
    q7lan::Server server{[&](std::string_view line) {
        std::lock_guard guard(lock);
        log.emplace_back(line);
    }};
    q7lan::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    std::string error;
    auto port = server.Start(options, {}, &error);
    ASSERT_TRUE(port) << error;

    TestClient client(*port);
    ASSERT_EQ(client.Receive(), Bytes{SYSMSG_ATTACHED});
    ASSERT_TRUE(client.SendRecord(Create("Plain", "Sesame").record));
    auto result = client.Receive();
    ASSERT_TRUE(result && result->size() == sizeof(q7proto::LanResult));
    EXPECT_EQ(FromBytes<q7proto::LanResult>(*result).bStatus, q7proto::LAN_NOT_SECURE);
    auto refused = client.Receive();
    ASSERT_TRUE(refused && refused->size() == sizeof(q7proto::LanSecureRefused));
    EXPECT_EQ(FromBytes<q7proto::LanSecureRefused>(*refused).bReason, q7proto::LAN_REFUSED_NOT_SECURE);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        for (const auto &line : log)
            if (line.find("disconnect #1 (refused: a create in the clear") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(server.Games().empty());
}

}  // namespace
