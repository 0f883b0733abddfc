// The run of screens, with the notices, the reconnects and the moves between them.
#include "screen_flow.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/host_port.h"
#include "cli/log_line.h"
#include "frontend/q7win/q7win_host.h"
#include "game_keeper.h"
#include "protocol/lan_messages.h"
#include "result_line.h"

namespace q7fe {
namespace {

// How long a banner that says what happened stays up, and
// how long the first lobby may take to be found or started.
constexpr uint32_t kInformMs = 6000;
constexpr auto kFirstLobbyWait = std::chrono::seconds(30);

std::string Field(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

void FillParams(INIT_PARAMS &params, const Destination &here, const Player &player) {
    std::memset(&params, 0, sizeof params);
    q7proto::CopyField(params.tConnectInfo.szServerHost, here.host.c_str());
    params.tConnectInfo.wServerPort = here.port;
    q7proto::CopyField(params.tConnectInfo.szPlayerName, player.name.c_str());
    params.tConnectInfo.wPlayerKind = player.kind;
    params.tConnectInfo.wPlayerLevel = player.level;
}


std::string Sentence(const std::string &head, const std::string &games) {
    return head + (games.empty() ? "." : "; " + games + ".");
}

class Flow {
public:
    Flow(const FlowSettings &s, LanSession &session, LanWatch &watch) : s_(s), session_(session), watch_(watch) {}

    // Connected to where the watcher says, the games registered there; false
    // when the program must end (with *code).
    bool Arrive(int *code);
    // The screen was ended by the watcher: what the player hears, and where to go on.
    bool AfterEnded(int *code);
    GameKeeper games;
    std::optional<Destination> here;

private:
    bool ConnectFixed(const Destination &d, int *code);
    bool MoveTo(const Destination &d, const std::string &head);
    bool WaitForLobby(const std::string &text, int *code);
    void Inform(const std::string &text);

    const FlowSettings &s_;
    LanSession &session_;
    LanWatch &watch_;
};

// What happened, said in a banner over the next screen, which opens at once.
void Flow::Inform(const std::string &text) {
    q7cli::Log(q7cli::LogLevel::Info, "q7frontend: " + text);
    q7win::ShowBanner(text, kInformMs);
}

// A fixed server: the connection checked before a screen, and made again
// when the server answers. Headless, a server that does not answer ends the
// program; in the window the player may try again.
bool Flow::ConnectFixed(const Destination &d, int *code) {
    std::string reason;
    if (!session_.Alive(&reason)) {
        for (;;) {
            if (session_.Connect(d.host, d.port, s_.player, &reason)) break;
            std::string line = CannotReach(d.host, d.port, reason);
            q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
            int answer = s_.window ? q7win::ShowNotice(line, {"Retry", "Exit"}) : -1;
            if (answer != 0) {
                *code = q7win::ScriptFailure().empty() ? kFlowCannotReach : kFlowScriptFailed;
                return false;
            }
        }
    }
    here = d;
    watch_.Arrived(d, true);
    q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: the LAN server is " + Describe(d));
    if (std::string said = games.RegisterAgain(session_); !said.empty())
        Inform(Sentence("Connected again to the LAN server at " + Describe(d), said));
    return true;
}

// Onto another server (a lobby, or the one hosted here); false when it
// could not be reached, and the watcher looks again.
bool Flow::MoveTo(const Destination &d, const std::string &head) {
    std::string error;
    if (!session_.Connect(d.host, d.port, s_.player, &error)) {
        q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + CannotReach(d.host, d.port, error) + "; looking again");
        watch_.Arrived(d, false);
        return false;
    }
    bool first = !here.has_value() && head.empty();
    here = d;
    watch_.Arrived(d, true);
    std::string said = games.RegisterAgain(session_);
    if (first) {
        q7cli::Log(q7cli::LogLevel::Info, d.own ? "q7frontend: on the LAN game hosted here, \"" + d.name + "\""
                                                : "q7frontend: found the LAN server \"" + d.name + "\" at " +
                                                      AddressOf(d) + "; connected");
        return true;
    }
    std::string where = d.own ? "no other LAN game answered, so this machine hosts \"" + d.name + "\" now"
                              : "you are now in the LAN game " + Describe(d);
    Inform(Sentence(head + where, said));
    return true;
}

// Shows text until the watcher has a lobby to go to; false when the player
// leaves instead, or the window closes.
bool Flow::WaitForLobby(const std::string &text, int *code) {
    if (watch_.HasNext()) return true;
    q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + text);
    q7win::NoticeEnd end;
    end.over = [this] { return watch_.HasNext(); };
    if (q7win::ShowNotice(text, {"Exit"}, end) == q7win::kNoticeEnded) return true;
    *code = q7win::ScriptFailure().empty() ? kFlowDone : kFlowScriptFailed;
    return false;
}

bool Flow::Arrive(int *code) {
    if (!watch_.OnLan()) return ConnectFixed(*watch_.Next(std::chrono::milliseconds(0)), code);
    std::string head;
    for (;;) {
        if (!here) {
            // The first lobby: found or started before the first screen.
            std::optional<Destination> d = watch_.Next(kFirstLobbyWait);
            if (!d) {
                q7cli::Log(q7cli::LogLevel::Error, "q7frontend: found no LAN game and could not host one");
                *code = kFlowCannotReach;
                return false;
            }
            if (MoveTo(*d, head)) head.clear();
            continue;
        }
        // Once on a server, the watcher may already know of another: a screen
        // opens only where nothing else is due.
        if (watch_.HasNext()) {
            std::optional<Destination> d = watch_.Next(std::chrono::milliseconds(0));
            if (d && MoveTo(*d, head.empty() ? "The LAN game moved: " : head)) head.clear();
            continue;
        }
        std::string reason;
        if (session_.Alive(&reason)) {
            if (std::string said = games.RegisterAgain(session_); !said.empty()) Inform(Sentence("Connected again", said));
            return true;
        }
        watch_.ReportLost();
        head = "Lost the LAN game " + Describe(*here) + " (" + reason + "); ";
        if (!WaitForLobby("Lost the LAN game " + Describe(*here) + ": " + reason +
                              ". Looking for another on the LAN\u2026",
                          code))
            return false;
    }
}

bool Flow::AfterEnded(int *code) {
    LanWatch::Event event = watch_.TakeEvent();
    q7win::ResumeScreens();
    if (event.kind != LanWatch::Event::Kind::Lost || !here) return true;  // a move: Arrive carries it out
    const Destination lost = *here;
    if (watch_.OnLan()) {
        if (!WaitForLobby("Lost the LAN game " + Describe(lost) + ": " + event.reason +
                              ". Looking for another on the LAN\u2026",
                          code))
            return false;
        std::optional<Destination> d = watch_.Next(std::chrono::milliseconds(0));
        if (d && MoveTo(*d, "Lost the LAN game " + Describe(lost) + " (" + event.reason + "); ")) return true;
        return true;  // Arrive goes on looking
    }
    // A fixed server: the watcher connects again by itself once it is back.
    std::string line = "Lost the LAN server at " + Describe(lost) + ": " + event.reason + ". Trying again\u2026";
    q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
    for (;;) {
        watch_.WatchForReturn();
        q7win::NoticeEnd end;
        end.over = [this] { return watch_.Returned(); };
        int answer = q7win::ShowNotice(line, {"Retry", "Exit"}, end);
        if (answer == q7win::kNoticeEnded) break;
        if (answer != 0) {
            *code = q7win::ScriptFailure().empty() ? kFlowCannotReach : kFlowScriptFailed;
            return false;
        }
    }
    std::string said = games.RegisterAgain(session_);
    Inform(Sentence("The LAN server at " + Describe(lost) + " is back", said));
    return true;
}

}  // namespace

