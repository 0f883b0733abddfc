// KeltoD: heap blocks with a small header, counted by the tag of each call.
#include "keltod_host.h"

#include <cstdlib>
#include <mutex>

#include "../q7host/q7host.h"

namespace keltod {
namespace {

// Keeps the block's size in front of it, aligned for any type.
struct alignas(std::max_align_t) Header {
    // The size is kept in the header, ahead of the memory the caller sees.
    size_t size;
    uint32_t magic;
};
constexpr uint32_t kLiveMagic = 0x4B4D454Du;
constexpr uint32_t kFreedMagic = 0x44454144u;

struct State {
    std::mutex lock;
    std::map<std::string, TagCounts> counts;
    uint64_t live = 0;
};

// The state is built on first use, which also registers the counter reset with the host, once. It
// is never deleted, so a block freed while static objects are being destroyed still finds the lock
// and the counters.
State &Get() {
    static State *state = [] {
        auto *s = new State;
        q7host::OnReset([] { ResetCounters(); });
        return s;
    }();
    return *state;
}

std::string TagOf(const char *tag) { return tag ? tag : "(none)"; }

}  // namespace

TagCounts Counters(const std::string &tag) {
    std::lock_guard guard(Get().lock);
    auto it = Get().counts.find(tag);
    // An unknown tag reads as zeros; find, unlike operator[], adds no entry for it.
    return it == Get().counts.end() ? TagCounts{} : it->second;
}

std::map<std::string, TagCounts> AllCounters() {
    std::lock_guard guard(Get().lock);
    return Get().counts;
}

uint64_t LiveBlocks() {
    std::lock_guard guard(Get().lock);
    return Get().live;
}

// live is kept, as blocks handed out before the reset are still held. After a reset a tag can
// therefore show more frees than allocs.
void ResetCounters() {
    std::lock_guard guard(Get().lock);
    Get().counts.clear();
}

}  // namespace keltod

using keltod::Header;

extern "C" void *KMemAlloc(size_t nSize, const char *szSourceTag, int nLine, int dwFlags) {
    // Without this check a size near SIZE_MAX would wrap when the header is added, and malloc
    // would return far less than was asked for.
    if (nSize > SIZE_MAX - sizeof(Header)) return nullptr;
    auto *header = static_cast<Header *>(std::malloc(sizeof(Header) + nSize));
    if (!header) return nullptr;
    header->size = nSize;
    header->magic = keltod::kLiveMagic;
    {
        keltod::State &s = keltod::Get();
        std::lock_guard guard(s.lock);
        keltod::TagCounts &c = s.counts[keltod::TagOf(szSourceTag)];
        ++c.allocs;
        c.bytes += nSize;
        ++s.live;
    }
    if (q7host::JournalEnabled())
        q7host::Journal("KMemAlloc " + std::to_string(nSize) + " " + keltod::TagOf(szSourceTag) + " " +
                        std::to_string(nLine) + " " + std::to_string(dwFlags));
    // The caller's memory starts right after the header, and KMemFree steps back by one header to
    // find it again.
    return header + 1;
}

extern "C" void KMemFree(void *pMemory, const char *szSourceTag, int nLine, int dwFlags) {
    if (q7host::JournalEnabled())
        q7host::Journal(std::string("KMemFree ") + (pMemory ? "block" : "0") + " " + keltod::TagOf(szSourceTag) +
                        " " + std::to_string(nLine) + " " + std::to_string(dwFlags));
    if (!pMemory) return;
    Header *header = static_cast<Header *>(pMemory) - 1;
    // A block freed twice, or never ours, is left alone rather than corrupting the heap.
    if (header->magic != keltod::kLiveMagic) return;
    header->magic = keltod::kFreedMagic;
    {
        keltod::State &s = keltod::Get();
        std::lock_guard guard(s.lock);
        // Counted under the tag of this call, not the one the block was allocated with: allocated
        // under A and freed under B gives A one alloc, B one free, and live back where it was.
        ++s.counts[keltod::TagOf(szSourceTag)].frees;
        --s.live;
    }
    std::free(header);
}
