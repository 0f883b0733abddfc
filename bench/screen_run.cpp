// One screen of the real module over loopback TCP, watched between idle calls.
#include "screen_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "frontend/keltod/keltod_host.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "layout/screen_layout.h"
#include "link/server_messages.h"
#include "module/module_entry.h"
#include "thread_cpu.h"

namespace q7bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFramePeriod = std::chrono::nanoseconds(1000000000 / 60);
constexpr auto kDetailsWait = std::chrono::milliseconds(1500);  // past one detail tick and its answer
constexpr auto kCloseAfterJoin = std::chrono::seconds(3);
constexpr char kPlayer[] = "bench";

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Clock::duration SecondsToDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The client's TCP transport, with the time of every list request it takes.
class TimedTransport : public q7net::Transport {
public:
    explicit TimedTransport(std::shared_ptr<q7net::Transport> inner) : inner_(std::move(inner)) {}
    bool Connect(const Q7NETCONNECTINFO &info) override { return inner_->Connect(info); }
    bool Send(const q7net::Bytes &message) override {
        if (message.size() == 1 && message[0] == CLTMSG_LISTREQUEST) {
            std::lock_guard guard(lock_);
            requests_.push_back(Clock::now());
        }
        return inner_->Send(message);
    }
    void Close() override { inner_->Close(); }
    bool Connected() const override { return inner_->Connected(); }
    std::vector<Clock::time_point> Requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    std::shared_ptr<q7net::Transport> inner_;
    mutable std::mutex lock_;
    std::vector<Clock::time_point> requests_;
};

// Runs once per loop turn on the loop's thread, as the input pump: looks at the
// model, keeps the figures, plays the player at the end, then spends the
// turn's wait the way the loop under test does.
class Watcher {
public:
    Watcher(const ScreenPlan &plan, ScreenOutcome &out, Clock::time_point start, std::vector<pid_t> threadsBefore)
        : plan_(plan), out_(out), start_(start), threadsBefore_(std::move(threadsBefore)) {
        nextFrame_ = start + kFramePeriod;
    }

    void Turn(uint32_t waitMs) {
        Clock::time_point now = Clock::now();
        ++turns_;
        out_.maxQueue = std::max(out_.maxQueue, q7net::QueueLength());
        switch (phase_) {
        case Phase::Starting:
            if (out_.firstTurnMs < 0) out_.firstTurnMs = MsBetween(start_, now);
            if (!MainLoopBegun(now)) {
                ++turnsBeforeMain_;
                break;
            }
            if (plan_.startOnly) {
                q7win::RequestClose();
                phase_ = Phase::Done;
                return;
            }
            phase_ = Phase::Settling;
            break;
        case Phase::Settling:
            WatchList(now);
            if (now >= mainAt_ + SecondsToDuration(plan_.settleSeconds)) {
                BeginWindow(now);
                phase_ = Phase::Idle;
            }
            break;
        case Phase::Idle:
            WatchList(now);
            if (now >= windowAt_ + SecondsToDuration(plan_.idleSeconds)) {
                EndWindow(now);
                phase_ = Phase::Lingering;
            }
            break;
        case Phase::Lingering:
            WatchList(now);
            if (out_.maxLines == static_cast<size_t>(plan_.games) ||
                now >= mainAt_ + SecondsToDuration(plan_.listSeconds))
                BeginJoin(now);
            break;
        case Phase::Choosing:
            if (now >= chosenAt_ + kDetailsWait) {
                if (ClickJoin()) return;  // the loop ends after this turn
                q7win::RequestClose();
                phase_ = Phase::Done;
                return;
            }
            break;
        case Phase::Clicked:
            if (now >= chosenAt_ + kDetailsWait + kCloseAfterJoin) {
                q7win::RequestClose();
                phase_ = Phase::Done;
                return;
            }
            break;
        case Phase::Done:
            return;
        }
        Wait(waitMs);
    }

    bool Finished() const { return phase_ == Phase::Done || phase_ == Phase::Clicked; }
    bool WindowMeasured() const { return windowMeasured_; }

private:
    enum class Phase { Starting, Settling, Idle, Lingering, Choosing, Clicked, Done };

    void Wait(uint32_t waitMs) {
        switch (plan_.loop) {
        case LoopKind::Ours:
            // The toolkit loop's own wait, as loop.cpp has it for a loop without a pump.
            if (q7host::MessagesWaiting() == 0) q7host::WaitWake(waitMs);
            break;
        case LoopKind::Busy:
            break;
        case LoopKind::Frame60: {
            std::this_thread::sleep_until(nextFrame_);
            nextFrame_ += kFramePeriod;
            Clock::time_point now = Clock::now();
            if (nextFrame_ < now) nextFrame_ = now + kFramePeriod;  // a late frame is dropped, not caught up
            break;
        }
        }
    }

