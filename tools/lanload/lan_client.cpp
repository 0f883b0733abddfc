// The attack loads' client: asio operations, each run for a bounded time on
// the client's own context.
#include "lan_client.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include "link/server_messages.h"
#include "protocol/lan_messages.h"

namespace q7load {

using Clock = std::chrono::steady_clock;

LanClient::LanClient(const asio::ip::tcp::endpoint &server, const std::string &local,
                     std::chrono::milliseconds timeout) {
    std::error_code ec;
    socket_.open(server.protocol(), ec);
    if (!ec && !local.empty()) {
        asio::ip::address from = asio::ip::make_address(local, ec);
        if (!ec) socket_.bind(asio::ip::tcp::endpoint(from, 0), ec);
    }
    if (ec) {
        closed_ = true;
        return;
    }
    std::error_code result = asio::error::would_block;
    socket_.async_connect(server, [&](std::error_code e) { result = e; });
    io_.run_for(timeout);
    if (result == asio::error::would_block) {
        socket_.close(ec);
        io_.restart();
        io_.run();
        closed_ = true;
        return;
    }
    connected_ = !result;
    closed_ = !connected_;
    if (connected_) socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

bool LanClient::SendRaw(const Bytes &bytes) {
    if (closed_) return false;
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    if (ec) closed_ = true;
    return !ec;
}

bool LanClient::ReadSome(Clock::time_point deadline) {
    if (closed_) return false;
    std::error_code result = asio::error::would_block;
    size_t length = 0;
    socket_.async_read_some(asio::buffer(buffer_), [&](std::error_code ec, size_t n) {
        result = ec;
        length = n;
    });
    io_.restart();
    io_.run_until(deadline);
    if (result == asio::error::would_block) {
        socket_.cancel();
        io_.restart();
        io_.run();
        if (result == asio::error::operation_aborted || result == asio::error::would_block) return false;
    }
    if (result) {
        closed_ = true;
        return false;
    }
    decoder_.Feed(buffer_, length);
    if (decoder_.Failed()) closed_ = true;
    return !closed_;
}

std::optional<Bytes> LanClient::Receive(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto message = decoder_.Next()) return message;
        if (!ReadSome(deadline)) return std::nullopt;
    }
}

bool LanClient::Greeted(std::chrono::milliseconds timeout) {
    auto greeting = Receive(timeout);
    return greeting && *greeting == Bytes{SYSMSG_ATTACHED};
}

bool LanClient::WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) {
        ReadSome(deadline);
        while (decoder_.Next()) {
        }
    }
    return closed_;
}

bool LanClient::OpenChannel(std::chrono::milliseconds timeout) {
    if (!SendRaw(q7proto::EncodeFrame(channel_.Hello()))) return false;
    auto welcome = Receive(timeout);
    std::string error;
    return welcome && channel_.Accept(welcome->data(), welcome->size(), &error);
}

std::optional<Bytes> LanClient::ReceiveSealed(std::chrono::milliseconds timeout) {
    auto message = Receive(timeout);
    if (!message || message->empty() || (*message)[0] != q7proto::LAN_SEALED_ANSWER) return std::nullopt;
    return channel_.Unseal(message->data(), message->size());
}

void LanClient::Close() {
    std::error_code ignored;
    socket_.close(ignored);
    closed_ = true;
}

}  // namespace q7load
