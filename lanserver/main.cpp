// q7lanserver: the LAN game server program; runs until SIGINT or SIGTERM, and
// reads its games file again on SIGHUP.
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "cli/command_line.h"
#include "cli/host_port.h"
#include "games_file.h"
#include "options.h"
#include "protocol/identity_key.h"
#include "q7version.h"
#include "server.h"
#include "service_notify.h"

namespace {

// Status 1 is kept for a failed Server::Start. Input the program refuses (a bad command line, an
// unusable identity key, a bad games file at start) ends with kExitBadInput. The exit status
// section of --help states the same split, so the two change together.
constexpr int kExitCannotListen = 1;
constexpr int kExitBadInput = q7cli::kUsageExit;

// The service manager hears of start, reloads and stop when it asked to.
void Notify(q7lan::Server &server, const std::string &state) {
    // A failed notice becomes a warning in the log and nothing more: the server runs on.
    std::string error;
    if (!q7lan::NotifyServiceManager(state, &error)) server.LogLine(q7lan::LogLevel::Warn, error);
}

#if defined(SIGHUP)
// SIGHUP: the games file again. A file that fails to load changes nothing.
void Reload(q7lan::Server &server, const std::string &file) {
    if (file.empty()) {
        server.LogLine(q7lan::LogLevel::Warn, "SIGHUP: there is no --games file to read again; nothing changed");
        return;
    }
    q7lan::GamesFile games = q7lan::LoadGamesFile(file);
    // ReloadSeeds is reached only with an empty error list: with 50 good lines and one bad one,
    // none of the 50 is applied.
    if (!games.errors.empty()) {
        for (const auto &line : games.errors) server.LogLine(q7lan::LogLevel::Error, "reload " + line);
        server.LogLine(q7lan::LogLevel::Error, "reload " + file + ": not read; the games stay as they were");
        return;
    }
    server.ReloadSeeds(games.games, file);
}
#endif

// The server's identity key, from --identity or its default place, made
// there on the first start. False, with the reason logged, when it cannot be used.
bool LoadIdentity(q7lan::Options &options, const std::string &program) {
    std::string path = options.identityFile.empty() ? q7lan::DefaultIdentityPath() : options.identityFile;
    if (path.empty()) {
        q7cli::Log(q7cli::LogLevel::Error, program + ": not started: there is no folder to keep its identity key in "
                                                     "(no HOME); give one with --identity FILE");
        return false;
    }
    bool created = false;
    std::string error;
    std::optional<q7proto::IdentityKey> key =
        q7proto::LoadOrCreateIdentityKey(path, options.identityFile.empty(), &created, &error);
    if (!key) {
        q7cli::Log(q7cli::LogLevel::Error, program + ": not started: " + error);
        return false;
    }
    q7cli::Log(q7cli::LogLevel::Info, "identity " + q7proto::Fingerprint(key->Public()) +
                                          (created ? ", a new key made in " : ", its key read from ") + path);
    // This moves the key away, so its fingerprint has to be taken above. With options.identity
    // left null the server would make a key for this run only, and front ends that remember the
    // old one would refuse it.
    options.identity = std::make_shared<const q7proto::IdentityKey>(std::move(*key));
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string program = "q7lanserver";
    // argc may be 0; argv + 1 would then lie past argv + argc and the range would run backwards.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    q7lan::ParsedCommandLine parsed = q7lan::ParseCommandLine(args);
    // Checked before anything else, because ParseCommandLine can return an error with its options
    // only partly filled in.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), parsed.error.c_str());
        return kExitBadInput;
    }
    if (parsed.help) {
        std::fputs(q7lan::UsageText(program).c_str(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("%s %s\n", program.c_str(), Q7_VERSION);
        return 0;
    }
    q7lan::Options &options = parsed.options;
    q7cli::SetLogLevel(q7lan::EffectiveLogLevel(options));
    // With 16 per address the bound is 256 * 16 + 2 = 4098: the default of 4352 passes, 4000 draws
    // the warning. The 2 leaves room for one front end, which takes two slots.
    if (options.maxClients < q7lan::kSubnetAddresses * options.maxPerAddress + 2)
        q7cli::Log(q7cli::LogLevel::Warn,
                   "--max-clients " + std::to_string(options.maxClients) + " is fewer than the " +
                       std::to_string(q7lan::kSubnetAddresses * options.maxPerAddress) +
                       " connections the addresses of one /24 may hold at --max-per-address " +
                       std::to_string(options.maxPerAddress) + ": squatters on a subnet can take every slot");

    if (!LoadIdentity(options, program)) return kExitBadInput;

    std::vector<q7lan::GameSeed> seeds;
    if (!options.gamesFile.empty()) {
        q7lan::GamesFile file = q7lan::LoadGamesFile(options.gamesFile);
        if (!file.errors.empty()) {
            for (const auto &line : file.errors) q7cli::Log(q7cli::LogLevel::Error, line);
            q7cli::Log(q7cli::LogLevel::Error, program + ": not started: fix the games file");
            return kExitBadInput;
        }
        seeds = std::move(file.games);
    }

    // Set up before the server starts, so a signal during start-up already
    // ends in a clean stop instead of the default abrupt exit.
    asio::io_context signals_io;
    // Declared before the server and so destroyed after it: a second Ctrl+C during Stop() is still
    // caught here and does not kill the process.
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
#if defined(SIGHUP)
    signals.add(SIGHUP);
#endif
    q7lan::Server server;
    int caught = 0;
    // Each async_wait delivers one signal, so the SIGHUP branch must call wait again, which is why
    // the lambda has a name. SIGINT and SIGTERM do not rearm; signals_io then runs out of work and
    // run() returns.
    std::function<void()> wait = [&] {
        signals.async_wait([&](std::error_code ec, int number) {
            if (ec) return;
#if defined(SIGHUP)
            if (number == SIGHUP) {
                Notify(server, "RELOADING=1");
                Reload(server, options.gamesFile);
                Notify(server, "READY=1");
                wait();
                return;
            }
#endif
            caught = number;
        });
    };
    wait();

    std::string error;
    // A signal that comes while Start works is held by the set and handled once run() is called,
    // so start-up completes first.
    std::optional<uint16_t> port = server.Start(options, seeds, &error);
    if (!port) {
        q7cli::Log(q7cli::LogLevel::Error, program + ": " + error);
        return kExitCannotListen;
    }
    // Uses the port Start returned, since options.port may be 0.
    Notify(server, "READY=1\nSTATUS=listening on " + q7cli::HostPort(options.address, *port));
    signals_io.run();
    Notify(server, "STOPPING=1");
    server.LogLine(q7lan::LogLevel::Info, "signal " + std::to_string(caught) + ": stopping");
    server.Stop();
    return 0;
}
