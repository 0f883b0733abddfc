// q7lanload --attack: its command line, the server it starts or loads, the
// samples of the server's log and memory, and the figures of the run.
#include "attack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "arguments.h"
#include "attacks.h"
#include "spawned_server.h"

namespace q7load {
namespace {

using namespace std::chrono_literals;

constexpr auto kSampleEvery = 200ms;
// The games a started server holds; a running one must hold them too.
constexpr const char *kGames = "Open||an open game|\nVault|Sesame42|a game with a password|\n";

const char *kUsage = R"(usage: q7lanload --attack creates|guess|squat|churn [options]

Holds a LAN server under one attack, from loopback addresses 127.0.0.2 and
up, with an honest player at 127.0.0.250 beside it, and prints what it cost.
Without --server it starts q7lanserver with its default limits and two games,
"Open" and "Vault" (password Sesame42), and stops it at the end.

  creates   --attackers connections (default 16) from 127.0.0.1 send creates
            the server refuses (taken names with and without a password, key
            parameters past the bound, a name the text rule refuses), 16 at a
            time; the honest player lists every 100 ms and joins "Open" every
            250 ms
  guess     --attackers addresses (default 64), --per-address connections each
            (default 1), send joins of "Vault" with wrong proofs as fast as
            they are answered, ignoring the time a "try later" gives; the
            honest player joins "Open" meanwhile; once every guessing
            address has had a wrong answer, the game's player joins "Vault"
            with its password once a second (from 127.0.0.251, trying again
            at the time a "try later" gives, as a front end does), and once
            more after the guessers stop
  squat     --attackers addresses (default 64) connect until the server takes
            no more, each connection creates games until refused, and keeps
            trying for more; after 2 s a new front end (the honest player)
            connects, lists, creates and joins
  churn     --attackers addresses (default 16) connect, send a create in the
            clear (refused and closed) and connect again, as fast as they can;
            the honest player lists and joins as with creates

  --seconds S          how long the attack lasts (default 10)
  --attackers N        1 to 200
  --per-address N      guess: connections from each address, 1 to 16 (default 1)
  --server ADDR:PORT   attack a running server on a loopback address instead
  --server-pid PID     with --server: the process whose memory and time to read
  --server-log FILE    with --server: its log, to see how fast it grows
  --lanserver PATH     the server program to start (default: beside this one)
  --data FILE          append the figures to FILE as one tab-separated row
  --label TEXT         the run's name in the data file (default: the attack)

Exit status: 0 when the honest player was served (every list whole, every
join accepted, the newcomer in), 1 otherwise, 2 for a bad command line or a
server that would not start.
)";

std::string Parse(int argc, char **argv, Options &o, bool *help) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *help = true;
            return {};
        }
        if (i + 1 >= argc) return a + " needs a value; see --help";
        std::string v = argv[++i];
        auto number = [&](long low, long high, long *out) { return NumberOption(a, v, low, high, out); };
        std::string error;
        if (a == "--attack") {
            if (v != "creates" && v != "guess" && v != "squat" && v != "churn")
                return "--attack takes creates, guess, squat or churn, not '" + v + "'";
            o.attack = v;
        } else if (a == "--attackers") {
            error = number(1, 200, &o.attackers);
        } else if (a == "--per-address") {
            error = number(1, 16, &o.perAddress);
        } else if (a == "--seconds") {
            error = number(1, 600, &o.seconds);
        } else if (a == "--server") {
            error = LoopbackServer(v, &o.host, &o.port);
            o.external = true;
        } else if (a == "--server-pid") {
            error = number(1, 999999999, &o.serverPid);
        } else if (a == "--server-log") {
            o.serverLog = v;
        } else if (a == "--lanserver") {
            o.lanserver = v;
        } else if (a == "--data") {
            o.dataFile = v;
        } else if (a == "--label") {
            o.label = v;
        } else {
            error = "unknown option '" + a + "'; see --help";
        }
        if (!error.empty()) return error;
    }
    if (o.attack.empty()) return "--attack needs creates, guess, squat or churn";
    if ((o.serverPid || !o.serverLog.empty()) && !o.external) return "--server-pid and --server-log go with --server";
    if (!o.attackers) o.attackers = o.attack == "guess" || o.attack == "squat" ? 64 : 16;
    if (o.label.empty()) o.label = o.attack;
    return {};
}

