// What the screenshot tests do to the real screen: serve games, click the
// controls a player clicks, take a screenshot as a script step.
#pragma once
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"

namespace q7shot {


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
