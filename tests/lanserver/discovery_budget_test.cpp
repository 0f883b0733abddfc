// A sender's answer budget, which anyone can spend by forging its address:
// a probe over its sender's rate is still answered when its nonce is new, so
// a front end (a new nonce every round) finds its servers however many
// forged probes came before; a repeated nonce gets nothing more; and the
// budget for new nonces is shared, so forging many buys no more than it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "lanserver/discovery_responder.h"

namespace {

using namespace std::chrono_literals;
using Limit = q7lan::SenderRateLimit;

std::array<uint8_t, 8> Nonce(int n) {
    std::array<uint8_t, 8> nonce{};
    nonce[0] = static_cast<uint8_t>(n);
    nonce[1] = static_cast<uint8_t>(n >> 8);
    return nonce;
}

TEST(DiscoveryBudget, AForgedSendersProbesCannotSpendItsOwnAnswers) {
    Limit::Limits limits;
    limits.burst = 3;
    limits.perSecond = 1;
    limits.freshBurst = 5;
    limits.freshPerSecond = 5;
    limits.nonces = 4;
    Limit limit(limits);
    const Limit::Key victim{7};
    Limit::Clock::time_point t{};
    // As the responder asks: the sender's bucket first, then a new nonce's.
    auto answered = [&](const Limit::Key &sender, const std::array<uint8_t, 8> &nonce, Limit::Clock::time_point now) {
        bool fresh = limit.NewNonce(nonce);
        return limit.Allow(sender, now) || (fresh && limit.AllowFresh(now));
    };

    // Ten forged probes a second with the victim's address, all one nonce:
    // the victim's bucket is spent, and the repeats get nothing after it.
    int forgedAnswered = 0;
    for (int i = 0; i < 10; ++i) forgedAnswered += answered(victim, Nonce(1), t);
    EXPECT_EQ(forgedAnswered, 3) << "the burst, and nothing for a nonce seen already";
    // The victim's own probe, its own new nonce: answered.
    EXPECT_TRUE(answered(victim, Nonce(100), t));
    EXPECT_FALSE(answered(victim, Nonce(100), t)) << "the same round twice";

    // Forged probes with new nonces each spend the shared budget for new
    // nonces, no more than it holds, for every sender together.
    int fresh = 0;
    for (int i = 0; i < 20; ++i) fresh += answered(Limit::Key{static_cast<uint8_t>(50 + i % 3)}, Nonce(200 + i), t + 1ms);
    EXPECT_LE(fresh, 3 * 3 + 5) << "the three senders' bursts and the shared budget";
    // Forgotten nonces count as new again, in a table that stays bounded.
    EXPECT_TRUE(limit.NewNonce(Nonce(1)));
    EXPECT_TRUE(limit.AllowFresh(t + 10s));
}

}  // namespace