// What the sampler reads every 200 ms.
struct Sample {
    Clock::time_point at;
    std::optional<long> logBytes, rssKiB;
};

std::optional<long> FileSize(const std::string &path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<long>(info.st_size);
}

void Print(const Options &o, Figures &f) {
    std::printf("attack               %s, %ld %s for %.1f s\n", o.attack.c_str(), o.attackers,
                o.attack == "creates" ? "connections" : "addresses", f.seconds);
    if (o.attack == "creates")
        std::printf("refused creates      %zu (%.0f a second), %zu accepted\n", f.requests,
                    static_cast<double>(f.requests) / f.seconds, f.accepted);
    if (o.attack == "churn")
        std::printf("connections          %zu came and went (%.0f a second)\n", f.requests,
                    static_cast<double>(f.requests) / f.seconds);
    if (o.attack == "guess") {
        std::printf("verdicts             %zu (%.2f a second from the first to the last, at most %zu in one second, "
                    "the closest two %.0f ms apart), %zu told to try later\n",
                    f.verdicts, f.verdictRate, f.verdictsMax1s, f.closestMs.value_or(0), f.tryLater);
        if (f.rightfulFromS)
            std::printf("rightful player      in \"Vault\" p50 %.0f ms, max %.0f ms (%zu joins, %zu tries in all, %zu failed), "
                        "from %.1f s on, when every guessing address had had a wrong answer\n",
                        f.rightful.At(50), f.rightful.At(100), f.rightful.ms.size(), f.rightfulTries, f.rightful.failed,
                        *f.rightfulFromS);
        else
            std::printf("rightful player      did not try: not every guessing address had a wrong answer in time\n");
        if (f.afterMs)
            std::printf("after the attack     the game's player got in %.0f ms after the guessers stopped (%zu tries)\n",
                        *f.afterMs, f.afterAttempts);
        else
            std::printf("after the attack     the game's player did NOT get in (%zu tries)\n", f.afterAttempts);
    }
    if (o.attack == "squat") {
        std::printf("squatters            %zu connections, %zu games\n", f.squatConnections, f.squatGames);
        if (f.newcomerOk.value_or(false))
            std::printf("newcomer             connected, listed, created and joined in %.1f ms\n", f.newcomerMs);
        else
            std::printf("newcomer             FAILED: %s\n", f.newcomerFailed.c_str());
    }
    if (o.attack != "squat") {
        std::printf("honest list ms       p50 %.2f  p99 %.2f  max %.2f  (%zu lists, %zu failed)\n", f.lists.At(50),
                    f.lists.At(99), f.lists.At(100), f.lists.ms.size(), f.lists.failed);
        std::printf("honest join ms       p50 %.2f  p99 %.2f  max %.2f  (%zu joins, %zu failed)\n", f.joins.At(50),
                    f.joins.At(99), f.joins.At(100), f.joins.ms.size(), f.joins.failed);
    }
    if (f.cpuPercent) std::printf("server CPU           %.0f %% of one core\n", *f.cpuPercent);
    if (f.rssMax) std::printf("server RSS           at most %ld KiB\n", *f.rssMax);
    if (f.logBytes)
        std::printf("server log           %ld bytes (%.1f KB a second, at most %.1f KB in one second)\n", *f.logBytes,
                    static_cast<double>(*f.logBytes) / 1000.0 / f.seconds, static_cast<double>(f.logMax1s.value_or(0)) / 1000.0);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Row(const Options &o, const std::string &server, Figures &f, const std::string &loadBefore,
         const std::string &loadAfter, bool served) {
    if (o.dataFile.empty()) return;
    bool fresh;
    {
        std::ifstream in(o.dataFile, std::ios::ate);
        fresh = !in || in.tellg() <= 0;
    }
    std::ofstream out(o.dataFile, std::ios::app);
    auto opt = [](const auto &value, int decimals) {
        return value ? Fixed(static_cast<double>(*value), decimals) : std::string();
    };
    std::vector<std::pair<const char *, std::string>> row = {
        {"label", o.label},
        {"attack", o.attack},
        {"server", server},
        {"attackers", std::to_string(o.attackers)},
        {"per_address", std::to_string(o.perAddress)},
        {"seconds", Fixed(f.seconds, 2)},
        {"requests", std::to_string(f.requests)},
        {"accepted", std::to_string(f.accepted)},
        {"verdicts", std::to_string(f.verdicts)},
        {"verdicts_per_s", Fixed(f.verdictRate, 3)},
        {"verdicts_max_1s", std::to_string(f.verdictsMax1s)},
        {"verdicts_closest_ms", opt(f.closestMs, 1)},
        {"try_later", std::to_string(f.tryLater)},
        {"after_ms", opt(f.afterMs, 1)},
        {"rightful_joins", std::to_string(f.rightful.ms.size())},
        {"rightful_tries", std::to_string(f.rightfulTries)},
        {"rightful_p50_ms", o.attack == "guess" ? Fixed(f.rightful.At(50), 1) : ""},
        {"rightful_max_ms", o.attack == "guess" ? Fixed(f.rightful.At(100), 1) : ""},
        {"rightful_failed", std::to_string(f.rightful.failed)},
        {"rightful_from_s", opt(f.rightfulFromS, 1)},
        {"newcomer_ok", f.newcomerOk ? (*f.newcomerOk ? "1" : "0") : ""},
        {"newcomer_ms", f.newcomerOk.value_or(false) ? Fixed(f.newcomerMs, 1) : ""},
        {"squat_connections", std::to_string(f.squatConnections)},
        {"squat_games", std::to_string(f.squatGames)},
        {"lists", std::to_string(f.lists.ms.size())},
        {"list_p50_ms", Fixed(f.lists.At(50), 3)},
        {"list_p99_ms", Fixed(f.lists.At(99), 3)},
        {"list_max_ms", Fixed(f.lists.At(100), 3)},
        {"joins", std::to_string(f.joins.ms.size())},
        {"join_p50_ms", Fixed(f.joins.At(50), 3)},
        {"join_p99_ms", Fixed(f.joins.At(99), 3)},
        {"join_max_ms", Fixed(f.joins.At(100), 3)},
        {"honest_failed", std::to_string(f.lists.failed + f.joins.failed)},
        {"cpu_percent", opt(f.cpuPercent, 1)},
        {"rss_max_kib", opt(f.rssMax, 0)},
        {"log_bytes", opt(f.logBytes, 0)},
        {"log_kb_per_s", f.logBytes ? Fixed(static_cast<double>(*f.logBytes) / 1000.0 / f.seconds, 2) : ""},
        {"log_max_kb_1s", f.logMax1s ? Fixed(static_cast<double>(*f.logMax1s) / 1000.0, 2) : ""},
        {"load1_before", loadBefore},
        {"load1_after", loadAfter},
        {"served", served ? "1" : "0"},
    };
    auto line = [&](bool header) {
        for (size_t i = 0; i < row.size(); ++i) {
            std::string field = header ? row[i].first : row[i].second;
            for (char &c : field)
                if (c == '\t' || c == '\n') c = ' ';
            out << (i ? "\t" : "") << field;
        }
        out << '\n';
    };
    if (fresh) line(true);
    line(false);
}

}  // namespace

