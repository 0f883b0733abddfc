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
// The most bytes a decoder holds fed and not yet taken out. Room for a whole
// list answer of the most games a server keeps (1000 entries and the end
// marker, 55 KB) twice over, so a caller may feed one before taking any out.
inline constexpr size_t kMaxBacklog = 128 * 1024;

// The frame for one message; empty when the message is empty or longer than kMaxMessage.
Bytes EncodeFrame(const uint8_t *message, size_t length);
inline Bytes EncodeFrame(const Bytes &message) { return EncodeFrame(message.data(), message.size()); }

// Takes the stream in pieces of any size and hands out whole messages in order.
// The stream is broken where a header gives a length of 0 or above
// kMaxMessage, or where a piece would take the backlog (bytes fed and not
// taken out) past kMaxBacklog; that piece is refused whole. The messages
// before the break still come out; once Next reaches it the decoder stays
// failed, and the connection must be closed.
class FrameDecoder {
public:
    // Appends received bytes. Returns false once the stream is broken.
    bool Feed(const uint8_t *data, size_t length);
    // The next whole message, if one is complete.
    std::optional<Bytes> Next();
    // Nothing more comes out: the stream is broken at the next frame.
    bool Failed() const { return failed_; }
    // Bytes of a frame begun but not finished (a stalled sender shows here).
    size_t Partial() const { return buffer_.size() - read_; }
    // Bytes moved inside the buffer to drop messages taken out, since the
    // decoder was made: never more than the bytes taken out.
    size_t BytesMoved() const { return moved_; }

private:
    bool HeaderBad() const;
    bool FrameWhole() const;
    void Compact();

    Bytes buffer_;
    size_t read_ = 0;
    size_t moved_ = 0;
    bool cut_ = false;      // a piece was refused: nothing after the buffer's end belongs
    bool failed_ = false;
};

}  // namespace q7proto
