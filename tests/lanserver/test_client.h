// A blocking LAN client for the server tests: every wait has a generous upper bound.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/frame_codec.h"

namespace q7lantest {

using q7proto::Bytes;
using namespace std::chrono_literals;

// Long enough for a loaded machine or Wine; only reached when something is wrong.
inline constexpr std::chrono::milliseconds kPatience = 10s;

class TestClient {
public:
    // local binds the client's end to one of this machine's addresses first:
    // all of 127.0.0.0/8 is this machine's on Linux, so a test can be many peers.
    explicit TestClient(uint16_t port, const std::string &local = "");
    bool Connected() const { return connected_; }

    // Raw bytes, no framing. False once the connection is gone.
    bool SendRaw(const Bytes &bytes);
    bool Send(const Bytes &message) { return SendRaw(q7proto::EncodeFrame(message)); }
    template <class Record>
    bool SendRecord(const Record &record) {
        Bytes bytes(sizeof(Record));
        std::memcpy(bytes.data(), &record, sizeof(Record));
        return Send(bytes);
    }

    // Writes as much of bytes as the connection takes within span, for a
    // client that never reads; returns how many bytes went.
    size_t SendFor(const Bytes &bytes, std::chrono::milliseconds span);

    // The next whole message; none on timeout or when the connection ends.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout = kPatience);
    // Reads and drops everything until the server closes the connection.
    // False if it is still open after the timeout.
    bool WaitClosed(std::chrono::milliseconds timeout = kPatience);
    // True if nothing arrives and the connection stays open for this long.
    bool QuietFor(std::chrono::milliseconds span);
    void Close();

private:
    enum class ReadResult { kData, kTimeout, kClosed };
    ReadResult ReadSome(std::chrono::steady_clock::time_point deadline);

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    q7proto::FrameDecoder decoder_;
    uint8_t buffer_[8192];
    bool connected_ = false;
    bool closed_ = false;
};

// Polls until the condition holds; false if it never did within the timeout.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kPatience);

template <class Record>
Bytes ToBytes(const Record &record) {
    Bytes bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

template <class Record>
Record FromBytes(const Bytes &bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return record;
}

}  // namespace q7lantest
