// One client connection: frames in, answers out, and the limits that keep one
// client from holding the server: hello, idle, front end, stall and send
// timeouts (session_timeouts.h) and backpressure; and what a join on another
// connection passes on to this one.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "log.h"
#include "options.h"
#include "protocol/frame_codec.h"
#include "request_handler.h"
#include "send_block.h"
#include "session_timeouts.h"

namespace q7lan {

// What every session of one server shares; outlives them all.
struct SessionContext {
    RequestHandler &handler;
    Log &log;
    const Options &options;
    std::function<void(ConnectionId)> closed;  // runs once per session, from its close
    // Closes another connection, for the reason given: one its front end
    // left behind. From any session's strand.
    std::function<void(ConnectionId, std::string)> close;
};

// Runs on the strand its socket was made with; its handlers keep it alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Clock = std::chrono::steady_clock;

    Session(asio::ip::tcp::socket socket, ConnectionId id, SessionContext &context);
    // Sends SYSMSG_ATTACHED and starts reading. Call once, from any thread.
    void Start();
    // Closes the socket, logs why, and tells the handler and the server.
    // From any thread; the first reason wins.
    void Close(std::string why);
    // Sends what the handler holds for this connection (RequestHandler::Pending).
    // From any thread.
    void Deliver();
    // A message of the server's own for the front end (a lobby's move), sealed
    // on the session's strand so that it takes its place among the answers in
    // the order its channel sealed them. From any thread.
    void Announce(q7proto::Bytes inner);

private:
    void CloseNow(std::string_view why);
    void Read();
    void Received(size_t length);
    void HandleFrames();
    bool Blocked() const;
    void Queue(const Reply &reply);
    void Recheck(const Reply &reply);
    void Write();
    void Wrote(size_t length);
    void WatchFrom(Clock::time_point deadline);
    void Check();
    void SendAnnouncement(const q7proto::Bytes &inner);

    // A piece of the answers queue: the list answer, shared with other
    // sessions, or a block of this session's own small answers. Only the
    // offset is the queue's: what the socket has taken of it.
    struct Chunk {
        std::shared_ptr<const q7proto::Bytes> shared;
        std::unique_ptr<SendBlock> own;
        size_t offset = 0;
        const uint8_t *data() const { return shared ? shared->data() : own->data(); }
        size_t size() const { return shared ? shared->size() : own->size(); }
    };

    asio::ip::tcp::socket socket_;
    asio::steady_timer watchdog_;  // the nearest of the timeouts below
    asio::steady_timer joinTimer_;  // when the handler wants to look at this connection's join again
    ConnectionId id_;
    SessionContext &context_;
    q7proto::FrameDecoder decoder_;
    std::array<uint8_t, 4096> readBuffer_{};

    std::deque<Chunk> queue_;  // answers the socket has not taken
    size_t unsent_ = 0;        // bytes in queue_ past their offsets
    bool writing_ = false;
    bool reading_ = false;
    bool pausedForQueue_ = false;  // past the send cap, until half of it is sent
    std::string dropWhenSent_;   // close once the queue is empty, for this reason
    bool closed_ = false;

    SessionClocks clocks_;
    std::optional<Clock::time_point> watchdogAt_;
    uint64_t watchdogGeneration_ = 0;  // tells a stale expiry from the current one
};

}  // namespace q7lan
