// A game's password checked by its owner, against the real server over
// loopback: a server that passes a player's join on to the real owner
// elsewhere, a recording of everything a server saw replayed on another
// server, and a fake game's owner.
#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lan_records.h"
#include "server_fixture.h"

namespace {

using namespace q7lantest;

// A server of the test's own making, as a hostile one would run it: it
// takes a front end's secure channel, and whatever that front end asks it
// asks the real server in turn as a front end itself, and passes the answer
// back.
class PassingServer {
public:
    explicit PassingServer(SecureFrontEnd &upstream) : upstream_(upstream) {}
    SecureFrontEnd::Transport Transport() {
        return {[this](const Bytes &wire) { return Take(wire); },
                [this]() -> std::optional<Bytes> {
                    if (out_.empty()) return std::nullopt;
                    Bytes message = std::move(out_.front());
                    out_.pop_front();
                    return message;
                }};
    }
    // What the real server answered it.
    std::vector<Bytes> answers;

private:
    bool Take(const Bytes &wire) {
        if (!channel_) {
            Bytes welcome;
            std::string error;
            channel_ = q7proto::SecureChannel::Server(wire.data(), wire.size(), identity_, &welcome, &error);
            out_.push_back(welcome);
            return channel_.has_value();
        }
        auto inner = channel_->Unseal(wire.data(), wire.size());
        if (!inner) return false;
        for (Bytes &answer : upstream_.Request(*inner)) {
            answers.push_back(answer);
            out_.push_back(channel_->Seal(answer));
        }
        return true;
    }

