// Rounds of discovery while the server browser is open: Discover run again
// and again on a thread of its own, the newest round handed to the loop.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "discovery.h"

namespace q7fe {

// Where the browser's rows come from, called on the loop's thread: take
// returns the servers of the newest round of answers not taken yet (nothing
// when none came in since) without waiting, and refresh asks for a round now.
// DiscoveryRounds gives them from Discover on a thread of its own; a watcher
// of the LAN that runs anyway can stand in for it.
struct ServerRounds {
    std::function<std::optional<std::vector<FoundServer>>()> take;
    std::function<void()> refresh;
};

// Discover, one round every interval (and at once when asked), on a thread
// that stops when this is destroyed. Each round that came in wakes the loop.
class DiscoveryRounds {
public:
    DiscoveryRounds(std::vector<ProbeTarget> targets, std::chrono::milliseconds wait,
                    std::chrono::milliseconds interval = std::chrono::seconds(2));
    ~DiscoveryRounds();
    DiscoveryRounds(const DiscoveryRounds &) = delete;
    DiscoveryRounds &operator=(const DiscoveryRounds &) = delete;
    ServerRounds Rounds();
    // No round starts after this; the one under way ends in its own time,
    // which the destructor waits for.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
