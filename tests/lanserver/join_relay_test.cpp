// A join as the server passes it between the joiner's channel and the
// owner's, without sockets, on a clock the test moves: what the server sees,
// the turns a game gives out while addresses guess at it, and a join whose
// owner leaves or falls silent.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "handler_party.h"
#include "lan_records.h"

namespace {

using namespace q7lantest;
using namespace std::chrono_literals;
using q7lan::ConnectionId;

uint16_t CreateIn(HandlerParty &party, ConnectionId owner, const std::string &name, const std::string &password) {
    auto answers = party.Front(owner).RequestCreate(Create(name, password));
    EXPECT_EQ(answers.size(), 1u);
    auto result = answers.empty() ? q7proto::LanResult{} : FromBytes<q7proto::LanResult>(answers[0]);
    EXPECT_EQ(result.bStatus, q7proto::LAN_OK) << name;
    return result.wGameId;
}

bool Holds(const Bytes &message, const uint8_t *needle, size_t length) {
    return std::search(message.begin(), message.end(), needle, needle + length) != message.end();
}

// Everything the server sees of two joins of a created game with the same
// password: the create names the game and says it has a password; the ask
// reports the joiner's own channel binding; and no exchange's values come
// back in the other, nor the password anywhere.
TEST(JoinRelayTest, WhatTheServerSeesOfAJoinTestsNoPassword) {
    HandlerParty party{{.hashParams = kTestHashParams}};
    std::vector<std::pair<bool, Bytes>> owner, first, second;
    party.Front(1).Record(&owner);
    uint16_t id = CreateIn(party, 1, "Night Watch", "Sesame42");
    ASSERT_EQ(owner.size(), 2u);
    EXPECT_EQ(owner[0].second.size(), sizeof(q7proto::LanCreateGame)) << "a name, a flag and the creator";

    party.Front(2).Record(&first);
    party.Front(3).Record(&second);
    EXPECT_EQ(party.Front(2).RequestJoin(Join(id, "Night Watch", "Sesame42")).status, q7proto::LAN_OK);
    party.now += 1s;
    EXPECT_EQ(party.Front(3).RequestJoin(Join(id, "Night Watch", "Sesame42")).status, q7proto::LAN_OK);

    std::vector<q7proto::LanOwnerAsk> asks;
    for (const auto &[sent, message] : owner)
        if (!sent && message[0] == q7proto::LAN_OWNER_ASK) asks.push_back(FromBytes<q7proto::LanOwnerAsk>(message));
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(0, std::memcmp(asks[0].abBinding, party.Front(2).Channel().Binding().data(), 32));
    EXPECT_EQ(0, std::memcmp(asks[1].abBinding, party.Front(3).Channel().Binding().data(), 32));

    // The values of the exchange: nonces, elements and tags.
    struct Field {
        uint8_t type;
        size_t offset, length;
    } fields[] = {
        {q7proto::LAN_JOIN_START, offsetof(q7proto::LanJoinStart, abNonce), 16},
        {q7proto::LAN_JOIN_OFFER, offsetof(q7proto::LanJoinOffer, abNonce), 16},
        {q7proto::LAN_JOIN_OFFER, offsetof(q7proto::LanJoinOffer, abY), 32},
        {q7proto::LAN_JOIN_PROOF, offsetof(q7proto::LanJoinProof, abY), 32},
        {q7proto::LAN_JOIN_PROOF, offsetof(q7proto::LanJoinProof, abTag), 64},
        {q7proto::LAN_JOIN_OUTCOME, offsetof(q7proto::LanJoinOutcome, abTag), 64},
    };
    size_t compared = 0;
    for (const auto &field : fields)
        for (const auto &[sent, message] : first) {
            if (message[0] != field.type) continue;
            ++compared;
            for (const auto &[otherSent, other] : second)
                EXPECT_FALSE(Holds(other, message.data() + field.offset, field.length))
                    << "a value of type 0x" << std::hex << int(field.type) << " came back in the other join";
        }
    EXPECT_EQ(compared, std::size(fields));
    const std::string password = "Sesame42";
    for (const auto *run : {&owner, &first, &second})
        for (const auto &[sent, message] : *run)
            EXPECT_FALSE(Holds(message, reinterpret_cast<const uint8_t *>(password.data()), password.size()));
    EXPECT_EQ(party.handler.Games()[0].passwordLength, 0u);
}

// Addresses that have each had a wrong answer guess on and on; a player who
// knows the password, from an address of its own, gets in within 3 s on
// every try, and the game gives out no more than its 2 verdicts a second.
TEST(JoinRelayTest, APlayerGetsInWhileGuessersShareTheGamesTurns) {
    for (int guessers : {4, 16, 64}) {
        SCOPED_TRACE(std::to_string(guessers) + " guessing addresses");
        HandlerParty party{{.wrongPasswords = 1000, .hashParams = kTestHashParams}};
        party.handler.Connect(1, "10.0.0.1:4000");
        uint16_t id = CreateIn(party, 1, "Night Watch", "Sesame42");
        std::map<ConnectionId, size_t> wrong;
        // A guesser answers every offer with random bytes, and starts again
        // at once after a verdict, or when it is told after a refusal.
        std::function<void(ConnectionId)> guess = [&](ConnectionId c) {
            party.Front(c).SendRecord(StartOf(Join(id, "Night Watch", "guess")));
        };
        for (int g = 0; g < guessers; ++g) {
            ConnectionId c = 100 + g;
            party.handler.Connect(c, "10.1." + std::to_string(g / 200) + "." + std::to_string(g % 200 + 1) + ":4000");
            party.Front(c).React([&, c](SecureFrontEnd &front, const Bytes &inner) {
                if (inner[0] == q7proto::LAN_JOIN_OFFER) {
                    q7proto::LanJoinProof proof{q7proto::LAN_JOIN_PROOF, {}, {}};
                    randombytes_buf(proof.abY, sizeof proof.abY);
                    front.SendRecord(proof);
                    return;
                }
                auto outcome = FromBytes<q7proto::LanJoinOutcome>(inner);
                if (outcome.bStatus == q7proto::LAN_WRONG_PASSWORD) ++wrong[c];
                auto after = std::chrono::milliseconds(outcome.wRetryMs);
                if (after.count() == 0) return guess(c);
                party.At(party.now + after, [&, c] { guess(c); });
            });
            guess(c);
        }
        auto everyoneWrong = [&] {
            return std::count_if(wrong.begin(), wrong.end(), [](const auto &w) { return w.second > 0; }) == guessers;
        };
        for (int second = 0; second < 4 * guessers && !everyoneWrong(); ++second) party.RunUntil(party.now + 1s);
        ASSERT_TRUE(everyoneWrong());

        size_t verdicts = party.Front(1).Verdicts();
        auto started = party.now;
        party.handler.Connect(2, "10.9.0.1:4000");
        std::chrono::milliseconds slowest{0};
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto asked = party.now;
            EXPECT_EQ(party.Front(2).RequestJoin(Join(id, "Night Watch", "Sesame42", "Owner")).status, q7proto::LAN_OK)
                << "try " << attempt;
            EXPECT_LE(party.now - asked, 3s) << "try " << attempt;
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(party.now - asked));
            party.RunUntil(party.now + 1300ms);
        }
        RecordProperty("SlowestJoinMs" + std::to_string(guessers), std::to_string(slowest.count()));
        verdicts = party.Front(1).Verdicts() - verdicts;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(party.now - started);
        RecordProperty("Verdicts" + std::to_string(guessers), std::to_string(verdicts) + " in " + std::to_string(spent.count()) + " ms");
        EXPECT_LE(verdicts, static_cast<size_t>(spent / 500ms) + 1) << "in " << spent.count() << " ms";
        EXPECT_GE(verdicts, static_cast<size_t>(spent / 500ms) - 1) << "the guessers kept the turns in use";
    }
}

