// The module's own allocation operators: no screen uses them, so the test
// finds them in the loaded module and calls them as module code would.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/keltod/keltod_host.h"
#include "tests/support/module_harness.h"
#include "tests/support/module_image.h"

namespace {

using q7test::Host;

// The operators' names as the module's symbol table spells them.
#if defined(_WIN32)
#  define Q7_SYMBOL(name) "_" name   // COFF adds an underscore to every C-level name
#  define Q7_SIZE "j"                // size_t is unsigned int
#else
#  define Q7_SYMBOL(name) name
#  define Q7_SIZE "m"                // size_t is unsigned long
#endif

using NewFn = void *(*)(size_t);
using DeleteFn = void (*)(void *);
using SizedDeleteFn = void (*)(void *, size_t);

TEST(ModuleAllocation, NewAndDeleteTakeFromAndGiveBackToTheHostAllocatorWithTheirTags) {
    struct Case {
        const char *newName, *deleteName;
        bool sized;
    };
    const Case cases[] = {
        {Q7_SYMBOL("_Znw" Q7_SIZE), Q7_SYMBOL("_ZdlPv"), false},
        {Q7_SYMBOL("_Zna" Q7_SIZE), Q7_SYMBOL("_ZdaPv"), false},
        {Q7_SYMBOL("_Znw" Q7_SIZE), Q7_SYMBOL("_ZdlPv" Q7_SIZE), true},
        {Q7_SYMBOL("_Zna" Q7_SIZE), Q7_SYMBOL("_ZdaPv" Q7_SIZE), true},
    };
    Host host;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.newName) + " and " + c.deleteName);
        void *newAddress = q7test::HiddenFunction(*host.module, c.newName);
        void *deleteAddress = q7test::HiddenFunction(*host.module, c.deleteName);
        ASSERT_NE(newAddress, nullptr);
        ASSERT_NE(deleteAddress, nullptr);
        auto release = [&](void *p) {
            if (c.sized) reinterpret_cast<SizedDeleteFn>(deleteAddress)(p, 24);
            else reinterpret_cast<DeleteFn>(deleteAddress)(p);
        };

        q7host::JournalClear();
        const uint64_t liveBefore = keltod::LiveBlocks();
        void *block = reinterpret_cast<NewFn>(newAddress)(24);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(keltod::LiveBlocks(), liveBefore + 1) << "the block is the host allocator's";
        release(block);
        EXPECT_EQ(keltod::LiveBlocks(), liveBefore);
        release(nullptr);  // never reaches the allocator
        EXPECT_EQ(host.Journal({"KMemAlloc", "KMemFree"}),
                  (std::vector<std::string>{"KMemAlloc 24 new -1 0", "KMemFree block delete -1 0"}));
    }
}

}  // namespace
