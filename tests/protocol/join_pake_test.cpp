// A join's exchange between the joiner's attempt and the owner's games, with
// the test standing in for the server that passes the messages on.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/join_pake.h"

namespace {

using namespace q7proto;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Cheap, so that the tests run many exchanges; the bounds are the front end's business.
constexpr HashParams kCheap{1, 8};
bool AnyParams(const HashParams &) { return true; }

template <class Record>
Bytes ToBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(bytes, bytes + sizeof(Record));
}
template <class Record>
Record FromBytes(const Bytes &bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return record;
}

// The servers' identities, as their welcomes proved them.
const Identity kServer = [] {
    Identity identity;
    identity.fill(0x5E);
    return identity;
}();
const Identity kOtherServer = [] {
    Identity identity;
    identity.fill(0x0E);
    return identity;
}();

ChannelBinding Binding(uint8_t fill) {
    ChannelBinding binding;
    binding.fill(fill);
    return binding;
}

OwnerSecret Secret(const std::string &password) {
    auto secret = OwnerSecret::FromPassword(password, kCheap);
    EXPECT_TRUE(secret);
    return *secret;
}

// The server's part, done by hand: what a join's messages become on the
// other channel, and every message as the server sees it.
struct Relay {
    Relay(GameOwner &owner, uint16_t askedGame, ChannelBinding serverSees)
        : owner(owner), askedGame(askedGame), serverSees(serverSees) {}
    GameOwner &owner;
    uint16_t askedGame;            // the id the ask names, as the owner knows its game
    ChannelBinding serverSees;     // the joiner's binding as this server reports it
    Clock::time_point now = Clock::time_point{} + 1h;
    uint32_t askId = 41;
    std::vector<Bytes> seen;

    JoinAttempt::Outcome Run(JoinAttempt &joiner, const std::string &password) {
        seen.push_back(joiner.Start());
        auto start = FromBytes<LanJoinStart>(joiner.Start());
        LanOwnerAsk ask{LAN_OWNER_ASK, ++askId, askedGame, {}, {}};
        std::memcpy(ask.abNonce, start.abNonce, 16);
        std::memcpy(ask.abBinding, serverSees.data(), 32);
        seen.push_back(ToBytes(ask));
        Bytes answer = owner.Take(seen.back().data(), seen.back().size(), now);
        seen.push_back(answer);
        if (answer.empty()) {
            ADD_FAILURE() << "the owner did not answer the ask";
            return {};
        }
        // A start by name (id 0) is for the game the server found by it.
        const uint16_t game = start.wGameId ? start.wGameId : askedGame;
        if (answer[0] == LAN_OWNER_VERDICT) return Deliver(joiner, FromBytes<LanOwnerVerdict>(answer), game);
        auto offer = FromBytes<LanOwnerOffer>(answer);
        LanJoinOffer passed{LAN_JOIN_OFFER, game, {}, {}, offer.dwOpsLimit, offer.dwMemKiB, {}};
        std::memcpy(passed.abNonce, offer.abNonce, 16);
        std::memcpy(passed.abSalt, offer.abSalt, 16);
        std::memcpy(passed.abY, offer.abY, 32);
        seen.push_back(ToBytes(passed));
        if (joiner.Take(seen.back().data(), seen.back().size(), now) != JoinAttempt::Step::kDeriveKey)
            return joiner.Result();
        PasswordKey key{};
        EXPECT_TRUE(DerivePasswordKey(password, joiner.OfferedSalt(), joiner.OfferedParams(), &key));
        Bytes proof = joiner.Prove(key);
        seen.push_back(proof);
        if (proof.empty()) return joiner.Result();
        auto p = FromBytes<LanJoinProof>(proof);
        LanOwnerProof relayed{LAN_OWNER_PROOF, askId, {}, {}};
        std::memcpy(relayed.abY, p.abY, 32);
        std::memcpy(relayed.abTag, p.abTag, 64);
        seen.push_back(ToBytes(relayed));
        Bytes verdict = owner.Take(seen.back().data(), seen.back().size(), now);
        seen.push_back(verdict);
        return Deliver(joiner, FromBytes<LanOwnerVerdict>(verdict), game);
    }
    JoinAttempt::Outcome Deliver(JoinAttempt &joiner, const LanOwnerVerdict &verdict, uint16_t game) {
        LanJoinOutcome outcome{LAN_JOIN_OUTCOME, verdict.bStatus, verdict.bStatus == LAN_OK ? game : uint16_t{0}, 0, {}, {}};
        std::memcpy(outcome.abTag, verdict.abTag, 64);
        seen.push_back(ToBytes(outcome));
        EXPECT_EQ(joiner.Take(seen.back().data(), seen.back().size(), now), JoinAttempt::Step::kFinished);
        return joiner.Result();
    }
};