// A join whose owner leaves is told there is no such game; one whose owner,
// or whose joiner, falls silent ends when its patience is over, and the
// silent party's late answer changes nothing.
TEST(JoinRelayTest, AJoinWhoseOwnerLeavesOrFallsSilentEnds) {
    HandlerParty party{{.hashParams = kTestHashParams}};
    const auto patience = q7lan::HandlerLimits{}.ownerPatience;
    uint16_t id = CreateIn(party, 1, "Night Watch", "Sesame42");
    party.Mute(1);
    auto started = party.now;
    EXPECT_EQ(party.Front(2).RequestJoin(Join(id, "Night Watch", "Sesame42")).status, q7proto::LAN_TIMED_OUT);
    EXPECT_EQ(party.now - started, patience + 1ms) << "its rechecks moved the clock to its patience";
    party.Unmute(1);
    party.RunUntil(party.now);
    EXPECT_EQ(party.handler.Games()[0].players.size(), 1u) << "the owner's late offer found no join";

    // A joiner that never proves.
    party.now += 1s;
    SecureFrontEnd &slow = party.Front(3);
    slow.SendRecord(StartOf(Join(id, "Night Watch", "Sesame42")));
    auto offer = slow.Next();
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)[0], q7proto::LAN_JOIN_OFFER);
    started = party.now;
    auto late = slow.Next();
    ASSERT_TRUE(late);
    EXPECT_EQ(FromBytes<q7proto::LanJoinOutcome>(*late).bStatus, q7proto::LAN_TIMED_OUT);
    EXPECT_EQ(party.now - started, q7lan::HandlerLimits{}.joinerPatience + 1ms);

    // The owner leaves while a join waits for its offer.
    party.now += 1s;
    party.Mute(1);
    party.Front(4).SendRecord(StartOf(Join(id, "Night Watch", "Sesame42")));
    party.Leave(1, "test");
    auto told = party.Front(4).Next();
    ASSERT_TRUE(told);
    EXPECT_EQ(FromBytes<q7proto::LanJoinOutcome>(*told).bStatus, q7proto::LAN_NO_SUCH_GAME);
    EXPECT_TRUE(party.handler.Games().empty());
}

}  // namespace
