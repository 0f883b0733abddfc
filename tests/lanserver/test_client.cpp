// The test client: asio operations run for bounded time on a private context.
#include "test_client.h"

#include <thread>

#include <asio/connect.hpp>
#include <asio/write.hpp>

namespace q7lantest {

TestClient::TestClient(uint16_t port, const std::string &local) {
    std::error_code result = asio::error::would_block;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    if (!local.empty()) {
        std::error_code ec;
        asio::ip::address from = asio::ip::make_address(local, ec);
        if (!ec) socket_.open(endpoint.protocol(), ec);
        if (!ec) socket_.bind(asio::ip::tcp::endpoint(from, 0), ec);
        if (ec) return;
    }
    socket_.async_connect(endpoint, [&](std::error_code ec) { result = ec; });
    io_.run_for(kPatience);
    if (result == asio::error::would_block) {
        socket_.close();
        io_.restart();
        io_.run();
        return;
    }
    connected_ = !result;
}

bool TestClient::SendRaw(const Bytes &bytes) {
    if (!connected_ || closed_) return false;
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
}

size_t TestClient::SendFor(const Bytes &bytes, std::chrono::milliseconds span) {
    if (!connected_ || closed_) return 0;
    size_t sent = 0;
    asio::async_write(socket_, asio::buffer(bytes), [&](std::error_code, size_t n) { sent = n; });
    io_.restart();
    io_.run_for(span);
    if (!io_.stopped()) {
        // Still writing: what is cancelled comes back with the count so far.
        socket_.cancel();
        io_.restart();
        io_.run();
    }
    return sent;
}

TestClient::ReadResult TestClient::ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (!connected_ || closed_) return ReadResult::kClosed;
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
        if (result == asio::error::operation_aborted || result == asio::error::would_block)
            return ReadResult::kTimeout;
    }
    if (result) {
        closed_ = true;
        return ReadResult::kClosed;
    }
    decoder_.Feed(buffer_, length);
    return ReadResult::kData;
}

std::optional<Bytes> TestClient::Receive(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto message = decoder_.Next()) return message;
        if (ReadSome(deadline) != ReadResult::kData) return std::nullopt;
    }
}

bool TestClient::WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (ReadSome(deadline)) {
        case ReadResult::kClosed: return true;
        case ReadResult::kTimeout: return false;
        case ReadResult::kData:
            while (decoder_.Next()) {
            }
            break;
        }
    }
}

bool TestClient::QuietFor(std::chrono::milliseconds span) {
    if (decoder_.Next()) return false;
    return ReadSome(std::chrono::steady_clock::now() + span) == ReadResult::kTimeout;
}

void TestClient::Close() {
    std::error_code ignored;
    socket_.close(ignored);
    closed_ = true;
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace q7lantest
