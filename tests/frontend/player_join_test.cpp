// A player's join on a clock the test moves, with the test as the server
// between it and the game's owner (the real owner's unit): "try later" tried
// again by itself, the password given up for its key at the owner's offer, a
// game taken up again by name with the key kept, and an acceptance the owner
// did not back.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>

#include "frontend/q7frontend/player_join.h"

namespace {

using namespace std::chrono_literals;
using namespace q7proto;
using q7fe::PlayerJoin;
using Clock = PlayerJoin::Clock;

constexpr HashParams kParams = kMinHashParams;

template <class Record>
Bytes Of(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(bytes, bytes + sizeof(Record));
}
template <class Record>
Record As(const Bytes &bytes) {
    Record record{};
    EXPECT_EQ(bytes.size(), sizeof(Record));
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return record;
}

const Identity kServer = [] {
    Identity identity;
    identity.fill(0x5E);
    return identity;
}();
const ChannelBinding kBinding = [] {
    ChannelBinding binding;
    binding.fill(0x21);
    return binding;
}();
const q7fe::Player kGuest{"Guest", 0, 1};

Bytes Outcome(uint8_t status, uint16_t game = 0, uint16_t retryMs = 0) {
    return Of(LanJoinOutcome{LAN_JOIN_OUTCOME, status, game, retryMs, {}, {}});
}

// The server's part: the ask from the join's start for the owner's game
// `id`, the owner's offer passed on, and the proof passed back.
struct Server {
    GameOwner owner{kServer};
    uint16_t id = 7;
    uint32_t ask = 0;
    Clock::time_point now{};

    // The owner's answer to the start, as the joiner gets it.
    Bytes Ask(const Bytes &start) {
        auto s = As<LanJoinStart>(start);
        LanOwnerAsk ask{LAN_OWNER_ASK, ++this->ask, id, {}, {}};
        std::memcpy(ask.abNonce, s.abNonce, sizeof ask.abNonce);
        std::memcpy(ask.abBinding, kBinding.data(), kBinding.size());
        Bytes answer = owner.Take(reinterpret_cast<const uint8_t *>(&ask), sizeof ask, now);
        if (answer[0] != LAN_OWNER_OFFER) return Outcome(As<LanOwnerVerdict>(answer).bStatus);
        auto offer = As<LanOwnerOffer>(answer);
        LanJoinOffer passed{LAN_JOIN_OFFER, id, {}, {}, offer.dwOpsLimit, offer.dwMemKiB, {}};
        std::memcpy(passed.abNonce, offer.abNonce, 16);
        std::memcpy(passed.abSalt, offer.abSalt, 16);
        std::memcpy(passed.abY, offer.abY, 32);
        return Of(passed);
    }
    // The owner's verdict on the proof, as the outcome the joiner gets.
    Bytes Prove(const Bytes &proof) {
        auto p = As<LanJoinProof>(proof);
        LanOwnerProof passed{LAN_OWNER_PROOF, ask, {}, {}};
        std::memcpy(passed.abY, p.abY, 32);
        std::memcpy(passed.abTag, p.abTag, 64);
        auto verdict = As<LanOwnerVerdict>(owner.Take(reinterpret_cast<const uint8_t *>(&passed), sizeof passed, now));
        LanJoinOutcome outcome{LAN_JOIN_OUTCOME, verdict.bStatus, verdict.bStatus == LAN_OK ? id : uint16_t{0}, 0, {}, {}};
        std::memcpy(outcome.abTag, verdict.abTag, 64);
        return Of(outcome);
    }
};

OwnerSecret SecretOf(const std::string &password) {
    auto secret = OwnerSecret::FromPassword(password, kParams);
    EXPECT_TRUE(secret);
    return *secret;
}

PlayerJoin::Out Take(PlayerJoin &join, const Bytes &message, Clock::time_point now) {
    return join.Take(message.data(), message.size(), now);
}

// The whole join against the server: the key derived where the join asks for it.
void RunJoin(PlayerJoin &join, Server &server, PlayerJoin::Out out) {
    for (int step = 0; step < 8 && !join.Finished(); ++step) {
        if (out.derive) {
            q7fe::Secret password = join.TakePassword();
            PasswordKey key{};
            ASSERT_TRUE(DerivePasswordKey(password.Text(), join.Salt(), join.Params(), &key));
            out = join.Derived(key, "", server.now);
            continue;
        }
        ASSERT_FALSE(out.send.empty()) << "nothing to send, nothing to derive, not finished";
        out = Take(join, out.send[0] == LAN_JOIN_START ? server.Ask(out.send) : server.Prove(out.send), server.now);
    }
}

class PlayerJoinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    Clock::time_point now = Clock::time_point{} + 1h;
};

