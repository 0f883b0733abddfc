// Blocks of memory for a session's small answers (results, details): many
// answers share one block, and a block goes straight back to the system when
// it is freed, so a burst of clients that stopped reading leaves no heap
// behind it once they are dropped.
#pragma once
#include <cstddef>
#include <cstdint>

namespace q7lan {

class SendBlock {
public:
    static constexpr size_t kSize = 64 * 1024;

    explicit SendBlock(size_t capacity);  // at least kSize; more for one answer larger than that
    ~SendBlock();
    SendBlock(const SendBlock &) = delete;
    SendBlock &operator=(const SendBlock &) = delete;

    // Appends the bytes when they fit; false otherwise.
    bool Append(const uint8_t *bytes, size_t length);
    const uint8_t *data() const { return data_; }
    size_t size() const { return used_; }

private:
    uint8_t *data_;
    size_t used_ = 0;
    size_t capacity_;
};

}  // namespace q7lan
