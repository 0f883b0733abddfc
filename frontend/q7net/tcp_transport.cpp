// The client's TCP transport: framed messages to and from the LAN server.
#include <asio.hpp>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "../../protocol/frame_codec.h"
#include "../../protocol/lan_messages.h"
#include "../../protocol/server_endpoints.h"
#include "../../protocol/staggered_connect.h"
#include "../q7host/q7host.h"
#include "q7net_host.h"

namespace q7net {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kFlushLimit = std::chrono::seconds(2);
constexpr auto kQueueRetry = std::chrono::milliseconds(2);
constexpr uint8_t kDetached = 1;
// The server closes a connection that sends nothing for a minute. The screen
// asks for the list every few seconds, but a connection it keeps open while
// it is not asking (waiting to be attached, or between its requests) sends
// a keepalive after this long without anything else going out.
constexpr std::chrono::milliseconds kKeepaliveAfter = std::chrono::seconds(15);

class TcpTransport : public Transport, public std::enable_shared_from_this<TcpTransport> {
public:
    explicit TcpTransport(std::chrono::milliseconds keepaliveAfter) : keepaliveAfter_(keepaliveAfter) {}

    // Pending operations hold the transport alive, so by the time it is
    // destroyed its thread has ended or never began.
    ~TcpTransport() override {
        if (thread_.joinable()) thread_.join();
    }

    bool Connect(const Q7NETCONNECTINFO &info) override {
        Close();
        auto io = std::make_shared<asio::io_context>();
        auto socket = std::make_shared<asio::ip::tcp::socket>(*io);
        std::error_code ec;
        auto endpoints = q7proto::ServerEndpoints(*io, info.szServerHost, info.wServerPort, ec);
        if (ec) return false;
        bool done = false;
        auto connector = q7proto::StaggeredConnect::Start(*socket, endpoints, [&](const std::error_code &e) {
            ec = e;
            done = true;
        });
        io->run_for(kConnectTimeout);
        if (!done) {
            // The attempts' handlers refer to this frame: they run, aborted, before it ends.
            connector->Cancel();
            io->restart();
            io->run();
        }
        if (!done || ec) return false;
        socket->set_option(asio::ip::tcp::no_delay(true), ec);
        io->restart();

        {
            std::lock_guard guard(lock_);
            io_ = io;
            socket_ = socket;
            closeTimer_ = std::make_shared<asio::steady_timer>(*io);
            retryTimer_ = std::make_shared<asio::steady_timer>(*io);
            keepaliveTimer_ = std::make_shared<asio::steady_timer>(*io);
            held_.clear();
            connected_ = true;
            decoder_ = q7proto::FrameDecoder{};
            pending_.clear();
            writing_ = false;
        }
        q7proto::LanHello hello{};
        hello.bType = q7proto::LAN_HELLO;
        q7proto::CopyField(hello.szPlayer, info.szPlayerName);
        hello.wKind = info.wPlayerKind;
        hello.wLevel = info.wPlayerLevel;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&hello);
        Send(Bytes(bytes, bytes + sizeof hello));

        StartRead();
        lastSent_ = std::chrono::steady_clock::now();
        ScheduleKeepalive();
        auto guardWork = asio::make_work_guard(*io);
        thread_ = std::thread([io, work = std::move(guardWork)]() mutable { io->run(); });
        return true;
    }

    bool Send(const Bytes &message) override {
        Bytes frame = q7proto::EncodeFrame(message);
        if (frame.empty()) return false;
        std::shared_ptr<asio::io_context> io;
        {
            std::lock_guard guard(lock_);
            if (!connected_) return false;
            io = io_;
        }
        auto self = shared_from_this();
        asio::post(*io, [self, frame = std::move(frame)]() mutable {
            self->pending_.push_back(std::move(frame));
            self->WriteNext();
        });
        return true;
    }

    void Close() override {
        std::shared_ptr<asio::io_context> io;
        {
            std::lock_guard guard(lock_);
            io = io_;
            closing_ = true;
        }
        if (io && thread_.joinable()) {
            // What was sent before the close still goes out, unless the server
            // stops reading: then the close waits no longer than kFlushLimit.
            asio::post(*io, [this] {
                flushThenStop_ = true;
                if (!writing_) {
                    Shutdown();
                    return;
                }
                closeTimer_->expires_after(kFlushLimit);
                closeTimer_->async_wait([this](const std::error_code &) { Shutdown(); });
            });
            thread_.join();
        }
        std::lock_guard guard(lock_);
        socket_.reset();
        closeTimer_.reset();
        retryTimer_.reset();
        keepaliveTimer_.reset();
        held_.clear();
        io_.reset();
        connected_ = false;
        closing_ = false;
        flushThenStop_ = false;
        pending_.clear();
        writing_ = false;
    }

