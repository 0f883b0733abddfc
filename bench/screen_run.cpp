// One screen of the real module over loopback TCP, watched from another thread.
#include "screen_run.h"

#include <algorithm>
#include <atomic>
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

// Integer division gives 16666666 ns, a fraction of a nanosecond short of a true 60th of a second.
constexpr auto kFramePeriod = std::chrono::nanoseconds(1000000000 / 60);
constexpr char kPlayer[] = "bench";

// Negative when to lies before from; PeriodicCycles relies on that sign.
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
    // Only a message of exactly one byte counts as a list request; a longer one that merely starts
    // with the same value passes through unrecorded. The time is taken before the inner transport
    // sends, so a cycle includes the cost of sending.
    bool Send(const q7net::Bytes &message) override {
        if (message.size() == 1 && message[0] == CLTMSG_LISTREQUEST) {
            // Both vectors grow under the same lock, so entry k of each describes the same
            // request. The guard ends before the inner Send, so a slow send does not hold up the
            // watcher's reads.
            std::lock_guard guard(lock_);
            requests_.push_back(Clock::now());
            versions_.push_back(q7win::ModelVersion());
        }
        return inner_->Send(message);
    }
    void Close() override { inner_->Close(); }
    bool Connected() const override { return inner_->Connected(); }
    std::vector<Clock::time_point> Requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // The model's version as each request went out: on the loop's thread, so
    // exactly where the screen stood.
    std::vector<uint64_t> RequestVersions() const {
        std::lock_guard guard(lock_);
        return versions_;
    }
    Clock::time_point LastRequest() const {
        std::lock_guard guard(lock_);
        // The epoch stands for no request yet. Busy does not get this far until two requests have
        // been seen.
        return requests_.empty() ? Clock::time_point{} : requests_.back();
    }

private:
    std::shared_ptr<q7net::Transport> inner_;
    mutable std::mutex lock_;
    std::vector<Clock::time_point> requests_;
    std::vector<uint64_t> versions_;
};

// Watches the screen from a thread of its own. It reads only what may be read
// from another thread (the model's version, the client's queue length and
// fetch count, the request times, per-thread CPU clocks) and ends the screen
// with RequestClose, as a player closing the window would.
class Watcher {
public:
    // plan and transport are kept by reference and must outlive the watcher. threadsBefore has to
    // be taken before the module is loaded, or the client's threads would not show up as new.
    Watcher(const ScreenPlan &plan, const TimedTransport &transport, Clock::time_point start, pid_t loopThread,
            std::vector<pid_t> threadsBefore)
        : plan_(plan), transport_(transport), start_(start), loopThread_(loopThread),
          threadsBefore_(std::move(threadsBefore)), version_(q7win::ModelVersion()) {}

    void Run() {
        while (!stop_.load()) {
            Clock::time_point now = Clock::now();
            // Sampling comes before stepping, so a change seen in this pass is booked before the
            // phase can move on or the screen be closed.
            Sample(now);
            if (!Step(now)) return;
            std::this_thread::sleep_for(Busy(now) ? kFinePoll : kCoarsePoll);
        }
    }
    void Stop() { stop_.store(true); }

