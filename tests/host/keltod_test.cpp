// The allocator's counters.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/keltod/keltod_host.h"
#include "frontend/q7host/q7host.h"

// Counts and bytes are kept per tag, and a free counts under the tag given to KMemFree, so blocks
// taken as "new" show up as frees of "delete".
TEST(KeltoD, CountsAllocationsAndFreesByTagAndKeepsBlocksUsable) {
    q7host::ResetAll();
    // Live blocks are compared with this starting figure, not with zero.
    uint64_t live = keltod::LiveBlocks();
    void *a = KMemAlloc(24, "new", -1, 0);
    void *b = KMemAlloc(1000, "new", -1, 0);
    void *c = KMemAlloc(8, "images", 12, 0);
    ASSERT_TRUE(a && b && c);
    std::memset(b, 0xAB, 1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(keltod::Counters("new").allocs, 2u);
    // 24 + 1000 = 1024; the 8 bytes tagged "images" stay out.
    EXPECT_EQ(keltod::Counters("new").bytes, 1024u);
    EXPECT_EQ(keltod::Counters("images").allocs, 1u);
    EXPECT_EQ(keltod::LiveBlocks(), live + 3);

    KMemFree(a, "delete", -1, 0);
    KMemFree(b, "delete", -1, 0);
    KMemFree(nullptr, "delete", -1, 0);
    // Three calls, two frees: the null one isn't counted.
    EXPECT_EQ(keltod::Counters("delete").frees, 2u);
    EXPECT_EQ(keltod::LiveBlocks(), live + 1);
    KMemFree(c, "images", 12, 0);
    EXPECT_EQ(keltod::LiveBlocks(), live);
    EXPECT_EQ(keltod::Counters("never used").allocs, 0u);
}
