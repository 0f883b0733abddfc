// The front end's secure channel: sealing, the key exchange's refusals, the
// handler's rules for what may come in the clear, and join proofs.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handler_party.h"
#include "lan_records.h"
#include "lanserver/request_handler.h"
#include "lanserver/server.h"
#include "link/server_messages.h"
#include "protocol/front_end_identity.h"
#include "protocol/join_pake.h"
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
    // A function-local static is initialised on the first call and then reused, so channels made
    // by different tests in this process are answered under the same identity.
    static const q7proto::IdentityKey key = q7proto::IdentityKey::Generate();
    return key;
}

// The client end exists from the start, while the server end stays empty until there is a hello to
// make it from.
struct Pair {
    SecureChannel client = SecureChannel::Client();
    std::optional<SecureChannel> server;
};

// Runs the key exchange in memory: the client's hello makes the server end, which writes the
// welcome, and accepting that welcome opens the client. It returns a value, so gtest's ASSERT
// macros cannot be used here; a failed step is recorded and the pair is returned all the same.
Pair Connected() {
    Pair pair;
    Bytes welcome;
    std::string error;
    pair.server = SecureChannel::Server(pair.client.Hello().data(), pair.client.Hello().size(), ServerKey(), &welcome, &error);
    EXPECT_TRUE(pair.server) << error;
    EXPECT_TRUE(pair.client.Accept(welcome.data(), welcome.size(), &error)) << error;
    return pair;
}

// The version sits in bytes 1 and 2, low byte first, right after the type byte: 3 becomes 03 00
// and 0xFFFF becomes FF FF. Hello and welcome carry it at the same place, so this serves for both.
// The message is taken by value, so the caller's own stays as it was.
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

    // Three rounds in both directions take each way past its first message, and the counter in the
    // second byte makes a round's message differ from the one before, so an old message opened in
    // its place would show.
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
    // Seal reports a size it will not take by returning nothing: an empty message, or one byte
    // over the limit. Neither attempt harms the channel, since the largest allowed message still
    // seals right after them, and it fills a wire message exactly.
    EXPECT_TRUE(pair.client.Seal(Bytes{}).empty());
    EXPECT_TRUE(pair.client.Seal(Bytes(q7proto::kMaxSealedInner + 1, 1)).empty());
    EXPECT_EQ(pair.client.Seal(Bytes(q7proto::kMaxSealedInner, 1)).size(), q7proto::kMaxMessage);
}

// A case picks or alters one of three messages sealed in a row and hands it to the server end. A
// failure shuts that end for good, so the cases cannot share a pair.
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
             // This message is the first of its own channel, so its position is the one the server
             // end expects; what differs is the keys.
             Pair other = Connected();
             return other.client.Seal(Bytes{q7proto::LAN_KEEPALIVE});
         }},
    };
    for (const auto &c : cases) {
        Pair pair = Connected();
        std::vector<Bytes> sent;
        // All three are sealed before any is opened, so the second one handed over first is a
        // genuine message that merely comes too early.
        for (uint8_t i = 0; i < 3; ++i) sent.push_back(pair.client.Seal(Bytes{q7proto::LAN_KEEPALIVE, i}));
        // The replay case is recognised by its label, so the text here and in the table must
        // change together. Otherwise its first message would arrive for the first time, open
        // properly and fail the check below.
        bool replay = std::string(c.what) == "the first again, after it";
        if (replay) { ASSERT_TRUE(pair.server->Unseal(sent[0].data(), sent[0].size())) << c.what; }
        Bytes arriving = c.arriving(sent);
        EXPECT_FALSE(pair.server->Unseal(arriving.data(), arriving.size())) << c.what;
        EXPECT_FALSE(pair.server->Open()) << c.what;
        // Not even the message that was due gets through afterwards.
        const Bytes &due = sent[replay ? 1 : 0];
        // The message due is the first, or the second in the replay case, where the first has been
        // opened already. It is unaltered and in its turn, so its refusal can come only from the
        // channel having shut.
        EXPECT_FALSE(pair.server->Unseal(due.data(), due.size())) << c.what;
    }
}

