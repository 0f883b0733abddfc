// The run of screens, with the notices and the reconnect between them.
#include "screen_flow.h"

#include <cstdio>
#include <cstring>

#include "cli/host_port.h"
#include "cli/log_line.h"
#include "frontend/q7win/q7win_host.h"
#include "protocol/lan_messages.h"
#include "result_line.h"

namespace q7fe {
namespace {

std::string Field(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string Address(const std::string &host, uint16_t port) { return q7cli::HostPort(host, port); }

void FillParams(INIT_PARAMS &params, const FlowSettings &s) {
    std::memset(&params, 0, sizeof params);
    q7proto::CopyField(params.tConnectInfo.szServerHost, s.host.c_str());
    params.tConnectInfo.wServerPort = s.port;
    q7proto::CopyField(params.tConnectInfo.szPlayerName, s.player.name.c_str());
    params.tConnectInfo.wPlayerKind = s.player.kind;
    params.tConnectInfo.wPlayerLevel = s.player.level;
}

// The front end's own connection, checked before a screen: a lost one is
// made again when the server answers. Headless, a server that does not
// answer ends the program; in the window the player may try again.
bool EnsureConnected(const FlowSettings &s, LanSession &session) {
    std::string reason;
    if (session.Alive(&reason)) return true;
    for (;;) {
        if (session.Connect(s.host, s.port, s.player, &reason)) return true;
        std::string line = CannotReach(s.host, s.port, reason);
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
        if (!s.window) return false;
        if (q7win::ShowNotice(line, {"Retry", "Exit"}) != 0) return false;
    }
}

}  // namespace

std::string CannotReach(const std::string &host, uint16_t port, const std::string &reason) {
    return "Cannot reach the LAN server at " + Address(host, port) + ": " + reason;
}

std::string FailureNotice(uint32_t request, const std::string &gameName, const Outcome &outcome) {
    const char *verb = request == REQUEST_CREATE_GAME ? "create" : "join";
    std::string game = "\"" + gameName + "\"";
    if (!outcome.done) return std::string("Could not ") + verb + " " + game + ": the LAN server was lost (" + outcome.error + ")";
    if (outcome.status == q7proto::LAN_OK) return "";
    return std::string("Could not ") + verb + " " + game + ": " + q7proto::StatusText(outcome.status);
}

int RunScreens(const FlowSettings &settings, LanSession &session, const StartChatFn &startChat) {
    q7win::SetAttachWaitNotice("Connecting to " + Address(settings.host, settings.port) + "\u2026");
    INIT_PARAMS params;
    for (int screen = 1;; ++screen) {
        if (!EnsureConnected(settings, session))
            return q7win::ScriptFailure().empty() ? kFlowCannotReach : kFlowScriptFailed;
        FillParams(params, settings);
        int32_t result = startChat(&params);
        if (!q7win::ScriptFailure().empty()) return kFlowScriptFailed;

        ScreenReport report{screen, result, &params, false, {}};
        std::string notice;
        if (result == MODSTATE_ENTER_GAME && !settings.reportOnly) {
            std::string name = Field(params.szGameName, sizeof params.szGameName);
            std::string password = Field(params.szGamePassword, sizeof params.szGamePassword);
            report.carriedOut = true;
            report.outcome = params.dwRequest == REQUEST_CREATE_GAME ? session.Create(name, password)
                                                                     : session.Join(params.wGameId, name, password);
            notice = FailureNotice(params.dwRequest, name, report.outcome);
        }
        std::printf("%s\n", FormatReport(report, settings.json).c_str());
        std::fflush(stdout);
        if (result != MODSTATE_ENTER_GAME) return kFlowDone;
        if (!notice.empty() && q7win::ShowNotice(notice, {"OK"}) < 0) {
            // The window closed on the notice: the program ends as it would on the screen.
            return q7win::ScriptFailure().empty() ? kFlowDone : kFlowScriptFailed;
        }
    }
}

}  // namespace q7fe
