// The client's TCP transport against raw servers on loopback: the connect
// happens on the transport's own thread, a failed one is told as a loss, and
// the list is asked for when a screen opens again soon after the last.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"

#if defined(__linux__)
#include <sys/socket.h>
#endif

namespace {

using q7net::Bytes;

// Polls until cond holds, for ten seconds at most.
bool WaitUntil(const std::function<bool()> &cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// A loopback listener whose connections the test reads frame by frame.
class RawServer {
public:
    RawServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    void Accept() {
        socket_ = asio::ip::tcp::socket(io_);
        acceptor_.accept(socket_);
    }
    Bytes ReadFrame() {
        uint8_t header[2];
        asio::read(socket_, asio::buffer(header));
        Bytes body(header[0] | (header[1] << 8));
        asio::read(socket_, asio::buffer(body));
        return body;
    }
    void CloseListener() { acceptor_.close(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_{io_};
};

class TcpTransportOpening : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7net::SetTransport(q7net::MakeTcpTransport());
        std::snprintf(info_.szServerHost, sizeof info_.szServerHost, "127.0.0.1");
        info_.wServerPort = server_.Port();
        std::snprintf(info_.szPlayerName, sizeof info_.szPlayerName, "Ada");
    }
    void TearDown() override {
        Q7NetClientClose();
        q7host::ResetAll();
    }
    // Opens the screen's connection as the module does, and the server takes it.
    void Open() {
        std::thread accept([this] { server_.Accept(); });
        ASSERT_EQ(Q7NetClientInit(0, &info_), 1);
        accept.join();
        ASSERT_EQ(server_.ReadFrame()[0], 64) << "the player's hello comes first";
    }
    static void Send(uint8_t byte) { ASSERT_EQ(Q7NetSendToServer(0, &byte, 1), 1); }

    RawServer server_;
    Q7NETCONNECTINFO info_{};
};

TEST_F(TcpTransportOpening, AConnectThatFailsIsToldAsALoss) {
    server_.CloseListener();   // the port refuses from now on
    const uint64_t lost = q7net::ConnectionsLost();
    EXPECT_EQ(Q7NetClientInit(0, &info_), 1) << "the connect goes on on the transport's thread";
    uint8_t buffer[512];
    int length = -1;
    ASSERT_TRUE(WaitUntil([&] { return (length = Q7NetGetCltSysMsg(buffer, sizeof buffer)) >= 0; }));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 1) << "the detach message";
    EXPECT_EQ(q7net::ConnectionsLost(), lost + 1);
    EXPECT_EQ(Q7NetGetRemoteConnection(), 0);
    EXPECT_EQ(Q7NetSendToServer(0, buffer, 1), 0) << "nothing is taken for a connection that failed";
}

TEST_F(TcpTransportOpening, WhatIsSentBeforeTheConnectIsDoneFollowsTheHello) {
    std::thread accept([this] { server_.Accept(); });
    ASSERT_EQ(Q7NetClientInit(0, &info_), 1);
    Send(3);
    Send(7);
    accept.join();
    EXPECT_EQ(server_.ReadFrame()[0], 64);
    EXPECT_EQ(server_.ReadFrame(), Bytes{3});
    EXPECT_EQ(server_.ReadFrame(), Bytes{7});
}

// The screen asks for the list as it opens only when its last request is
// five seconds old; sooner, the client asks in its place.
TEST_F(TcpTransportOpening, TheListIsAskedForWhenAScreenOpensSoonAfterTheLast) {
    q7host::UseTestClock(100000);
    Open();
    Send(7);
    EXPECT_EQ(server_.ReadFrame(), Bytes{7}) << "the first screen asks for itself";
    Send(3);
    EXPECT_EQ(server_.ReadFrame(), Bytes{3});
    Q7NetClientClose();

    q7host::AdvanceTicks(4999);
    Open();
    EXPECT_EQ(server_.ReadFrame(), Bytes{3}) << "asked for as it opened";
    Q7NetClientClose();

    q7host::AdvanceTicks(5000);
    Open();
    Send(7);
    EXPECT_EQ(server_.ReadFrame(), Bytes{7}) << "five seconds on, the screen asks itself";
}

#if defined(__linux__)
// A server whose accept queue is full drops the client's SYNs, so its
// connect hangs; the screen's close gives it up, and that is no loss.
TEST_F(TcpTransportOpening, AScreenClosedWhileItConnectsLosesNothing) {
    asio::io_context io;
    asio::ip::tcp::acceptor full(io);
    full.open(asio::ip::tcp::v4());
    full.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    full.listen(0);
    std::vector<asio::ip::tcp::socket> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(io);
        fillers.back().open(asio::ip::tcp::v4());
        fillers.back().native_non_blocking(true);
        // The system's own call: Asio's would wait for the connect to finish.
        asio::ip::tcp::endpoint to = full.local_endpoint();
        ::connect(fillers.back().native_handle(), to.data(), static_cast<socklen_t>(to.size()));
    }
    info_.wServerPort = full.local_endpoint().port();
    const uint64_t lost = q7net::ConnectionsLost();
    ASSERT_EQ(Q7NetClientInit(0, &info_), 1);
    uint8_t request = 3;
    EXPECT_EQ(Q7NetSendToServer(0, &request, 1), 1) << "taken, to go out once it connects";
    Q7NetClientClose();
    EXPECT_EQ(Q7NetGetRemoteConnection(), 0);
    uint8_t buffer[512];
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, sizeof buffer), -1) << "no detach message";
    EXPECT_EQ(q7net::ConnectionsLost(), lost);
}
#endif

}  // namespace
