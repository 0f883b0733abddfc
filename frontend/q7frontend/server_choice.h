// --discover and --server lan: where probes go, the servers that answered,
// what a lobby hosted here is called, and whether the player chooses in the
// server browser.
#pragma once
#include <string>
#include <vector>

#include "discovery.h"
#include <optional>

#include "frontend/q7win/q7win_host.h"

namespace q7fe {

struct Options;

// Where probes go: the --discover-address targets only, or every
// interface's broadcast address and loopback. *hostPort: where a lobby
// hosted here listens (the first --discover-address's port, or 39217).
std::vector<ProbeTarget> ProbeTargets(const Options &options, uint16_t *hostPort);

// --discover: prints the servers that answered on stdout; returns the exit code.
int ListLanServers(const Options &options);

// A script drives the server browser when its first command is wait-servers.
bool ScriptDrivesBrowser(const std::optional<q7win::Script> &script);
// With --server lan and no --server-name, the player chooses among the
// servers in the browser: in the window unless a script given does not drive
// it; headless only when the script drives it.
bool BrowserWanted(const Options &options, const std::optional<q7win::Script> &script);

// What a lobby this player hosts announces: "Ada's LAN", cut to what an
// answer holds; a name the text rule refuses gives a plain "LAN game".
std::string LobbyName(const std::string &player);

}  // namespace q7fe
