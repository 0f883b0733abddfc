// Listing the LAN's servers, finding one by name, and naming a lobby.
#include "server_choice.h"

#include <cstdio>

#include "cli/log_line.h"
#include "options.h"
#include "protocol/lan_messages.h"
#include "protocol/text_rule.h"

namespace q7fe {

std::vector<ProbeTarget> ProbeTargets(const Options &options, uint16_t *hostPort) {
    *hostPort = options.discoverPorts.empty() ? kDiscoveryPort : options.discoverPorts.front();
    if (options.discoverHosts.empty()) {
        std::string error;
        std::vector<ProbeTarget> targets = InterfaceTargets(kDiscoveryPort, &error);
        if (!error.empty()) q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + error + "; probing loopback only");
        return targets;
    }
    std::vector<ProbeTarget> targets;
    for (size_t i = 0; i < options.discoverHosts.size(); ++i)
        targets.push_back({options.discoverHosts[i], options.discoverPorts[i]});
    return targets;
}

int ListLanServers(const Options &options) {
    uint16_t port = 0;
    std::vector<FoundServer> found;
    std::string error;
    if (!Discover(ProbeTargets(options, &port), std::chrono::milliseconds(options.discoverMs), &found, &error)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + error);
        return 1;
    }
    if (found.empty()) {
        q7cli::Log(q7cli::LogLevel::Error,
                   "q7frontend: no LAN server answered within " + std::to_string(options.discoverMs) + " ms");
        return 1;
    }
    for (const FoundServer &server : found) std::printf("%s\n", FormatServer(server, options.json).c_str());
    std::fflush(stdout);
    return 0;
}

bool FindNamedServer(const Options &options, Destination *destination, std::string *error) {
    uint16_t hostPort = 0;
    std::vector<FoundServer> found;
    auto named = [&](const FoundServer &s) { return s.name == options.serverName && !s.closing; };
    if (!Discover(ProbeTargets(options, &hostPort), std::chrono::milliseconds(options.discoverMs), &found, error, named))
        return false;
    for (const FoundServer &server : found) {
        if (!named(server)) continue;
        destination->host = server.address;
        destination->port = server.port;
        destination->name = server.name;
        q7cli::Log(q7cli::LogLevel::Info, "q7frontend: found the LAN server \"" + server.name + "\" at " +
                                              AddressOf(*destination) + "; connecting");
        return true;
    }
    *error = "no LAN server named \"" + options.serverName + "\" answered";
    if (!found.empty()) {
        *error += " (these did:";
        for (const FoundServer &server : found) *error += " \"" + server.name + "\"";
        *error += ")";
    }
    return false;
}

std::string LobbyName(const std::string &player) {
    char field[sizeof(q7proto::DiscoveryAnswer::szName)];
    q7proto::CopyField(field, sizeof field, (player + "'s LAN").c_str());
    std::string name(field);
    if (player.empty() || q7proto::FirstTextFault(name)) return "LAN game";
    return name;
}

}  // namespace q7fe