TEST(SecureChannelTest, AnotherVersionIsRefusedWithBothVersionsNamed) {
    const std::string ours = std::to_string(q7proto::kLanProtocolVersion);
    // The list must leave out the current kLanProtocolVersion. Once a number in it becomes the
    // current one, the server accepts that hello and the first expectation below fails.
    for (uint16_t version : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{5}, uint16_t{0xFFFF}}) {
        SecureChannel client = SecureChannel::Client();
        Bytes hello = WithVersion(client.Hello(), version);
        Bytes answer;
        std::string error;
        // No channel comes back, yet the answer is still filled in: the same output that holds a
        // welcome on success holds the refusal to send on failure.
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
        // Both numbers are the current version, because this client is an ordinary one and only
        // the bytes of its hello were changed on the way. It fills in its own version, not the one
        // the server saw.
        EXPECT_NE(told.find("refused this front end's LAN protocol version: the server speaks version " + ours +
                            " and this front end version " + ours),
                  std::string::npos) << told;

        // And a welcome of another version is refused by the front end.
        SecureChannel front = SecureChannel::Client();
        Bytes welcome;
        // The server gets an unaltered hello here and succeeds, so the welcome changed afterwards
        // is the one thing wrong.
        auto server = SecureChannel::Server(front.Hello().data(), front.Hello().size(), ServerKey(), &welcome, &error);
        ASSERT_TRUE(server);
        welcome = WithVersion(welcome, version);
        EXPECT_FALSE(front.Accept(welcome.data(), welcome.size(), &told));
        // The altered welcome is no longer what the server made, but the error must still name the
        // version, so a mismatch has to be reported ahead of any complaint about damaged bytes.
        EXPECT_NE(told.find("the server speaks LAN protocol version " + std::to_string(version) +
                            " and this front end version " + std::to_string(q7proto::kLanProtocolVersion)), std::string::npos) << told;
        EXPECT_FALSE(front.Open());
    }
}

// Both values must be in range, so most refused rows break one bound by a single step: one KiB
// under the least memory, or one over either maximum. The {1, 8} row is kTestHashParams, which a
// real front end would refuse; that is why the joins in these tests pass AnyHashParams instead of
// this check.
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
    // The refusal is looked for as the last message, because a create or join in the clear is
    // given its own result first. Beyond the message, the reply must ask for the connection to be
    // dropped and carry exactly one log line. A failed ASSERT leaves this helper only; the calling
    // test goes on.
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

    // 0xFF means there was no single LanResult to read. A wrong number of answers is a failure in
    // itself, while an answer of the wrong size shows only through the status the caller compares.
    static uint8_t Status(const std::vector<Bytes> &answers) {
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() != 1 || answers[0].size() != sizeof(q7proto::LanResult)) return 0xFF;
        return FromBytes<q7proto::LanResult>(answers[0]).bStatus;
    }
    // A front end on the handler alone, for a test that reads the handler's
    // whole reply to its last message (last).
    std::unique_ptr<SecureFrontEnd> Front(q7lan::ConnectionId connection) {
        // Both callbacks share this queue and outlive this call, so it is held by shared pointer.
        // The handler answers within send, so its messages are queued by the time send returns;
        // receive never has to wait, and an empty queue means there is no answer.
        auto waiting = std::make_shared<std::deque<Bytes>>();
        SecureFrontEnd::Transport transport;
        transport.send = [this, connection, waiting](const Bytes &wire) {
            // Each message sent replaces the reply, the channel's own hello included, so a test
            // must read or copy it before the front end sends again. A drop asked for in the reply
            // is not acted on, and send still reports success.
            last = handler.Handle(connection, wire);
            waiting->insert(waiting->end(), last.messages.begin(), last.messages.end());
            return true;
        };
        transport.receive = [waiting]() -> std::optional<Bytes> {
            if (waiting->empty()) return std::nullopt;
            Bytes message = std::move(waiting->front());
            waiting->pop_front();
            return message;
        };
        return std::make_unique<SecureFrontEnd>(transport);
    }

    HandlerParty party{q7lan::HandlerLimits{.hashParams = kTestHashParams}};
    // A reference into party, so party has to be declared before it.
    q7lan::RequestHandler &handler = party.handler;
    Reply last;
};

