// The server browser's flow: shown when several LAN servers answer, it runs
// until the player's choice is connected to, telling in a notice why a
// choice could not be and showing the browser again.
#include "server_browser.h"

#include "cli/log_line.h"
#include "discovery_rounds.h"
#include "embedded_server.h"
#include "frontend/q7win/browser.h"
#include "options.h"
#include "screen_flow.h"
#include "server_choice.h"

namespace q7fe {
namespace {

// Lets the player pick a LAN server, type an address or host a game, and keeps at it until a
// session is connected or the browser is left. Offer stores the servers found, the probe targets
// and the port to host on, and Run works from those, so Offer must have returned true first. Run
// passes fresh discovery rounds to the browser through a feed, turns each choice into a host and
// port, and connects the session. A failed choice is told in a notice and the loop starts over
// with new rounds.
q7win::ServerAnswer Answer(const FoundServer &s) {
    return q7win::ServerAnswer{s.name, s.address, s.port, s.games, s.players, s.rttMs};
}

std::vector<q7win::ServerAnswer> Answers(const std::vector<FoundServer> &found) {
    std::vector<q7win::ServerAnswer> answers;
    answers.reserve(found.size());
    for (const FoundServer &s : found) answers.push_back(Answer(s));
    return answers;
}

// Borrows the browser's own address formatting, so an address typed by the player reads like one
// taken from a row.
std::string Where(const std::string &host, uint16_t port) {
    return q7win::ServerAddress(q7win::ServerAnswer{{}, host, port, 0, 0, -1});
}

// For the ways out where the player made no choice: a recorded script failure tells a failed
// script from a window that was simply left.
BrowserEnd Ended() { return q7win::ScriptFailure().empty() ? BrowserEnd::Left : BrowserEnd::ScriptFailed; }

// Touches ASCII letters only, so a text that starts with any other byte, or is empty, comes back
// unchanged.
std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

bool ScriptDrivesBrowser(const std::optional<q7win::Script> &script) {
    return script && !script->steps.empty() && script->steps.front().op == q7win::Step::Op::WaitServers;
}

// A script, when given, decides alone and headless is not looked at: headless with wait-servers
// first gives true, a window with another first step gives false.
ServerBrowserFlow::ServerBrowserFlow(const Options &options, const std::optional<q7win::Script> &script)
    : wanted_(options.serverLan && options.serverName.empty() &&
              (script ? ScriptDrivesBrowser(script) : !options.headless)),
      gamesFile_(options.gamesFile),
      wait_(options.discoverMs) {}

bool ServerBrowserFlow::Offer(const std::vector<FoundServer> &found, std::vector<ProbeTarget> targets,
                              uint16_t hostPort) {
    // Nothing is stored on this return, so an earlier state of the flow stays as it was.
    if (!wanted_ || found.size() < 2) return false;
    found_ = found;
    targets_ = std::move(targets);
    hostPort_ = hostPort;
    pending_ = true;
    q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + std::to_string(found.size()) +
                                          " LAN servers answered; the player chooses one in the server browser");
    return true;
}

// *host and *port are written only when Connected is returned; on the other ends they keep what
// the caller had in them.
BrowserEnd ServerBrowserFlow::Run(LanSession &session, EmbeddedServer &embedded, const Player &player,
                                  const std::string &preferred, std::string *host, uint16_t *port) {
    pending_ = false;
    // Rounds stop once the player chose, so the one under way ends while the
    // choice is connected to; they start again when the browser comes back.
    std::optional<DiscoveryRounds> discovery;
    ServerRounds rounds;
    // The old rounds are destroyed before new ones are made, and the handle is fetched again
    // because it belongs to the rounds just replaced.
    auto watch = [&] {
        discovery.reset();
        discovery.emplace(targets_, wait_);
        rounds = discovery->Rounds();
    };
    q7win::BrowserFeed feed;
    // Captures the handle by reference, so the one feed keeps working after watch puts a new
    // handle in its place.
    feed.takeRound = [&rounds]() -> std::optional<std::vector<q7win::ServerAnswer>> {
        std::optional<std::vector<FoundServer>> round = rounds.take();
        if (!round) return std::nullopt;
        return Answers(*round);
    };
    feed.refresh = [&rounds] { rounds.refresh(); };
    // Opened once, ahead of the loop: a failed choice comes back to the same browser, and each
    // return below has to close it.
    q7win::OpenBrowser(Answers(found_), preferred, kDefaultLanPort);
    for (;;) {
        watch();
        q7win::BrowserChoice choice = q7win::RunBrowser(feed);
        discovery->Stop();
        std::string chosenHost, what;
        uint16_t chosenPort = 0;
        switch (choice.action) {
        case q7win::BrowserAction::None:
            q7win::CloseBrowser();
            return Ended();
        case q7win::BrowserAction::Exit:
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: the player left the server browser");
            q7win::CloseBrowser();
            return BrowserEnd::Left;
        case q7win::BrowserAction::Join:
            chosenHost = choice.server.address;
            chosenPort = choice.server.port;
            what = "the LAN server \"" + choice.server.name + "\" at " + q7win::ServerAddress(choice.server);
            break;
        case q7win::BrowserAction::Connect:
            chosenHost = choice.host;
            chosenPort = choice.port;
            what = "the address " + Where(chosenHost, chosenPort);
            break;
        case q7win::BrowserAction::Host: {
            q7win::SetBrowserBusy("Hosting a LAN game on port " + std::to_string(hostPort_) + "\u2026");
            std::string error;
            bool hosted = embedded.Host(gamesFile_, hostPort_, LobbyName(player.name), &error);
            q7win::SetBrowserBusy("");
            if (!hosted) {
                q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + error);
                // A negative result means the notice got no answer, so the flow ends as it does
                // for None.
                if (q7win::ShowNotice(Capitalised(error), {"OK"}) < 0) {
                    q7win::CloseBrowser();
                    return Ended();
                }
                // Goes back to the top of the loop, past the connect below, since there is no
                // server to connect to.
                continue;
            }
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: hosting a LAN server on 0.0.0.0:" + std::to_string(hostPort_) +
                                                  " that answers discovery probes, as the player chose");
            chosenHost = "127.0.0.1";
            chosenPort = hostPort_;
            what = "the LAN server hosted here";
            break;
        }
        }
        // Join, Connect and Host meet here with host, port and the log's wording set.
        q7win::SetBrowserBusy("Connecting to " + Where(chosenHost, chosenPort) + "\u2026");
        std::string error;
        bool connected = session.Connect(chosenHost, chosenPort, player, &error);
        q7win::SetBrowserBusy("");
        if (connected) {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: chose " + what + "; connected");
            q7win::CloseBrowser();
            *host = chosenHost;
            *port = chosenPort;
            return BrowserEnd::Connected;
        }
        std::string line = CannotReach(chosenHost, chosenPort, error);
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
        if (q7win::ShowNotice(line, {"OK"}) < 0) {
            q7win::CloseBrowser();
            return Ended();
        }
    }
}

}  // namespace q7fe
