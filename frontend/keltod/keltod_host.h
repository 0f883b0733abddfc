// The allocator's counters, as the host and tests read them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "../../host/keltod.h"

namespace keltod {

struct TagCounts {
    uint64_t allocs = 0;   // KMemAlloc calls with this tag that returned a block
    uint64_t frees = 0;    // KMemFree calls with this tag
    uint64_t bytes = 0;    // bytes handed out under this tag
};

KELTOD_API TagCounts Counters(const std::string &tag);
KELTOD_API std::map<std::string, TagCounts> AllCounters();
KELTOD_API uint64_t LiveBlocks();   // allocated and not yet freed, whatever the tags
KELTOD_API void ResetCounters();

}  // namespace keltod