TEST_F(SecureHandlerTest, CreatesAndJoinsInTheClearAreRefusedAndNothingIsCarriedOut) {
    ASSERT_TRUE(handler.Seed({"Locked", "Sesame", "", {}}).empty());
    uint16_t id = handler.Games()[0].id;
    // The size and the type byte are all that mark this as an old join; the rest stays zero.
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
        // Connection 1 serves all the cases without ever sending a hello. The drop is only asked
        // for in the reply and nothing here carries it out, so the next case meets the same rule
        // afresh.
        Reply reply = handler.Handle(1, c.message);
        ExpectRefusal(reply, q7proto::LAN_REFUSED_NOT_SECURE, c.what);
        // The first message is a plain result of the type that answers the request, and the
        // channel refusal follows it.
        ASSERT_EQ(reply.messages.size(), 2u) << c.what;
        auto result = FromBytes<q7proto::LanResult>(reply.messages[0]);
        EXPECT_EQ(result.bType, c.resultType) << c.what;
        EXPECT_EQ(result.bStatus, q7proto::LAN_NOT_SECURE) << c.what;
    }
    // The seeded game alone, with nobody in it, shows that neither the creates nor the joins took
    // effect.
    auto games = handler.Games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_TRUE(games[0].players.empty());
}

TEST_F(SecureHandlerTest, TheChannelMustOpenOnceAndABrokenMessageEndsIt) {
    SecureChannel client = SecureChannel::Client();
    // Properly sealed, but by a pair of its own. Connection 1 has no channel to try it on, so the
    // refusal is about the order of messages and not about a broken one.
    Bytes early = Connected().client.Seal(Bytes{q7proto::LAN_KEEPALIVE});
    ExpectRefusal(handler.Handle(1, early), q7proto::LAN_REFUSED_SEQUENCE, "sealed before the hello");

    Reply welcome = handler.Handle(2, client.Hello());
    ASSERT_EQ(welcome.messages.size(), 1u);
    EXPECT_TRUE(welcome.drop.empty());
    std::string error;
    ASSERT_TRUE(client.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error)) << error;
    // The channel on connection 2 is already open, so even the hello that opened it is now out of
    // sequence.
    ExpectRefusal(handler.Handle(2, client.Hello()), q7proto::LAN_REFUSED_SEQUENCE, "a second hello");

    SecureFrontEnd &front = party.Front(3);
    Bytes sealed = front.Channel().Seal(Bytes{q7proto::LAN_KEEPALIVE});
    // Sealed directly on the channel, not through Send, so that it can be altered before the
    // handler sees it. The inner message is one byte, which puts byte 5 in the tag behind it.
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
    // Takes a join as far as the owner's offer and stops there, leaving the handler waiting for
    // that connection's proof. It is true only when the offer was accepted and the attempt now
    // wants the password's key.
    auto offerOn = [&](SecureFrontEnd &front, q7proto::JoinAttempt &attempt) {
        front.Send(attempt.Start());
        auto offer = front.Next();
        EXPECT_TRUE(offer);
        return offer && attempt.Take(offer->data(), offer->size(), party.now) == q7proto::JoinAttempt::Step::kDeriveKey;
    };
    auto join = Join(id, "Locked", "Sesame");
    // The attempt is given this channel's binding and the server's identity, which ties the proof
    // made from it to the first connection.
    q7proto::JoinAttempt mine(join.request, first.Channel().Binding(), first.Channel().ServerIdentity(), party.now,
                              AnyHashParams);
    ASSERT_TRUE(offerOn(first, mine));
    Bytes proof = mine.Prove(CachedKey("Sesame", mine.OfferedSalt(), mine.OfferedParams()));

    party.now += std::chrono::seconds(1);
    // This attempt only brings the second connection to the point where a proof is due; it never
    // makes one of its own.
    q7proto::JoinAttempt theirs(join.request, second.Channel().Binding(), second.Channel().ServerIdentity(), party.now,
                                AnyHashParams);
    ASSERT_TRUE(offerOn(second, theirs));
    // The password behind this proof is the right one and the game is the same, so the channel it
    // was made for is all that can make it wrong.
    EXPECT_EQ(OutcomeIn(second.Request(proof)), q7proto::LAN_WRONG_PASSWORD) << "a proof for another connection";
    EXPECT_TRUE(handler.Games()[0].players.empty());
    // The first join was left pending meanwhile, and the wrong answer on the other connection
    // neither used it up nor ended it.
    EXPECT_EQ(OutcomeIn(first.Request(proof)), q7proto::LAN_OK) << "on its own connection";
    EXPECT_EQ(handler.Games()[0].players.size(), 1u);
}

