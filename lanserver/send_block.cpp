// Send blocks from whole pages: VirtualAlloc on Windows, whose heap keeps
// freed small blocks for itself; the C library elsewhere, which hands a
// 64 KiB block back on free or at the next trim.
#include "send_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace q7lan {

SendBlock::SendBlock(size_t capacity) : capacity_(std::max(capacity, kSize)) {
#ifdef _WIN32
    data_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, capacity_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    data_ = static_cast<uint8_t *>(std::malloc(capacity_));
#endif
    if (!data_) throw std::bad_alloc();
}

SendBlock::~SendBlock() {
#ifdef _WIN32
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    std::free(data_);
#endif
}

bool SendBlock::Append(const uint8_t *bytes, size_t length) {
    if (capacity_ - used_ < length) return false;
    std::memcpy(data_ + used_, bytes, length);
    used_ += length;
    return true;
}

}  // namespace q7lan
