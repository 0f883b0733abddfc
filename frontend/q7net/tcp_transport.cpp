// The client's TCP transport: framed messages to and from the LAN server.
// Each connection is a link with a thread of its own, which resolves the
// server's address, connects, and then reads and writes; the caller's thread
// never waits on the network to open one.
#include <asio.hpp>

#include <chrono>
#include <condition_variable>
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

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kFlushLimit = std::chrono::seconds(2);
// How long a close waits for a link that is still connecting: only a name
// the resolver is still looking up holds its thread longer, and the link
// then ends by itself.
constexpr auto kAbandonWait = std::chrono::milliseconds(100);
constexpr auto kQueueRetry = std::chrono::milliseconds(2);
constexpr uint8_t kDetached = 1;
// The server closes a connection that sends nothing for a minute. The screen
// asks for the list every few seconds, but a connection it keeps open while
// it is not asking (waiting to be attached, or between its requests) sends
// a keepalive after this long without anything else going out.
constexpr std::chrono::milliseconds kKeepaliveAfter = std::chrono::seconds(15);

// One connection, from the connect to the close or the loss. Its thread
// holds it alive while the thread runs; the handlers it runs take it by
// plain pointer, so that those left over when it stops go with it instead of
// keeping it alive for ever.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(const Q7NETCONNECTINFO &info, std::chrono::milliseconds keepaliveAfter)
        : info_(info), keepaliveAfter_(keepaliveAfter), socket_(io_), connectTimer_(io_), closeTimer_(io_),
          retryTimer_(io_), keepaliveTimer_(io_) {}

    ~Link() {
        if (!thread_.joinable()) return;
        // The last holder is the link's own thread when a close stopped waiting for it.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }

    // The player's hello goes first, whatever is sent before the connect is done.
    void Start() {
        q7proto::LanHello hello{};
        hello.bType = q7proto::LAN_HELLO;
        q7proto::CopyField(hello.szPlayer, info_.szPlayerName);
        hello.wKind = info_.wPlayerKind;
        hello.wLevel = info_.wPlayerLevel;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&hello);
        pending_.push_back(q7proto::EncodeFrame(Bytes(bytes, bytes + sizeof hello)));
        open_ = true;
        auto self = shared_from_this();
        asio::post(io_, [this] { BeginConnect(); });
        thread_ = std::thread([self]() mutable {
            auto work = asio::make_work_guard(self->io_);
            self->io_.run();
            {
                std::lock_guard guard(self->lock_);
                self->finished_ = true;
            }
            self->ended_.notify_all();
            self.reset();
        });
    }

    bool Send(Bytes frame) {
        if (!Open()) return false;
        asio::post(io_, [this, frame = std::move(frame)]() mutable {
            pending_.push_back(std::move(frame));
            if (connected_) WriteNext();
        });
        return true;
    }

    // What was sent before the close still goes out, unless the server stops
    // reading: then the close waits no longer than kFlushLimit. A link still
    // connecting is given up at once.
    void Close() {
        bool connecting;
        {
            std::lock_guard guard(lock_);
            if (closing_) return;
            closing_ = true;
            connecting = !connectedSeen_;
        }
        asio::post(io_, [this] {
            if (!connected_) {
                StopConnecting();
                return;
            }
            flushThenStop_ = true;
            if (!writing_) {
                Shutdown();
                return;
            }
            closeTimer_.expires_after(kFlushLimit);
            closeTimer_.async_wait([this](const std::error_code &) { Shutdown(); });
        });
        std::unique_lock lock(lock_);
        bool ended = ended_.wait_for(lock, connecting ? kAbandonWait : kFlushLimit + kAbandonWait,
                                     [this] { return finished_; });
        lock.unlock();
        if (ended) thread_.join();
        else thread_.detach();
        open_ = false;
    }

    bool Open() const { return open_; }