TEST_F(PlayerJoinTest, TryLaterIsTriedAgainByItselfAfterTheTimeGivenWithABanner) {
    struct Case {
        const char *what;
        uint16_t retryMs;
        std::chrono::milliseconds pause;
        const char *said;
    } cases[] = {
        {"the server's time", 2000, 2000ms, "in 2 s"},
        {"a time too short to be one", 0, PlayerJoin::kLeastPause, "in 0.2 s"},
        {"a time in tenths", 1500, 1500ms, "in 1.5 s"},
    };
    for (const Case &c : cases) {
        Clock::time_point t = now;
        PlayerJoin join(7, "Vault", q7fe::Secret("Sesame42"), kGuest, t);
        PlayerJoin::Out out = join.Begin(kBinding, kServer, t);
        ASSERT_FALSE(out.send.empty()) << c.what;
        const Bytes first = out.send;
        out = Take(join, Outcome(LAN_TRY_LATER, 0, c.retryMs), t);
        EXPECT_TRUE(out.send.empty()) << c.what;
        EXPECT_FALSE(join.Finished()) << c.what;
        EXPECT_NE(out.banner.find("\"Vault\""), std::string::npos) << out.banner;
        EXPECT_NE(out.banner.find(c.said), std::string::npos) << out.banner;
        EXPECT_FALSE(join.Nonce()) << c.what << ": no try under way while it waits";
        EXPECT_EQ(join.NextWake(), t + c.pause) << c.what;
        EXPECT_TRUE(join.Tick(t + c.pause - 1ms).send.empty()) << c.what << ": tried again before its time";
        out = join.Tick(t + c.pause);
        ASSERT_FALSE(out.send.empty()) << c.what;
        EXPECT_EQ(out.send[0], LAN_JOIN_START);
        EXPECT_NE(out.send, first) << c.what << ": the same nonce again";
        EXPECT_EQ(join.Result().tries, 2) << c.what;
    }
}

TEST_F(PlayerJoinTest, AGameStillBusyAfterThePatienceIsRefusedAndOneThatLetsItInIsJoined) {
    Server server;
    server.now = now;
    server.owner.Add(7, "Vault", SecretOf("Sesame42"));
    PlayerJoin join(7, "Vault", q7fe::Secret("Sesame42"), kGuest, now);
    PlayerJoin::Out out = join.Begin(kBinding, kServer, now);
    // Busy four times, two seconds apart: then the owner's offer.
    for (int busy = 0; busy < 4; ++busy) {
        out = Take(join, Outcome(LAN_TRY_LATER, 0, 2000), server.now);
        ASSERT_FALSE(join.Finished());
        server.now = join.NextWake();
        out = join.Tick(server.now);
    }
    RunJoin(join, server, out);
    ASSERT_TRUE(join.Finished());
    EXPECT_TRUE(join.Result().answered);
    EXPECT_EQ(join.Result().status, LAN_OK);
    EXPECT_EQ(join.Result().tries, 5);

    PlayerJoin patient(7, "Vault", q7fe::Secret("Sesame42"), kGuest, now);
    Clock::time_point t = now, lastStart = now;
    out = patient.Begin(kBinding, kServer, t);
    while (t < now + 2 * PlayerJoin::kPatience) {
        if (!out.send.empty()) {
            lastStart = t;
            out = Take(patient, Outcome(LAN_TRY_LATER, 0, 2000), t);
        }
        if (patient.Finished()) break;
        t = patient.NextWake();
        out = patient.Tick(t);
    }
    ASSERT_TRUE(patient.Finished());
    EXPECT_EQ(patient.Result().status, LAN_TRY_LATER);
    EXPECT_TRUE(patient.Result().answered);
    EXPECT_LE(lastStart, now + PlayerJoin::kPatience) << "tried again past its patience";
    EXPECT_GT(lastStart, now + PlayerJoin::kPatience - 2s) << "gave up early";
}

