// A blocking client for the front end's requests, each bounded by a timeout.
#include "lan_session.h"

#include <asio.hpp>
#include <sodium.h>

#include <cstring>

#include "protocol/frame_codec.h"
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"

namespace q7fe {
namespace {

constexpr auto kTimeout = std::chrono::seconds(5);

}  // namespace

struct LanSession::Impl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    q7proto::FrameDecoder decoder;
    std::optional<q7proto::SecureChannel> channel;
    std::string broken;  // why the secure channel ended; every later request fails with it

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
                if (result == asio::error::eof)
                    *error = decoder.Partial() ? "the connection ended inside a message (cut short)"
                                               : "the server closed the connection";
                else
                    *error = result.message();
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
    if (!q7proto::SodiumReady(error)) return false;
    impl_->channel = q7proto::SecureChannel::Client();
    if (!impl_->Write(q7proto::EncodeFrame(impl_->channel->Hello()), error)) return false;
    std::optional<q7proto::Bytes> welcome = impl_->ReadMessage(error);
    if (!welcome) {
        if (*error == "the server did not answer in time")
            *error = "the server did not answer the secure hello in time: it may be of an older version";
        return false;
    }
    if (!impl_->channel->Accept(welcome->data(), welcome->size(), error)) return false;

    q7proto::LanHello message{};
    message.bType = q7proto::LAN_HELLO;
    q7proto::CopyField(message.szPlayer, player.name.c_str());
    message.wKind = player.kind;
    message.wLevel = player.level;
    return impl_->Write(q7proto::EncodeFrame(impl_->channel->Seal(&message, sizeof message)), error);
}

std::optional<q7proto::Bytes> LanSession::Exchange(const void *message, size_t length, uint8_t answerType,
                                                   size_t answerSize, std::string *error) {
    Impl &io = *impl_;
    if (!io.broken.empty()) {
        *error = io.broken;
        return std::nullopt;
    }
    if (!io.channel || !io.channel->Open()) {
        *error = "not connected";
        return std::nullopt;
    }
    if (!io.Write(q7proto::EncodeFrame(io.channel->Seal(message, length)), error)) {
        // The server may have refused the channel and closed before this
        // request: its reason is still waiting to be read.
        std::string ignored;
        while (std::optional<q7proto::Bytes> m = io.ReadMessage(&ignored)) {
            if ((*m)[0] != q7proto::LAN_SECURE_REFUSED || m->size() != sizeof(q7proto::LanSecureRefused)) continue;
            q7proto::LanSecureRefused refused;
            std::memcpy(&refused, m->data(), sizeof refused);
            io.broken = *error = q7proto::RefusalMessage(refused);
            break;
        }
        return std::nullopt;
    }
    for (;;) {
        std::optional<q7proto::Bytes> answer = io.ReadMessage(error);
        if (!answer) return std::nullopt;
        const q7proto::Bytes &m = *answer;
        if (m[0] == q7proto::LAN_SECURE_REFUSED && m.size() == sizeof(q7proto::LanSecureRefused)) {
            q7proto::LanSecureRefused refused;
            std::memcpy(&refused, m.data(), sizeof refused);
            io.broken = *error = q7proto::RefusalMessage(refused);
        } else if (m[0] == q7proto::LAN_SEALED_ANSWER) {
            std::optional<q7proto::Bytes> inner = io.channel->Unseal(m.data(), m.size());
            if (!inner) {
                io.broken = *error = "a message from the server failed its check (tampered, replayed, reordered or cut): "
                                     "the connection is closed";
            } else if ((*inner)[0] == answerType && inner->size() == answerSize) {
                return inner;
            } else {
                continue;
            }
        } else {
            continue;  // nothing else belongs on this connection; it is not trusted either
        }
        std::error_code ignored;
        io.socket.close(ignored);
        return std::nullopt;
    }
}

bool LanSession::Keepalive(std::string *error) {
    if (!impl_->broken.empty()) {
        *error = impl_->broken;
        return false;
    }
    if (!impl_->channel || !impl_->channel->Open()) {
        *error = "not connected";
        return false;
    }
    const uint8_t keepalive = q7proto::LAN_KEEPALIVE;
    return impl_->Write(q7proto::EncodeFrame(impl_->channel->Seal(&keepalive, 1)), error);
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
    std::optional<q7proto::Bytes> answer = Exchange(message, length, answerType, sizeof(q7proto::LanResult), &out.error);
    if (!answer) return out;
    q7proto::LanResult result;
    std::memcpy(&result, answer->data(), sizeof result);
    out.done = true;
    out.status = result.bStatus;
    out.gameId = result.wGameId;
    return out;
}

Outcome LanSession::Create(const std::string &name, const std::string &password) {
    q7proto::LanCreate message{};
    message.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(message.szName, name.c_str());
    q7proto::CopyField(message.szPassword, password.c_str());
    q7proto::CopyField(message.szPlayer, player_.name.c_str());
    message.wKind = player_.kind;
    message.wLevel = player_.level;
    Outcome out = Request(&message, sizeof message, q7proto::LAN_CREATE_RESULT);
    sodium_memzero(&message, sizeof message);
    return out;
}

// Two round trips: the game's salt and parameters, then the proof.
Outcome LanSession::Join(uint16_t gameId, const std::string &name, const std::string &password) {
    Outcome out;
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = gameId;
    q7proto::CopyField(begin.szName, name.c_str());
    std::optional<q7proto::Bytes> answer =
        Exchange(&begin, sizeof begin, q7proto::LAN_JOIN_CHALLENGE, sizeof(q7proto::LanJoinChallenge), &out.error);
    if (!answer) return out;
    q7proto::LanJoinChallenge challenge;
    std::memcpy(&challenge, answer->data(), sizeof challenge);
    if (challenge.bStatus != q7proto::LAN_OK) {
        out.done = true;
        out.status = challenge.bStatus;
        return out;
    }

    q7proto::LanJoin message{};
    message.bType = q7proto::LAN_JOIN;
    message.wGameId = gameId;
    q7proto::CopyField(message.szName, name.c_str());
    std::string given = q7proto::FieldPassword(password);
    if (!given.empty()) {
        message.bWithPassword = 1;
        // An open game refuses any password: the proof's bytes do not matter then.
        if (challenge.bProtected) {
            q7proto::HashParams params{challenge.dwOpsLimit, challenge.dwMemKiB};
            if (!q7proto::HashParamsAcceptable(params)) {
                sodium_memzero(given.data(), given.size());
                out.error = "the server asked for password hashing far past what a LAN server needs (" +
                            std::to_string(params.opsLimit) + " passes, " + std::to_string(params.memKiB) +
                            " KiB): refused";
                return out;
            }
            q7proto::Salt salt;
            std::memcpy(salt.data(), challenge.abSalt, salt.size());
            q7proto::GameKey key;
            if (!q7proto::DeriveGameKey(given, salt, params, &key)) {
                sodium_memzero(given.data(), given.size());
                out.error = "not enough memory to hash the password";
                return out;
            }
            q7proto::JoinProof proof = q7proto::MakeJoinProof(key, impl_->channel->Binding(), gameId, message.szName);
            std::memcpy(message.abProof, proof.data(), proof.size());
            sodium_memzero(key.data(), key.size());
        }
        sodium_memzero(given.data(), given.size());
    }
    q7proto::CopyField(message.szPlayer, player_.name.c_str());
    message.wKind = player_.kind;
    message.wLevel = player_.level;
    return Request(&message, sizeof message, q7proto::LAN_JOIN_RESULT);
}

}  // namespace q7fe