    bool Connected() const override {
        std::lock_guard guard(lock_);
        return connected_;
    }

private:
    // Runs on the transport's thread: closing the socket ends its pending
    // operations, and stopping the context ends the thread.
    void Shutdown() {
        std::error_code ec;
        socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket_->close(ec);
        {
            std::lock_guard guard(lock_);
            connected_ = false;
        }
        io_->stop();
    }

    // Runs on the transport's thread.
    void StartRead() {
        auto self = shared_from_this();
        socket_->async_read_some(asio::buffer(readBuffer_), [self](const std::error_code &ec, size_t n) {
            self->OnRead(ec, n);
        });
    }

    void OnRead(const std::error_code &ec, size_t n) {
        if (ec) {
            Lost();
            return;
        }
        decoder_.Feed(readBuffer_, n);
        while (auto message = decoder_.Next()) held_.push_back(std::move(*message));
        if (decoder_.Failed()) {
            // A frame of length 0 or over 512 bytes: the stream cannot be trusted past it.
            DeliverHeld();
            std::error_code ignored;
            socket_->close(ignored);
            Lost();
            return;
        }
        ResumeWhenDelivered();
    }

    // Hands held messages to the client's queue; false while the queue is full.
    bool DeliverHeld() {
        while (!held_.empty()) {
            if (!Deliver(held_.front())) return false;
            held_.pop_front();
        }
        return true;
    }

    // While the client's queue is full the socket is not read, so the server
    // is slowed down instead of messages being lost.
    void ResumeWhenDelivered() {
        if (DeliverHeld()) {
            StartRead();
            return;
        }
        auto self = shared_from_this();
        retryTimer_->expires_after(kQueueRetry);
        retryTimer_->async_wait([self](const std::error_code &ec) {
            if (!ec) self->ResumeWhenDelivered();
        });
    }

    void Lost() {
        bool wasConnected;
        {
            std::lock_guard guard(lock_);
            wasConnected = connected_ && !closing_;
            connected_ = false;
        }
        if (wasConnected) {
            CountLostConnection();
            Deliver(Bytes{kDetached});
        }
    }

    // Runs on the transport's thread. Only a connection that has sent nothing
    // for keepaliveAfter_ gets one, so an asking screen adds no traffic.
    void ScheduleKeepalive() {
        auto self = shared_from_this();
        keepaliveTimer_->expires_at(lastSent_ + keepaliveAfter_);
        keepaliveTimer_->async_wait([self](const std::error_code &ec) {
            if (ec || self->flushThenStop_) return;
            if (std::chrono::steady_clock::now() - self->lastSent_ >= self->keepaliveAfter_) {
                self->pending_.push_back(q7proto::EncodeFrame(Bytes{q7proto::LAN_KEEPALIVE}));
                self->WriteNext();
                self->lastSent_ = std::chrono::steady_clock::now();
            }
            self->ScheduleKeepalive();
        });
    }

    void WriteNext() {
        if (writing_) return;
        if (pending_.empty()) {
            if (flushThenStop_) Shutdown();
            return;
        }
        writing_ = true;
        lastSent_ = std::chrono::steady_clock::now();
        auto self = shared_from_this();
        asio::async_write(*socket_, asio::buffer(pending_.front()), [self](const std::error_code &ec, size_t) {
            self->writing_ = false;
            self->pending_.pop_front();
            if (ec) {
                self->pending_.clear();
                self->Lost();
                return;
            }
            self->WriteNext();
        });
    }

    const std::chrono::milliseconds keepaliveAfter_;
    mutable std::mutex lock_;
    std::shared_ptr<asio::io_context> io_;
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    std::shared_ptr<asio::steady_timer> closeTimer_;
    std::shared_ptr<asio::steady_timer> retryTimer_;
    std::shared_ptr<asio::steady_timer> keepaliveTimer_;
    std::thread thread_;
    bool connected_ = false;
    bool closing_ = false;

    // Touched only on the transport's thread.
    q7proto::FrameDecoder decoder_;
    std::deque<Bytes> held_;  // decoded, waiting for room in the client's queue
    uint8_t readBuffer_[4096];
    std::deque<Bytes> pending_;
    bool writing_ = false;
    bool flushThenStop_ = false;
    std::chrono::steady_clock::time_point lastSent_{};
};

}  // namespace

std::shared_ptr<Transport> MakeTcpTransport() { return std::make_shared<TcpTransport>(kKeepaliveAfter); }

std::shared_ptr<Transport> MakeTcpTransport(std::chrono::milliseconds keepaliveAfter) {
    return std::make_shared<TcpTransport>(keepaliveAfter);
}

}  // namespace q7net
