// q7bench_screen: the LAN game screen end to end over loopback TCP.
//
// Loads the real module (Q7MultiLAN.so beside this program) and runs whole
// screens against an in-process LAN server that announces 10, 100 or 1000
// games, under our loop and its two alternatives (see screen_run.h), watched
// from a thread of its own. For each screen it reports:
//   - the start: StartChat to the join half made and to the main loop's
//     first idle call (the two first list requests);
//   - the list: the first list request to the list box showing every game,
//     and each periodic cycle's request to the publish that answers it;
//   - the idle window: CPU per thread while nobody touches the screen;
//   - the host allocator's counters over the whole screen;
// and ends each screen as a player closing the window would.
// --data FILE also writes the figures as tab-separated lines for the charts.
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
    double run = 27;
    std::string data;
};

const char kUsage[] =
    "usage: q7bench_screen [--loops ours,busy,frame60] [--games 10,100,1000] [--start-runs N]\n"
    "                      [--settle SECONDS] [--idle SECONDS] [--run SECONDS] [--data FILE]\n"
    "  --loops       the loops to run: ours (the toolkit's own, no pump), busy (no pause),\n"
    "                frame60 (a 60 Hz frame loop that takes every waiting message each frame)\n"
    "  --games       list sizes the server announces, 1 to 1000 each\n"
    "  --start-runs  screens per loop that are closed at the main loop's first idle call, for the start time\n"
    "  --settle      seconds from the main loop's first idle call to the idle window (default 2)\n"
    "  --idle        seconds of the idle window (default 10)\n"
    "  --run         seconds from the main loop's first idle call to closing the screen (default 27:\n"
    "                five list cycles of 5000 ms)\n"
    "  --data        also write the figures to FILE, tab-separated\n";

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
        if (arg == "--data") {
            o->data = value;
        } else if (arg == "--loops") {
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
        } else if (arg == "--run") {
            o->run = number;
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

// Tab-separated figures for the charts: section, loop, games, name, value.
class DataFile {
public:
    explicit DataFile(const std::string &path) {
        if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
        if (file_) std::fputs("section\tloop\tgames\tname\tvalue\n", file_);
    }
    ~DataFile() {
        if (file_) std::fclose(file_);
    }
    bool Failed(const std::string &path) const { return !path.empty() && !file_; }
    void Put(const char *section, const char *loop, int games, const std::string &name, double value) {
        if (file_) std::fprintf(file_, "%s\t%s\t%d\t%s\t%.6g\n", section, loop, games, name.c_str(), value);
    }

private:
    std::FILE *file_ = nullptr;
};

std::string Span(const std::vector<double> &v) {
    if (v.empty()) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f..%.2f]", Median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

void StartTimes(const Options &o, const std::string &module, Totals &totals, DataFile &data) {
    if (o.startRuns <= 0) return;
    RunningServer s;
    std::string error;
    if (!StartServer(s, 10, &error)) {
        std::printf("  FAILED: the server did not start: %s\n", error.c_str());
        ++totals.failures;
        return;
    }
    std::printf("\n== screen start: StartChat to the join half made (first list request) and to the main loop's\n");
    std::printf("   first idle call (second list request); %d screens per loop, each in a freshly loaded module,\n",
                o.startRuns);
    std::printf("   server with 10 games, median [min..max] ms\n");
    std::printf("%-8s %-28s %-28s\n", "loop", "to the join half made", "to the main loop's first idle call");
    for (LoopKind kind : o.loops) {
        std::vector<double> joinMade, main;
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
            joinMade.push_back(out.joinMadeMs);
            main.push_back(out.mainTurnMs);
            data.Put("start", q7bench::LoopName(kind), 10, "main_ms", out.mainTurnMs);
        }
        std::printf("%-8s %-28s %-28s\n", q7bench::LoopName(kind), Span(joinMade).c_str(), Span(main).c_str());
    }
}