JoinAttempt::Request Asking(uint16_t game, const std::string &name, bool withPassword = true) {
    return {game, name, withPassword, "Guest", 2, 3};
}

class JoinPakeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    JoinAttempt::Outcome Join(GameOwner &owner, uint16_t game, const std::string &name, const std::string &password,
                              ChannelBinding joinerSees = Binding(1), ChannelBinding serverSees = Binding(1),
                              uint16_t askedGame = 0, const Identity &joinerServer = kServer) {
        // A second apart, well within the owner's own rate.
        now += 1s;
        Relay relay(owner, askedGame ? askedGame : game, serverSees);
        relay.now = now;
        JoinAttempt joiner(Asking(game, name), joinerSees, joinerServer, relay.now, AnyParams);
        return relay.Run(joiner, password);
    }
    Clock::time_point now = Clock::time_point{} + 1h;
};

TEST_F(JoinPakeTest, TheOwnerAcceptsExactlyItsPasswordAndBothSidesKnowIt) {
    GameOwner owner(kServer);
    owner.Add(7, "Night Watch", Secret("Sesame42"));
    struct Case {
        const char *what;
        std::string password;
        uint8_t status;
    } cases[] = {
        {"the password", "Sesame42", LAN_OK},
        {"another case", "sesame42", LAN_WRONG_PASSWORD},
        {"a trailing space", "Sesame42 ", LAN_WRONG_PASSWORD},
        {"a prefix", "Sesame4", LAN_WRONG_PASSWORD},
        {"empty", "", LAN_WRONG_PASSWORD},
        // The screen's field holds 15 bytes: both sides cut alike.
        {"the password again", "Sesame42", LAN_OK},
    };
    for (const auto &c : cases) {
        auto outcome = Join(owner, 7, "Night Watch", c.password);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.gameId, c.status == LAN_OK ? 7 : 0) << c.what;
    }
    EXPECT_EQ(owner.Verdicts(), std::size(cases));
}

// A server that offers a copy of a game and passes its joiner's messages on
// to the real owner elsewhere, where it joins in the joiner's place: the
// joiner binds its own channel and its server's identity, the owner the
// channel its server reports and that server's identity, and they differ.
// So do a game's name and id.
TEST_F(JoinPakeTest, ASplicedRelayAnotherGameOrAnotherNameFails) {
    GameOwner owner(kServer);
    owner.Add(7, "Night Watch", Secret("Sesame42"));
    owner.Add(8, "Day Watch", Secret("Sesame42"));
    struct Case {
        const char *what;
        uint16_t game;
        std::string name;
        ChannelBinding joinerSees, serverSees;
        uint16_t asked;
        Identity joinerServer;
        uint8_t status;
    } cases[] = {
        {"an honest relay", 7, "Night Watch", Binding(1), Binding(1), 7, kServer, LAN_OK},
        {"the joiner's channel ends at another server than the owner's", 7, "Night Watch", Binding(1), Binding(2), 7,
         kServer, LAN_WRONG_PASSWORD},
        {"the joiner's server proved another identity than the owner's", 7, "Night Watch", Binding(1), Binding(1), 7,
         kOtherServer, LAN_WRONG_PASSWORD},
        {"the ask names another game of the same password", 7, "Night Watch", Binding(1), Binding(1), 8, kServer,
         LAN_WRONG_PASSWORD},
        {"the joiner asked for another name", 7, "Night watch", Binding(1), Binding(1), 7, kServer, LAN_WRONG_PASSWORD},
        {"the ask names a game the owner has not", 7, "Night Watch", Binding(1), Binding(1), 9, kServer,
         LAN_NO_SUCH_GAME},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Join(owner, c.game, c.name, "Sesame42", c.joinerSees, c.serverSees, c.asked, c.joinerServer).status,
                  c.status)
            << c.what;
}

