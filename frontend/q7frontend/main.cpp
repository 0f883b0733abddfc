// q7frontend: loads the LAN game screen, shows it, and carries out the player's choice.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/host_port.h"
#include "embedded_server.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7lang/q7lang_host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "lan_session.h"
#include "lan_watch.h"
#include "options.h"
#include "q7version.h"
#include "screen_flow.h"
#include "server_browser.h"
#include "server_choice.h"
#include "settings.h"

#include "window_library.h"

namespace {

enum ExitCode { kDone = 0, kCannotRun = 1, kBadArgument = 2, kScriptFailed = 3 };

// Diagnostics go to the levelled log on stderr; stdout has only the results.
int Fail(int code, const std::string &message) {
    q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + message);
    return code;
}

class LoadedModule {
public:
    bool Load(std::string *error) {
        std::string path = q7host::JoinPath(q7host::ProgramFolder(), q7host::ModuleFileName());
        library_ = q7host::LoadLibraryFile(path, error);
        if (!library_) return false;
        auto query = reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(library_, "QueryInterface"));
        if (!query || !query() || !query()->pfnStartChat) {
            *error = path + " has no QueryInterface export";
            return false;
        }
        record_ = query();
        return true;
    }
    ~LoadedModule() { q7host::FreeLibraryFile(library_); }
    int32_t StartChat(INIT_PARAMS *params) { return record_->pfnStartChat(params); }

private:
    void *library_ = nullptr;
    _STDINT *record_ = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
    std::string error;
    q7fe::SettingsFiles settings = q7fe::ReadSettingsFiles();
    std::optional<q7fe::Options> parsed =
        q7fe::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error, settings.Values());
    if (!parsed) {
        // A usage error, in the wording q7lanserver uses too.
        std::fprintf(stderr, "q7frontend: %s\n", error.c_str());
        return q7cli::kUsageExit;
    }
    const q7fe::Options &options = *parsed;
    if (options.help) {
        std::fputs(q7fe::HelpText().c_str(), stdout);
        return kDone;
    }
    if (options.version) {
        std::printf("q7frontend %s\n", Q7_VERSION);
        return kDone;
    }
    q7cli::SetLogLevel(options.logLevel);
    for (const std::string &warning : settings.warnings) q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + warning);
    // The host libraries' warnings join the program's log, with its time and level.
    q7host::SetWarningSink([](const std::string &text) { q7cli::Log(q7cli::LogLevel::Warn, text); });
    if (options.discover) return q7fe::ListLanServers(options);

    q7fe::Player player{options.player, options.kind, options.level};
    q7fe::SessionTiming timing;
    timing.requestDeadline = std::chrono::milliseconds(options.requestTimeoutMs);
    q7fe::LanSession session(timing);
    // The connection is made, and the server's greeting and welcome sent,
    // while the archive and the module load: at once for a server named on
    // the command line, after the choice of one otherwise.
    const bool serverNamed = !options.serverLan && !options.serverHost.empty();
    if (serverNamed) session.BeginConnect(options.serverHost, options.serverPort, player);
    std::unique_ptr<q7fe::LanWatch> watch;
    auto startLobby = [&](std::chrono::milliseconds firstLook) {
        q7fe::LobbySettings lobby;
        lobby.targets = q7fe::ProbeTargets(options, &lobby.hostPort);
        lobby.lobbyName = q7fe::LobbyName(player.name);
        lobby.gamesFile = options.gamesFile;
        lobby.timing.firstLook = firstLook;
        watch = std::make_unique<q7fe::LanWatch>(session, player, std::move(lobby));
    };

    std::string data = options.dataFolder.empty() ? q7host::JoinPath(q7host::ProgramFolder(), "data") : options.dataFolder;
    std::error_code ec;
    if (!std::filesystem::exists(data, ec))
        return Fail(kCannotRun, "the archive folder " + data + " does not exist; name it with --data DIR");
    if (!std::filesystem::is_directory(data, ec))
        return Fail(kCannotRun, "the archive " + data + " is not a folder; name the archive's folder with --data DIR");
    q7host::ArchiveSetFolder(data);
    // The screen's own answer to a missing table is not to start; say why here,
    // and end with kCannotRun once the screen has come back.
    const bool noStringTable = !q7host::ArchiveResolve(q7lang::kStringTablePath);
    if (noStringTable)
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: the archive " + data +
                                               " has no string table (GLOBAL/LANG/strings.txt): the screen cannot start");

    std::optional<q7win::Script> script;
    // A script drives the window the same way it drives a headless run.
    if (!options.scriptFile.empty()) {
        errno = 0;
        std::optional<std::string> text = q7host::ReadFile(options.scriptFile);
        if (!text)
            return Fail(kBadArgument, "cannot read the script " + options.scriptFile + ": " +
                                          (errno ? std::strerror(errno) : "it cannot be read"));
        script = q7win::ParseScript(*text, &error);
        if (!script) return Fail(kBadArgument, options.scriptFile + ": " + error);
    }
    // Decided by the player's own script, before a screenshot's steps go first.
    q7fe::ServerBrowserFlow browser(options, script);
    const bool lanLobby = options.serverLan && options.serverName.empty();
    if (lanLobby && !browser.Wanted()) {
        // The lobby's rules start looking at once, while the rest loads.
        startLobby(std::chrono::milliseconds(options.discoverMs));
    } else if (lanLobby) {
        // When more than one server answers the first look, the player chooses in the browser.
        std::vector<q7fe::FoundServer> found;
        uint16_t hostPort = 0;
        std::vector<q7fe::ProbeTarget> targets = q7fe::ProbeTargets(options, &hostPort);
        if (!q7fe::Discover(targets, std::chrono::milliseconds(options.discoverMs), &found, &error,
                            [](const q7fe::FoundServer &) { return true; }))
            return Fail(kCannotRun, error);
        // Nobody answered: what is left before hosting here is the back-off.
        if (!browser.Offer(found, targets, hostPort)) startLobby(found.empty() ? std::chrono::milliseconds(0)
                                                                               : std::chrono::milliseconds(options.discoverMs));
    }
    if (!options.headless) {
#if !defined(Q7_WITH_WINDOW)
        return Fail(kBadArgument, "this build has no window: use --headless --script FILE");
#endif
    }
    if (!options.screenshotFile.empty()) {
        // Once the first screen is built and its list had a moment to arrive.
        q7win::Script shot;
        shot.waitFirstScreen().wait(500);
        q7win::Step step;
        step.op = q7win::Step::Op::Screenshot;
        step.text = options.screenshotFile;
        shot.add(step);
        if (script) {
            shot.steps.insert(shot.steps.end(), script->steps.begin(), script->steps.end());
        } else {
            shot.handsBackInput = true;
        }
        script = shot;
    }

    q7fe::EmbeddedServer embedded;
    if (!watch && !browser.Pending()) {
        q7fe::Destination fixed;
        fixed.host = options.serverHost;
        fixed.port = options.serverPort;
        if (options.serverLan && !browser.Pending()) {
            if (!q7fe::FindNamedServer(options, &fixed, &error)) return Fail(kCannotRun, error);
        } else if (fixed.host.empty()) {
            if (!embedded.Start(options.gamesFile, &fixed.port, &error)) return Fail(kCannotRun, error);
            fixed.host = "127.0.0.1";
        }
        if (!serverNamed && !browser.Pending()) session.BeginConnect(fixed.host, fixed.port, player);
        watch = std::make_unique<q7fe::LanWatch>(session, player, std::move(fixed));
    }

    q7net::SetTransport(q7net::MakeTcpTransport());
    q7net::DropSupersededListAnswers(true);
    LoadedModule module;
    if (!module.Load(&error)) return Fail(kCannotRun, error);
    q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: the screen module is loaded; the archive is " + data);

    q7fe::WindowLibrary window;
