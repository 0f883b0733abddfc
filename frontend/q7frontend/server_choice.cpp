// Choosing the LAN server to join among those that answered.
#include "server_choice.h"

#include <cstdio>

#include "cli/log_line.h"
#include "embedded_server.h"
#include "options.h"
#include "server_browser.h"

namespace q7fe {

ServerChoice ChooseServer(const std::vector<FoundServer> &found, const std::string &wantedName, uint16_t hostPort) {
    ServerChoice choice;
    for (const FoundServer &server : found) {
        if (!wantedName.empty() && server.name != wantedName) continue;
        choice.kind = ServerChoice::Kind::Join;
        choice.server = server;
        choice.message = "found the LAN server \"" + server.name + "\" at " + server.address + ":" +
                         std::to_string(server.port) + "; connecting";
        return choice;
    }
    if (!wantedName.empty()) {
        choice.kind = ServerChoice::Kind::NotFound;
        choice.message = "no LAN server named \"" + wantedName + "\" answered";
        if (!found.empty()) {
            choice.message += " (these did:";
            for (const FoundServer &server : found) choice.message += " \"" + server.name + "\"";
            choice.message += ")";
        }
        return choice;
    }
    choice.kind = ServerChoice::Kind::Host;
    choice.message = "no LAN server answered; hosting one on 0.0.0.0:" + std::to_string(hostPort) +
                     " that answers discovery probes, so the other players of the LAN find this one";
    return choice;
}

}  // namespace q7fe

namespace q7fe {
namespace {

// Where probes go: the named addresses only, or every interface and loopback.
std::vector<ProbeTarget> Targets(const Options &options, uint16_t *port) {
    *port = options.discoverPorts.empty() ? kDiscoveryPort : options.discoverPorts.front();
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

}  // namespace

int ListLanServers(const Options &options) {
    uint16_t port = 0;
    std::vector<FoundServer> found;
    std::string error;
    if (!Discover(Targets(options, &port), std::chrono::milliseconds(options.discoverMs), &found, &error)) {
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

bool FindOrHostLanServer(const Options &options, EmbeddedServer &embedded, std::string *host, uint16_t *port,
                         std::string *error, ServerBrowserFlow *browser) {
    uint16_t hostPort = 0;
    std::vector<FoundServer> found;
    std::vector<ProbeTarget> targets = Targets(options, &hostPort);
    if (!Discover(targets, std::chrono::milliseconds(options.discoverMs), &found, error)) return false;
    ServerChoice choice = ChooseServer(found, options.serverName, hostPort);
    if (choice.kind == ServerChoice::Kind::Join && browser && browser->Offer(found, targets, hostPort)) return true;
    if (choice.kind == ServerChoice::Kind::NotFound) {
        *error = choice.message;
        return false;
    }
    if (choice.kind == ServerChoice::Kind::Join) {
        q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + choice.message);
        *host = choice.server.address;
        *port = choice.server.port;
        return true;
    }
    if (!embedded.Host(options.gamesFile, hostPort, error)) return false;
    q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + choice.message);
    *host = "127.0.0.1";
    *port = hostPort;
    return true;
}

}  // namespace q7fe