// A join's start names the game by id and name together: a stale id, or
// another game's, reaches no owner.
TEST_F(SecureHandlerTest, AJoinReachesTheOwnerOfTheGameItNamesAndNoOther) {
    // One front end owns both games, and they share a password, so a join passed on to the wrong
    // game would succeed instead of failing on the password and hiding the mistake.
    SecureFrontEnd &owner = party.Front(1);
    for (const char *name : {"One", "Two"}) {
        auto created = owner.RequestCreate(Create(name, "SamePassword"));
        ASSERT_EQ(created.size(), 1u);
        ASSERT_EQ(FromBytes<q7proto::LanResult>(created[0]).bStatus, q7proto::LAN_OK);
    }
    std::vector<std::pair<bool, Bytes>> seen;
    // Recording starts after the creates, so what is collected comes from the joins below.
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
        // The record grows both when the owner opens an ask and when it sends an answer, so its
        // size alone tells whether a join reached the owner. For a mismatched id and name it must
        // not move.
        EXPECT_EQ(seen.size() > before, ask.status == q7proto::LAN_OK) << ask.what << ": the owner was asked";
    }
    // Entries marked as not sent are those the owner opened from the server; each ask among them
    // must name the second game, the one join that matched.
    for (const auto &[sent, message] : seen) {
        if (!sent && message[0] == q7proto::LAN_OWNER_ASK) {
            EXPECT_EQ(Field(FromBytes<q7proto::LanOwnerAsk>(message).wGameId), two);
        }
    }
}

// A front end's new connection that proves the identity of one it left behind
// (a cut, a crash of its link) closes that one first, so its games come back
// under their own names; any other front end's games stay where they are.
TEST_F(SecureHandlerTest, ANewConnectionProvingAnIdentityClosesTheOneItLeftBehind) {
    q7proto::FrontEndIdentity ada, bo;
    // Connects with an address first, which the front end list reports at the end, and uses the
    // fixture's own Front because the test reads the whole reply to each identity hello.
    auto front = [&](q7lan::ConnectionId connection) {
        handler.Connect(connection, "10.0.0." + std::to_string(connection) + ":4000");
        return Front(connection);
    };
    auto create = [](SecureFrontEnd &f, const std::string &name) { return Status(f.RequestCreate(Create(name, ""))); };

    auto first = front(1);
    first->ProveIdentity(ada, "Ada");
    EXPECT_TRUE(last.superseded.empty());
    ASSERT_EQ(create(*first, "Attic"), q7proto::LAN_OK);
    auto other = front(2);
    other->ProveIdentity(bo, "Bo");
    ASSERT_EQ(create(*other, "Cellar"), q7proto::LAN_OK);
    uint16_t cellar = handler.Games()[1].id;
    // The first front end is also a player in someone else's game, so that closing it has to clear
    // a seat there as well as its own game.
    EXPECT_EQ(first->RequestJoin(Join(cellar, "Cellar", "", "Ada")).status, q7proto::LAN_OK);
    auto anonymous = front(3);
    ASSERT_TRUE(anonymous->Open());
    // A plain hello names a player but proves no identity, so this connection supersedes nobody,
    // and the name of the first one's game stays taken for it.
    anonymous->RequestRecord(Hello("Cy", 1, 1), false);
    EXPECT_EQ(create(*anonymous, "Attic"), q7proto::LAN_NAME_TAKEN);

    auto again = front(4);
    again->ProveIdentity(ada, "Ada");
    // Copied, because the create further down overwrites the last reply.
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
    EXPECT_TRUE(first->RequestCreate(Create("Attic 2", "")).empty());
    Reply hello = handler.Handle(1, SecureChannel::Client().Hello());
    // The old connection gets no answer and no second request to drop it; its messages are simply
    // passed over.
    EXPECT_TRUE(hello.messages.empty() && hello.drop.empty());
    Reply listed = handler.Handle(1, Bytes{CLTMSG_LISTREQUEST});
    EXPECT_TRUE(listed.messages.empty() && !listed.list);
    EXPECT_EQ(handler.Games().size(), 2u);
    // Connections 2, 3 and 4 remain. The superseded one has stopped counting before its disconnect
    // is reported just below.
    EXPECT_EQ(handler.FrontEnds(), 3u);
    auto log = handler.Disconnect(1, "left behind");
    EXPECT_EQ(log, std::vector<std::string>{"disconnect #1 (left behind)"}) << "its games were gone already";
    auto list = handler.FrontEndList();
    // The list follows the connection numbers 2, 3, 4, so the last entry is the new connection and
    // the middle one is the front end without an identity.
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
    auto owner = Front(1);
    owner->ProveIdentity(ada, "Ada");
    ASSERT_EQ(Status(owner->RequestCreate(Create("Attic", ""))), q7proto::LAN_OK);

    // The signature covers the binding of the owner's channel, so it is genuine there and nowhere
    // else.
    const q7proto::LanProvenHello recorded = ada.Hello(owner->Channel().Binding(), "Ada", 1, 1);
    struct Case {
        const char *what;
        bool flip;  // signed for the new channel, then a byte of the signature flipped
    } cases[] = {{"recorded on the owner's channel, replayed", false}, {"a flipped signature byte", true}};
    q7lan::ConnectionId connection = 2;
    for (const auto &c : cases) {
        handler.Connect(connection, "10.0.0.9:4000");
        auto thief = Front(connection);
        ASSERT_TRUE(thief->Open());
        // The two cases fail for separate reasons: the recorded hello has an intact signature for
        // another channel, while the other is signed for this channel and then has one bit
        // changed.
        q7proto::LanProvenHello hello = recorded;
        if (c.flip) {
            hello = ada.Hello(thief->Channel().Binding(), "Ada", 1, 1);
            hello.abSignature[0] ^= 0x80;
        }
        // The hello is sealed correctly on the sender's own channel, so the seal opens and the
        // identity is what fails. Calling the handler directly gives the whole reply to check.
        Reply reply = handler.Handle(connection, thief->Channel().Seal(ToBytes(hello)));
        ExpectRefusal(reply, q7proto::LAN_REFUSED_BROKEN, c.what);
        EXPECT_TRUE(reply.superseded.empty()) << c.what;
        // A refused hello ends its channel, so the next case needs a new connection.
        ++connection;
    }
    EXPECT_EQ(handler.Games().size(), 1u);
    EXPECT_EQ(handler.FrontEnds(), 1u) << "only the owner's channel is open";
    EXPECT_EQ(Status(owner->RequestCreate(Create("Loft", ""))), q7proto::LAN_OK);
}