    // The main loop's first turn is the first at which the game list exists:
    // the screen is built and no idle call of the main loop has run.
    bool MainLoopBegun(Clock::time_point now) {
        std::optional<q7win::ControlView> list = q7win::GameList();
        if (!list) return false;
        mainAt_ = now;
        out_.mainTurnMs = MsBetween(start_, now);
        out_.attachWaitRan = turnsBeforeMain_ > 0;
        out_.controls = q7win::Controls().size();
        listDesc_ = list->desc;
        version_ = q7win::ModelVersion();
        return true;
    }

    // Without input, the list box changes only when an end marker publishes.
    void WatchList(Clock::time_point now) {
        uint64_t version = q7win::ModelVersion();
        if (version == version_) return;
        version_ = version;
        std::optional<q7win::ControlView> list = q7win::GameList();
        size_t lines = list ? list->lines.size() : 0;
        out_.publishes.push_back({MsBetween(start_, now), lines});
        out_.maxLines = std::max(out_.maxLines, lines);
    }

    std::vector<pid_t> ClientThreads() const {
        std::vector<pid_t> fresh = NewThreads(threadsBefore_, ThreadIds());
        std::vector<pid_t> clients;
        for (pid_t id : fresh)
            if (std::find(plan_.serverThreads.begin(), plan_.serverThreads.end(), id) == plan_.serverThreads.end())
                clients.push_back(id);
        return clients;
    }

    static double SumCpu(const std::vector<pid_t> &threads) {
        double sum = 0;
        for (pid_t id : threads) {
            double s = ThreadCpuSeconds(id);
            if (s > 0) sum += s;
        }
        return sum;
    }

    void BeginWindow(Clock::time_point now) {
        windowAt_ = now;
        clientThreads_ = ClientThreads();
        loopCpu0_ = CallingThreadCpuSeconds();
        clientCpu0_ = SumCpu(clientThreads_);
        serverCpu0_ = SumCpu(plan_.serverThreads);
        processCpu0_ = ProcessCpuSeconds();
        turns0_ = turns_;
        fetches0_ = q7net::FetchCalls();
    }

    void EndWindow(Clock::time_point now) {
        out_.windowSeconds = std::chrono::duration<double>(now - windowAt_).count();
        out_.loopCpu = CallingThreadCpuSeconds() - loopCpu0_;
        out_.clientCpu = SumCpu(clientThreads_) - clientCpu0_;
        out_.serverCpu = SumCpu(plan_.serverThreads) - serverCpu0_;
        out_.processCpu = ProcessCpuSeconds() - processCpu0_;
        out_.turns = turns_ - turns0_;
        out_.fetches = q7net::FetchCalls() - fetches0_;
        windowMeasured_ = true;
    }

    const q7win::ControlView *FindRow(const std::vector<q7win::ControlView> &controls, int row) const {
        const Q7WIN_STRUCT *desc = listDesc_ - ROW_JOIN_GAME_LIST + row;  // rows of the module's one table
        for (const q7win::ControlView &c : controls)
            if (c.desc == desc) return &c;
        return nullptr;
    }

    void BeginJoin(Clock::time_point now) {
        if (!q7win::SelectLine(0)) {
            q7win::RequestClose();
            phase_ = Phase::Done;
            return;
        }
        chosenAt_ = now;
        phase_ = Phase::Choosing;
    }

    bool ClickJoin() {
        std::vector<q7win::ControlView> controls = q7win::Controls();
        if (const q7win::ControlView *details = FindRow(controls, ROW_JOIN_DETAILS_BOX))
            out_.detailLines = details->lines.size();
        const q7win::ControlView *ok = FindRow(controls, ROW_JOIN_OK_BUTTON);
        if (!ok || !ok->enabled) return false;
        phase_ = Phase::Clicked;
        q7win::Click(ok->x + ok->w / 2, ok->y - ok->h / 2);
        return true;
    }

    const ScreenPlan &plan_;
    ScreenOutcome &out_;
    Clock::time_point start_;
    std::vector<pid_t> threadsBefore_;
    Phase phase_ = Phase::Starting;
    Clock::time_point nextFrame_;
    Clock::time_point mainAt_, windowAt_, chosenAt_;
    const Q7WIN_STRUCT *listDesc_ = nullptr;
    uint64_t version_ = 0;
    uint64_t turns_ = 0, turnsBeforeMain_ = 0;
    std::vector<pid_t> clientThreads_;
    double loopCpu0_ = 0, clientCpu0_ = 0, serverCpu0_ = 0, processCpu0_ = 0;
    uint64_t turns0_ = 0, fetches0_ = 0;
    bool windowMeasured_ = false;
};