void ListAndIdle(const Options &o, const std::string &module, Totals &totals, DataFile &data) {
    if (o.games.empty()) return;
    struct Goal {
        int games;
        double percent;
    };
    std::vector<Goal> goals;
    std::printf("\n== list and idle: each screen runs %.0f s from the main loop's first idle call; idle window of\n",
                o.run);
    std::printf("   %.1f s from %.1f s after it; no input\n", o.idle, o.settle);
    std::printf("   first publish: games the list box showed after the first end marker, and when (from the first request)\n");
    std::printf("   all shown: the first list request to the first publish that showed every game\n");
    std::printf("   cycles: each 5000 ms request to the publish answering it: count, median [min..max] ms, how many showed all\n");
    std::printf("   CPU: %% of one core over the window: loop thread, client's reading thread, server, the process\n");
    std::printf("   without the bench's watcher, and the watcher itself; fetch/s: Q7NetGetCltSysMsg calls, one per idle call\n");
    std::printf("%-8s %5s %16s %10s %6s %24s %5s %6s %6s %7s %7s %7s %7s %8s %9s %s\n", "loop", "games",
                "first publish", "all shown", "cycles", "cycle med [min..max]", "all", "lines", "queue", "loop%",
                "client%", "server%", "proc%", "watch%", "fetch/s", "other");
    for (int n : o.games) {
        RunningServer s;
        std::string error;
        if (!StartServer(s, n, &error)) {
            std::printf("  FAILED: the server did not start: %s\n", error.c_str());
            ++totals.failures;
            continue;
        }
        for (LoopKind kind : o.loops) {
            const char *loop = q7bench::LoopName(kind);
            q7bench::ScreenPlan plan;
            plan.loop = kind;
            plan.games = n;
            plan.port = s.port;
            plan.moduleFile = module;
            plan.serverThreads = s.threads;
            plan.settleSeconds = o.settle;
            plan.idleSeconds = o.idle;
            plan.runSeconds = std::max(o.run, o.settle + o.idle);
            q7bench::ScreenOutcome out = q7bench::RunScreen(plan);
            std::vector<q7bench::Cycle> cycles = q7bench::PeriodicCycles(out);
            std::vector<double> ms;
            int whole = 0;
            for (const q7bench::Cycle &c : cycles) {
                ms.push_back(c.ms);
                whole += c.lines == n ? 1 : 0;
                data.Put("cycle", loop, n, "ms", c.ms);
            }
            double w = out.windowSeconds;
            std::string first = "none";
            if (!out.publishes.empty() && !out.requestsMs.empty())
                first = std::to_string(out.publishes.front().lines) + " @ " +
                        Ms(out.publishes.front().atMs - out.requestsMs.front());
            double full = q7bench::FirstFullListMs(out, n);
            std::printf("%-8s %5d %16s %10s %6zu %24s %5d %6ld %6zu %7.3f %7.3f %7.3f %7.3f %8.3f %9.0f %zu\n", loop, n,
                        first.c_str(), Ms(full).c_str(), cycles.size(), Span(ms).c_str(), whole, out.maxLines,
                        out.maxQueue, Percent(out.loopCpu, w), Percent(out.clientCpu, w), Percent(out.serverCpu, w),
                        Percent(out.processCpu, w), Percent(out.watcherCpu, w), w > 0 ? out.fetches / w : 0,
                        static_cast<size_t>(out.otherChanges));
            data.Put("list", loop, n, "first_full_ms", full);
            data.Put("idle", loop, n, "loop_pct", Percent(out.loopCpu, w));
            data.Put("idle", loop, n, "screen_pct", Percent(out.loopCpu + out.clientCpu, w));
            data.Put("idle", loop, n, "process_pct", Percent(out.processCpu, w));
            data.Put("idle", loop, n, "fetches_per_s", w > 0 ? out.fetches / w : 0);
            if (kind == LoopKind::Ours && out.error.empty())
                goals.push_back({n, Percent(out.loopCpu + out.clientCpu, w)});
            std::fflush(stdout);
            Account(totals, out, std::string(loop) + " " + std::to_string(n));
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

    DataFile data(options.data);
    if (data.Failed(options.data)) {
        std::fprintf(stderr, "q7bench_screen: cannot write %s\n", options.data.c_str());
        return 2;
    }
    Totals totals;
    StartTimes(options, module, totals, data);
    ListAndIdle(options, module, totals, data);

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