int RunAttack(int argc, char **argv) {
    Options o;
    bool help = false;
    if (std::string error = Parse(argc, argv, o, &help); !error.empty()) {
        std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string loadBefore = LoadAverage();
    SpawnedServer spawned;
    long pid = o.serverPid;
    std::string log = o.serverLog;
    if (!o.external) {
        std::string error;
        std::string program = o.lanserver.empty() ? ProgramFolder() + "/q7lanserver" : o.lanserver;
        if (!spawned.Start(program, kGames, {}, &o.port, &error)) {
            std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
            return 2;
        }
        pid = spawned.Pid();
        log = spawned.LogPath();
    }
    asio::ip::tcp::endpoint server(asio::ip::make_address(o.host), o.port);
    std::vector<Game> games;
    {
        LanClient probe(server, kHonest, kPatience);
        auto listed = probe.Greeted(kPatience) ? List(probe) : std::nullopt;
        if (listed) games = *listed;
    }
    Attack attack(o, server, games);
    if (!attack.Named("Open").id || !attack.Named("Vault").id) {
        std::fprintf(stderr, "q7lanload: %s:%u does not list the games \"Open\" and \"Vault\"; start it with a games file "
                             "of\n%s", o.host.c_str(), o.port, kGames);
        return 2;
    }
    std::printf("q7lanload: --attack %s against %s:%u%s\n", o.attack.c_str(), o.host.c_str(), o.port,
                o.external ? "" : " (started by this tool)");
    std::fflush(stdout);

    // The sampler: the log's size and the server's memory every 200 ms.
    std::vector<Sample> samples;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        for (auto next = Clock::now(); sampling; next += kSampleEvery) {
            samples.push_back({Clock::now(), FileSize(log), pid ? RssKiB(pid) : std::nullopt});
            std::this_thread::sleep_until(next + kSampleEvery);
        }
    });
    std::this_thread::sleep_for(2 * kSampleEvery);

    Figures f;
    Honest honest(server, attack.Named("Open"));
    if (o.attack != "squat") honest.Start();
    std::optional<double> cpuBefore = pid ? CpuSeconds(pid) : std::nullopt;
    auto started = Clock::now();
    attack.SetEnd(started + std::chrono::seconds(o.seconds));
    if (o.attack == "creates") attack.Creates(f);
    if (o.attack == "guess") attack.Guess(f);
    if (o.attack == "squat") attack.Squat(f);
    if (o.attack == "churn") attack.Churn(f);
    auto stopped = Clock::now();
    std::optional<double> cpuAfter = pid ? CpuSeconds(pid) : std::nullopt;
    honest.Stop();
    f.lists = honest.lists;
    f.joins = honest.joins;
    f.seconds = std::chrono::duration<double>(stopped - started).count();
    if (cpuBefore && cpuAfter) f.cpuPercent = (*cpuAfter - *cpuBefore) / f.seconds * 100.0;

    if (o.attack == "guess") {
        // The game's player, once the guessers have gone: it tries again
        // whenever it is told to, as its front end does by itself.
        LanClient own(server, kHonest, kPatience);
        if (own.Greeted(kPatience) && own.OpenChannel(kPatience)) {
            const Game vault = attack.Named("Vault");
            for (int attempt = 0; attempt < 600; ++attempt) {
                ++f.afterAttempts;
                auto status = JoinGame(own, vault, std::string(kVaultPassword), "Owner");
                if (status == q7proto::LAN_OK) {
                    f.afterMs = Ms(Clock::now() - stopped);
                    break;
                }
                if (status != q7proto::LAN_TRY_LATER) break;
                std::this_thread::sleep_for(100ms);
            }
        }
    }
    std::this_thread::sleep_for(2 * kSampleEvery);
    sampling = false;
    sampler.join();

    // The log's growth over the attack, and its most in any one second.
    std::optional<long> firstLog, lastLog;
    for (const Sample &s : samples) {
        if (s.rssKiB) f.rssMax = std::max(f.rssMax.value_or(0), *s.rssKiB);
        if (!s.logBytes || s.at < started || s.at > stopped) continue;
        if (!firstLog) firstLog = s.logBytes;
        lastLog = s.logBytes;
        for (const Sample &later : samples)
            if (later.logBytes && later.at > s.at && later.at - s.at <= 1s)
                f.logMax1s = std::max(f.logMax1s.value_or(0), *later.logBytes - *s.logBytes);
    }
    if (firstLog && lastLog) f.logBytes = *lastLog - *firstLog;

    Print(o, f);
    bool served = f.lists.failed == 0 && f.joins.failed == 0 && (o.attack == "squat" || !f.lists.ms.empty()) &&
                  (o.attack != "squat" || f.newcomerOk.value_or(false)) &&
                  (o.attack != "guess" || (f.afterMs && f.rightful.failed == 0));
    std::string name = o.external ? o.host + ":" + std::to_string(o.port) : std::string("q7lanserver");
    Row(o, name, f, loadBefore, LoadAverage(), served);
    std::printf("result: %s\n", served ? "served: the honest player got every answer it asked for"
                                       : "NOT SERVED: see the figures above");
    return served ? 0 : 1;
}

}  // namespace q7load
