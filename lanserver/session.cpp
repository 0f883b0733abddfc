// Client connection: reading frames, handing them to the request handler,
// queued writes, backpressure, and the timeouts.
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include "cli/host_port.h"

namespace q7lan {
namespace {

// Buffers handed to one write: enough to cover many small answers at once.
constexpr size_t kGather = 16;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, ConnectionId id, SessionContext &context)
    : socket_(std::move(socket)), watchdog_(socket_.get_executor()), joinTimer_(socket_.get_executor()),
      id_(id), context_(context) {}

void Session::Start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        std::error_code ec;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        auto peer = self->socket_.remote_endpoint(ec);
        std::string from = ec ? std::string("an unknown address")
                              : q7cli::HostPort(peer.address().to_string(), peer.port());
        self->clocks_.started = self->clocks_.lastHeard = self->clocks_.lastProgress = Clock::now();
        Reply greeting = self->context_.handler.Connect(self->id_, from);
        for (const auto &line : greeting.log) self->context_.log.Line(line);
        self->Queue(greeting);
        self->Read();
        self->Check();
    });
}

void Session::Close(std::string why) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), why = std::move(why)] { self->CloseNow(why); });
}

void Session::Announce(q7proto::Bytes inner) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), inner = std::move(inner)]() mutable {
        if (!self->closed_) self->SendAnnouncement(inner);
    });
}

void Session::SendAnnouncement(const q7proto::Bytes &inner) {
    std::optional<q7proto::Bytes> sealed = context_.handler.SealFor(id_, inner);
    if (!sealed) return;
    Reply reply;
    reply.messages.push_back(std::move(*sealed));
    Queue(reply);
}

void Session::CloseNow(std::string_view why) {
    if (closed_) return;
    closed_ = true;
    ++watchdogGeneration_;
    watchdog_.cancel();
    joinTimer_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    queue_.clear();
    unsent_ = 0;
    for (const auto &line : context_.handler.Disconnect(id_, why)) context_.log.Line(line);
    if (context_.closed) context_.closed(id_);
}

void Session::Read() {
    if (reading_ || closed_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](std::error_code ec, size_t length) {
        self->reading_ = false;
        if (self->closed_) return;
        if (ec == asio::error::eof) return self->CloseNow("closed by the client");
        if (ec) return self->CloseNow("connection lost: " + ec.message());
        self->Received(length);
    });
}

void Session::Received(size_t length) {
    // The stall clock runs from the first byte of a frame and restarts only
    // when a frame completes, so trickling one byte at a time cannot hold a
    // connection open.
    if (decoder_.Partial() == 0) clocks_.frameBegun = Clock::now();
    decoder_.Feed(readBuffer_.data(), length);
    HandleFrames();
}

// Not reading: closing once the answer is out, or more answers waiting than
// the send cap. The client's further requests stay in its socket, so a
// client that asks faster than it reads slows down instead of being dropped.
bool Session::Blocked() const { return pausedForQueue_ || !dropWhenSent_.empty(); }

void Session::HandleFrames() {
    Clock::time_point now = Clock::now();
    while (!closed_ && !Blocked()) {
        auto message = decoder_.Next();
        if (!message) break;
        clocks_.lastHeard = clocks_.frameBegun = now;
        // The type and size only: a message's bytes may be a password's proof.
        if (context_.log.Logs(LogLevel::Debug) && !message->empty()) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X", (*message)[0]);
            context_.log.Write(LogLevel::Debug, "#" + std::to_string(id_) + " sent message type " + type + ", " +
                                                    std::to_string(message->size()) + " bytes");
        }
        Reply reply = context_.handler.Handle(id_, *message);
        for (const auto &line : reply.log) context_.log.Line(line);
        if (reply.introduces) clocks_.introduced = true;
        if (reply.frontEnd && !clocks_.frontEnd) {
            // Its silence limit shrinks: the watchdog may be set for later.
            clocks_.frontEnd = true;
            WatchFrom(clocks_.lastHeard + SilenceLimit(clocks_, context_.options));
        }
        // The handler has let their games go already; their sockets close now.
        for (ConnectionId earlier : reply.superseded)
            if (context_.close)
                context_.close(earlier, "its front end proved its identity again on #" + std::to_string(id_) +
                                            ": this connection was left behind");
        if (reply.close) return CloseNow("the client asked to disconnect");
        Queue(reply);
        Recheck(reply);
        if (unsent_ >= context_.options.sendCap) pausedForQueue_ = true;
    }
    if (closed_) return;
    if (decoder_.Failed()) return CloseNow("a frame length of 0 or more than 512 bytes");
    if (decoder_.Partial() > 0 && !Blocked()) WatchFrom(clocks_.frameBegun + context_.options.stallTimeout);
    if (!Blocked()) Read();
}

