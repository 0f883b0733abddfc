// A blocking client for the front end's requests, each under one deadline,
// and the thread that keeps the connection alive between them.
//
// One mutex guards the connection: a request holds it from its first byte
// sent to its answer, the keepalive thread holds it only while it writes its
// frame, so a keepalive never lands inside a request's frame. Only the holder
// runs the io_context.
#include "lan_session.h"

#include <asio.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "protocol/frame_codec.h"

namespace q7fe {
namespace {

using Clock = std::chrono::steady_clock;

std::string Within(const char *what, std::chrono::milliseconds limit) {
    return std::string(what) + " (" + std::to_string(limit.count()) + " ms)";
}

}  // namespace

struct LanSession::Impl {
    explicit Impl(SessionTiming t) : timing(t) {}

    const SessionTiming timing;

    std::mutex lock;
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    q7proto::FrameDecoder decoder;
    std::string host;
    uint16_t port = 0;
    Player player;
    Clock::time_point lastSent = Clock::now();

    std::condition_variable wake;  // the keepalive thread's: the end, or a new connection
    bool stopping = false;
    std::thread keepalive;

    void Close() {
        std::error_code ignored;
        socket.close(ignored);
        decoder = q7proto::FrameDecoder{};
    }

    // Runs the context until done() or the deadline; false on the deadline.
    // Then the connection is closed, which aborts the operation, and its
    // handler is run before returning: every handler here refers to its
    // caller's stack.
    template <typename Done>
    bool RunUntil(Clock::time_point deadline, Done done) {
        io.restart();
        while (!done()) {
            if (Clock::now() >= deadline || io.stopped()) {
                Close();
                while (!done()) {
                    io.restart();
                    if (io.run_one() == 0) break;
                }
                return false;
            }
            io.run_one_until(deadline);
        }
        return true;
    }

    bool Write(const q7proto::Bytes &frame, Clock::time_point deadline, std::string *error) {
        bool done = false;
        std::error_code result;
        asio::async_write(socket, asio::buffer(frame), [&](const std::error_code &ec, size_t) {
            result = ec;
            done = true;
        });
        if (!RunUntil(deadline, [&] { return done; })) {
            *error = Within("the server did not take the request in time", timing.requestDeadline);
            return false;
        }
        if (result) {
            Close();
            *error = "sending to the server failed: " + result.message();
            return false;
        }
        lastSent = Clock::now();
        return true;
    }

    std::optional<q7proto::Bytes> ReadMessage(Clock::time_point deadline, std::string *error) {
        for (;;) {
            if (auto message = decoder.Next()) return message;
            if (decoder.Failed()) {
                Close();
                *error = "the server sent a broken frame";
                return std::nullopt;
            }
            uint8_t buffer[1024];
            bool done = false;
            std::error_code result;
            size_t got = 0;
            socket.async_read_some(asio::buffer(buffer), [&](const std::error_code &ec, size_t n) {
                result = ec;
                got = n;
                done = true;
            });
            if (!RunUntil(deadline, [&] { return done; })) {
                *error = Within("the server did not answer in time", timing.requestDeadline);
                return std::nullopt;
            }
            if (result) {
                Close();
                *error = result == asio::error::eof ? "the server closed the connection" : result.message();
                return std::nullopt;
            }
            decoder.Feed(buffer, got);
        }
    }

    // Connects, reads the greeting and introduces the player, all before the deadline.
    bool Open(Clock::time_point deadline, std::string *error) {
        Close();
        std::error_code ec;
        asio::ip::tcp::resolver resolver(io);
        auto endpoints = resolver.resolve(host, std::to_string(port), ec);
        if (ec) {
            *error = "cannot resolve " + host + ": " + ec.message();
            return false;
        }
        bool done = false;
        asio::async_connect(socket, endpoints, [&](const std::error_code &e, const asio::ip::tcp::endpoint &) {
            ec = e;
            done = true;
        });
        if (!RunUntil(deadline, [&] { return done; })) {
            *error = Within("no answer to the connection in time", timing.requestDeadline);
            return false;
        }
        if (ec) {
            Close();
            *error = ec.message();
            return false;
        }
        std::optional<q7proto::Bytes> hello = ReadMessage(deadline, error);
        if (!hello) return false;
        if ((*hello)[0] != q7proto::MSG_ATTACHED) {
            Close();
            *error = "the server did not greet the connection as a LAN server does";
            return false;
        }
        q7proto::LanHello message{};
        message.bType = q7proto::LAN_HELLO;
        q7proto::CopyField(message.szPlayer, player.name.c_str());
        message.wKind = player.kind;
        message.wLevel = player.level;
        if (!Write(q7proto::EncodeFrame(reinterpret_cast<const uint8_t *>(&message), sizeof message), deadline, error))
            return false;
        wake.notify_all();
        return true;
    }