// A join by name (id 0, a place taken up again in a game re-registered
// elsewhere) binds the id the server's answer names, which must be the one
// the owner knows its game by, and holds to it.
TEST_F(JoinPakeTest, AJoinByNameIsBoundToTheIdTheOwnerKnowsItsGameBy) {
    GameOwner owner(kServer);
    owner.Add(9, "Night Watch", Secret("Sesame42"));
    auto outcome = Join(owner, 0, "Night Watch", "Sesame42", Binding(1), Binding(1), 9);
    EXPECT_EQ(outcome.status, LAN_OK);
    EXPECT_EQ(outcome.gameId, 9);
    EXPECT_EQ(Join(owner, 0, "Night Watch", "Sesame41", Binding(1), Binding(1), 9).status, LAN_WRONG_PASSWORD);

    auto take = [&](JoinAttempt &joiner, const auto &record) {
        return joiner.Take(reinterpret_cast<const uint8_t *>(&record), sizeof record, now);
    };
    LanJoinOffer offer{LAN_JOIN_OFFER, 9, {}, {}, kCheap.opsLimit, kCheap.memKiB, {}};
    LanJoinOutcome other{LAN_JOIN_OUTCOME, LAN_OK, 10, 0, {}, {}};
    JoinAttempt joiner(Asking(0, "Night Watch"), Binding(1), kServer, now, AnyParams);
    ASSERT_EQ(take(joiner, offer), JoinAttempt::Step::kDeriveKey);
    EXPECT_EQ(take(joiner, other), JoinAttempt::Step::kFinished);
    EXPECT_EQ(joiner.Result().status, LAN_BAD_REQUEST) << "an acceptance for another id than the offer's";
    offer.wGameId = 0;
    JoinAttempt unnamed(Asking(0, "Night Watch"), Binding(1), kServer, now, AnyParams);
    EXPECT_EQ(take(unnamed, offer), JoinAttempt::Step::kFinished) << "an offer for no game";
}

// A server that offers a copy of an owner's own game could pass the
// owner's own join back to it as an ask: the owner refuses an ask that
// carries the nonce of a join it makes, before making anything from its secret.
TEST_F(JoinPakeTest, TheOwnerRefusesAnAskCarryingItsOwnJoinsNonce) {
    GameOwner owner(kServer);
    owner.Add(7, "Night Watch", Secret("Sesame42"));
    JoinAttempt own(Asking(7, "Night Watch"), Binding(1), kServer, now, AnyParams);
    auto start = FromBytes<LanJoinStart>(own.Start());
    LanOwnerAsk ask{LAN_OWNER_ASK, 1, 7, {}, {}};
    std::memcpy(ask.abNonce, start.abNonce, 16);
    EXPECT_TRUE(std::equal(own.Nonce().begin(), own.Nonce().end(), start.abNonce));
    Bytes reflected = owner.Take(reinterpret_cast<const uint8_t *>(&ask), sizeof ask, now, own.Nonce());
    ASSERT_EQ(reflected.size(), sizeof(LanOwnerVerdict));
    EXPECT_EQ(FromBytes<LanOwnerVerdict>(reflected).bStatus, LAN_NO_SUCH_GAME);
    ask.dwAskId = 2;
    EXPECT_EQ(owner.Take(reinterpret_cast<const uint8_t *>(&ask), sizeof ask, now)[0], LAN_OWNER_OFFER)
        << "another's join with that nonce";
}

