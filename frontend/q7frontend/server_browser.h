// --server lan with several servers answering: the player chooses one in the
// server browser (frontend/q7win/browser.h) before the LAN screen, by its row
// or by its address, or hosts a LAN game here; rows are refreshed from
// rounds of discovery while it is open.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery.h"
#include "frontend/q7win/q7win_host.h"
#include "lan_session.h"

namespace q7fe {

struct Options;
class EmbeddedServer;

// A script drives the browser when its first command is wait-servers.
bool ScriptDrivesBrowser(const std::optional<q7win::Script> &script);

enum class BrowserEnd {
    Connected,     // the session stands at the server chosen: the screens come next
    Left,          // Exit, Escape, or the window closed
    ScriptFailed,
};

class ServerBrowserFlow {
public:
    // The browser is wanted with --server lan unless --server-name names the
    // server: in the window unless a script given does not drive it, headless
    // only when the script drives it. Headless runs go on as before otherwise.
    ServerBrowserFlow(const Options &options, const std::optional<q7win::Script> &script);
    // --server lan's choice offers the servers that answered, where the probes
    // went, and the port to host on: true when the browser takes the choice
    // over (more than one answered and it is wanted).
    bool Offer(const std::vector<FoundServer> &found, std::vector<ProbeTarget> targets, uint16_t hostPort);
    bool Pending() const { return pending_; }
    bool Wanted() const { return wanted_; }
    // Shows the browser until the player's choice stands: a row or an
    // address joined, or a LAN game hosted here, with the session connected
    // to it (*host, *port). A choice that cannot be reached or hosted is
    // told in a notice, and the browser comes back. `preferred` ("HOST:PORT",
    // or empty) is the server it starts on.
    BrowserEnd Run(LanSession &session, EmbeddedServer &embedded, const Player &player, const std::string &preferred,
                   std::string *host, uint16_t *port);

private:
    bool wanted_ = false;
    bool pending_ = false;
    std::string gamesFile_;
    std::chrono::milliseconds wait_{0};
    std::vector<FoundServer> found_;
    std::vector<ProbeTarget> targets_;
    uint16_t hostPort_ = 0;
};

}  // namespace q7fe
