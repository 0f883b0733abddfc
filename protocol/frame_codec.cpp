// Frame encoding and incremental decoding.
#include "frame_codec.h"

namespace q7proto {

Bytes EncodeFrame(const uint8_t *message, size_t length) {
    if (length == 0 || length > kMaxMessage) return {};
    Bytes frame;
    frame.reserve(kHeaderSize + length);
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.insert(frame.end(), message, message + length);
    return frame;
}

bool FrameDecoder::Feed(const uint8_t *data, size_t length) {
    if (failed_) return false;
    buffer_.insert(buffer_.end(), data, data + length);
    // Checks the header as soon as it is whole, so a bad length fails at once
    // instead of waiting for bytes that will never make sense.
    if (buffer_.size() - read_ >= kHeaderSize) {
        size_t n = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
        if (n == 0 || n > kMaxMessage) failed_ = true;
    }
    return !failed_;
}

std::optional<Bytes> FrameDecoder::Next() {
    if (failed_ || buffer_.size() - read_ < kHeaderSize) return std::nullopt;
    size_t n = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
    if (n == 0 || n > kMaxMessage) {
        failed_ = true;
        return std::nullopt;
    }
    if (buffer_.size() - read_ < kHeaderSize + n) return std::nullopt;
    Bytes message(buffer_.begin() + read_ + kHeaderSize, buffer_.begin() + read_ + kHeaderSize + n);
    read_ += kHeaderSize + n;
    Compact();
    // The next frame's header may now be whole: check it as Feed would.
    if (buffer_.size() - read_ >= kHeaderSize) {
        size_t next = buffer_[read_] | (size_t(buffer_[read_ + 1]) << 8);
        if (next == 0 || next > kMaxMessage) failed_ = true;
    }
    return message;
}

void FrameDecoder::Compact() {
    if (read_ == buffer_.size()) {
        buffer_.clear();
        read_ = 0;
    } else if (read_ > 4096) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + read_);
        read_ = 0;
    }
}

}  // namespace q7proto
