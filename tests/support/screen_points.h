// Where a player clicks to reach the screen's controls, from their layout rows
// (x, bottom edge, width, height). The layout test checks the rows themselves.
#pragma once
#include "module_harness.h"

namespace q7test {

inline const Point kExitButton = CenterOf(27, 566, 128, 35);

inline const Point kJoinNameBox = CenterOf(433, 156, 158, 20);
inline const Point kJoinPasswordBox = CenterOf(608, 156, 158, 20);
inline const Point kJoinButton = CenterOf(465, 510, 272, 35);
inline const Point kDetailsBox = CenterOf(612, 399, 157, 194);

inline const Point kCreateNameBox = CenterOf(44, 161, 158, 20);
inline const Point kCreatePasswordBox = CenterOf(220, 161, 158, 20);
inline const Point kCreateButton = CenterOf(64, 510, 272, 35);
inline const Point kLevelCheckbox = CenterOf(42, 354, 15, 16);

// Line n of the game list: its box's top edge is 226, its lines 16 pixels high.
inline Point GameListLine(int n) { return {432 + 20, 226 + 16 * n + 8}; }

}  // namespace q7test