// What the server sees of two joins with the same password is unrelated
// from one to the other, and nowhere holds the password or its key: nothing
// in it tests a guess without the owner.
TEST_F(JoinPakeTest, WhatTheRelaySeesDoesNotDependOnThePasswordAlone) {
    OwnerSecret secret = Secret("Sesame42");
    GameOwner owner(kServer);
    owner.Add(7, "Night Watch", secret);
    std::vector<std::vector<Bytes>> runs;
    for (int run = 0; run < 2; ++run) {
        Relay relay(owner, 7, Binding(1));
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, relay.now, AnyParams);
        ASSERT_EQ(relay.Run(joiner, "Sesame42").status, LAN_OK);
        runs.push_back(relay.seen);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    auto contains = [](const Bytes &message, const uint8_t *needle, size_t length) {
        return std::search(message.begin(), message.end(), needle, needle + length) != message.end();
    };
    struct Field {
        const char *what;
        size_t message, offset, length;
    } fields[] = {
        {"the joiner's nonce", 0, offsetof(LanJoinStart, abNonce), 16},
        {"the owner's nonce", 2, offsetof(LanOwnerOffer, abNonce), 16},
        {"the owner's element", 2, offsetof(LanOwnerOffer, abY), 32},
        {"the joiner's element", 4, offsetof(LanJoinProof, abY), 32},
        {"the joiner's tag", 4, offsetof(LanJoinProof, abTag), 64},
        {"the owner's tag", 6, offsetof(LanOwnerVerdict, abTag), 64},
    };
    for (const auto &f : fields) {
        const Bytes &first = runs[0][f.message];
        ASSERT_GE(first.size(), f.offset + f.length) << f.what;
        for (const Bytes &message : runs[1])
            EXPECT_FALSE(contains(message, first.data() + f.offset, f.length)) << f.what << " came back in another run";
    }
    const std::string password = "Sesame42";
    for (const auto &run : runs)
        for (const Bytes &message : run) {
            EXPECT_FALSE(contains(message, secret.key().data(), 8)) << "the key's first bytes";
            EXPECT_FALSE(contains(message, reinterpret_cast<const uint8_t *>(password.data()), password.size()));
        }
}

// A fake game's owner chooses a guess and makes its offer from it. The
// joiner's proof then tells it one thing: whether that one guess was right.
// The right password, tried afterwards against the recorded messages, is
// confirmed only in the run whose offer was made from it.
TEST_F(JoinPakeTest, AFakeOwnerGetsOneGuessPerAttempt) {
    const std::string real = "Sesame42";
    const std::string guesses[] = {"password", "123456", real, "Sesame41"};
    for (const std::string &guess : guesses) {
        OwnerSecret fake = Secret(guess);
        GameOwner hostile(kServer);
        hostile.Add(7, "Night Watch", fake);
        Relay relay(hostile, 7, Binding(1));
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, relay.now, AnyParams);
        auto outcome = relay.Run(joiner, real);
        bool confirmed = outcome.status == LAN_OK;
        EXPECT_EQ(confirmed, guess == real) << guess;
        // Offline, from the recording: every candidate run as the owner's
        // check on the recorded proof, with an offer of its own. None
        // matches the recorded element, so none checks.
        auto proof = FromBytes<LanJoinProof>(relay.seen[4]);
        for (const std::string &candidate : guesses) {
            if (candidate == guess) continue;
            GameOwner offline(kServer);
            offline.Add(7, "Night Watch", OwnerSecret(fake.salt(), fake.params(), [&] {
                            PasswordKey key{};
                            DerivePasswordKey(candidate, fake.salt(), fake.params(), &key);
                            return key;
                        }()));
            Bytes ask = relay.seen[1];
            Bytes offer = offline.Take(ask.data(), ask.size(), relay.now);
            ASSERT_EQ(offer[0], LAN_OWNER_OFFER);
            LanOwnerProof replayed{LAN_OWNER_PROOF, FromBytes<LanOwnerAsk>(ask).dwAskId, {}, {}};
            std::memcpy(replayed.abY, proof.abY, 32);
            std::memcpy(replayed.abTag, proof.abTag, 64);
            Bytes verdict = offline.Take(reinterpret_cast<const uint8_t *>(&replayed), sizeof replayed, relay.now);
            EXPECT_EQ(FromBytes<LanOwnerVerdict>(verdict).bStatus, LAN_WRONG_PASSWORD)
                << "guess " << guess << ", candidate " << candidate << " checked offline";
        }
    }
}

