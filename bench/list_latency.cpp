// From a list answer's last byte to the list box showing it: the real module
// (Q7MultiLAN.so) in our toolkit's loop, headless or in the SDL window, over
// loopback TCP against a small server of the bench's own that stamps the time
// its write of the end marker returned. Also the idle CPU of each loop.
//
// Each trial moves the module's clock on by one list period at a quiet turn,
// so the screen asks for the list at once; the server answers with names of
// that trial, and the trial ends when the list shows them: headless at the
// turn after the idle call that published them, in the window once the frame
// that shows them is on the window.
//
// --timeline also reports where the time goes, turn by turn: the window's
// trace points, or the same points of the headless loop's input; recording
// them makes each turn a little slower.
//
// Usage: q7bench_list_latency [--window] [--timeline] [--trials N] [--idle SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "frontend/q7win_sdl/q7win_sdl.h"
#include "link/server_messages.h"
#include "list_timeline.h"
#include "module/module_entry.h"
#include "protocol/frame_codec.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Answers each list request with `games` entries named for the current trial.
class ListServer {
public:
    bool Start() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listener_, 4) != 0) return false;
        socklen_t len = sizeof at;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    void SetAnswer(int trial, int games) {
        std::lock_guard guard(lock_);
        trial_ = trial;
        games_ = games;
    }
    // When each trial's answer left: its write of the end marker returned.
    // The screen may show it before that write returns.
    std::map<int, Clock::time_point> Sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }
    uint16_t port = 0;