    SecureFrontEnd &upstream_;
    // Its own, as any server proves one: the player cannot tell a stranger's from a lobby's first met.
    q7proto::IdentityKey identity_ = q7proto::IdentityKey::Generate();
    std::optional<q7proto::SecureChannel> channel_;
    std::deque<Bytes> out_;
};

// A player joins a copy of the game on a server that passes its messages on
// to the real owner, where that server is the joiner. The player binds its
// own channel and the identity of the server it met, the owner the channel
// its server reports and its server's identity, and the owner refuses.
TEST_F(ServerTest, AJoinPassedOnByAnotherServerIsRefusedByTheOwner) {
    StartServer();
    auto creator = Attach();
    SecureFrontEnd owner(OverSocket(*creator));
    auto created = Created(owner, Create("Night Watch", "Sesame42", "Ana"));
    ASSERT_EQ(created.bStatus, q7proto::LAN_OK);
    const uint16_t id = created.wGameId;
    OwnerService answering(owner, *creator);

    auto hostile = Attach("127.0.0.2");
    SecureFrontEnd relay(OverSocket(*hostile));
    PassingServer passing(relay);
    SecureFrontEnd player(passing.Transport());
    auto outcome = player.RequestJoin(Join(id, "Night Watch", "Sesame42", "Cy"));
    EXPECT_EQ(outcome.status, q7proto::LAN_WRONG_PASSWORD);
    ASSERT_FALSE(passing.answers.empty());
    EXPECT_EQ(passing.answers.front()[0], q7proto::LAN_JOIN_OFFER) << "the real owner made its offer";
    EXPECT_EQ(OutcomeIn({passing.answers.back()}), q7proto::LAN_WRONG_PASSWORD) << "and refused the passed-on proof";
    EXPECT_EQ(server.Games()[0].players.size(), 1u) << "nobody got in";

    // The same player on the real server itself gets in.
    auto direct = Attach("127.0.0.3");
    EXPECT_EQ(Joined(*direct, Join(id, "Night Watch", "Sesame42", "Cy")).status, q7proto::LAN_OK);
}

// One server saw a game created and joined: every message of both channels.
// The owner then registers the game on another server with what it kept of
// the password. Replaying the recorded join there, as a front end of its
// own, gets the first server nothing.
TEST_F(ServerTest, ARecordingOfACreateAndAJoinOpensNothingOnAnotherServer) {
    StartServer();
    q7lan::Server other{[](std::string_view) {}};
    q7lan::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    auto otherPort = other.Start(options);
    ASSERT_TRUE(otherPort);
    auto secret = q7proto::OwnerSecret::FromPassword("Sesame42", kTestHashParams);
    ASSERT_TRUE(secret);

    std::vector<std::pair<bool, Bytes>> seenOwner, seenPlayer;
    auto creator = Attach();
    SecureFrontEnd owner(OverSocket(*creator));
    owner.Record(&seenOwner);
    auto created = Created(owner, Create("Night Watch", "Sesame42", "Ana"));
    ASSERT_EQ(created.bStatus, q7proto::LAN_OK);
    owner.Own(created.wGameId, "Night Watch", *secret);
    {
        OwnerService answering(owner, *creator);
        auto joiner = Attach("127.0.0.2");
        SecureFrontEnd player(OverSocket(*joiner));
        player.Record(&seenPlayer);
        ASSERT_EQ(Joined(player, Join(created.wGameId, "Night Watch", "Sesame42", "Cy")).status, q7proto::LAN_OK);
    }
    auto recorded = [](const std::vector<std::pair<bool, Bytes>> &seen, uint8_t type) {
        for (const auto &[sent, message] : seen)
            if (message[0] == type) return message;
        ADD_FAILURE() << "nothing of type " << int(type) << " recorded";
        return Bytes(1, type);
    };
    EXPECT_EQ(recorded(seenOwner, q7proto::LAN_CREATE_GAME).size(), sizeof(q7proto::LanCreateGame))
        << "the create: a name, a flag and the creator, nothing of the password";

    TestClient elsewhere(*otherPort);
    ASSERT_TRUE(elsewhere.Receive());
    SecureFrontEnd ownerThere(OverSocket(elsewhere));
    auto again = Created(ownerThere, Create("Night Watch", "Sesame42", "Ana"));
    ASSERT_EQ(again.bStatus, q7proto::LAN_OK);
    // Registered as a front end does it, answering with what it kept of the password.
    ownerThere.Own(again.wGameId, "Night Watch", *secret);
    OwnerService answering(ownerThere, elsewhere);

    struct Case {
        const char *what;
        bool recordedNonce;  // the start repeats the recorded joiner's nonce
    } cases[] = {{"the recorded start and proof", true}, {"a start of its own and the recorded proof", false}};
    for (const auto &c : cases) {
        TestClient replayer(*otherPort, "127.0.0.4");
        ASSERT_TRUE(replayer.Receive());
        SecureFrontEnd front(OverSocket(replayer));
        auto start = FromBytes<q7proto::LanJoinStart>(recorded(seenPlayer, q7proto::LAN_JOIN_START));
        start.wGameId = again.wGameId;
        if (!c.recordedNonce) randombytes_buf(start.abNonce, sizeof start.abNonce);
        ASSERT_TRUE(front.SendRecord(start));
        auto offer = front.Next();
        ASSERT_TRUE(offer) << c.what;
        if ((*offer)[0] == q7proto::LAN_JOIN_OUTCOME) {
            ADD_FAILURE() << c.what << ": no offer, status " << int(OutcomeIn({*offer}));
            continue;
        }
        EXPECT_EQ((*offer)[0], q7proto::LAN_JOIN_OFFER) << c.what;
        EXPECT_EQ(OutcomeIn(front.Request(recorded(seenPlayer, q7proto::LAN_JOIN_PROOF))), q7proto::LAN_WRONG_PASSWORD)
            << c.what;
    }
    ASSERT_EQ(other.Games().size(), 1u);
    EXPECT_EQ(other.Games()[0].players.size(), 1u) << "nobody got in";
    // The owner answers the game's rightful players there as it did here.
    TestClient rightful(*otherPort, "127.0.0.5");
    ASSERT_TRUE(rightful.Receive());
    EXPECT_EQ(Joined(rightful, Join(again.wGameId, "Night Watch", "Sesame42", "Di")).status, q7proto::LAN_OK);
}

// A fake game's owner makes its offer from a guess of its own: the player's
// proof answers that one guess, and nothing more, and an owner that accepts
// without knowing the password is found out by the player.
TEST_F(ServerTest, AFakeGamesOwnerGetsOneGuessPerAttemptAndCannotFakeAnAcceptance) {
    StartServer();
    struct Case {
        const char *what;
        std::string guess;
        bool accepts;  // the owner says yes whatever the proof
        uint8_t seen;  // what the player makes of it
    } cases[] = {
        {"a wrong guess", "123456", false, q7proto::LAN_WRONG_PASSWORD},
        {"a wrong guess, accepted all the same", "123456", true, q7proto::LAN_OWNER_UNPROVEN},
        {"the one guess right", "Sesame42", false, q7proto::LAN_OK},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string name = "Fake " + std::to_string(n++);
        auto hostile = Attach("127.0.0.2");
        SecureFrontEnd fake(OverSocket(*hostile));
        auto created = Created(fake, Create(name, c.guess));
        ASSERT_EQ(created.bStatus, q7proto::LAN_OK) << c.what;
        std::atomic<size_t> proofs{0};
        fake.AnswerAsOwnerWith([&](const Bytes &inner) -> std::optional<Bytes> {
            if (inner[0] != q7proto::LAN_OWNER_PROOF) return std::nullopt;
            ++proofs;
            if (!c.accepts) return std::nullopt;
            q7proto::LanOwnerVerdict yes{q7proto::LAN_OWNER_VERDICT, FromBytes<q7proto::LanOwnerProof>(inner).dwAskId,
                                         q7proto::LAN_OK, {}};
            randombytes_buf(yes.abTag, sizeof yes.abTag);
            return ToBytes(yes);
        });
        {
            OwnerService answering(fake, *hostile);
            auto player = Attach("127.0.0.3");
            EXPECT_EQ(Joined(*player, Join(created.wGameId, name, "Sesame42", "Cy")).status, c.seen) << c.what;
        }
        EXPECT_EQ(proofs.load(), 1u) << c.what << ": one proof for the attempt, so one guess";
    }
}

}  // namespace
