// A blocking client for the front end's requests, each bounded by a timeout.
#include "lan_session.h"

#include <asio.hpp>

#include <cstring>

#include "protocol/frame_codec.h"

namespace q7fe {
namespace {

constexpr auto kTimeout = std::chrono::seconds(5);

}  // namespace

struct LanSession::Impl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    q7proto::FrameDecoder decoder;

    // Runs the context until done() or the timeout; false on timeout.
    template <typename Done>
    bool RunUntil(Done done) {
        io.restart();
        auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline || io.stopped()) return false;
            io.run_one_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool Write(const q7proto::Bytes &frame, std::string *error) {
        bool done = false;
        std::error_code result;
        asio::async_write(socket, asio::buffer(frame), [&](const std::error_code &ec, size_t) {
            result = ec;
            done = true;
        });
        if (!RunUntil([&] { return done; })) {
            *error = "the server did not take the request in time";
            return false;
        }
        if (result) *error = "sending to the server failed: " + result.message();
        return !result;
    }

    std::optional<q7proto::Bytes> ReadMessage(std::string *error) {
        for (;;) {
            if (auto message = decoder.Next()) return message;
            if (decoder.Failed()) {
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
            if (!RunUntil([&] { return done; })) {
                socket.cancel();
                RunUntil([&] { return done; });
                *error = "the server did not answer in time";
                return std::nullopt;
            }
            if (result) {
                *error = result == asio::error::eof ? "the server closed the connection" : result.message();
                return std::nullopt;
            }
            decoder.Feed(buffer, got);
        }
    }
};

LanSession::LanSession() : impl_(std::make_unique<Impl>()) {}
LanSession::~LanSession() = default;

bool LanSession::Connect(const std::string &host, uint16_t port, const Player &player, std::string *error) {
    player_ = player;
    std::error_code ec;
    if (impl_->socket.is_open()) impl_->socket.close(ec);
    impl_->decoder = q7proto::FrameDecoder{};
    asio::ip::tcp::resolver resolver(impl_->io);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
        *error = "cannot resolve " + host + ": " + ec.message();
        return false;
    }
    bool done = false;
    asio::async_connect(impl_->socket, endpoints, [&](const std::error_code &e, const asio::ip::tcp::endpoint &) {
        ec = e;
        done = true;
    });
    if (!impl_->RunUntil([&] { return done; })) {
        *error = "no answer within 5 seconds";
        return false;
    }
    if (ec) {
        *error = ec.message();
        return false;
    }
    // The server greets every connection with its attachment.
    std::optional<q7proto::Bytes> hello = impl_->ReadMessage(error);
    if (!hello) return false;
    if ((*hello)[0] != q7proto::MSG_ATTACHED) {
        *error = "the server did not greet the connection as a LAN server does";
        return false;
    }
    q7proto::LanHello message{};
    message.bType = q7proto::LAN_HELLO;
    q7proto::CopyField(message.szPlayer, player.name.c_str());
    message.wKind = player.kind;
    message.wLevel = player.level;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&message);
    return impl_->Write(q7proto::EncodeFrame(bytes, sizeof message), error);
}

bool LanSession::Alive(std::string *reason) {
    asio::ip::tcp::socket &socket = impl_->socket;
    if (!socket.is_open()) {
        *reason = "not connected";
        return false;
    }
    std::error_code ec;
    socket.non_blocking(true, ec);
    for (;;) {
        uint8_t buffer[1024];
        size_t got = socket.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        // Whatever the server said meanwhile stays for the next request's reads.
        impl_->decoder.Feed(buffer, got);
    }
    std::error_code ignored;
    socket.non_blocking(false, ignored);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    *reason = ec == asio::error::eof ? "the server closed the connection" : ec.message();
    return false;
}

Outcome LanSession::Request(const void *message, size_t length, uint8_t answerType) {
    Outcome out;
    if (!impl_->Write(q7proto::EncodeFrame(static_cast<const uint8_t *>(message), length), &out.error)) return out;
    for (;;) {
        std::optional<q7proto::Bytes> answer = impl_->ReadMessage(&out.error);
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

Outcome LanSession::Create(const std::string &name, const std::string &password) {
    q7proto::LanCreate message{};
    message.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(message.szName, name.c_str());
    q7proto::CopyField(message.szPassword, password.c_str());
    q7proto::CopyField(message.szPlayer, player_.name.c_str());
    message.wKind = player_.kind;
    message.wLevel = player_.level;
    return Request(&message, sizeof message, q7proto::LAN_CREATE_RESULT);
}

Outcome LanSession::Join(uint16_t gameId, const std::string &name, const std::string &password) {
    q7proto::LanJoin message{};
    message.bType = q7proto::LAN_JOIN;
    message.wGameId = gameId;
    q7proto::CopyField(message.szName, name.c_str());
    q7proto::CopyField(message.szPassword, password.c_str());
    q7proto::CopyField(message.szPlayer, player_.name.c_str());
    message.wKind = player_.kind;
    message.wLevel = player_.level;
    return Request(&message, sizeof message, q7proto::LAN_JOIN_RESULT);
}

}  // namespace q7fe
