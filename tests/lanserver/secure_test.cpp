// The front end's secure channel: sealing, the key exchange's refusals, the
// handler's rules for what may come in the clear, and join proofs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "carried_reply.h"
#include "lan_records.h"
#include "lanserver/request_handler.h"
#include "lanserver/server.h"
#include "link/server_messages.h"
#include "protocol/front_end_identity.h"
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace {

using namespace q7lantest;
using q7lan::Reply;
using q7proto::Bytes;
using q7proto::SecureChannel;

// The servers' identity in these tests, made once for the whole run.
const q7proto::IdentityKey &ServerKey() {
    static const q7proto::IdentityKey key = q7proto::IdentityKey::Generate();
    return key;
}

struct Pair {
    SecureChannel client = SecureChannel::Client();
    std::optional<SecureChannel> server;
};

Pair Connected() {
    Pair pair;
    Bytes welcome;
    std::string error;
    pair.server = SecureChannel::Server(pair.client.Hello().data(), pair.client.Hello().size(), ServerKey(), &welcome, &error);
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
        EXPECT_FALSE(SecureChannel::Server(hello.data(), hello.size(), ServerKey(), &answer, &error)) << version;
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
        auto server = SecureChannel::Server(front.Hello().data(), front.Hello().size(), ServerKey(), &welcome, &error);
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
    SecureFrontEnd Front(q7lan::ConnectionId connection) {
        return SecureFrontEnd([this, connection](const Bytes &wire, bool) {
            return Carry(handler, connection, handler.Handle(connection, wire),
                         [this](std::chrono::milliseconds span) { now += span; })
                .messages;
        });
    }
    static uint8_t Status(const std::vector<Bytes> &answers) {
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1 || answers[0].size() != sizeof(q7proto::LanResult)) return 0xFF;
        return FromBytes<q7proto::LanResult>(answers[0]).bStatus;
    }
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

    q7lan::RequestHandler::Clock::time_point now = q7lan::RequestHandler::Clock::time_point{} + std::chrono::hours(1);
    q7lan::RequestHandler handler{q7lan::HandlerLimits{.hashParams = {1, 8}}, [this] { return now; }};
};

