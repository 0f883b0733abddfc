// Q7Net as the host side uses it: the transport under the client and the
// queue of server messages.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../host/q7net.h"

namespace q7net {

using Bytes = std::vector<uint8_t>;

// Carries client messages to the server. Server messages come back through
// Deliver(), from whatever thread the transport reads on.
class Transport {
public:
    virtual ~Transport() = default;
    // Must not wait on the network: the screen's thread calls it. A connect
    // that fails later is told as a lost connection (SYSMSG_DETACHED).
    virtual bool Connect(const Q7NETCONNECTINFO &info) = 0;
    virtual bool Send(const Bytes &message) = 0;
    virtual void Close() = 0;
    virtual bool Connected() const = 0;
    // A real server's: the client asks for the game list as it opens the
    // connection, when the screen would not ask as it opens (its last list
    // request is less than five seconds old), so the answer is queued behind
    // the server's attachment when the screen's join half is made. Without
    // it a screen opened again soon after the last shows an empty list until
    // its timer comes round.
    virtual bool ListsOnOpen() const { return false; }
};

// The client uses this transport from now on. Null restores the loopback.
Q7NET_API void SetTransport(std::shared_ptr<Transport> transport);

// Puts one server message at the end of the queue and wakes the toolkit's loop.
// Messages of 1 to 512 bytes are queued; false when the queue is full
// (kQueueCap messages) or the message has no valid length.
inline constexpr size_t kQueueCap = 65536;
Q7NET_API bool Deliver(const Bytes &message);
// Queues a message of any length up to 512, 0 included, as a faulty client
// could hand it over: for tests of what the screen does with such messages.
Q7NET_API bool DeliverUnchecked(const Bytes &message);
Q7NET_API size_t QueueLength();
// Connections a transport lost (the server closed them, or they broke), as
// opposed to closed by the client: the host watches it while a screen runs.
Q7NET_API uint64_t ConnectionsLost();
Q7NET_API void CountLostConnection();
Q7NET_API uint64_t FetchCalls();   // Q7NetGetCltSysMsg calls, with or without a message
// With a real server: each list request sent drops what is left of the
// answers to earlier ones, queued or still to come, so a new list cycle never
// starts with the tail of an old answer. Off by default: tests deliver
// entries without answering requests.
Q7NET_API void DropSupersededListAnswers(bool fOn);

// The in-process transport for tests: no sockets. It records what the client
// sent; a test delivers the server's side with Deliver().
class Q7NET_API Loopback : public Transport {
public:
    Loopback();
    bool Connect(const Q7NETCONNECTINFO &info) override;
    bool Send(const Bytes &message) override;
    void Close() override;
    bool Connected() const override;

    // Makes a connection stand before any screen opens the client.
    void SetConnected(bool connected);
    std::vector<Bytes> Sent() const;
    int Connects() const;
    int Closes() const;
    std::string LastHost() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Installs a fresh loopback transport and returns it.
Q7NET_API std::shared_ptr<Loopback> UseLoopback();

}  // namespace q7net

namespace q7net {

// The client over TCP to a LAN server: connects to the block's host and port
// on a thread of its own (Connect returns at once), introduces the player,
// then reads frames there. A connect that fails, a lost connection or a
// broken frame queues SYSMSG_DETACHED and is counted. It asks for the game
// list as it opens (Transport::ListsOnOpen).
Q7NET_API std::shared_ptr<Transport> MakeTcpTransport();
// The same, with the time without sending after which it sends a keepalive
// (15 s in the one above): for tests that shorten the server's idle timeout.
Q7NET_API std::shared_ptr<Transport> MakeTcpTransport(std::chrono::milliseconds keepaliveAfter);

}  // namespace q7net