// The password is given up at the offer, to be derived; what is kept
// afterwards is the key, with the owner's salt, and it opens the game on
// the next server without the password, found by name under a new id.
TEST_F(PlayerJoinTest, AGameTakenUpAgainProvesTheKeptKeyWhileTheOwnersSaltIsTheSame) {
    const OwnerSecret secret = SecretOf("Sesame42");
    Server first;
    first.now = now;
    first.owner.Add(7, "Vault", secret);
    PlayerJoin join(7, "Vault", q7fe::Secret("Sesame42"), kGuest, now);
    PlayerJoin::Out out = join.Begin(kBinding, kServer, now);
    out = Take(join, first.Ask(out.send), now);
    ASSERT_TRUE(out.derive);
    EXPECT_EQ(join.Salt(), secret.salt());
    RunJoin(join, first, out);
    ASSERT_EQ(join.Result().status, LAN_OK);
    EXPECT_TRUE(join.TakePassword().Empty()) << "the password outlived its key's derivation";
    ASSERT_TRUE(join.Proved());
    EXPECT_EQ(join.Proved()->salt, secret.salt());
    EXPECT_EQ(join.Proved()->key, secret.key());

    struct Case {
        const char *what;
        OwnerSecret secret;  // the owner's on the next server
        uint8_t status;
        bool answered;
    } cases[] = {
        {"the same game re-registered", secret, LAN_OK, true},
        {"the same password under another salt", SecretOf("Sesame42"), LAN_WRONG_PASSWORD, false},
    };
    for (const Case &c : cases) {
        Server next;
        next.now = now + 1min;
        next.id = 31;
        next.owner.Add(31, "Vault", c.secret);
        PlayerJoin again("Vault", join.Proved(), kGuest, next.now);
        out = again.Begin(kBinding, kServer, next.now);
        EXPECT_EQ(uint16_t{As<LanJoinStart>(out.send).wGameId}, 0) << c.what << ": not asked by name";
        out = Take(again, next.Ask(out.send), next.now);
        EXPECT_FALSE(out.derive) << c.what << ": a password asked for";
        if (!again.Finished()) RunJoin(again, next, out);
        ASSERT_TRUE(again.Finished()) << c.what;
        EXPECT_EQ(again.Result().status, c.status) << c.what;
        EXPECT_EQ(again.Result().answered, c.answered) << c.what;
        if (c.status == LAN_OK) EXPECT_EQ(again.Result().gameId, 31) << c.what;
        else EXPECT_NE(again.Result().error.find("join it again with its password"), std::string::npos) << c.what;
    }
}

// By name, no such game may be its creator not there yet: looked for again,
// a pause apart, for a while; then it is not there.
TEST_F(PlayerJoinTest, AGameTakenUpAgainThatIsNotThereIsLookedForAWhile) {
    PlayerJoin again("Vault", std::nullopt, kGuest, now);
    PlayerJoin::Out out = again.Begin(kBinding, kServer, now);
    Clock::time_point t = now;
    int starts = 0;
    while (!again.Finished() && t < now + 10s) {
        if (!out.send.empty()) {
            ++starts;
            out = Take(again, Outcome(LAN_NO_SUCH_GAME), t);
            EXPECT_TRUE(out.banner.empty()) << "the player is told at the arrival, not in a banner";
        }
        if (again.Finished()) break;
        EXPECT_EQ(again.NextWake(), t + PlayerJoin::kFindPause);
        t = again.NextWake();
        out = again.Tick(t);
    }
    EXPECT_EQ(again.Result().status, LAN_NO_SUCH_GAME);
    EXPECT_EQ(starts, PlayerJoin::kFindPatience / PlayerJoin::kFindPause + 1);
    // A join the player asked for by id is not looked for again.
    PlayerJoin asked(7, "Vault", q7fe::Secret(), kGuest, now);
    asked.Begin(kBinding, kServer, now);
    Take(asked, Outcome(LAN_NO_SUCH_GAME), now);
    EXPECT_TRUE(asked.Finished());
}

TEST_F(PlayerJoinTest, AnAcceptanceTheOwnerDidNotBackIsUnprovenAndToBeLeft) {
    Server server;
    server.now = now;
    server.owner.Add(7, "Vault", SecretOf("Sesame42"));
    PlayerJoin join(7, "Vault", q7fe::Secret("Sesame42"), kGuest, now);
    PlayerJoin::Out out = join.Begin(kBinding, kServer, now);
    out = Take(join, server.Ask(out.send), now);
    ASSERT_TRUE(out.derive);
    q7fe::Secret password = join.TakePassword();
    PasswordKey key{};
    ASSERT_TRUE(DerivePasswordKey(password.Text(), join.Salt(), join.Params(), &key));
    out = join.Derived(key, "", now);
    ASSERT_FALSE(out.send.empty());
    // The server lets the player in, with a tag no owner made.
    Take(join, Outcome(LAN_OK, 7), now);
    ASSERT_TRUE(join.Finished());
    EXPECT_EQ(join.Result().status, LAN_OWNER_UNPROVEN);
    EXPECT_TRUE(join.Result().admittedUnproven);
    EXPECT_FALSE(join.Proved());

    // An offer whose element is no usable one: refused here, nobody admitted.
    PlayerJoin other(7, "Vault", q7fe::Secret("Sesame42"), kGuest, now);
    out = other.Begin(kBinding, kServer, now);
    LanJoinOffer offer{LAN_JOIN_OFFER, 7, {}, {}, kParams.opsLimit, kParams.memKiB, {}};
    out = Take(other, Of(offer), now);
    ASSERT_TRUE(out.derive);
    out = other.Derived(key, "", now);
    EXPECT_TRUE(out.send.empty());
    ASSERT_TRUE(other.Finished());
    EXPECT_EQ(other.Result().status, LAN_OWNER_UNPROVEN);
    EXPECT_FALSE(other.Result().admittedUnproven);
}

}  // namespace