private:
    void Serve() {
        int conn = accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        int one = 1;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t attached = SYSMSG_ATTACHED;
        Write(conn, q7proto::EncodeFrame(&attached, 1));
        q7proto::FrameDecoder decoder;
        uint8_t buffer[4096];
        for (;;) {
            ssize_t got = read(conn, buffer, sizeof buffer);
            if (got <= 0) break;
            decoder.Feed(buffer, static_cast<size_t>(got));
            while (std::optional<q7proto::Bytes> m = decoder.Next()) {
                if (m->size() == 1 && (*m)[0] == CLTMSG_LISTREQUEST) Answer(conn);
                if (m->size() == 1 && (*m)[0] == CLTMSG_FORCEDISCONNECT) {
                    close(conn);
                    return;
                }
            }
        }
        close(conn);
    }
    void Answer(int conn) {
        int trial, games;
        {
            std::lock_guard guard(lock_);
            trial = trial_;
            games = games_;
        }
        q7proto::Bytes all;
        for (int i = 0; i <= games; ++i) {
            Q7NETSRVTCPJOINENTRY e{};
            e.bMsgType = SYSMSG_JOINENTRY;
            if (i < games) {
                std::snprintf(e.szGameName, sizeof e.szGameName, "t%d g%d", trial, i);
                e.wGameId = static_cast<uint16_t>(i + 1);
                e.wListNumber = 1;
            } else {
                e.wGameId = 0xFFFF;   // the end marker
            }
            q7proto::Bytes frame = q7proto::EncodeFrame(reinterpret_cast<const uint8_t *>(&e), sizeof e);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        Write(conn, all);
        Clock::time_point now = Clock::now();
        std::lock_guard guard(lock_);
        sent_.emplace(trial, now);
    }
    static void Write(int conn, const q7proto::Bytes &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(conn, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    int listener_ = -1;
    std::thread thread_;
    std::mutex lock_;
    int trial_ = 0, games_ = 0;
    std::map<int, Clock::time_point> sent_;
};

struct Options {
    bool window = false;
    bool timeline = false;
    int trials = 30;
    double idleSeconds = 5;
};

// What the loop's hooks do, turn by turn: start a trial at a quiet turn,
// notice when the list shows it, and measure idle CPU at the end.
struct Run {
    ListServer *server = nullptr;
    q7bench::ListTimeline *timeline = nullptr;
    std::vector<int> sizes;
    int trials = 0;
    double idleSeconds = 0;
    size_t sizeIndex = 0;
    int trial = 0;             // numbered across sizes, so names never repeat
    int doneOfSize = 0;
    bool waiting = false;      // a trial's answer is on its way
    Clock::time_point trialStart{};
    struct Shown {
        int trial;
        size_t sizeIndex;
        Clock::time_point at;
    };
    std::vector<Shown> shown;
    bool idling = false;
    Clock::time_point idleStart{};
    double idleCpuStart = 0;
    double idleCpuShare = -1;

    void Mark(q7winsdl::TracePoint point) {
        if (timeline) timeline->Mark(point);
    }
    HCHILDDATA list = nullptr;
    // Reads only the first line and the count: copying a list of 1000 lines
    // would be counted in the trial.
    bool Shows(int t, int games) {
        if (q7win::LineCount(list) < 0) {
            std::optional<q7win::ControlView> found = q7win::GameList();
            list = found ? found->handle : nullptr;
        }
        if (q7win::LineCount(list) != games) return false;
        std::optional<std::vector<std::string>> cells = q7win::LineCells(list, 0);
        char first[16];
        std::snprintf(first, sizeof first, "t%d g0", t);
        return cells && !cells->empty() && (*cells)[0] == first;
    }
    uint64_t lookedAt = 0;     // the model's version when the list was last read
    // The list as the player sees it now; only a model that changed is read.
    void Seen() {
        if (!waiting) return;
        Clock::time_point now = Clock::now();
        int games = sizes[sizeIndex];
        if (MsBetween(trialStart, now) > 5000) {
            std::fprintf(stderr, "trial %d of %d games did not show; skipped\n", trial, games);
            waiting = false;
            return;
        }
        if (q7win::ModelVersion() == lookedAt) return;
        lookedAt = q7win::ModelVersion();
        if (!Shows(trial, games)) return;
        shown.push_back({trial, sizeIndex, now});
        if (timeline) timeline->EndTrial(now);
        waiting = false;
        ++doneOfSize;
    }
    // A turn with nothing to do: the next trial, the idle window, or the end.
    void Quiet() {
        if (waiting) return;
        if (sizeIndex < sizes.size() && doneOfSize >= trials) {
            ++sizeIndex;
            doneOfSize = 0;
        }
        if (sizeIndex < sizes.size()) {
            ++trial;
            server->SetAnswer(trial, sizes[sizeIndex]);
            waiting = true;
            if (timeline) timeline->BeginTrial(trial, sizes[sizeIndex]);
            trialStart = Clock::now();
            q7host::AdvanceTicks(5000);   // the module's list period: it asks at its next idle call
            return;
        }
        if (!idling) {
            idling = true;
            idleStart = Clock::now();
            idleCpuStart = q7bench::ProcessCpuSeconds();
            return;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
        if (seconds >= idleSeconds) {
            idleCpuShare = (q7bench::ProcessCpuSeconds() - idleCpuStart) / seconds;
            q7win::RequestClose();
        }
    }
};

void Report(const char *mode, const Run &run, const std::map<int, Clock::time_point> &sent) {
    std::vector<std::vector<double>> latencies(run.sizes.size());
    for (const Run::Shown &s : run.shown) {
        auto it = sent.find(s.trial);
        if (it != sent.end()) latencies[s.sizeIndex].push_back(MsBetween(it->second, s.at));
    }
    std::printf("%s: list answer's last byte to the list box showing it (ms)\n", mode);
    std::printf("  %6s %7s %8s %8s %8s\n", "games", "trials", "median", "p90", "max");
    for (size_t i = 0; i < run.sizes.size(); ++i) {
        std::vector<double> v = latencies[i];
        std::sort(v.begin(), v.end());
        if (v.empty()) {
            std::printf("  %6d %7d %8s\n", run.sizes[i], 0, "-");
            continue;
        }
        auto at = [&v](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
        std::printf("  %6d %7zu %8.2f %8.2f %8.2f\n", run.sizes[i], v.size(), at(0.5), at(0.9), v.back());
    }
    std::printf("%s: idle CPU over %.0f s: %.2f%% of a core (whole process, the list refreshing every 5 s)\n", mode,
                run.idleSeconds, 100 * run.idleCpuShare);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--window") o.window = true;
        else if (a == "--timeline") o.timeline = true;
        else if (a == "--trials" && i + 1 < argc) o.trials = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc) o.idleSeconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: q7bench_list_latency [--window] [--timeline] [--trials N] [--idle SECONDS]\n");
            return 2;
        }
    }
    ListServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    q7host::ArchiveSetFolder(q7host::JoinPath(q7host::ProgramFolder(), "data"));
    std::string error;
    void *library = q7host::LoadLibraryFile(q7host::JoinPath(q7host::ProgramFolder(), q7host::ModuleFileName()), &error);
    auto query = library ? reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(library, "QueryInterface")) : nullptr;
    if (!query || !q7host::RouteModuleTicks(library)) {
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        return 1;
    }
    // The module's ticks follow a clock the bench moves; the loop's waits stay real.
    q7host::UseTestClock(10000000);
    q7net::SetTransport(q7net::MakeTcpTransport());
    q7net::DropSupersededListAnswers(true);

    Run run;
    run.server = &server;
    run.sizes = {10, 100, 1000};
    run.trials = o.trials;
    run.idleSeconds = o.idleSeconds;
    if (o.window) {
        if (!q7winsdl::OpenWindow(&error)) {
            std::fprintf(stderr, "cannot open the window: %s\n", error.c_str());
            return 1;
        }
        q7winsdl::SetFrameShownHook([&run] { run.Seen(); });
        q7winsdl::SetBeforeWaitHook([&run] { run.Quiet(); });
    } else {
        q7win::SetInputPump([&run](uint32_t waitMs, bool) {
            using q7winsdl::TracePoint;
            run.Mark(TracePoint::TurnStart);
            run.Seen();
            if (waitMs > 0) {
                run.Quiet();
                if (q7host::MessagesWaiting() == 0) {
                    run.Mark(TracePoint::WaitStart);
                    q7host::WaitWake(waitMs);
                    run.Mark(TracePoint::WaitEnd);
                }
            }
            run.Mark(TracePoint::TurnEnd);
        });
    }
    q7bench::ListTimeline timeline;
    if (o.timeline) {
        timeline.Install(o.window);
        run.timeline = &timeline;
    }
    INIT_PARAMS params{};
    std::snprintf(params.tConnectInfo.szServerHost, sizeof params.tConnectInfo.szServerHost, "127.0.0.1");
    params.tConnectInfo.wServerPort = server.port;
    std::snprintf(params.tConnectInfo.szPlayerName, sizeof params.tConnectInfo.szPlayerName, "bench");
    query()->pfnStartChat(&params);
    if (o.window) q7winsdl::CloseWindow();
    server.Stop();
    Report(o.window ? "window" : "headless", run, server.Sent());
    if (run.timeline) {
        timeline.Uninstall();
        timeline.Report(o.window ? "window" : "headless", server.Sent());
    }
    return 0;
}
