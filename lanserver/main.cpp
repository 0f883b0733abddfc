// q7lanserver: the LAN game server program; runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "games_file.h"
#include "options.h"
#include "q7version.h"
#include "server.h"

namespace {

constexpr int kExitCannotListen = 1;
constexpr int kExitBadInput = 2;

}  // namespace

int main(int argc, char **argv) {
    const std::string program = "q7lanserver";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    q7lan::ParsedCommandLine parsed = q7lan::ParseCommandLine(args);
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

    std::vector<q7lan::GameSeed> seeds;
    if (!parsed.options.gamesFile.empty()) {
        q7lan::GamesFile file = q7lan::LoadGamesFile(parsed.options.gamesFile);
        if (!file.errors.empty()) {
            for (const auto &line : file.errors) std::fprintf(stderr, "%s\n", line.c_str());
            std::fprintf(stderr, "%s: not started: fix the games file\n", program.c_str());
            return kExitBadInput;
        }
        seeds = std::move(file.games);
    }

    // Set up before the server starts, so a signal during start-up already
    // ends in a clean stop instead of the default abrupt exit.
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    int caught = 0;
    signals.async_wait([&](std::error_code ec, int number) {
        if (!ec) caught = number;
    });

    q7lan::Server server;
    std::string error;
    if (!server.Start(parsed.options, seeds, &error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return kExitCannotListen;
    }
    signals_io.run();
    if (!parsed.options.quiet)
        std::printf("signal %d: stopping\n", caught);
    server.Stop();
    return 0;
}