// A hostile server can play joiner against an owner: the owner gives its
// own offers at a rate of its own per game, and one verdict per offer.
TEST_F(JoinPakeTest, TheOwnerKeepsAVerdictRateOfItsOwnAndOneVerdictPerOffer) {
    GameOwner owner(kServer, {.interval = 500ms, .burst = 3, .askLife = 15000ms, .asksPerGame = 4});
    owner.Add(7, "Night Watch", Secret("Sesame42"));
    owner.Add(8, "Other", Secret("Sesame42"));
    Clock::time_point now = Clock::time_point{} + 1h;
    uint32_t id = 0;
    auto ask = [&](uint16_t game) {
        LanOwnerAsk record{LAN_OWNER_ASK, ++id, game, {}, {}};
        return owner.Take(reinterpret_cast<const uint8_t *>(&record), sizeof record, now);
    };
    struct Step {
        const char *what;
        std::chrono::milliseconds advance;
        uint16_t game;
        uint8_t answer;  // LAN_OWNER_OFFER, or a verdict's status
    } steps[] = {
        {"a burst of three", 0ms, 7, LAN_OWNER_OFFER},
        {"", 0ms, 7, LAN_OWNER_OFFER},
        {"", 0ms, 7, LAN_OWNER_OFFER},
        {"the fourth at once", 0ms, 7, LAN_TRY_LATER},
        {"another game has its own rate", 0ms, 8, LAN_OWNER_OFFER},
        {"not yet an interval", 499ms, 7, LAN_TRY_LATER},
        {"an interval on", 1ms, 7, LAN_OWNER_OFFER},
        {"and no more", 0ms, 7, LAN_TRY_LATER},
        {"two intervals on", 1000ms, 7, LAN_OWNER_OFFER},
        {"", 0ms, 7, LAN_OWNER_OFFER},
        {"", 0ms, 7, LAN_TRY_LATER},
    };
    for (const auto &step : steps) {
        now += step.advance;
        Bytes answer = ask(step.game);
        ASSERT_FALSE(answer.empty()) << step.what;
        uint8_t got = answer[0] == LAN_OWNER_OFFER ? uint8_t{LAN_OWNER_OFFER} : FromBytes<LanOwnerVerdict>(answer).bStatus;
        EXPECT_EQ(got, step.answer) << step.what << " (ask " << id << ")";
    }

    // A proof for an ask it gave up, or a second proof for one ask: no verdict.
    LanOwnerProof proof{LAN_OWNER_PROOF, id - 1, {}, {}};
    auto verdict = [&](const LanOwnerProof &p) {
        return FromBytes<LanOwnerVerdict>(owner.Take(reinterpret_cast<const uint8_t *>(&p), sizeof p, now)).bStatus;
    };
    size_t before = owner.Verdicts();
    EXPECT_EQ(verdict(proof), LAN_WRONG_PASSWORD) << "a random proof: one guess";
    EXPECT_EQ(verdict(proof), LAN_TIMED_OUT) << "the same ask again";
    proof.dwAskId = 2;
    EXPECT_EQ(verdict(proof), LAN_TIMED_OUT) << "pushed out by the newer asks of its game";
    proof.dwAskId = 5;
    now += 15s;
    EXPECT_EQ(verdict(proof), LAN_TIMED_OUT) << "too old";
    EXPECT_EQ(owner.Verdicts(), before + 1);
}

