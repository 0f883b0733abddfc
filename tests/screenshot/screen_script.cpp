// The screenshot tests' script pieces.
#include "screen_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "picture.h"

namespace q7shot {

// Queues the answer to the list request; nothing is delivered until the script runs. The list is
// taken by value because the end marker is added to it, and callers pass the games alone.
void ServeGames(q7win::Script &script, std::vector<q7net::Bytes> games) {
    games.push_back(q7test::EndMarker());
    script.idle(1);  // the first idle pass sends the list request
    size_t count = games.size();
    // The messages are captured by copy, since the step runs after this function has returned.
    script.call([games] {
        for (const q7net::Bytes &m : games) ASSERT_TRUE(q7net::Deliver(m));
    });
    // Leaves two idle passes more than there are messages: three games and the end marker make 4
    // messages and 6 passes.
    script.idle(static_cast<int>(count) + 2);
}

std::vector<q7net::Bytes> FewGames() {
    return {q7test::Entry("Harbour Run", 1, 2), q7test::Entry("Night Watch", 2, 1), q7test::Entry("Salt Flats", 3, 1)};
}

std::vector<q7net::Bytes> ManyGames() {
    const char *names[] = {"Harbour Run", "Night Watch", "Iron Valley", "Salt Flats", "Amber Coast",
                           "Cold Forge",  "Dune Sea",    "Echo Ridge",  "Fern Hollow", "Glass Lake",
                           "High Moor",   "Juniper Gap", "Kettle Pass", "Lantern Bay"};
    std::vector<q7net::Bytes> games;
    uint16_t id = 1;
    for (const char *name : names) {
        // The ids run from 1 to 14, and the last argument cycles with them: 2, 3, 4, 1, then 2
        // again.
        games.push_back(q7test::Entry(name, id, static_cast<uint16_t>(1 + id % 4)));
        ++id;
    }
    return games;
}

q7net::Bytes FirstDetails(const std::string &description, const std::vector<DetailsPlayer> &players) {
    // The zeroed struct, together with copying at most size - 1 bytes, keeps the description and
    // each name terminated; longer texts are cut.
    Q7HUBGAMELIST details{};
    details.bMsgType = SYSMSG_GAMEDETAILS;
    details.wEcho = 1;
    details.nPlayers = static_cast<int32_t>(players.size());
    std::memcpy(details.szDescription, description.data(), std::min(description.size(), sizeof details.szDescription - 1));
    for (size_t i = 0; i < players.size() && i < DETAIL_MAX_PLAYERS; ++i) {
        const DetailsPlayer &p = players[i];
        std::memcpy(details.aszPlayer[i], p.name.data(), std::min(p.name.size(), sizeof details.aszPlayer[i] - 1));
        details.awKind[i] = p.kind;
        details.awLevel[i] = p.level;
    }
    // The message is the struct's own memory, copied out before the local goes away.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&details);
    return q7net::Bytes(bytes, bytes + sizeof details);
}

void Shoot(q7win::Script &script, const std::string &name) {
    q7win::Step step;
    step.op = q7win::Step::Op::Screenshot;
    // The path is worked out now, when the step is queued, and MatchesReference later finds the
    // file under the same name.
    step.text = ShotFile(name);
    script.add(std::move(step));
}

}  // namespace q7shot
