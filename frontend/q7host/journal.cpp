// The journal of calls that the host libraries receive.
#include "q7host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace q7host {
namespace {

struct JournalState {
    std::mutex lock;
    // Read without the lock: every journaled toolkit call asks, thousands per list.
    std::atomic<bool> enabled{false};
    bool print = false;  // set once, before anyone asks
    std::vector<std::string> lines;
};

JournalState &State() {
    static JournalState *state = [] {
        auto *s = new JournalState;
        const char *env = std::getenv("Q7_JOURNAL");
        s->print = env && *env && std::string(env) != "0";
        return s;
    }();
    return *state;
}

}  // namespace

void JournalEnable(bool fOn) {
    std::lock_guard guard(State().lock);
    State().enabled = fOn;
}

bool JournalEnabled() {
    JournalState &s = State();
    return s.enabled.load(std::memory_order_relaxed) || s.print;
}

void Journal(const std::string &line) {
    JournalState &s = State();
    std::lock_guard guard(s.lock);
    if (s.print) {
        std::fprintf(stderr, "journal: %s\n", line.c_str());
        std::fflush(stderr);
    }
    if (s.enabled) s.lines.push_back(line);
}

std::vector<std::string> JournalLines() {
    std::lock_guard guard(State().lock);
    return State().lines;
}

void JournalClear() {
    std::lock_guard guard(State().lock);
    State().lines.clear();
}

}  // namespace q7host
