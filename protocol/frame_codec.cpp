// Frame encoding and incremental decoding.
#include "frame_codec.h"

namespace q7proto {

namespace {
// Below this the bytes taken out stay in the buffer: a reader that takes a
// frame or two between small reads would otherwise move its begun frame on
// every read, for little room.
constexpr size_t kCompactFrom = 4096;
}  // namespace

Bytes EncodeFrame(const uint8_t *message, size_t length) {
    if (length == 0 || length > kMaxMessage) return {};
    Bytes frame;
    frame.reserve(kHeaderSize + length);
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.insert(frame.end(), message, message + length);
    return frame;
}

bool FrameDecoder::HeaderBad() const {
    if (buffer_.size() - read_ < kHeaderSize) return false;
    size_t n = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
    return n == 0 || n > kMaxMessage;
}

bool FrameDecoder::FrameWhole() const {
    if (buffer_.size() - read_ < kHeaderSize || HeaderBad()) return false;
    size_t n = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
    return buffer_.size() - read_ >= kHeaderSize + n;
}

bool FrameDecoder::Feed(const uint8_t *data, size_t length) {
    if (failed_ || cut_) return false;
    if (length > kMaxBacklog - Partial()) {
        cut_ = true;
        if (!FrameWhole()) failed_ = true;
        return false;
    }
    Compact();
    buffer_.insert(buffer_.end(), data, data + length);
    // Checks the header as soon as it is whole, so a bad length fails at once
    // instead of waiting for bytes that will never make sense.
    if (HeaderBad()) failed_ = true;
    return !failed_;
}

std::optional<Bytes> FrameDecoder::Next() {
    if (failed_) return std::nullopt;
    if (!FrameWhole()) {
        if (HeaderBad() || cut_) failed_ = true;
        return std::nullopt;
    }
    size_t n = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
    Bytes message(buffer_.begin() + read_ + kHeaderSize, buffer_.begin() + read_ + kHeaderSize + n);
    read_ += kHeaderSize + n;
    if (read_ == buffer_.size()) {
        buffer_.clear();
        read_ = 0;
    }
    // The next frame's header may now be whole: check it as Feed would, and
    // a refused piece breaks the stream where the whole frames end.
    if (HeaderBad() || (cut_ && !FrameWhole())) failed_ = true;
    return message;
}

// Before more bytes are appended, what is left moves to the front, only once
// the bytes taken out are at least as many: each move is paid for by the
// messages taken since the last one, so a long backlog costs its length, not
// its length squared. Moving here rather than as messages are taken out
// moves only what the reader left, mostly a frame begun.
void FrameDecoder::Compact() {
    const size_t left = buffer_.size() - read_;
    if (read_ < kCompactFrom || read_ < left) return;
    moved_ += left;
    buffer_.erase(buffer_.begin(), buffer_.begin() + read_);
    read_ = 0;
}

}  // namespace q7proto
