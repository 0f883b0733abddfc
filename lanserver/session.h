// One client connection: frames in, answers out, with the stall and send caps.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "log.h"
#include "options.h"
#include "protocol/frame_codec.h"
#include "request_handler.h"

namespace q7lan {

// What every session of one server shares; outlives them all.
struct SessionContext {
    RequestHandler &handler;
    Log &log;
    const Options &options;
    std::function<void(ConnectionId)> closed;  // runs once per session, from Close
};

// Lives on the server's one I/O thread; its handlers keep it alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, ConnectionId id, SessionContext &context);
    // Sends SYSMSG_ATTACHED and starts reading.
    void Start();
    // Closes the socket, logs why, and tells the handler and the server. Idempotent.
    void Close(std::string_view why);

private:
    void Read();
    void Received(size_t length);
    void Send(const Reply &reply);
    void Write();
    void WatchForStall(bool frameCompleted);

    asio::ip::tcp::socket socket_;
    asio::steady_timer stallTimer_;
    ConnectionId id_;
    SessionContext &context_;
    q7proto::FrameDecoder decoder_;
    std::array<uint8_t, 4096> readBuffer_{};
    q7proto::Bytes writing_;  // handed to the socket, not yet confirmed sent
    q7proto::Bytes pending_;  // queued behind it
    bool stallWatched_ = false;
    uint64_t stallGeneration_ = 0;  // tells a stale timer expiry from the current one
    bool closed_ = false;
    std::string closeWhenSent_;  // the reason to close once the queue has gone out
};

}  // namespace q7lan
