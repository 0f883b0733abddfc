// What the screenshot tests do to the real screen: serve games, click the
// controls a player clicks, take a screenshot as a script step.
#pragma once
#include <string>
#include <vector>

#include "tests/support/module_harness.h"

namespace q7shot {

// Where a player clicks (descriptor x, bottom edge, width, height).
inline const q7test::Point kCreateName = q7test::CenterOf(44, 161, 158, 20);
inline const q7test::Point kCreatePassword = q7test::CenterOf(220, 161, 158, 20);
inline const q7test::Point kJoinName = q7test::CenterOf(433, 156, 158, 20);
inline const q7test::Point kJoinPassword = q7test::CenterOf(608, 156, 158, 20);
inline const q7test::Point kJoinButton = q7test::CenterOf(465, 510, 272, 35);
inline const q7test::Point kCheckbox = q7test::CenterOf(42, 354, 15, 16);
// The game list: x 432, top 226, 16-pixel lines.
inline q7test::Point ListLine(int line) { return {432 + 20, 226 + 16 * line + 8}; }

// Answers the module's first list request with these games and the end marker.
void ServeGames(q7win::Script &script, std::vector<q7net::Bytes> games);
std::vector<q7net::Bytes> FewGames();    // fit in the list
std::vector<q7net::Bytes> ManyGames();   // overflow it

// The server's answer to the first detail request since the module was loaded.
struct DetailsPlayer {
    std::string name;
    uint16_t kind, level;
};
q7net::Bytes FirstDetails(const std::string &description, const std::vector<DetailsPlayer> &players);

inline void ClickAt(q7win::Script &script, q7test::Point p) { script.click(p.x, p.y); }
// A `screenshot` step into q7shot::ShotFile(name).
void Shoot(q7win::Script &script, const std::string &name);

}  // namespace q7shot
