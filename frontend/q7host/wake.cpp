// The loop's wake-up between idle ticks, signalled by the network side.
#include "q7host.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace q7host {
namespace {

// Lets a sleeping loop be woken and lets it ask how many messages wait. SignalWake sets a flag
// that WaitWake sleeps on and clears, while the probe and listener are callbacks installed from
// outside. One mutex guards all of it.
struct WakeState {
    std::mutex lock;
    std::condition_variable cv;
    bool signalled = false;
    std::function<size_t()> probe;
    std::function<void()> filled;
};

WakeState &State() {
    static WakeState *state = new WakeState;
    return *state;
}

}  // namespace

void SignalWake() {
    WakeState &s = State();
    {
        std::lock_guard guard(s.lock);
        s.signalled = true;
    }
    s.cv.notify_all();
}

bool WaitWake(uint32_t dwTimeoutMs) {
    WakeState &s = State();
    std::unique_lock guard(s.lock);
    // The predicate returns at once for a signal sent before the wait, and ignores spurious
    // wake-ups.
    s.cv.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs), [&] { return s.signalled; });
    bool woke = s.signalled;
    // Clearing the flag uses up the signal: several signals before one wait count as a single
    // wake-up.
    s.signalled = false;
    return woke;
}

void SetQueueFilledListener(std::function<void()> listener) {
    std::lock_guard guard(State().lock);
    State().filled = std::move(listener);
}

void SignalQueueFilled() {
    std::function<void()> listener;
    {
        std::lock_guard guard(State().lock);
        // Copied under the lock but called after its release, since the callback may call back
        // into these functions and the mutex is not recursive.
        listener = State().filled;
    }
    if (listener) listener();
}

void SetMessagesWaitingProbe(std::function<size_t()> probe) {
    std::lock_guard guard(State().lock);
    State().probe = std::move(probe);
}

size_t MessagesWaiting() {
    std::function<size_t()> probe;
    {
        std::lock_guard guard(State().lock);
        probe = State().probe;
    }
    return probe ? probe() : 0;
}

}  // namespace q7host