TEST(SecureServerTest, ARefusalReachesTheClientBeforeTheServerCloses) {
    // The log callback may run on a server thread while the test reads the lines, so both take
    // this lock. Lock and log are declared before the server and so outlive it, which keeps them
    // valid for lines written during its shutdown.
    std::mutex lock;
    std::vector<std::string> log;
    q7lan::Server server{[&](std::string_view line) {
        std::lock_guard guard(lock);
        log.emplace_back(line);
    }};
    q7lan::Options options;
    options.address = "127.0.0.1";
    // Port 0 lets the system pick a free one; Start returns the port to connect to.
    options.port = 0;
    std::string error;
    auto port = server.Start(options, {}, &error);
    ASSERT_TRUE(port) << error;

    TestClient client(*port);
    ASSERT_EQ(client.Receive(), Bytes{SYSMSG_ATTACHED});
    // Sent straight through the socket client, with no secure channel around it, which is what
    // draws the refusal.
    ASSERT_TRUE(client.SendRecord(Create("Plain", "Sesame").record));
    auto result = client.Receive();
    ASSERT_TRUE(result && result->size() == sizeof(q7proto::LanResult));
    EXPECT_EQ(FromBytes<q7proto::LanResult>(*result).bStatus, q7proto::LAN_NOT_SECURE);
    auto refused = client.Receive();
    ASSERT_TRUE(refused && refused->size() == sizeof(q7proto::LanSecureRefused));
    EXPECT_EQ(FromBytes<q7proto::LanSecureRefused>(*refused).bReason, q7proto::LAN_REFUSED_NOT_SECURE);
    // The result and the refusal have both been read by now, so the close is seen only after them.
    EXPECT_TRUE(client.WaitClosed());
    // The client can see the close before the server has logged it, so the log is polled instead
    // of being read once.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        for (const auto &line : log)
            if (line.find("disconnect #1 (refused: a create in the clear") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(server.Games().empty());
}

}  // namespace
