// Rounds of discovery on a thread of their own, the newest kept for the loop.
#include "discovery_rounds.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/log_line.h"
#include "frontend/q7host/q7host.h"

namespace q7fe {

// Runs Discover over and over on one background thread and keeps just the latest result for the
// loop to pick up. Run sleeps until a round is due or refresh asks for one, stores the servers in
// newest and signals the loop, whose take empties newest again. lock guards stopping, now and
// newest, and is released during Discover so that take, refresh and Stop do not wait for a round.
// The targets and times are set before the thread starts and only read afterwards.
struct DiscoveryRounds::Impl {
    using Clock = std::chrono::steady_clock;

    std::vector<ProbeTarget> targets;
    std::chrono::milliseconds wait, interval;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool now = false;                                  // a round was asked for
    std::optional<std::vector<FoundServer>> newest;    // not taken yet
    std::thread thread;

    void Run() {
        std::unique_lock guard(lock);
        Clock::time_point due = Clock::now() + interval;
        bool warned = false;
        while (!stopping) {
            wake.wait_until(guard, due, [this] { return stopping || now; });
            if (stopping) break;
            if (!now && Clock::now() < due) continue;
            // Cleared before the round starts, so a refresh that arrives during it brings another
            // one right after.
            now = false;
            guard.unlock();
            Clock::time_point started = Clock::now();
            std::vector<FoundServer> found;
            std::string error;
            bool done = Discover(targets, wait, &found, &error);
            if (!done && !warned) q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: the server browser cannot refresh: " + error);
            if (done)
                q7cli::Log(q7cli::LogLevel::Debug,
                           "q7frontend: discovery round: " + std::to_string(found.size()) + " servers answered");
            guard.lock();
            warned = warned || !done;
            // Counted from the start of the round: one that took 0.5 s of a 2 s interval leaves
            // 1.5 s of sleep, and one that overran is followed at once.
            due = started + interval;
            if (!done) continue;
            newest = std::move(found);
            guard.unlock();
            // The loop may be asleep in its wait for input: this round ends it.
            q7host::SignalWake();
            q7host::SignalQueueFilled();
            guard.lock();
        }
    }
};

DiscoveryRounds::DiscoveryRounds(std::vector<ProbeTarget> targets, std::chrono::milliseconds wait,
                                 std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>()) {
    impl_->targets = std::move(targets);
    impl_->wait = wait;
    impl_->interval = interval;
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

DiscoveryRounds::~DiscoveryRounds() {
    Stop();
    impl_->thread.join();
}

void DiscoveryRounds::Stop() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
}

ServerRounds DiscoveryRounds::Rounds() {
    Impl *impl = impl_.get();
    ServerRounds rounds;
    // Both functions hold a bare pointer, so neither may be called once the DiscoveryRounds is
    // destroyed.
    rounds.take = [impl]() -> std::optional<std::vector<FoundServer>> {
        std::lock_guard guard(impl->lock);
        std::optional<std::vector<FoundServer>> round = std::move(impl->newest);
        // Moving from an optional leaves it engaged; without the reset the next take would report
        // an emptied list as a new round.
        impl->newest.reset();
        return round;
    };
    rounds.refresh = [impl] {
        {
            std::lock_guard guard(impl->lock);
            impl->now = true;
        }
        impl->wake.notify_all();
    };
    return rounds;
}

}  // namespace q7fe
