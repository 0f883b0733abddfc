// Connecting past a lost SYN: a listener whose queue is full drops SYNs as a
// lossy LAN would, and a later attempt gets through once there is room,
// without waiting for the system's retry of the first; a refusal ends it at
// once.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <memory>
#include <vector>

#include "protocol/staggered_connect.h"

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs the context until there is a result, for at most limit.
void RunUntil(asio::io_context &io, const std::optional<std::error_code> &result, std::chrono::milliseconds limit) {
    io.restart();
    auto end = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < end) io.run_one_for(50ms);
}

TEST(StaggeredConnect, AnotherAttemptGetsPastALostSynAndARefusalEndsAtOnce) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(0);
    const tcp::endpoint there = acceptor.local_endpoint();
    // Fills the queue: further SYNs go unanswered while nobody accepts.
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<tcp::socket>(io));
        fillers.back()->async_connect(there, [](const std::error_code &) {});
    }
    io.run_for(100ms);

    tcp::socket socket(io);
    std::optional<std::error_code> result;
    int done = 0;
    auto connector = q7proto::StaggeredConnect::Start(socket, {there}, [&](const std::error_code &ec) {
        result = ec;
        ++done;
    });
    io.restart();
    io.run_for(150ms);
    EXPECT_FALSE(result) << "connected while the queue was full";
    // Room again, before the first SYN's retry and after the next attempt's start.
    while (true) {
        std::error_code ec;
        acceptor.non_blocking(true);
        tcp::socket taken = acceptor.accept(ec);
        if (ec) break;
    }
    RunUntil(io, result, 3000ms);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << result->message();
    EXPECT_TRUE(socket.is_open());
    EXPECT_GE(connector->Attempts(), 2u);
    // The attempts that lost are closed, and the one that connected is left alone.
    io.restart();
    io.run_for(200ms);
    EXPECT_EQ(done, 1) << "the caller was told twice";
    EXPECT_FALSE(*result) << result->message();
    EXPECT_TRUE(socket.is_open());

    // Nothing listens: refused, after one attempt.
    tcp::endpoint closed = there;
    acceptor.close();
    tcp::socket refused(io);
    result.reset();
    auto second = q7proto::StaggeredConnect::Start(refused, {closed}, [&](const std::error_code &ec) { result = ec; });
    RunUntil(io, result, 3000ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, asio::error::connection_refused);
    EXPECT_EQ(second->Attempts(), 1u);
}

}  // namespace
