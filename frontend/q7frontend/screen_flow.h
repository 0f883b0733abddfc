// The run of screens: before each one the front end makes sure its own
// connection stands on the server the watcher says (connecting, or moving to
// another lobby, and registering the player's games again), then shows the
// screen, carries out the choice, prints the result line, and tells the
// player when the choice failed, when the server was lost, and where the
// front end moved.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "lan_session.h"
#include "lan_watch.h"
#include "module/module_entry.h"

namespace q7fe {

struct FlowSettings {
    Player player;
    bool json = false;
    bool reportOnly = false;
    bool window = false;   // a player can answer a notice with Retry; headless cannot
    std::function<void()> arrived;  // once, when the first server is reached
};

enum FlowExit { kFlowDone = 0, kFlowCannotReach = 1, kFlowScriptFailed = 3 };

using StartChatFn = std::function<int32_t(INIT_PARAMS *)>;

// Runs screens until one ends without a choice to carry out, or the program
// must end.
int RunScreens(const FlowSettings &settings, LanSession &session, LanWatch &watch, const StartChatFn &startChat);

// What the player is told when a choice came back failed; empty when it succeeded.
std::string FailureNotice(uint32_t request, const std::string &gameName, const Outcome &outcome);
// "Cannot reach the LAN server at HOST:PORT: REASON"
std::string CannotReach(const std::string &host, uint16_t port, const std::string &reason);

}  // namespace q7fe