std::string CannotReach(const std::string &host, uint16_t port, const std::string &reason) {
    Destination d;
    d.host = host;
    d.port = port;
    return "Cannot reach the LAN server at " + Describe(d) + ": " + reason;
}

std::string FailureNotice(uint32_t request, const std::string &gameName, const Outcome &outcome) {
    const char *verb = request == REQUEST_CREATE_GAME ? "create" : "join";
    std::string game = "\"" + gameName + "\"";
    if (!outcome.done) return std::string("Could not ") + verb + " " + game + ": the LAN server was lost (" + outcome.error + ")";
    if (outcome.status == q7proto::LAN_OK) return "";
    return std::string("Could not ") + verb + " " + game + ": " + q7proto::StatusText(outcome.status);
}

int RunScreens(const FlowSettings &settings, LanSession &session, LanWatch &watch, const StartChatFn &startChat) {
    Flow flow(settings, session, watch);
    std::function<void()> arrived = settings.arrived;
    INIT_PARAMS params;
    int code = kFlowDone;
    for (int screen = 1;;) {
        if (!flow.Arrive(&code)) return code;
        if (arrived) std::exchange(arrived, nullptr)();
        q7win::SetAttachWaitNotice("Connecting to " + Describe(*flow.here) + "\u2026");
        FillParams(params, *flow.here, settings.player);
        watch.ScreenOpen(true);
        int32_t result = startChat(&params);
        watch.ScreenOpen(false);
        if (!q7win::ScriptFailure().empty()) return kFlowScriptFailed;
        if (q7win::ScreenEnded() && !q7win::CloseRequested()) {
            // Ended by the watcher, not by the player: nothing to carry out or report.
            sodium_memzero(params.szGamePassword, sizeof params.szGamePassword);
            if (!flow.AfterEnded(&code)) return code;
            continue;
        }

        ScreenReport report{screen++, result, &params, false, {}};
        std::string notice;
        if (result == MODSTATE_ENTER_GAME && !settings.reportOnly) {
            std::string name = Field(params.szGameName, sizeof params.szGameName);
            std::string password = Field(params.szGamePassword, sizeof params.szGamePassword);
            report.carriedOut = true;
            bool kept = false;
            if (params.dwRequest == REQUEST_CREATE_GAME) {
                std::optional<OwnGame> game = NewOwnGame(name, password, &report.outcome.error);
                if (game) report.outcome = session.Create(*game);
                const Outcome &out = report.outcome;
                // On the LAN a create that got no answer (its lobby moved or
                // was lost meanwhile) is kept: the next lobby gets it.
                kept = game && ((out.done && out.status == q7proto::LAN_OK) || (!out.done && watch.OnLan()));
                if (kept) flow.games.Keep(*game, out.done ? session.Connections() : 0);
            } else {
                report.outcome = session.Join(params.wGameId, name, password);
            }
            sodium_memzero(password.data(), password.size());
            if (!kept || report.outcome.done) notice = FailureNotice(params.dwRequest, name, report.outcome);
        }
        std::printf("%s\n", FormatReport(report, settings.json).c_str());
        std::fflush(stdout);
        // The password was needed for the request and its line's length only.
        sodium_memzero(params.szGamePassword, sizeof params.szGamePassword);
        if (result != MODSTATE_ENTER_GAME) return kFlowDone;
        if (!notice.empty() && q7win::ShowNotice(notice, {"OK"}) < 0) {
            // The window closed on the notice: the program ends as it would on the screen.
            return q7win::ScriptFailure().empty() ? kFlowDone : kFlowScriptFailed;
        }
    }
}

}  // namespace q7fe
