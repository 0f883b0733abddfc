// q7bench_screen: the LAN game screen end to end over loopback TCP.
//
// Loads the real module (Q7MultiLAN.so beside this program) and runs whole
// screens against an in-process LAN server that announces 10, 100 or 1000
// games, under our loop and its two alternatives (see screen_run.h). For each
// screen it reports:
//   - the start: StartChat to the main loop's first turn, every control made;
//   - the list: the first list request to the list box showing every game,
//     and each periodic cycle's request to the publish that answers it;
//   - the idle window: CPU per thread while nobody touches the screen;
//   - the host allocator's counters over the whole screen;
// and ends each screen as a player would: chooses line 0, waits for its
// details, presses join OK.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/keltod/keltod_host.h"
#include "frontend/q7host/q7host.h"
#include "lanserver/server.h"
#include "screen_run.h"
#include "thread_cpu.h"

namespace {

using q7bench::LoopKind;

struct Options {
    std::vector<LoopKind> loops = {LoopKind::Ours, LoopKind::Busy, LoopKind::Frame60};
    std::vector<int> games = {10, 100, 1000};
    int startRuns = 20;
    double settle = 2;
    double idle = 10;
    double linger = 25;
};

const char kUsage[] =
    "usage: q7bench_screen [--loops ours,busy,frame60] [--games 10,100,1000] [--start-runs N]\n"
    "                      [--settle SECONDS] [--idle SECONDS] [--linger SECONDS]\n"
    "  --loops       the loops to run: ours (the toolkit's), busy (no pause), frame60 (one idle call a frame)\n"
    "  --games       list sizes the server announces, 1 to 1000 each\n"
    "  --start-runs  screens per loop that are closed at the main loop's first turn, for the start time\n"
    "  --settle      seconds from the main loop's first turn to the idle window (default 2)\n"
    "  --idle        seconds of the idle window (default 10)\n"
    "  --linger      a screen that has not shown every game keeps watching until this many seconds (default 25)\n";

std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool ParseNumber(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && !text.empty() && *value >= 0;
}

bool Parse(int argc, char **argv, Options *o, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        double number = 0;
        if (arg == "--loops") {
            o->loops.clear();
            for (const std::string &name : Split(value)) {
                auto kind = q7bench::LoopByName(name);
                if (!kind) {
                    *error = "unknown loop " + name;
                    return false;
                }
                o->loops.push_back(*kind);
            }
        } else if (arg == "--games") {
            o->games.clear();
            for (const std::string &n : Split(value)) {
                if (!ParseNumber(n, &number) || number < 1 || number > 1000) {
                    *error = "a list size is 1 to 1000: " + n;
                    return false;
                }
                o->games.push_back(static_cast<int>(number));
            }
        } else if (!ParseNumber(value, &number)) {
            *error = arg + " needs a number, not " + value;
            return false;
        } else if (arg == "--start-runs") {
            o->startRuns = static_cast<int>(number);
        } else if (arg == "--settle") {
            o->settle = number;
        } else if (arg == "--idle") {
            o->idle = number;
        } else if (arg == "--linger") {
            o->linger = number;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (o->loops.empty() || (o->games.empty() && o->startRuns == 0)) {
        *error = "nothing to run";
        return false;
    }
    return true;
}

// A LAN server on a free loopback port with n seeded games, and its threads.
struct RunningServer {
    q7lan::Server server{[](std::string_view) {}};
    uint16_t port = 0;
    std::vector<pid_t> threads;
};

bool StartServer(RunningServer &s, int n, std::string *error) {
    std::vector<q7lan::GameSeed> seeds;
    for (int i = 0; i < n; ++i) {
        char name[16], desc[32], player[16];
        std::snprintf(name, sizeof name, "LAN game %04d", i % 10000);
        std::snprintf(desc, sizeof desc, "announced game number %d", i % 10000);
        std::snprintf(player, sizeof player, "host%d", i);
        q7lan::GameSeed seed;
        seed.name = name;
        seed.description = desc;
        seed.players.push_back({player, static_cast<uint16_t>(i % 5), static_cast<uint16_t>(1 + i % 40)});
        seeds.push_back(std::move(seed));
    }
    q7lan::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.quiet = true;
    std::vector<pid_t> before = q7bench::ThreadIds();
    std::optional<uint16_t> port = s.server.Start(options, seeds, error);
    if (!port) return false;
    s.port = *port;
    s.threads = q7bench::NewThreads(before, q7bench::ThreadIds());
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percent(double cpu, double seconds) { return seconds > 0 ? 100.0 * cpu / seconds : -1; }

std::string Ms(double ms) {
    if (ms < 0) return "never";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : "%.1f", ms);
    return text;
}

struct Totals {
    int screens = 0;
    uint64_t allocs = 0, frees = 0, bytes = 0;
    std::string tags;
    int failures = 0;
};

void Account(Totals &t, const q7bench::ScreenOutcome &o, const std::string &what) {
    ++t.screens;
    t.allocs += o.allocs;
    t.frees += o.frees;
    t.bytes += o.bytes;
    if (!o.allocTags.empty()) t.tags += " [" + what + ": " + o.allocTags + "]";
    if (!o.error.empty()) {
        ++t.failures;
        std::printf("  FAILED %s: %s\n", what.c_str(), o.error.c_str());
    }
}

void StartTimes(const Options &o, const std::string &module, Totals &totals) {
    if (o.startRuns <= 0) return;
    RunningServer s;
    std::string error;
    if (!StartServer(s, 10, &error)) {
        std::printf("  FAILED: the server did not start: %s\n", error.c_str());
        ++totals.failures;
        return;
    }
    std::printf("\n== screen start: StartChat to the main loop's first turn (every control made, no idle call yet)\n");
    std::printf("   %d screens per loop, each in a freshly loaded module, server with 10 games, median [min..max] ms\n",
                o.startRuns);
    std::printf("%-8s %-28s %-28s %9s %12s\n", "loop", "to the first loop turn", "to the main loop", "controls",
                "attach wait");
    for (LoopKind kind : o.loops) {
        std::vector<double> first, main;
        size_t controls = 0;
        int attached = 0;
        for (int r = 0; r < o.startRuns; ++r) {
            q7bench::ScreenPlan plan;
            plan.loop = kind;
            plan.games = 10;
            plan.port = s.port;
            plan.moduleFile = module;
            plan.serverThreads = s.threads;
            plan.startOnly = true;
            q7bench::ScreenOutcome out = q7bench::RunScreen(plan);
            Account(totals, out, std::string("start ") + q7bench::LoopName(kind));
            if (!out.error.empty()) continue;
            first.push_back(out.firstTurnMs);
            main.push_back(out.mainTurnMs);
            controls = out.controls;
            attached += out.attachWaitRan ? 1 : 0;
        }
        auto span = [](const std::vector<double> &v) {
            if (v.empty()) return std::string("none");
            char text[64];
            std::snprintf(text, sizeof text, "%.2f [%.2f..%.2f]", Median(v), *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf("%-8s %-28s %-28s %9zu %7d of %-3zu\n", q7bench::LoopName(kind), span(first).c_str(),
                    span(main).c_str(), controls, attached, main.size());
    }
}

void ListAndIdle(const Options &o, const std::string &module, Totals &totals) {
    if (o.games.empty()) return;
    struct Goal {
        int games;
        double percent;
    };
    std::vector<Goal> goals;
    std::printf("\n== list and idle: window of %.1f s from %.1f s after the main loop's first turn; no input\n", o.idle,
                o.settle);
    std::printf("   first publish: lines the list box showed after the first end marker, and when (from the first request)\n");
    std::printf("   all shown: the first list request to the first publish that showed every game\n");
    std::printf("   cycles: each 5000 ms request to the publish answering it: count, median / max ms, how many showed all\n");
    std::printf("   CPU: %% of one core over the window: loop thread, client's reading thread, server, whole process\n");
    std::printf("%-8s %5s %16s %10s %6s %15s %5s %6s %6s %7s %7s %7s %7s %9s %9s %s\n", "loop", "games",
                "first publish", "all shown", "cycles", "cycle med/max", "all", "lines", "queue", "loop%", "client%",
                "server%", "proc%", "calls/s", "fetch/s", "join");
    for (int n : o.games) {
        RunningServer s;
        std::string error;
        if (!StartServer(s, n, &error)) {
            std::printf("  FAILED: the server did not start: %s\n", error.c_str());
            ++totals.failures;
            continue;
        }
        for (LoopKind kind : o.loops) {
            q7bench::ScreenPlan plan;
            plan.loop = kind;
            plan.games = n;
            plan.port = s.port;
            plan.moduleFile = module;
            plan.serverThreads = s.threads;
            plan.settleSeconds = o.settle;
            plan.idleSeconds = o.idle;
            plan.listSeconds = std::max(o.linger, o.settle + o.idle);
            q7bench::ScreenOutcome out = q7bench::RunScreen(plan);
            std::vector<q7bench::Cycle> cycles = q7bench::PeriodicCycles(out);
            std::vector<double> ms;
            int whole = 0;
            for (const q7bench::Cycle &c : cycles) {
                ms.push_back(c.ms);
                whole += c.lines == static_cast<size_t>(n) ? 1 : 0;
            }
            double maxMs = ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
            std::string join = "no";
            if (out.joined)
                join = "id " + std::to_string(out.gameId) + " \"" + out.gameName + "\" details " +
                       std::to_string(out.detailLines);
            double w = out.windowSeconds;
            std::string first = "none";
            if (!out.publishes.empty() && !out.requestsMs.empty())
                first = std::to_string(out.publishes.front().lines) + " @ " +
                        Ms(out.publishes.front().atMs - out.requestsMs.front());
            std::string cycleText = ms.empty() ? "none" : Ms(Median(ms)) + " / " + Ms(maxMs);
            std::printf("%-8s %5d %16s %10s %6zu %15s %5d %6zu %6zu %7.3f %7.3f %7.3f %7.3f %9.0f %9.0f %s\n",
                        q7bench::LoopName(kind), n, first.c_str(), Ms(q7bench::FirstFullListMs(out, n)).c_str(),
                        cycles.size(), cycleText.c_str(), whole, out.maxLines, out.maxQueue, Percent(out.loopCpu, w),
                        Percent(out.clientCpu, w), Percent(out.serverCpu, w), Percent(out.processCpu, w),
                        w > 0 ? out.turns / w : 0, w > 0 ? out.fetches / w : 0, join.c_str());
            if (kind == LoopKind::Ours && out.error.empty())
                goals.push_back({n, Percent(out.loopCpu + out.clientCpu, w)});
            std::fflush(stdout);
            Account(totals, out, std::string(q7bench::LoopName(kind)) + " " + std::to_string(n));
        }
    }
    for (const Goal &g : goals)
        std::printf("idle CPU of the screen (loop and client threads), our loop, %d games: %.3f%% of a core: %s\n",
                    g.games, g.percent, g.percent < 1.0 ? "under the 1% goal" : "OVER the 1% goal");
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!Parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "q7bench_screen: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::string module = q7host::JoinPath(q7host::ProgramFolder(), q7host::ModuleFileName());
    std::printf("q7bench_screen: module %s, %ld cores online\n", module.c_str(), sysconf(_SC_NPROCESSORS_ONLN));

    // The counters are read per screen; first make sure they count at all.
    keltod::ResetCounters();
    KMemFree(KMemAlloc(16, "bench probe", __LINE__, 0), "bench probe", __LINE__, 0);
    keltod::TagCounts probe = keltod::Counters("bench probe");
    std::printf("host allocator probe: %llu KMemAlloc and %llu KMemFree counted for one of each\n",
                static_cast<unsigned long long>(probe.allocs), static_cast<unsigned long long>(probe.frees));
    if (probe.allocs != 1 || probe.frees != 1) {
        std::printf("q7bench_screen: the host allocator's counters do not count\n");
        return 1;
    }

    Totals totals;
    StartTimes(options, module, totals);
    ListAndIdle(options, module, totals);

    std::printf("\n== host allocator (KeltoD) over all %d screens, from StartChat to its return\n", totals.screens);
    std::printf("KMemAlloc calls %llu, KMemFree calls %llu, bytes %llu%s\n",
                static_cast<unsigned long long>(totals.allocs), static_cast<unsigned long long>(totals.frees),
                static_cast<unsigned long long>(totals.bytes), totals.tags.empty() ? "" : totals.tags.c_str());
    if (totals.failures) {
        std::printf("q7bench_screen: %d screens did not run as planned\n", totals.failures);
        return 1;
    }
    return 0;
}