void CopyText(char *field, size_t size, const std::string &text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

const char *LoopName(LoopKind kind) {
    switch (kind) {
    case LoopKind::Ours: return "ours";
    case LoopKind::Busy: return "busy";
    case LoopKind::Frame60: return "frame60";
    }
    return "?";
}

std::optional<LoopKind> LoopByName(const std::string &name) {
    for (LoopKind kind : {LoopKind::Ours, LoopKind::Busy, LoopKind::Frame60})
        if (name == LoopName(kind)) return kind;
    return std::nullopt;
}

ScreenOutcome RunScreen(const ScreenPlan &plan) {
    ScreenOutcome out;
    q7host::ResetAll();
    q7host::JournalEnable(false);
    q7host::UseRealClock();
    q7host::ArchiveSetFolder(q7host::JoinPath(q7host::ProgramFolder(), "data"));
    auto transport = std::make_shared<TimedTransport>(q7net::MakeTcpTransport());
    q7net::SetTransport(transport);
    std::vector<pid_t> threadsBefore = ThreadIds();

    std::string error;
    void *library = q7host::LoadLibraryFile(plan.moduleFile, &error);
    if (!library) {
        out.error = error;
        return out;
    }
    auto query = reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(library, "QueryInterface"));
    _STDINT *record = query ? query() : nullptr;
    if (!record || !record->pfnStartChat || !q7host::RouteModuleTicks(library)) {
        q7host::FreeLibraryFile(library);
        out.error = plan.moduleFile + ": no usable QueryInterface";
        return out;
    }

    INIT_PARAMS params;
    std::memset(&params, 0, sizeof params);
    CopyText(params.tConnectInfo.szServerHost, sizeof params.tConnectInfo.szServerHost, "127.0.0.1");
    params.tConnectInfo.wServerPort = plan.port;
    CopyText(params.tConnectInfo.szPlayerName, sizeof params.tConnectInfo.szPlayerName, kPlayer);

    keltod::ResetCounters();
    Clock::time_point start = Clock::now();
    Watcher watcher(plan, out, start, threadsBefore);
    q7win::SetInputPump([&watcher](uint32_t waitMs) { watcher.Turn(waitMs); });
    out.result = record->pfnStartChat(&params);
    q7win::SetInputPump(nullptr);

    for (const auto &[tag, counts] : keltod::AllCounters()) {
        out.allocs += counts.allocs;
        out.frees += counts.frees;
        out.bytes += counts.bytes;
        if (counts.allocs || counts.frees)
            out.allocTags += (out.allocTags.empty() ? "" : " ") + tag + ":" + std::to_string(counts.allocs) + "/" +
                             std::to_string(counts.frees);
    }
    for (Clock::time_point at : transport->Requests()) out.requestsMs.push_back(MsBetween(start, at));
    out.joined = out.result == MODSTATE_ENTER_GAME && params.dwRequest == REQUEST_JOIN_GAME;
    out.gameId = params.wGameId;
    out.gameName.assign(params.szGameName, strnlen(params.szGameName, sizeof params.szGameName));

    q7host::FreeLibraryFile(library);
    q7net::SetTransport(nullptr);

    if (!watcher.Finished())
        out.error = "the screen ended before the run was over";
    else if (plan.startOnly && out.mainTurnMs < 0)
        out.error = "the main loop never began";
    else if (!plan.startOnly && !watcher.WindowMeasured())
        out.error = "the idle window was not measured";
    return out;
}

std::vector<Cycle> PeriodicCycles(const ScreenOutcome &outcome) {
    std::vector<Cycle> cycles;
    size_t n = std::min(outcome.requestsMs.size(), outcome.publishes.size());
    for (size_t k = 2; k < n; ++k) {
        double ms = outcome.publishes[k].atMs - outcome.requestsMs[k];
        if (ms < 0) break;  // the pairing no longer holds
        cycles.push_back({ms, outcome.publishes[k].lines});
    }
    return cycles;
}

double FirstFullListMs(const ScreenOutcome &outcome, int games) {
    if (outcome.requestsMs.empty()) return -1;
    for (const Publish &p : outcome.publishes)
        if (p.lines == static_cast<size_t>(games)) return p.atMs - outcome.requestsMs.front();
    return -1;
}

}  // namespace q7bench