TEST_F(SecureHandlerTest, CreatesAndJoinsInTheClearAreRefusedAndNothingIsCarriedOut) {
    ASSERT_TRUE(handler.Seed({"Locked", "Sesame", "", {}}).empty());
    uint16_t id = handler.Games()[0].id;
    Bytes oldJoin(q7proto::kVersion1JoinSize, 0);
    oldJoin[0] = q7proto::LAN_JOIN;
    struct Case {
        const char *what;
        Bytes message;
        uint8_t resultType;
    } cases[] = {
        {"a create", ToBytes(Create("Plain", "Sesame")), q7proto::LAN_CREATE_RESULT},
        {"a join", ToBytes(Join(id, "Locked", "").record), q7proto::LAN_JOIN_RESULT},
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

    SecureFrontEnd front = Front(3);
    ASSERT_TRUE(front.Open());
    Bytes sealed = front.Channel().Seal(Bytes{q7proto::LAN_KEEPALIVE});
    sealed[5] ^= 0x40;
    ExpectRefusal(handler.Handle(3, sealed), q7proto::LAN_REFUSED_BROKEN, "a flipped byte");
    // The channel is gone: what the front end seals next has nowhere to go.
    ExpectRefusal(handler.Handle(3, front.Channel().Seal(Bytes{q7proto::LAN_KEEPALIVE})), q7proto::LAN_REFUSED_SEQUENCE,
                  "after the break");
}

TEST_F(SecureHandlerTest, AJoinProofCountsOnlyOnItsOwnConnection) {
    ASSERT_TRUE(handler.Seed({"Locked", "Sesame", "", {}}).empty());
    uint16_t id = handler.Games()[0].id;
    SecureFrontEnd first = Front(1);
    SecureFrontEnd second = Front(2);
    ASSERT_TRUE(first.Open() && second.Open());

    auto answers = first.RequestRecord(BeginOf(Join(id, "Locked", "Sesame")));
    ASSERT_EQ(answers.size(), 1u);
    auto challenge = FromBytes<q7proto::LanJoinChallenge>(answers[0]);
    EXPECT_EQ(challenge.bStatus, q7proto::LAN_OK);
    EXPECT_EQ(challenge.bProtected, 1);
    q7proto::LanJoin proven = Prove(Join(id, "Locked", "Sesame"), challenge, first.Channel().Binding());

    EXPECT_EQ(Status(second.RequestRecord(proven)), q7proto::LAN_WRONG_PASSWORD) << "a proof for another connection";
    EXPECT_EQ(Status(first.RequestRecord(proven)), q7proto::LAN_OK);
    q7proto::LanJoin bare = proven;
    bare.bWithPassword = 0;
    std::memset(bare.abProof, 0, sizeof bare.abProof);
    EXPECT_EQ(Status(second.RequestRecord(bare)), q7proto::LAN_WRONG_PASSWORD) << "no proof for a game with a password";
    EXPECT_EQ(handler.Games()[0].players.size(), 1u);
}

// The server keeps what the creator derived and hands exactly that back to a
// joiner: salt and parameters of each game's own, never a password.
TEST_F(SecureHandlerTest, AJoinsChallengeHandsBackTheCreatorsSaltAndParameters) {
    SecureFrontEnd front = Front(1);
    const q7proto::HashParams params[2] = {q7proto::kMinHashParams, {3, q7proto::kMinHashParams.memKiB}};
    q7proto::LanCreate creates[2] = {Create("One", "SamePassword", "Host", 1, 1, params[0]),
                                     Create("Two", "SamePassword", "Host", 1, 1, params[1])};
    for (const auto &create : creates) ASSERT_EQ(Status(front.RequestRecord(create)), q7proto::LAN_OK);
    for (int i = 0; i < 2; ++i) {
        auto game = handler.Games()[i];
        EXPECT_TRUE(game.passwordProtected);
        EXPECT_EQ(game.passwordLength, 0u);
        auto answers = front.RequestRecord(BeginOf(Join(game.id, game.name, "")));
        ASSERT_EQ(answers.size(), 1u);
        auto challenge = FromBytes<q7proto::LanJoinChallenge>(answers[0]);
        EXPECT_EQ(challenge.bProtected, 1);
        EXPECT_EQ(Field(challenge.dwOpsLimit), params[i].opsLimit);
        EXPECT_EQ(Field(challenge.dwMemKiB), params[i].memKiB);
        EXPECT_EQ(std::memcmp(challenge.abSalt, creates[i].abSalt, 16), 0);
    }
    EXPECT_NE(std::memcmp(creates[0].abSalt, creates[1].abSalt, 16), 0) << "a fresh salt per game";
    // The right password's proof against the creator's key gets in.
    EXPECT_EQ(Status(front.RequestJoin(Join(handler.Games()[1].id, "Two", "SamePassword"))), q7proto::LAN_OK);


    // The challenge names the game by id and name together, as the join does:
    // a stale id, or another game's, gets no game's salt.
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
        auto answers = front.RequestRecord(BeginOf(Join(ask.id, ask.name, "")));
        ASSERT_EQ(answers.size(), 1u) << ask.what;
        auto challenge = FromBytes<q7proto::LanJoinChallenge>(answers[0]);
        EXPECT_EQ(challenge.bStatus, ask.status) << ask.what;
        bool salted = std::memcmp(challenge.abSalt, creates[1].abSalt, 16) == 0;
        EXPECT_EQ(salted, ask.status == q7proto::LAN_OK) << ask.what << ": the salt of game Two";
    }
}