#if defined(Q7_WITH_WINDOW)
    if (options.headless) {
        if (q7fe::TakesScreenshots(script) && !window.InstallOffscreen(&error))
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: no screenshots: " + error);
    } else if (!window.Load(&error)) {
        return Fail(kCannotRun, "cannot open the window: " + error + "; put it back beside the program, or play without a window: --headless --script FILE");
    } else if (!window.OpenWindow(&error)) {
        return Fail(kCannotRun, "cannot open the window: " + error + "; without a display use --headless --script FILE");
    }
#endif

    if (script) q7win::RunScript(*script);

    if (browser.Pending()) {
        // The server the browser starts on: the one chosen in it last.
        q7fe::Destination chosen;
        q7fe::BrowserEnd end = browser.Run(session, embedded, player, settings.player.LastLanServer().value_or(""),
                                           &chosen.host, &chosen.port);
        if (end == q7fe::BrowserEnd::ScriptFailed) return Fail(kScriptFailed, "script: " + q7win::ScriptFailure());
        if (end == q7fe::BrowserEnd::Left) {
            window.CloseWindow();
            return noStringTable ? kCannotRun : kDone;
        }
        if (!options.headless) settings.RememberLanServer(q7cli::HostPort(chosen.host, chosen.port));
        watch = std::make_unique<q7fe::LanWatch>(session, player, std::move(chosen));
    }

    // In the window the player is asked to retry before the first screen; headless, a server out of reach ends it.
    q7fe::FlowSettings flow{player, options.json, options.reportOnly, !options.headless, {}};
    // A player's run, not a script's, chooses what the next one starts with.
    if (!options.headless) flow.arrived = [&settings, &options] { settings.Remember(options.chosen); };
    int code = q7fe::RunScreens(flow, session, *watch, [&module](INIT_PARAMS *params) { return module.StartChat(params); });
    watch.reset();
    if (code == q7fe::kFlowScriptFailed) return Fail(kScriptFailed, "script: " + q7win::ScriptFailure());
    window.CloseWindow();
    return code == q7fe::kFlowDone && !noStringTable ? kDone : kCannotRun;
}
