// Where the time goes between a list answer's last byte and the list box
// showing it: the window's trace points (or the same points of the headless
// loop's input), kept per trial and reported as the median moment of each
// step after the answer's last byte.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "frontend/q7win_sdl/q7win_sdl.h"

namespace q7bench {

class ListTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Listens to the window's trace points, or only to the queue filling
    // (headless, whose input marks its own points); before the screen
    // connects, so the network's thread never sees a hook change.
    void Install(bool window);
    void Uninstall();
    void Mark(q7winsdl::TracePoint point);
    void BeginTrial(int trial, int games);
    // The trial's list is on the window: its trace points are kept.
    void EndTrial(Clock::time_point shown);
    // sent: when each trial's end marker left the server.
    void Report(const char *mode, const std::map<int, Clock::time_point> &sent) const;

private:
    struct Event {
        Clock::time_point at;
        q7winsdl::TracePoint point;
        size_t waiting;      // messages in the queue (loop's thread only)
        uint64_t version;    // the model's version (loop's thread only)
    };
    struct Trial {
        int trial = 0;
        int games = 0;
        uint64_t versionBefore = 0;
        Clock::time_point shown{};
        std::vector<Event> events;
    };
    bool window_ = false;
    mutable std::mutex lock_;
    bool recording_ = false;
    Trial current_;
    std::vector<Trial> done_;
};

}  // namespace q7bench