// The joiner derives only with parameters it takes, and counts a join as
// made only when the owner proved the password.
TEST_F(JoinPakeTest, TheJoinerRefusesWeakParametersAndAnUnprovenAcceptance) {
    Clock::time_point now = Clock::time_point{} + 1h;
    auto offerFor = [](uint16_t game, HashParams params) {
        LanJoinOffer offer{LAN_JOIN_OFFER, game, {}, {}, params.opsLimit, params.memKiB, {}};
        return offer;
    };
    auto outcome = [](uint8_t status, uint16_t game) {
        LanJoinOutcome o{LAN_JOIN_OUTCOME, status, game, 0, {}, {}};
        o.abCreator[10] = 0xFF;
        o.abCreator[11] = 0xFF;
        o.abCreator[15] = 9;
        return o;
    };
    auto take = [&](JoinAttempt &joiner, const auto &record) {
        return joiner.Take(reinterpret_cast<const uint8_t *>(&record), sizeof record, now);
    };
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now);
        EXPECT_EQ(take(joiner, offerFor(7, {1, kMinHashParams.memKiB})), JoinAttempt::Step::kFinished);
        EXPECT_EQ(joiner.Result().status, LAN_BAD_REQUEST);
        EXPECT_NE(joiner.Result().problem.find("the password was not used"), std::string::npos);
    }
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now);
        EXPECT_EQ(take(joiner, offerFor(7, kMinHashParams)), JoinAttempt::Step::kDeriveKey);
        EXPECT_EQ(take(joiner, outcome(LAN_OK, 7)), JoinAttempt::Step::kFinished) << "accepted before any proof";
        EXPECT_EQ(joiner.Result().status, LAN_OWNER_UNPROVEN);
    }
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now);
        EXPECT_EQ(take(joiner, outcome(LAN_OK, 7)), JoinAttempt::Step::kFinished) << "accepted without an exchange";
        EXPECT_EQ(joiner.Result().status, LAN_OWNER_UNPROVEN);
    }
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now, AnyParams);
        auto offer = offerFor(7, kCheap);
        std::memset(offer.abY, 0, sizeof offer.abY);  // the identity
        ASSERT_EQ(take(joiner, offer), JoinAttempt::Step::kDeriveKey);
        EXPECT_TRUE(joiner.Prove(PasswordKey{}).empty());
        EXPECT_TRUE(joiner.Finished());
        EXPECT_EQ(joiner.Result().status, LAN_OWNER_UNPROVEN);
    }
    {
        // An open game: nothing to prove on either side.
        JoinAttempt joiner(Asking(7, "Open", false), Binding(1), kServer, now);
        EXPECT_EQ(FromBytes<LanJoinStart>(joiner.Start()).bWithPassword, 0);
        EXPECT_EQ(take(joiner, outcome(LAN_OK, 7)), JoinAttempt::Step::kFinished);
        EXPECT_EQ(joiner.Result().status, LAN_OK);
        EXPECT_EQ(joiner.Result().creator[15], 9);
    }
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now);
        EXPECT_EQ(take(joiner, outcome(LAN_OK, 8)), JoinAttempt::Step::kFinished) << "another game's acceptance";
        EXPECT_NE(joiner.Result().status, LAN_OK);
    }
    {
        JoinAttempt joiner(Asking(7, "Night Watch"), Binding(1), kServer, now);
        EXPECT_FALSE(joiner.Expire(now + JoinAttempt::kPatience - 1ms));
        EXPECT_TRUE(joiner.Expire(now + JoinAttempt::kPatience));
        EXPECT_EQ(joiner.Result().status, LAN_TIMED_OUT);
    }
}

}  // namespace
