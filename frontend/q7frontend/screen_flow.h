// The run of screens, on the window's thread: before each one the flow
// waits, with a busy word and the window answering all the while, until the
// link (link_thread.h) stands on a server with the player's games
// registered; then it shows the screen, carries out the choice through the
// link, prints the result line, and tells the player when the choice failed,
// when the server was lost, and where the front end moved. It never waits on
// the network itself: it asks the link and reads its record turn by turn.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "link_thread.h"
#include "module/module_entry.h"
#include "on_enter.h"

namespace q7fe {

struct FlowSettings {
    Player player;
    bool json = false;
    bool reportOnly = false;
    bool window = false;   // a player can answer a notice with Retry; headless cannot
    std::function<void()> arrived;                    // once, when the first server is reached
    std::function<void(const Destination &)> chose;   // a server chosen in the browser was reached
    std::string preferred;                            // "HOST:PORT" the browser starts on
    std::function<void(const EnteredGame &)> entered;  // a create or join carried out (on_enter.h)
    std::string unreachableNote;                      // follows "Cannot reach ..." in the window's notice
};

enum FlowExit { kFlowDone = 0, kFlowCannotReach = 1, kFlowScriptFailed = 3 };

using StartChatFn = std::function<int32_t(INIT_PARAMS *)>;

// Runs screens until one ends without a choice to carry out, or the program
// must end.
int RunScreens(const FlowSettings &settings, Link &link, const StartChatFn &startChat);

// What the player is told when a choice came back failed; empty when it succeeded.
std::string FailureNotice(uint32_t request, const std::string &gameName, const Outcome &outcome);

}  // namespace q7fe