    // After the screen ended: the figures, with the bursts turned into publishes.
    void Finish(ScreenOutcome &out) const {
        out.joinMadeMs = joinMadeMs_;
        out.mainTurnMs = mainTurnMs_;
        out.maxQueue = maxQueue_;
        out.windowSeconds = windowSeconds_;
        out.loopCpu = loopCpu_;
        out.clientCpu = clientCpu_;
        out.serverCpu = serverCpu_;
        out.watcherCpu = watcherCpu_;
        out.processCpu = processCpu_;
        out.fetches = fetches_;
        // A publish of the server's n games makes 1 + 2n changes. Two
        // publishes close together can fall in one burst, and a publish
        // whose thread was put off the CPU halfway can fall in two: changes
        // are carried to the next burst until they make whole publishes.
        // Carried changes that never do are counted as other changes.
        const uint64_t whole = 1 + 2 * static_cast<uint64_t>(plan_.games);
        // With 3 games a publish is 7 changes. Bursts of 4 and 3 carry 4, then 7, and make one
        // publish at the second burst's time; a single burst of 14 makes two publishes with the
        // same time.
        uint64_t carried = 0;
        for (const Burst &b : bursts_) {
            carried += b.changes;
            if (carried % whole != 0) {
                // This bounds how long a stray change can spoil the count. With 3 games, bursts of
                // 1, 7 and 7 carry 1, 8 and then 15; 15 is over 14, so the run is booked as one
                // other change and counting restarts from zero.
                if (carried > 2 * whole) {
                    ++out.otherChanges;
                    carried = 0;
                }
                continue;
            }
            double at = MsBetween(start_, b.last);
            for (uint64_t k = 0; k < carried / whole; ++k) out.publishes.push_back({at, plan_.games});
            carried = 0;
            out.maxLines = plan_.games;
        }
        if (carried) ++out.otherChanges;
    }
    // mainTurnMs_ stays at -1 until the second list request has been seen, so this also tells
    // Sample when changes start to count.
    bool MainBegun() const { return mainTurnMs_ >= 0; }
    bool WindowMeasured() const { return windowSeconds_ > 0; }
    // True only when the watcher itself asked for the close, which is how RunScreen tells a
    // planned end from a screen that ended by itself.
    bool Closed() const { return closed_; }

private:
    // The phases run strictly in this order, at most one move per Step. A startOnly run closes
    // from Starting and never reaches the others.
    enum class Phase { Starting, Settling, Idle, Running };
    struct Burst {
        Clock::time_point last;
        uint64_t changes = 0;
    };
    // The fine poll must stay well below kQuiet, so that changes of one publish are sampled close
    // enough to join. Two samples a coarse poll apart always fall in separate bursts.
    static constexpr auto kFinePoll = std::chrono::microseconds(50);
    static constexpr auto kCoarsePoll = std::chrono::milliseconds(2);
    // A burst ends when the model has stood still this long.
    static constexpr auto kQuiet = std::chrono::microseconds(500);

    void Sample(Clock::time_point now) {
        // Taken before the early return below, so the queue's peak is followed even while the
        // model stands still.
        maxQueue_ = std::max(maxQueue_, q7net::QueueLength());
        uint64_t version = q7win::ModelVersion();
        if (version == version_) return;
        uint64_t changes = version - version_;
        // Moved on even when the changes are then dropped, so those made while the screen is built
        // are not counted later as the list's.
        version_ = version;
        lastChange_ = now;
        if (!MainBegun()) return;  // the screen being built, not the list
        // The gap is measured between polls that saw a change, not between the changes themselves.
        // Changes seen at 0, 50 and 100 us form one burst; one next seen at 700 us is 600 us after
        // the last and opens another.
        if (!bursts_.empty() && now - bursts_.back().last <= kQuiet) {
            bursts_.back().last = now;
            bursts_.back().changes += changes;
        } else {
            bursts_.push_back({now, changes});
        }
    }

    // Poll finely while a list may be on its way: just after a request, while
    // the model moves or messages wait; otherwise now and then.
    bool Busy(Clock::time_point now) const {
        if (!MainBegun()) return true;
        return now - transport_.LastRequest() < std::chrono::milliseconds(100) ||
               now - lastChange_ < std::chrono::milliseconds(20) || q7net::QueueLength() > 0;
    }

    // Returns false once the close has been requested, which ends Run; true means keep polling.
    bool Step(Clock::time_point now) {
        switch (phase_) {
        case Phase::Starting: {
            std::vector<Clock::time_point> requests = transport_.Requests();
            // The second request marks the main loop's first idle call; until then there is no
            // origin for the later deadlines.
            if (requests.size() < 2) return true;
            joinMadeMs_ = MsBetween(start_, requests[0]);
            mainAt_ = requests[1];
            mainTurnMs_ = MsBetween(start_, mainAt_);
            // Changes since then are the list's: count them from that version.
            version_ = transport_.RequestVersions()[1];
            // The Sample that opened this pass has already swallowed any changes made since the
            // request, as the main loop had not yet counted as begun. If the request went out at
            // version 40 and the model now stands at 47, winding back to 40 and sampling again
            // books those 7. mainTurnMs_ must be set first, or Sample would drop them once more.
            Sample(now);
            if (plan_.startOnly) return Close();
            phase_ = Phase::Settling;
            return true;
        }
        case Phase::Settling:
            // Measured from the request's own time, so a late poll does not shift the schedule.
            if (now >= mainAt_ + SecondsToDuration(plan_.settleSeconds)) {
                BeginWindow(now);
                phase_ = Phase::Idle;
            }
            return true;
        case Phase::Idle:
            if (now >= windowAt_ + SecondsToDuration(plan_.idleSeconds)) {
                EndWindow(now);
                phase_ = Phase::Running;
            }
            return true;
        case Phase::Running:
            // Reached only after the idle window has ended, so a runSeconds shorter than settling
            // plus idling closes the screen late rather than cutting the window.
            if (now >= mainAt_ + SecondsToDuration(plan_.runSeconds)) return Close();
            return true;
        }
        return true;
    }