void Session::Queue(const Reply &reply) {
    if (closed_) return;
    if (queue_.empty() && (!reply.messages.empty() || reply.list)) {
        clocks_.lastProgress = Clock::now();
        WatchFrom(clocks_.lastProgress + context_.options.sendTimeout);
    }
    for (const auto &message : reply.messages) {
        q7proto::Bytes frame = q7proto::EncodeFrame(message);
        // Into the last block while it is ours and has room; a block being
        // written may still grow, since the write covers only what it held.
        if (queue_.empty() || !queue_.back().own || !queue_.back().own->Append(frame.data(), frame.size())) {
            queue_.push_back({nullptr, std::make_unique<SendBlock>(frame.size()), 0});
            queue_.back().own->Append(frame.data(), frame.size());
        }
        unsent_ += frame.size();
    }
    if (reply.list) {
        unsent_ += reply.list->size();
        queue_.push_back({reply.list, nullptr, 0});
    }
    if (!reply.drop.empty()) dropWhenSent_ = reply.drop;
    Write();
}

void Session::Deliver() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closed_) return;
        Reply reply = self->context_.handler.Pending(self->id_);
        for (const auto &line : reply.log) self->context_.log.Line(line);
        self->Queue(reply);
        self->Recheck(reply);
    });
}

// The handler's clock for a join, a turn or a timeout: reading goes on meanwhile.
void Session::Recheck(const Reply &reply) {
    if (!reply.recheck || closed_) return;
    joinTimer_.expires_after(*reply.recheck);
    joinTimer_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec) self->Deliver();
    });
}

void Session::Write() {
    if (closed_ || writing_) return;
    if (queue_.empty()) {
        if (!dropWhenSent_.empty()) CloseNow(dropWhenSent_);
        return;
    }
    std::array<asio::const_buffer, kGather> buffers{};  // the unused ones stay empty
    size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < kGather; ++it)
        buffers[count++] = asio::buffer(it->data() + it->offset, it->size() - it->offset);
    writing_ = true;
    socket_.async_write_some(buffers, [self = shared_from_this()](std::error_code ec, size_t length) {
        self->writing_ = false;
        if (self->closed_) return;
        if (ec) return self->CloseNow("sending failed: " + ec.message());
        self->Wrote(length);
    });
}

// Only what the socket took leaves the queue, so the send cap counts what
// still waits, never what the client has already been given.
void Session::Wrote(size_t length) {
    if (length > 0) clocks_.lastProgress = Clock::now();
    unsent_ -= length;
    while (length > 0) {
        Chunk &front = queue_.front();
        size_t left = front.size() - front.offset;
        size_t taken = std::min(left, length);
        front.offset += taken;
        length -= taken;
        if (front.offset == front.size()) queue_.pop_front();
    }
    if (queue_.empty()) queue_.shrink_to_fit();
    Write();
    // Reading resumes at half the cap, so a busy client is not switched on
    // and off for every answer.
    if (pausedForQueue_ && unsent_ <= context_.options.sendCap / 2) {
        pausedForQueue_ = false;
        clocks_.lastHeard = clocks_.frameBegun = Clock::now();
        HandleFrames();
    }
}

// Arms the watchdog for this deadline unless it is set to wake sooner; when
// it wakes, Check looks at every timeout afresh.
void Session::WatchFrom(Clock::time_point deadline) {
    if (closed_ || (watchdogAt_ && *watchdogAt_ <= deadline)) return;
    watchdogAt_ = deadline;
    uint64_t generation = ++watchdogGeneration_;
    watchdog_.expires_at(deadline);
    watchdog_.async_wait([self = shared_from_this(), generation](std::error_code ec) {
        if (ec || self->closed_ || generation != self->watchdogGeneration_) return;
        self->watchdogAt_.reset();
        self->Check();
    });
}

void Session::Check() {
    if (closed_) return;
    SessionState state{unsent_, decoder_.Partial() > 0, Blocked()};
    TimeoutCheck check = CheckTimeouts(clocks_, state, context_.options, Clock::now());
    if (!check.close.empty()) return CloseNow(check.close);
    WatchFrom(check.next);
}

}  // namespace q7lan
