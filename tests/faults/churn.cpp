// The churning client: connection after connection to a LAN server, each one
// dropped in another rude way, while a front end uses the same server.
#include <asio.hpp>

#include <chrono>
#include <thread>

#include "fault.h"
#include "link/server_messages.h"
#include "protocol/frame_codec.h"
#include "protocol/lan_messages.h"

namespace q7fault {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kStepLimit = std::chrono::seconds(2);

enum Way { kAtOnce, kAfterAsking, kMidFrame, kReset, kPolite, kHalfList, kWays };
const char *const kWayNames[kWays] = {
    "closed at once",
    "closed after a list request, reading nothing",
    "closed in the middle of a frame",
    "reset after reading part of a list",
    "left with the force-disconnect byte",
    "said hello, asked, read part of a list, closed",
};

// Runs the context until done is set or the step limit passes.
bool Step(asio::io_context &io, const bool &done) {
    io.restart();
    auto deadline = Clock::now() + kStepLimit;
    while (!done && Clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    return done;
}

bool Connect(asio::io_context &io, tcp::socket &socket, const tcp::endpoint &endpoint) {
    bool done = false;
    std::error_code result;
    socket.async_connect(endpoint, [&](const std::error_code &ec) {
        result = ec;
        done = true;
    });
    if (!Step(io, done)) {
        std::error_code ignored;
        socket.close(ignored);
        Step(io, done);
        return false;
    }
    return !result;
}

void Write(asio::io_context &io, tcp::socket &socket, const q7proto::Bytes &bytes) {
    bool done = false;
    asio::async_write(socket, asio::buffer(bytes), [&](const std::error_code &, size_t) { done = true; });
    if (!Step(io, done)) {
        socket.cancel();
        Step(io, done);
    }
}

// Reads until want bytes came, the server closed, or the step limit passed.
size_t Read(asio::io_context &io, tcp::socket &socket, size_t want, bool *closedByServer) {
    static uint8_t buffer[4096];
    size_t got = 0;
    *closedByServer = false;
    auto deadline = Clock::now() + kStepLimit;
    while (got < want && Clock::now() < deadline) {
        bool done = false;
        std::error_code result;
        size_t n = 0;
        socket.async_read_some(asio::buffer(buffer), [&](const std::error_code &ec, size_t length) {
            result = ec;
            n = length;
            done = true;
        });
        if (!Step(io, done)) {
            socket.cancel();
            Step(io, done);
            break;
        }
        got += n;
        if (result) {
            *closedByServer = result == asio::error::eof;
            break;
        }
    }
    return got;
}

// The server's first frame: the attachment, 01 00 00.
bool Greeted(asio::io_context &io, tcp::socket &socket) {
    uint8_t greeting[3] = {};
    bool done = false;
    std::error_code result;
    asio::async_read(socket, asio::buffer(greeting), [&](const std::error_code &ec, size_t) {
        result = ec;
        done = true;
    });
    if (!Step(io, done)) {
        socket.cancel();
        Step(io, done);
        return false;
    }
    return !result && greeting[0] == 1 && greeting[1] == 0 && greeting[2] == SYSMSG_ATTACHED;
}

q7proto::Bytes Frame(std::initializer_list<uint8_t> message) {
    q7proto::Bytes bytes(message);
    return q7proto::EncodeFrame(bytes);
}

}  // namespace

int RunChurn(const ChurnOptions &o) {
    asio::io_context io;
    tcp::endpoint endpoint(asio::ip::make_address(o.host), o.port);
    long made = 0, failed = 0, politeClosed = 0, asked = 0, greeted = 0;
    long byWay[kWays] = {};
    auto deadline = Clock::now() + std::chrono::seconds(o.runForS);
    for (long i = 0; i < o.count; ++i) {
        if (Clock::now() >= deadline) {
            Log("churn: the --run-for limit of %ld s is reached", o.runForS);
            break;
        }
        tcp::socket socket(io);
        if (!Connect(io, socket, endpoint)) {
            ++failed;
            continue;
        }
        ++made;
        auto way = static_cast<Way>(i % kWays);
        ++byWay[way];
        bool closed = false;
        // All but the first two ways wait for the greeting: a server that
        // leaked the connections dropped before would refuse new ones.
        if (way != kAtOnce && way != kAfterAsking) {
            ++asked;
            if (Greeted(io, socket)) ++greeted;
        }
        switch (way) {
        case kAtOnce:
            break;
        case kAfterAsking:
            Write(io, socket, Frame({CLTMSG_LISTREQUEST}));
            break;
        case kMidFrame:
            // The header promises a whole game entry; five bytes of it come.
            Write(io, socket, {sizeof(Q7NETSRVTCPJOINENTRY), 0, CLTMSG_LISTREQUEST, 'H', 'a', 'l', 'f'});
            break;
        case kReset: {
            Write(io, socket, Frame({CLTMSG_LISTREQUEST}));
            Read(io, socket, 100, &closed);
            std::error_code ignored;
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            break;
        }
        case kPolite:
            Write(io, socket, Frame({CLTMSG_FORCEDISCONNECT}));
            Read(io, socket, SIZE_MAX, &closed);
            if (closed) ++politeClosed;
            break;
        case kHalfList: {
            q7proto::LanHello hello{};
            hello.bType = q7proto::LAN_HELLO;
            q7proto::CopyField(hello.szPlayer, "Churn");
            Write(io, socket, q7proto::EncodeFrame(reinterpret_cast<const uint8_t *>(&hello), sizeof hello));
            Write(io, socket, Frame({CLTMSG_LISTREQUEST}));
            Read(io, socket, 120, &closed);
            break;
        }
        case kWays:
            break;
        }
        std::error_code ignored;
        socket.close(ignored);
        if (o.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
    }
    for (int w = 0; w < kWays; ++w) Log("churn: %ld %s", byWay[w], kWayNames[w]);
    Log("churn: the server greeted %ld of %ld connections that waited for it", greeted, asked);
    Log("churn: the server closed %ld of %ld force-disconnected connections", politeClosed, byWay[kPolite]);
    Log("churn: %ld connections made and dropped, %ld could not connect", made, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace q7fault
