// Listing the LAN's servers, finding one by name, and naming a lobby.
#include "server_choice.h"

#include <cstdio>

#include "cli/log_line.h"
#include "options.h"
#include "protocol/lan_messages.h"
#include "protocol/text_rule.h"

namespace q7fe {

// Decides where discovery probes go, prints the servers that answer, and settles when the browser
// is wanted and what a hosted lobby is called. ListLanServers takes its targets from ProbeTargets,
// waits for the answers and turns the outcome into an exit code.
std::vector<ProbeTarget> ProbeTargets(const Options &options, uint16_t *hostPort) {
    *hostPort = options.discoverPorts.empty() ? kDiscoveryPort : options.discoverPorts.front();
    if (options.discoverHosts.empty()) {
        std::string error;
        std::vector<ProbeTarget> targets = InterfaceTargets(kDiscoveryPort, &error);
        if (!error.empty()) q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + error + "; probing loopback only");
        return targets;
    }
    std::vector<ProbeTarget> targets;
    // The two lists run in parallel: the port at an index belongs to the host at the same index.
    for (size_t i = 0; i < options.discoverHosts.size(); ++i)
        targets.push_back({options.discoverHosts[i], options.discoverPorts[i]});
    return targets;
}

int ListLanServers(const Options &options) {
    uint16_t port = 0;
    std::vector<ServerAnswer> found;
    std::string error;
    if (!Discover(ProbeTargets(options, &port), std::chrono::milliseconds(options.discoverMs), &found, &error)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + error);
        return 1;
    }
    // No answer at all counts as a failure too, so a calling script can tell it by the exit code
    // 1.
    if (found.empty()) {
        q7cli::Log(q7cli::LogLevel::Error,
                   "q7frontend: no LAN server answered within " + std::to_string(options.discoverMs) + " ms");
        return 1;
    }
    for (const ServerAnswer &server : found) std::printf("%s\n", FormatServer(server, options.json).c_str());
    std::fflush(stdout);
    return 0;
}

bool ScriptDrivesBrowser(const std::optional<q7win::Script> &script) {
    return script && !script->steps.empty() && script->steps.front().op == q7win::Step::Op::WaitServers;
}

bool BrowserWanted(const Options &options, const std::optional<q7win::Script> &script) {
    return options.serverLan && options.serverName.empty() && (script ? ScriptDrivesBrowser(script) : !options.headless);
}

std::string LobbyName(const std::string &player) {
    // Sized by the announced field itself, so the name is cut to what fits there.
    char field[sizeof(q7proto::DiscoveryAnswer::szName)];
    q7proto::CopyField(field, sizeof field, (player + "'s LAN").c_str());
    std::string name(field);
    // The rule is applied to the cut text, as that is what gets announced. An empty player is
    // caught apart, or the lobby would be called "'s LAN".
    if (player.empty() || q7proto::FirstTextFault(name)) return "LAN game";
    return name;
}

}  // namespace q7fe
