// --discover and --server lan: where probes go, the servers that answered,
// the one of a name, and what a lobby hosted here is called.
#pragma once
#include <string>
#include <vector>

#include "discovery.h"
#include "lan_watch.h"

namespace q7fe {

struct Options;

// Where probes go: the --discover-address targets only, or every
// interface's broadcast address and loopback. *hostPort: where a lobby
// hosted here listens (the first --discover-address's port, or 39217).
std::vector<ProbeTarget> ProbeTargets(const Options &options, uint16_t *hostPort);

// --discover: prints the servers that answered on stdout; returns the exit code.
int ListLanServers(const Options &options);

// --server lan --server-name NAME: the first server of that name that answers,
// or false with *error naming those that did.
bool FindNamedServer(const Options &options, Destination *found, std::string *error);

// What a lobby this player hosts announces: "Ada's LAN", cut to what an
// answer holds; a name the text rule refuses gives a plain "LAN game".
std::string LobbyName(const std::string &player);

}  // namespace q7fe