    bool Close() {
        closed_ = true;
        q7win::RequestClose();
        return false;
    }

    // The client's threads are found by elimination: those started since threadsBefore, less the
    // watcher, the loop and the server's. It must run on the watching thread, because that is the
    // one left out as self.
    std::vector<pid_t> ClientThreads() const {
        std::vector<pid_t> fresh = NewThreads(threadsBefore_, ThreadIds());
        std::vector<pid_t> clients;
        pid_t self = CurrentThreadId();
        for (pid_t id : fresh)
            if (id != self && id != loopThread_ &&
                std::find(plan_.serverThreads.begin(), plan_.serverThreads.end(), id) == plan_.serverThreads.end())
                clients.push_back(id);
        return clients;
    }

    static double SumCpu(const std::vector<pid_t> &threads) {
        double sum = 0;
        for (pid_t id : threads) {
            double s = ThreadCpuSeconds(id);
            // A reading that is not positive adds nothing, so it cannot pull the sum down.
            if (s > 0) sum += s;
        }
        return sum;
    }

    void BeginWindow(Clock::time_point now) {
        windowAt_ = now;
        // The set is fixed here and reused by EndWindow, so both sums cover the same threads and
        // their difference means something.
        clientThreads_ = ClientThreads();
        loopCpu0_ = ThreadCpuSeconds(loopThread_);
        clientCpu0_ = SumCpu(clientThreads_);
        serverCpu0_ = SumCpu(plan_.serverThreads);
        // This reads the calling thread's clock, so the window must be opened and closed on the
        // watching thread.
        watcherCpu0_ = CallingThreadCpuSeconds();
        processCpu0_ = ProcessCpuSeconds();
        fetches0_ = q7net::FetchCalls();
    }

    void EndWindow(Clock::time_point now) {
        // The real length between the two polls, which can be slightly more than idleSeconds;
        // rates should be worked out from this figure.
        windowSeconds_ = std::chrono::duration<double>(now - windowAt_).count();
        loopCpu_ = ThreadCpuSeconds(loopThread_) - loopCpu0_;
        clientCpu_ = SumCpu(clientThreads_) - clientCpu0_;
        serverCpu_ = SumCpu(plan_.serverThreads) - serverCpu0_;
        watcherCpu_ = CallingThreadCpuSeconds() - watcherCpu0_;
        // Needs watcherCpu_ from the line before. If the process used 1.50 s and the watcher 0.20
        // s, 1.30 s is reported.
        processCpu_ = ProcessCpuSeconds() - processCpu0_ - watcherCpu_;
        fetches_ = q7net::FetchCalls() - fetches0_;
    }

    const ScreenPlan &plan_;
    const TimedTransport &transport_;
    Clock::time_point start_;
    pid_t loopThread_;
    std::vector<pid_t> threadsBefore_;
    // The one field another thread writes while Run is going; the rest belong to the watching
    // thread until it is joined.
    std::atomic<bool> stop_{false};
    Phase phase_ = Phase::Starting;
    bool closed_ = false;
    uint64_t version_;
    Clock::time_point mainAt_, windowAt_, lastChange_;
    std::vector<Burst> bursts_;
    double joinMadeMs_ = -1, mainTurnMs_ = -1;
    size_t maxQueue_ = 0;
    std::vector<pid_t> clientThreads_;
    double loopCpu0_ = 0, clientCpu0_ = 0, serverCpu0_ = 0, watcherCpu0_ = 0, processCpu0_ = 0;
    uint64_t fetches0_ = 0;
    double windowSeconds_ = 0, loopCpu_ = 0, clientCpu_ = 0, serverCpu_ = 0, watcherCpu_ = 0, processCpu_ = 0;
    uint64_t fetches_ = 0;
};

// The alternatives to our loop, as the loop's input pump: the loop hands the
// pump 0 at its first turn and while messages wait, its 20 ms otherwise.
class AlternativeLoop {
public:
    explicit AlternativeLoop(LoopKind kind) : kind_(kind), nextFrame_(Clock::now()) {}
    void Turn(uint32_t waitMs) {
        if (kind_ != LoopKind::Frame60 || waitMs == 0) return;  // busy; or a frame still taking messages
        // Stepping from the previous deadline rather than from now keeps a late wake-up from
        // adding to every later frame.
        nextFrame_ += kFramePeriod;
        Clock::time_point now = Clock::now();
        // If the frame due at 100 ms is reached at 130 ms, the next one is set to about 146.7 ms
        // and the frame grid moves with it.
        if (nextFrame_ < now) nextFrame_ = now + kFramePeriod;  // a late frame is dropped, not caught up
        std::this_thread::sleep_until(nextFrame_);
    }

private:
    LoopKind kind_;
    Clock::time_point nextFrame_;
};