// A front end's new connection that proves the identity of one it left behind
// (a cut, a crash of its link) closes that one first, so its games come back
// under their own names; any other front end's games stay where they are.
TEST_F(SecureHandlerTest, ANewConnectionProvingAnIdentityClosesTheOneItLeftBehind) {
    q7proto::FrontEndIdentity ada, bo;
    Reply last;
    auto front = [&](q7lan::ConnectionId connection) {
        handler.Connect(connection, "10.0.0." + std::to_string(connection) + ":4000");
        return std::make_unique<SecureFrontEnd>([&, connection](const Bytes &wire, bool) {
            last = handler.Handle(connection, wire);
            return last.messages;
        });
    };
    auto create = [](SecureFrontEnd &f, const std::string &name) { return Status(f.RequestRecord(Create(name, ""))); };

    auto first = front(1);
    first->ProveIdentity(ada, "Ada");
    EXPECT_TRUE(last.superseded.empty());
    ASSERT_EQ(create(*first, "Attic"), q7proto::LAN_OK);
    auto other = front(2);
    other->ProveIdentity(bo, "Bo");
    ASSERT_EQ(create(*other, "Cellar"), q7proto::LAN_OK);
    uint16_t cellar = handler.Games()[1].id;
    EXPECT_EQ(Status(first->RequestJoin(Join(cellar, "Cellar", "", "Ada"))), q7proto::LAN_OK);
    auto anonymous = front(3);
    ASSERT_TRUE(anonymous->Open());
    anonymous->RequestRecord(Hello("Cy", 1, 1), false);
    EXPECT_EQ(create(*anonymous, "Attic"), q7proto::LAN_NAME_TAKEN);

    auto again = front(4);
    again->ProveIdentity(ada, "Ada");
    const Reply proved = last;
    EXPECT_EQ(proved.superseded, std::vector<q7lan::ConnectionId>{1});
    EXPECT_TRUE(proved.messages.empty()) << "a hello has no answer";
    ASSERT_EQ(proved.log.size(), 2u);
    EXPECT_EQ(proved.log[0], "front end " + q7proto::ShortIdentity(ada.PublicKey()) +
                                 " proved its identity again on #4: closing #1, the connection it left behind");
    EXPECT_NE(proved.log[1].find("\"Attic\": its creator #1 was left behind by its front end"), std::string::npos)
        << proved.log[1];
    EXPECT_EQ(create(*again, "Attic"), q7proto::LAN_OK) << "its own name, not a renamed copy";
    EXPECT_EQ(create(*other, "Attic"), q7proto::LAN_NAME_TAKEN) << "another front end's create";
    auto games = handler.Games();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].name, "Cellar");
    EXPECT_EQ(games[0].players.size(), 1u) << "the player it left behind in another game went too";
    EXPECT_EQ(games[1].name, "Attic");

    // Whatever still comes from the one left behind is not handled: a sealed
    // request, a secure hello that would open a channel to prove the identity
    // back, a list request.
    EXPECT_TRUE(first->RequestRecord(Create("Attic 2", "")).empty());
    Reply hello = handler.Handle(1, SecureChannel::Client().Hello());
    EXPECT_TRUE(hello.messages.empty() && hello.drop.empty());
    Reply listed = handler.Handle(1, Bytes{CLTMSG_LISTREQUEST});
    EXPECT_TRUE(listed.messages.empty() && !listed.list);
    EXPECT_EQ(handler.Games().size(), 2u);
    EXPECT_EQ(handler.FrontEnds(), 3u);
    auto log = handler.Disconnect(1, "left behind");
    EXPECT_EQ(log, std::vector<std::string>{"disconnect #1 (left behind)"}) << "its games were gone already";
    auto list = handler.FrontEndList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].connection, 4u);
    EXPECT_EQ(list[2].identity, ada.PublicKey());
    EXPECT_EQ(list[2].player, "Ada");
    EXPECT_EQ(list[2].address, "10.0.0.4:4000");
    EXPECT_EQ(list[1].identity, std::nullopt) << "a hello that proved nothing";
}

// A hello recorded on one connection and sent on another proves nothing: it
// ends that channel as any message that fails its check does, and the front
// end it names keeps its connection and its games.
TEST_F(SecureHandlerTest, AHelloThatDoesNotProveItsIdentityEndsTheChannelAndClosesNobody) {
    q7proto::FrontEndIdentity ada;
    handler.Connect(1, "10.0.0.1:4000");
    SecureFrontEnd owner = Front(1);
    owner.ProveIdentity(ada, "Ada");
    ASSERT_EQ(Status(owner.RequestRecord(Create("Attic", ""))), q7proto::LAN_OK);

    const q7proto::LanProvenHello recorded = ada.Hello(owner.Channel().Binding(), "Ada", 1, 1);
    struct Case {
        const char *what;
        bool flip;  // signed for the new channel, then a byte of the signature flipped
    } cases[] = {{"recorded on the owner's channel, replayed", false}, {"a flipped signature byte", true}};
    q7lan::ConnectionId connection = 2;
    for (const auto &c : cases) {
        handler.Connect(connection, "10.0.0.9:4000");
        SecureFrontEnd thief = Front(connection);
        ASSERT_TRUE(thief.Open());
        q7proto::LanProvenHello hello = recorded;
        if (c.flip) {
            hello = ada.Hello(thief.Channel().Binding(), "Ada", 1, 1);
            hello.abSignature[0] ^= 0x80;
        }
        Reply reply = handler.Handle(connection, thief.Channel().Seal(ToBytes(hello)));
        ExpectRefusal(reply, q7proto::LAN_REFUSED_BROKEN, c.what);
        EXPECT_TRUE(reply.superseded.empty()) << c.what;
        ++connection;
    }
    EXPECT_EQ(handler.Games().size(), 1u);
    EXPECT_EQ(handler.FrontEnds(), 1u) << "only the owner's channel is open";
    EXPECT_EQ(Status(owner.RequestRecord(Create("Loft", ""))), q7proto::LAN_OK);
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
    ASSERT_TRUE(client.SendRecord(Create("Plain", "Sesame")));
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