    // Sends LAN_KEEPALIVE whenever the connection has said nothing for an
    // interval; sleeps while there is no connection to keep.
    void KeepAlive() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (!socket.is_open()) {
                wake.wait(guard);
                continue;
            }
            Clock::time_point due = lastSent + timing.keepaliveInterval;
            if (Clock::now() < due) {
                wake.wait_until(guard, due);
                continue;
            }
            const uint8_t type = q7proto::LAN_KEEPALIVE;
            std::string error;
            // A failure closes the connection; the next request opens a new one.
            Write(q7proto::EncodeFrame(&type, 1), Clock::now() + timing.requestDeadline, &error);
        }
    }

    Outcome Request(const void *message, size_t length, uint8_t answerType) {
        std::lock_guard guard(lock);
        Clock::time_point deadline = Clock::now() + timing.requestDeadline;
        Outcome out;
        if (!socket.is_open() && !Open(deadline, &out.error)) {
            out.error = "cannot connect again: " + out.error;
            return out;
        }
        q7proto::Bytes frame = q7proto::EncodeFrame(static_cast<const uint8_t *>(message), length);
        if (!Write(frame, deadline, &out.error)) return out;
        // Whatever else the server sends meanwhile is passed over, within the same deadline.
        for (;;) {
            std::optional<q7proto::Bytes> answer = ReadMessage(deadline, &out.error);
            if (!answer) return out;
            if ((*answer)[0] != answerType || answer->size() != sizeof(q7proto::LanResult)) continue;
            q7proto::LanResult result;
            std::memcpy(&result, answer->data(), sizeof result);
            out.done = true;
            out.status = result.bStatus;
            out.gameId = result.wGameId;
            return out;
        }
    }
};

LanSession::LanSession(SessionTiming timing) : impl_(std::make_unique<Impl>(timing)) {}

LanSession::~LanSession() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->keepalive.joinable()) impl_->keepalive.join();
}

bool LanSession::Connect(const std::string &host, uint16_t port, const Player &player, std::string *error) {
    {
        std::lock_guard guard(impl_->lock);
        impl_->host = host;
        impl_->port = port;
        impl_->player = player;
        if (!impl_->Open(Clock::now() + impl_->timing.requestDeadline, error)) return false;
    }
    if (!impl_->keepalive.joinable()) impl_->keepalive = std::thread([this] { impl_->KeepAlive(); });
    return true;
}

Outcome LanSession::Create(const std::string &name, const std::string &password) {
    q7proto::LanCreate message{};
    message.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(message.szName, name.c_str());
    q7proto::CopyField(message.szPassword, password.c_str());
    q7proto::CopyField(message.szPlayer, impl_->player.name.c_str());
    message.wKind = impl_->player.kind;
    message.wLevel = impl_->player.level;
    return impl_->Request(&message, sizeof message, q7proto::LAN_CREATE_RESULT);
}

Outcome LanSession::Join(uint16_t gameId, const std::string &name, const std::string &password) {
    q7proto::LanJoin message{};
    message.bType = q7proto::LAN_JOIN;
    message.wGameId = gameId;
    q7proto::CopyField(message.szName, name.c_str());
    q7proto::CopyField(message.szPassword, password.c_str());
    q7proto::CopyField(message.szPlayer, impl_->player.name.c_str());
    message.wKind = impl_->player.kind;
    message.wLevel = impl_->player.level;
    return impl_->Request(&message, sizeof message, q7proto::LAN_JOIN_RESULT);
}

}  // namespace q7fe
