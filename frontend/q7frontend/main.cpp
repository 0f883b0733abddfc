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
#include "frontend/q7host/q7host.h"
#include "frontend/q7lang/q7lang_host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "link_thread.h"
#include "on_enter.h"
#include "options.h"
#include "protocol/private_file.h"
#include "q7version.h"
#include "screen_flow.h"
#include "server_choice.h"
#include "settings.h"
#include "signals.h"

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

// The one place that decides where the front end plays.
q7fe::LinkMode ChooseMode(const q7fe::Options &options, const std::optional<q7win::Script> &script,
                          const q7fe::Player &player) {
    q7fe::LinkMode mode;
    mode.acceptIdentity = options.acceptIdentity;
    if (options.serverLan) {
        mode.kind = options.serverName.empty() ? q7fe::LinkMode::Kind::Lobby : q7fe::LinkMode::Kind::Named;
        mode.targets = q7fe::ProbeTargets(options, &mode.hostPort);
        mode.lobbyName = q7fe::LobbyName(player.name);
        mode.gamesFile = options.gamesFile;
        mode.look = std::chrono::milliseconds(options.discoverMs);
        mode.timing.firstLook = mode.look;
        mode.browser = q7fe::BrowserWanted(options, script);
        mode.serverName = options.serverName;
    } else if (!options.serverHost.empty()) {
        mode.kind = q7fe::LinkMode::Kind::Fixed;
        mode.fixed.host = options.serverHost;
        mode.fixed.port = options.serverPort;
    } else {
        mode.kind = q7fe::LinkMode::Kind::Embedded;
        mode.gamesFile = options.gamesFile;
    }
    return mode;
}

}  // namespace

int main(int argc, char **argv) {
    // Before any thread starts: every later one leaves SIGINT and SIGTERM to it.
    q7fe::SignalWatch signals;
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
    // Where the front end plays, decided once; the link starts looking or
    // connecting at once, while the rest loads.
    q7fe::Player player{options.player, options.kind, options.level};
    q7fe::SessionTiming timing;
    timing.requestDeadline = std::chrono::milliseconds(options.requestTimeoutMs);
    // The servers the player knows and the player's identity key live beside the settings.
    q7fe::PlayerFolder folder;
    folder.use = true;
    if (std::string settingsFile = q7fe::PlayerSettingsPath(); !settingsFile.empty())
        folder.path = q7proto::FolderOf(settingsFile);
    q7fe::LinkThread link(ChooseMode(options, script, player), player, timing, folder);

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

    q7fe::OnEnter onEnter(options.onEnter);
    const std::string serverOrigin = q7fe::ServerOrigin(options);
    q7fe::FlowSettings flow;
    flow.player = player;
    flow.json = options.json;
    flow.reportOnly = options.reportOnly;
    // In the window the player is asked to retry before the first screen; headless, a server out of reach ends it.
    flow.window = !options.headless;
    // The server the browser starts on: the one chosen in it last.
    flow.preferred = settings.player.LastLanServer().value_or("");
    if (!options.onEnter.empty()) flow.entered = [&onEnter](const q7fe::EnteredGame &game) { onEnter.Start(game); };
    if (!serverOrigin.empty())
        flow.unreachableNote = ". " + std::string(1, static_cast<char>(serverOrigin[0] - 'a' + 'A')) + serverOrigin.substr(1);
    // A player's run, not a script's, chooses what the next one starts with.
    if (!options.headless) {
        flow.arrived = [&settings, &options] { settings.Remember(options.chosen); };
        flow.chose = [&settings](const q7fe::Destination &d) {
            if (!d.own) settings.RememberLanServer(q7cli::HostPort(d.host, d.port));
        };
    }
    int code = q7fe::RunScreens(flow, link, [&module](INIT_PARAMS *params) { return module.StartChat(params); });
    // A signal ends the program as a closed window does, whatever the screen was doing.
    if (int signal = q7fe::EndingSignal()) {
        window.CloseWindow();
        return q7fe::SignalExitCode(signal);
    }
    if (code == q7fe::kFlowScriptFailed) return Fail(kScriptFailed, "script: " + q7win::ScriptFailure());
    if (code == q7fe::kFlowCannotReach && !serverOrigin.empty()) q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + serverOrigin);
    window.CloseWindow();
    return code == q7fe::kFlowDone && !noStringTable ? kDone : kCannotRun;
}