private:
    // On the link's thread, from here on.
    void BeginConnect() {
        if (Closing()) return Stop();
        std::error_code ec;
        std::vector<asio::ip::tcp::endpoint> endpoints =
            q7proto::ServerEndpoints(io_, info_.szServerHost, info_.wServerPort, ec);
        if (ec || Closing()) return Failed();
        connector_ = q7proto::StaggeredConnect::Start(socket_, std::move(endpoints), [this](const std::error_code &e) {
            connectTimer_.cancel();
            if (e || Closing()) return Failed();
            Connected();
        });
        connectTimer_.expires_after(kConnectTimeout);
        connectTimer_.async_wait([this](const std::error_code &e) {
            if (!e && connector_) connector_->Cancel();
        });
    }

    void Connected() {
        std::error_code ec;
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        connected_ = true;
        {
            std::lock_guard guard(lock_);
            connectedSeen_ = true;
        }
        StartRead();
        lastSent_ = Clock::now();
        ScheduleKeepalive();
        WriteNext();
    }

    // The connect failed or was given up: reported as a loss unless the client closed it.
    void Failed() {
        Lost();
        Stop();
    }

    void StopConnecting() {
        if (connector_) connector_->Cancel();
        connectTimer_.cancel();
        Stop();
    }

    void Stop() {
        std::error_code ec;
        socket_.close(ec);
        io_.stop();
    }

    bool Closing() {
        std::lock_guard guard(lock_);
        return closing_;
    }

    // Closing the socket ends its pending operations, and stopping the context ends the thread.
    void Shutdown() {
        std::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        open_ = false;
        io_.stop();
    }

    void StartRead() {
        socket_.async_read_some(asio::buffer(readBuffer_), [this](const std::error_code &ec, size_t n) {
            OnRead(ec, n);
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
            socket_.close(ignored);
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
        retryTimer_.expires_after(kQueueRetry);
        retryTimer_.async_wait([this](const std::error_code &ec) {
            if (!ec) ResumeWhenDelivered();
        });
    }

    void Lost() {
        bool wasOpen = open_.exchange(false);
        if (wasOpen && !Closing()) {
            CountLostConnection();
            Deliver(Bytes{kDetached});
        }
    }

    // Only a connection that has sent nothing for keepaliveAfter_ gets one,
    // so an asking screen adds no traffic.
    void ScheduleKeepalive() {
        keepaliveTimer_.expires_at(lastSent_ + keepaliveAfter_);
        keepaliveTimer_.async_wait([this](const std::error_code &ec) {
            if (ec || flushThenStop_) return;
            if (Clock::now() - lastSent_ >= keepaliveAfter_) {
                pending_.push_back(q7proto::EncodeFrame(Bytes{q7proto::LAN_KEEPALIVE}));
                WriteNext();
                lastSent_ = Clock::now();
            }
            ScheduleKeepalive();
        });
    }

    void WriteNext() {
        if (writing_) return;
        if (pending_.empty()) {
            if (flushThenStop_) Shutdown();
            return;
        }
        writing_ = true;
        lastSent_ = Clock::now();
        asio::async_write(socket_, asio::buffer(pending_.front()), [this](const std::error_code &ec, size_t) {
            writing_ = false;
            pending_.pop_front();
            if (ec) {
                pending_.clear();
                Lost();
                return;
            }
            WriteNext();
        });
    }

    const Q7NETCONNECTINFO info_;
    const std::chrono::milliseconds keepaliveAfter_;
    std::atomic<bool> open_{false};   // from the start until lost or closed: sends are taken
    std::thread thread_;              // the caller's: started, then joined or let go by Close

    std::mutex lock_;
    std::condition_variable ended_;
    bool closing_ = false;
    bool connectedSeen_ = false;
    bool finished_ = false;           // the thread's run is over

    // Touched only on the link's thread.
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer connectTimer_, closeTimer_, retryTimer_, keepaliveTimer_;
    std::shared_ptr<q7proto::StaggeredConnect> connector_;
    bool connected_ = false;
    q7proto::FrameDecoder decoder_;
    std::deque<Bytes> held_;  // decoded, waiting for room in the client's queue
    uint8_t readBuffer_[4096];
    std::deque<Bytes> pending_;
    bool writing_ = false;
    bool flushThenStop_ = false;
    Clock::time_point lastSent_{};
};

class TcpTransport : public Transport {
public:
    explicit TcpTransport(std::chrono::milliseconds keepaliveAfter) : keepaliveAfter_(keepaliveAfter) {}
    ~TcpTransport() override { Close(); }

    // Returns at once: the connect goes on on the link's thread, and a connect
    // that fails is told as a loss (SYSMSG_DETACHED, and counted), as a
    // connection lost later is. Sends made meanwhile go out once it connects.
    bool Connect(const Q7NETCONNECTINFO &info) override {
        Close();
        auto link = std::make_shared<Link>(info, keepaliveAfter_);
        link->Start();
        std::lock_guard guard(lock_);
        link_ = std::move(link);
        return true;
    }

    bool Send(const Bytes &message) override {
        Bytes frame = q7proto::EncodeFrame(message);
        if (frame.empty()) return false;
        std::shared_ptr<Link> link = Current();
        return link && link->Send(std::move(frame));
    }

    void Close() override {
        std::shared_ptr<Link> link;
        {
            std::lock_guard guard(lock_);
            link = std::move(link_);
        }
        if (link) link->Close();
    }

    bool Connected() const override {
        std::shared_ptr<Link> link = Current();
        return link && link->Open();
    }

    bool ListsOnOpen() const override { return true; }

private:
    std::shared_ptr<Link> Current() const {
        std::lock_guard guard(lock_);
        return link_;
    }

    const std::chrono::milliseconds keepaliveAfter_;
    mutable std::mutex lock_;
    std::shared_ptr<Link> link_;
};

}  // namespace

std::shared_ptr<Transport> MakeTcpTransport() { return std::make_shared<TcpTransport>(kKeepaliveAfter); }

std::shared_ptr<Transport> MakeTcpTransport(std::chrono::milliseconds keepaliveAfter) {
    return std::make_shared<TcpTransport>(keepaliveAfter);
}

}  // namespace q7net
