// The game table itself, without the handler around it.
#include <gtest/gtest.h>

#include <set>

#include "lanserver/game_registry.h"
#include "link/server_messages.h"

namespace {

// On the registry itself: a key exchange per connection would make this loop slow.
TEST(GameRegistryTest, IdsGoRoundSkippingLiveGamesAndNeverReachTheMarker) {
    q7lan::GameRegistry registry;
    uint16_t keeper = registry.Create("Keeper", {}, "", 1, {{"Host", 1, 1}}).id;
    std::set<uint16_t> seen;
    bool wrapped = false;
    // More creates than there are ids, each game gone before the next.
    for (int i = 0; i < 0x10000 + 10; ++i) {
        auto created = registry.Create("Passing", {}, "", 2, {{"Host", 1, 1}});
        ASSERT_EQ(created.status, q7proto::LAN_OK);
        ASSERT_NE(created.id, 0);
        ASSERT_NE(created.id, GAME_ID_END_MARKER);
        ASSERT_NE(created.id, keeper);
        if (!seen.insert(created.id).second) wrapped = true;
        registry.Leave(2);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(seen.size(), 0xFFFEu - 1) << "every id but the keeper's was handed out";
}

}  // namespace
