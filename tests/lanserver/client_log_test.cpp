// The log's shares on a clock the test moves: per peer per period, one wrong
// password line per peer, a rate for all peers together, and counts for the
// rest that name the peers that caused the most.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "lanserver/client_log.h"

namespace {

using Kind = q7lan::ClientLog::Kind;
using namespace std::chrono_literals;

TEST(ClientLog, EachPeerGetsItsShareAllTogetherARateAndTheRestIsCounted) {
    q7lan::ClientLog log({/*perPeer=*/3, /*perSecond=*/10, /*summaries=*/2});
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    size_t written = 0;
    auto lines = [&](const std::string &peer, Kind kind, int n) {
        for (int i = 0; i < n; ++i) written += log.Admit(peer, kind, now);
    };
    lines("10.0.0.1", Kind::kConnect, 5);
    EXPECT_EQ(written, 3u) << "a peer's share";
    lines("10.0.0.1", Kind::kWrongPassword, 4);
    EXPECT_EQ(written, 4u) << "one wrong password line besides it";
    lines("10.0.0.2", Kind::kCreateRefused, 2);
    lines("10.0.0.3", Kind::kDisconnect, 4);
    lines("10.0.0.4", Kind::kJoinRefused, 3);
    EXPECT_EQ(written, 10u) << "all peers together, in one second";
    now += 1s;
    lines("10.0.0.4", Kind::kJoinRefused, 3);
    EXPECT_EQ(written, 12u) << "the next second, the peer's share is what holds it";

    auto counts = log.EndPeriod(10000ms);
    // The two peers with the most not written are named; the rest share a line.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], "3 more wrong passwords from 10.0.0.1 in the last 10000 ms; 0 connections closed for it");
    EXPECT_EQ(counts[1], "2 more lines about 10.0.0.1 in the last 10000 ms were not written: 2 connects");
    EXPECT_EQ(counts[2], "3 more lines about 10.0.0.4 in the last 10000 ms were not written: 3 refused joins");
    EXPECT_EQ(counts[3], "1 more lines about 1 other addresses in the last 10000 ms were not written");
    counts = log.EndPeriod(10000ms);
    EXPECT_TRUE(counts.empty()) << "a new period starts afresh";
    written = 0;
    lines("10.0.0.1", Kind::kConnect, 3);
    EXPECT_EQ(written, 3u);
}

// The share for all peers together is per second of a clock that moves:
// lines from twenty addresses 5 ms apart, all within one second, are held to
// it and the rest counted, peer by peer; the second after has its share again.
TEST(ClientLog, AllPeersTogetherGetTheirShareOncePerSecondOfAMovingClock) {
    q7lan::ClientLog log({/*perPeer=*/20, /*perSecond=*/8, /*summaries=*/32});
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    auto now = start;
    size_t written = 0;
    for (int i = 1; i <= 20; ++i) {
        written += log.Admit("10.0.0." + std::to_string(i), Kind::kConnect, now);
        now += 5ms;
    }
    EXPECT_EQ(written, 8u) << "the share of the second they came in";
    EXPECT_FALSE(log.Admit("10.0.0.21", Kind::kConnect, start + 999ms)) << "the same second";
    EXPECT_TRUE(log.Admit("10.0.0.22", Kind::kConnect, start + 1000ms)) << "the next second";

    std::set<std::string> counted;
    for (const auto &line : log.EndPeriod(10000ms)) counted.insert(line);
    std::set<std::string> expected;
    for (int i = 9; i <= 21; ++i)
        expected.insert("1 more lines about 10.0.0." + std::to_string(i) +
                        " in the last 10000 ms were not written: 1 connects");
    EXPECT_EQ(counted, expected);
}

}  // namespace
