// Where the window's time goes between a list answer's last byte and the
// frame that shows it: the window's trace points, kept per trial and
// reported as the median moment of each step after the answer's last byte.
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

    // Puts the window's trace hook in place; before the screen connects, so
    // the network's thread never sees the hook change.
    void Install();
    void BeginTrial(int trial, int games);
    // The trial's list is on the window: its trace points are kept.
    void EndTrial(Clock::time_point shown);
    // sent: when each trial's end marker left the server.
    void Report(const std::map<int, Clock::time_point> &sent) const;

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
    void Record(q7winsdl::TracePoint point);

    mutable std::mutex lock_;
    bool recording_ = false;
    Trial current_;
    std::vector<Trial> done_;
};

}  // namespace q7bench
