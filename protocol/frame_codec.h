// Message framing on the TCP stream between the network client and the LAN server:
// a 2-byte little-endian length, then 1 to 512 bytes of message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace q7proto {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMaxMessage = 512;
inline constexpr size_t kHeaderSize = 2;

// The frame for one message; empty when the message is empty or longer than kMaxMessage.
Bytes EncodeFrame(const uint8_t *message, size_t length);
inline Bytes EncodeFrame(const Bytes &message) { return EncodeFrame(message.data(), message.size()); }

// Takes the stream in pieces of any size and hands out whole messages in order.
// A length of 0 or above kMaxMessage is a broken stream: the decoder stops and
// stays failed, and the connection must be closed.
class FrameDecoder {
public:
    // Appends received bytes. Returns false once the stream is broken.
    bool Feed(const uint8_t *data, size_t length);
    // The next whole message, if one is complete.
    std::optional<Bytes> Next();
    bool Failed() const { return failed_; }
    // Bytes of a frame begun but not finished (a stalled sender shows here).
    size_t Partial() const { return buffer_.size() - read_; }

private:
    void Compact();

    Bytes buffer_;
    size_t read_ = 0;
    bool failed_ = false;
};

}  // namespace q7proto
