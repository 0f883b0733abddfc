// q7bench_moving_lobby: a LAN server announced as a lobby whose host keeps
// telling its front ends, over their own channels, that it moves to another
// address: the far end of the swapping attack (bench/lan_attack_bench.sh).
// Two of them, each pointing at the other, ask their front ends to move
// every --every; what the front ends make of that is the figure. It answers
// no discovery probe (the bench answers for it) and stops after --seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "cli/command_line.h"
#include "cli/config_file.h"  // builds an app: CLI11 whole
#include "lanserver/server.h"

int main(int argc, char **argv) {
    std::string listen = "0.0.0.0", to, name = "Moving", level = "warn";
    unsigned port = 39217, toPort = 39217, everyMs = 1000, seconds = 60;
    auto app = q7cli::MakeApp("q7bench_moving_lobby",
                              "A LAN lobby that tells its front ends to move to --to every --every milliseconds.", "");
    app->add_option("--listen", listen, "The address to listen on (IPv4).");
    app->add_option("--port", port, "Its port, for the front ends' connections.");
    app->add_option("--to", to, "Where the front ends are told to go (IPv4).")->required();
    app->add_option("--to-port", toPort, "Its port.");
    app->add_option("--every", everyMs, "Milliseconds between the words.");
    app->add_option("--seconds", seconds, "How long it runs.");
    app->add_option("--name", name, "Its name.");
    q7cli::AddLogLevel(*app, &level);
    q7cli::Parsed parsed = q7cli::Parse(*app, std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) return std::printf("%s", q7cli::HelpText(*app).c_str()), 0;
    std::error_code ec;
    asio::ip::address_v4 target = asio::ip::make_address_v4(to, ec);
    std::string why = parsed.error;
    std::string levelError;
    std::optional<q7cli::LogLevel> logLevel = q7cli::CheckLogLevel(level, &levelError);
    if (why.empty() && !logLevel) why = levelError;
    if (why.empty() && ec) why = "--to must be an IPv4 address, not '" + to + "'";
    if (why.empty() && (port == 0 || port > 65535 || toPort == 0 || toPort > 65535)) why = "ports are from 1 to 65535";
    if (!why.empty()) {
        std::fprintf(stderr, "q7bench_moving_lobby: %s\n", why.c_str());
        return q7cli::kUsageExit;
    }

    q7lan::Options options;
    options.address = listen;
    options.port = static_cast<uint16_t>(port);
    options.name = name;
    options.lobby = true;
    options.discovery = false;
    options.logLevel = *logLevel;
    q7lan::Server server;
    std::string error;
    if (!server.Start(options, {}, &error)) {
        std::fprintf(stderr, "q7bench_moving_lobby: %s\n", error.c_str());
        return 1;
    }
    q7lan::LobbyMove move;
    move.family = 4;
    auto bytes = target.to_bytes();
    std::copy(bytes.begin(), bytes.end(), move.address.begin());
    move.port = static_cast<uint16_t>(toPort);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t words = 0, told = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        told += server.AnnounceMove(move);
        ++words;
    }
    std::printf("{\"words\": %zu, \"front_ends_told\": %zu}\n", words, told);
    server.Stop();
    return 0;
}
