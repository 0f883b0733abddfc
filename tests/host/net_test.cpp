// The network client's queue over the in-process transport.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"

// Deliver plays the server's side and Q7NetGetCltSysMsg the module's. A read returns the message's
// length, or -1 at once when none waits.
TEST(Q7NetClient, QueuesServerMessagesOldestFirstAndNeverBlocks) {
    q7host::ResetAll();
    auto net = q7net::UseLoopback();
    Q7NETCONNECTINFO info{};
    std::strcpy(info.szServerHost, "127.0.0.1");
    EXPECT_EQ(Q7NetGetRemoteConnection(), 0);
    EXPECT_EQ(Q7NetClientInit(0, &info), 1);
    EXPECT_EQ(Q7NetGetRemoteConnection(), 1);
    EXPECT_EQ(net->LastHost(), "127.0.0.1");

    uint8_t buffer[512];
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, 512), -1);
    EXPECT_TRUE(q7net::Deliver({0}));
    EXPECT_TRUE(q7net::Deliver(q7net::Bytes(512, 3)));
    // 512 bytes is the longest message taken. This one and the empty one are refused, so two
    // remain queued.
    EXPECT_FALSE(q7net::Deliver(q7net::Bytes(513, 3)));  // longer than any message
    EXPECT_FALSE(q7net::Deliver({}));
    EXPECT_EQ(q7net::QueueLength(), 2u);
    EXPECT_EQ(q7host::MessagesWaiting(), 2u);
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, 512), 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, 512), 512);
    EXPECT_EQ(Q7NetGetCltSysMsg(buffer, 512), -1);

    uint8_t request = 3;
    Q7NetSendToServer(0, &request, 1);
    // An empty request returns 0 and never reaches the transport, which is why Sent() holds one
    // entry.
    EXPECT_EQ(Q7NetSendToServer(0, &request, 0), 0);
    ASSERT_EQ(net->Sent().size(), 1u);
    EXPECT_EQ(net->Sent()[0], q7net::Bytes{3});

    // Left unread on purpose, so that closing has something to drop.
    q7net::Deliver({1});
    Q7NetClientClose();
    EXPECT_EQ(Q7NetGetRemoteConnection(), 0);
    EXPECT_EQ(q7net::QueueLength(), 0u);  // what came for a closed connection is gone
    EXPECT_EQ(net->Closes(), 1);
}

TEST(Q7NetClient, QueueStopsAtItsCap) {
    q7host::ResetAll();
    q7net::UseLoopback();
    for (size_t i = 0; i < q7net::kQueueCap; ++i) ASSERT_TRUE(q7net::Deliver({3}));
    // At the cap the new message is refused and the queued ones stay.
    EXPECT_FALSE(q7net::Deliver({3}));
    EXPECT_EQ(q7net::QueueLength(), q7net::kQueueCap);
    // Empties the full queue so that no later test starts with it.
    q7host::ResetAll();
}
