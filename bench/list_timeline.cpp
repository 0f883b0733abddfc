// The window's trace points per trial, and the report: the median moment of
// each step after the answer's last byte left the server, and where the turns
// between the first message and the publish spent their time.
#include "list_timeline.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "frontend/q7host/q7host.h"
#include "frontend/q7win/q7win_host.h"

namespace q7bench {

namespace {

using q7winsdl::TracePoint;
using Clock = ListTimeline::Clock;

// Marks become timestamped events of the current trial, EndTrial files that trial away, and Report
// replays each trial's events to work out its steps and totals, grouped by number of games. The
// lock covers the trial data because the queue's mark may come from the network's thread while the
// loop's thread marks its turns. The order is Install, then BeginTrial and EndTrial for each
// trial, then Uninstall and Report.
double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy, so sorting leaves the caller's samples alone. An even count gives the upper middle
// value: {1, 2, 3, 4} gives 3. No samples give 0, so a step that was never marked, such as drawing
// in the headless loop, prints as 0.000.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

void ListTimeline::Install(bool window) {
    // Kept so that Uninstall clears the same hook that was set here.
    window_ = window;
    if (window) q7winsdl::SetTraceHook([this](TracePoint point) { Mark(point); });
    else q7host::SetQueueFilledListener([this] { Mark(TracePoint::Queued); });
}

void ListTimeline::Uninstall() {
    // The hooks hold this object's address, so they have to be cleared before it goes away.
    if (window_) q7winsdl::SetTraceHook(nullptr);
    else q7host::SetQueueFilledListener(nullptr);
}

void ListTimeline::Mark(TracePoint point) {
    // Taken before the queue and model are read and before the lock, so their cost does not shift
    // this event's own time.
    Clock::time_point now = Clock::now();
    // The queue's length and the model's version are read at the loop's turns;
    // the network's thread only says when the queue filled.
    bool loopThread = point != TracePoint::Queued;
    size_t waiting = loopThread ? q7host::MessagesWaiting() : 0;
    uint64_t version = loopThread ? q7win::ModelVersion() : 0;
    std::lock_guard guard(lock_);
    // Marks between trials are dropped here.
    if (recording_) current_.events.push_back(Event{now, point, waiting, version});
}

void ListTimeline::BeginTrial(int trial, int games) {
    std::lock_guard guard(lock_);
    // Also discards a trial that never ended: one that the loop gave up on is still recording when
    // the next begins.
    current_ = Trial{};
    current_.trial = trial;
    current_.games = games;
    // Report takes the first turn that starts with another version as the one that saw the
    // publish.
    current_.versionBefore = q7win::ModelVersion();
    // Room set aside up front, to keep reallocation out of the measured time: 1000 games reserve
    // 4064 events. It is not a limit.
    current_.events.reserve(static_cast<size_t>(games) * 4 + 64);
    recording_ = true;
}

void ListTimeline::EndTrial(Clock::time_point shown) {
    std::lock_guard guard(lock_);
    if (!recording_) return;
    recording_ = false;
    current_.shown = shown;
    done_.push_back(std::move(current_));
    current_ = Trial{};
}

void ListTimeline::Report(const char *mode, const std::map<int, Clock::time_point> &sent) const {
    std::lock_guard guard(lock_);
    // The steps, in order; each trial's moments are ms after its last byte left.
    static const char *const kSteps[] = {
        "first message queued", "wait ended by it", "first message to the module", "last message to the module",
        "publish seen by the next turn", "draw start", "draw end", "present start", "update start (surface to display)",
        "present end", "frame counted as shown",
    };
    // The switch below uses bare indexes into kSteps, so a step added or moved there must be
    // changed in both places.
    constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];
    struct Sums {
        std::vector<double> steps[kStepCount];
        std::vector<double> refills, waits, waitMs, polls, pollMs, turns, idleMs, draws, drawMs, presentMs;
    };
    std::map<int, Sums> bySize;
    for (const Trial &t : done_) {
        auto s = sent.find(t.trial);
        // Without a send time there is no origin to measure from, so the trial is left out.
        if (s == sent.end()) continue;
        const std::vector<Event> &e = t.events;
        Clock::time_point origin = s->second;
        std::optional<Clock::time_point> at[kStepCount];
        // Keeps the earliest moment of a step; the plain assignments to at[] below keep the latest
        // instead.
        auto first = [&](size_t step, Clock::time_point when) {
            if (!at[step]) at[step] = when;
        };
        // With versionBefore 7 and turns starting at versions 7, 7 and 8, this becomes the third
        // one's index. If no turn saw a change it stays e.size(): all events then count as before
        // the publish, and the drawing steps stay unset.
        size_t publish = e.size();
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].point == TracePoint::TurnStart && e[i].version != t.versionBefore) {
                publish = i;
                break;
            }
        // The first filling of the queue. Most totals below start here, so work done before the
        // answer arrived is not charged to it.
        std::optional<Clock::time_point> queued;
        double refills = 0, waits = 0, waitMs = 0, polls = 0, pollMs = 0, turns = 0, idleMs = 0, draws = 0,
               drawMs = 0, presentMs = 0;
        // The latest start of each kind of span, indexed by the TracePoint's value, which must
        // stay below 16. An end whose start was not recorded adds nothing.
        std::optional<Clock::time_point> open[16];
        for (size_t i = 0; i < e.size(); ++i) {
            const Event &ev = e[i];
            bool beforePublish = i < publish;
            switch (ev.point) {
            case TracePoint::Queued:
                first(0, ev.at);
                if (!queued) queued = ev.at;
                ++refills;
                break;
            case TracePoint::WakeSeen:
                // A wake before the first message had some other cause.
                if (queued) first(1, ev.at);
                break;
            case TracePoint::TurnEnd:
                // Messages still queued as the input turn ends are there for the module's idle
                // call that follows. The first such turn gives step 2, and each later one moves
                // step 3 on.
                if (beforePublish && ev.waiting > 0) {
                    first(2, ev.at);
                    at[3] = ev.at;
                }
                if (queued && beforePublish) ++turns;
                open[static_cast<int>(TracePoint::TurnEnd)] = ev.at;
                break;
            case TracePoint::TurnStart:
                if (i == publish) first(4, ev.at);
                // From a turn's end to the next start the loop is outside its input, in the idle
                // call. The publishing call ends at the start with index publish, hence <= here.
                if (queued && i <= publish && open[static_cast<int>(TracePoint::TurnEnd)])
                    idleMs += Ms(*open[static_cast<int>(TracePoint::TurnEnd)], ev.at);
                break;
            case TracePoint::WaitStart:
            case TracePoint::PollStart:
            case TracePoint::DrawStart:
            case TracePoint::PresentStart:
                open[static_cast<int>(ev.point)] = ev.at;
                // Overwritten by each later frame, so what remains is the last frame before the
                // list counted as shown.
                if (ev.point == TracePoint::DrawStart && i > publish) at[5] = ev.at;
                if (ev.point == TracePoint::PresentStart && i > publish) at[7] = ev.at;
                break;
            case TracePoint::UpdateStart:
                if (i > publish) at[8] = ev.at;
                break;
            case TracePoint::WaitEnd:
                if (queued && beforePublish && open[static_cast<int>(TracePoint::WaitStart)]) {
                    ++waits;
                    // A wait usually begins before the message arrives, and only the part after it
                    // counts: a wait from 2.0 to 5.0 with the queue filled at 4.5 adds 0.5 ms.
                    waitMs += Ms(std::max(*queued, *open[static_cast<int>(TracePoint::WaitStart)]), ev.at);
                }
                break;
            case TracePoint::PollEnd:
                if (queued && beforePublish && open[static_cast<int>(TracePoint::PollStart)]) {
                    ++polls;
                    pollMs += Ms(*open[static_cast<int>(TracePoint::PollStart)], ev.at);
                }
                break;
            case TracePoint::DrawEnd:
                if (i > publish) at[6] = ev.at;
                // Not limited to before the publish, unlike waits and polls: the frame that shows
                // the list is counted too.
                if (queued && open[static_cast<int>(TracePoint::DrawStart)]) {
                    ++draws;
                    drawMs += Ms(*open[static_cast<int>(TracePoint::DrawStart)], ev.at);
                }
                break;
            case TracePoint::PresentEnd:
                if (i > publish) at[9] = ev.at;
                if (queued && open[static_cast<int>(TracePoint::PresentStart)])
                    presentMs += Ms(*open[static_cast<int>(TracePoint::PresentStart)], ev.at);
                break;
            }
        }
        // Set for every trial, which is why the size of steps[10] serves as the trial count below.
        at[10] = t.shown;
        Sums &sums = bySize[t.games];
        // A step a trial never reached adds no sample, while the totals below are added even when
        // 0.
        for (size_t k = 0; k < kStepCount; ++k)
            if (at[k]) sums.steps[k].push_back(Ms(origin, *at[k]));
        sums.refills.push_back(refills);
        sums.waits.push_back(waits);
        sums.waitMs.push_back(waitMs);
        sums.polls.push_back(polls);
        sums.pollMs.push_back(pollMs);
        sums.turns.push_back(turns);
        sums.idleMs.push_back(idleMs);
        sums.draws.push_back(draws);
        sums.drawMs.push_back(drawMs);
        sums.presentMs.push_back(presentMs);
    }
    std::printf("%s timeline: median ms after the answer's last byte left the server (negative: before)\n", mode);
    for (const auto &[games, sums] : bySize) {
        std::printf("  %d games, %zu trials\n", games, sums.steps[10].size());
        // Each median is taken on its own, so neighbouring rows may come from different trials and
        // their differences are not exact durations.
        for (size_t k = 0; k < kStepCount; ++k)
            std::printf("    %-36s %8.3f\n", kSteps[k], Median(sums.steps[k]));
        std::printf("    from the first message queued to the frame (medians per trial):\n");
        std::printf("      queue went from empty to filled  %6.0f times\n", Median(sums.refills));
        std::printf("      loop turns before the publish    %6.0f, idle proc %.3f ms in all\n", Median(sums.turns),
                    Median(sums.idleMs));
        std::printf("      waits for input                  %6.0f, %.3f ms in all\n", Median(sums.waits),
                    Median(sums.waitMs));
        std::printf("      polls of the display             %6.0f, %.3f ms in all\n", Median(sums.polls),
                    Median(sums.pollMs));
        std::printf("      frames drawn                     %6.0f, %.3f ms drawing, %.3f ms presenting\n",
                    Median(sums.draws), Median(sums.drawMs), Median(sums.presentMs));
    }
}

}  // namespace q7bench