// Text too long for the field is cut to size - 1 bytes, and the zero fill ends it. size must be at
// least 1, or size - 1 would wrap round.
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

// Matches against LoopName, so the names are spelt in one place; the match is exact and case
// counts.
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
    // Taken before the module is loaded, so that threads started from here on count as new to the
    // watcher.
    std::vector<pid_t> threadsBefore = ThreadIds();

    std::string error;
    void *library = q7host::LoadLibraryFile(plan.moduleFile, &error);
    if (!library) {
        out.error = error;
        return out;
    }
    auto query = reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(library, "QueryInterface"));
    _STDINT *record = query ? query() : nullptr;
    // The order matters: each test guards the next, and ticks are routed only for a module that
    // offers a StartChat.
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

    // Reset as late as this so that what loading the module allocated stays out of the figures.
    keltod::ResetCounters();
    const pid_t loopThread = CurrentThreadId();
    // The common origin of all reported times; the watcher gets the same value.
    Clock::time_point start = Clock::now();
    Watcher watcher(plan, *transport, start, loopThread, threadsBefore);
    AlternativeLoop alternative(plan.loop);
    if (plan.loop != LoopKind::Ours) {
        // The pump holds a reference to a local object, so it has to be removed before this
        // function returns. For Ours no pump is set.
        q7win::SetInputPump([&alternative](uint32_t waitMs, bool) { alternative.Turn(waitMs); });
    }
    // Started before StartChat because that call holds this thread until the screen ends; only the
    // watcher can close it on schedule.
    std::thread watching([&watcher] { watcher.Run(); });
    out.result = record->pfnStartChat(&params);
    // Needed when the screen ends by itself: the watcher would otherwise go on polling and the
    // join would wait for it.
    watcher.Stop();
    watching.join();
    q7win::SetInputPump(nullptr);

    for (const auto &[tag, counts] : keltod::AllCounters()) {
        out.allocs += counts.allocs;
        out.frees += counts.frees;
        out.bytes += counts.bytes;
        // Tags with no traffic are left out. One with 12 allocations and 11 frees adds its name
        // followed by ":12/11".
        if (counts.allocs || counts.frees)
            out.allocTags += (out.allocTags.empty() ? "" : " ") + tag + ":" + std::to_string(counts.allocs) + "/" +
                             std::to_string(counts.frees);
    }
    for (Clock::time_point at : transport->Requests()) out.requestsMs.push_back(MsBetween(start, at));
    watcher.Finish(out);

    q7host::FreeLibraryFile(library);
    q7net::SetTransport(nullptr);

    // The first message that fits is kept. A startOnly run opens no idle window, so it is not held
    // to having measured one.
    if (!watcher.Closed())
        out.error = "the screen ended before the run was over";
    else if (!watcher.MainBegun())
        out.error = "the main loop never began";
    else if (!plan.startOnly && !watcher.WindowMeasured())
        out.error = "the idle window was not measured";
    return out;
}

std::vector<Cycle> PeriodicCycles(const ScreenOutcome &outcome) {
    std::vector<Cycle> cycles;
    // Pairs go by index, so requests still unanswered when the screen closed are left out; with
    // fewer than three pairs the result is empty.
    size_t n = std::min(outcome.requestsMs.size(), outcome.publishes.size());
    for (size_t k = 2; k < n; ++k) {
        // A third request at 5010 ms with its publish at 5013.5 ms gives a cycle of 3.5 ms.
        double ms = outcome.publishes[k].atMs - outcome.requestsMs[k];
        // A publish before its own request means the indices have slipped, which would spoil all
        // later pairs too, so only the cycles found so far are returned.
        if (ms < 0) break;  // the pairing no longer holds
        cycles.push_back({ms, outcome.publishes[k].lines});
    }
    return cycles;
}

// Counts from the very first request, the one made by the join half, so the time until the main
// loop begins is included.
double FirstFullListMs(const ScreenOutcome &outcome, int games) {
    if (outcome.requestsMs.empty()) return -1;
    for (const Publish &p : outcome.publishes)
        if (p.lines == games) return p.atMs - outcome.requestsMs.front();
    return -1;
}

}  // namespace q7bench
