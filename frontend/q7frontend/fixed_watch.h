// A server at a fixed address (given by the player, chosen in the browser,
// found by name, or started here): when the link should connect to it. At
// first and after a loss at once, then once a second while it cannot be
// reached, and at once again when the player asks to retry. No sockets.
#pragma once
#include <chrono>
#include <string>

#include "destination.h"

namespace q7fe {

class FixedWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRetryEvery{1};

    explicit FixedWatch(Destination server) : server_(std::move(server)) {}

    const Destination &Server() const { return server_; }
    // The link stands there: nothing to do until it is lost.
    void Arrived() { standing_ = true; }
    // The connection there ended: tried again at once, it may be only the connection that broke.
    void Lost(Clock::time_point now) {
        standing_ = false;
        connectAt_ = now;
    }
    // A connect there failed: tried again in a second.
    void CouldNotReach(Clock::time_point now) { connectAt_ = now + kRetryEvery; }
    void Retry(Clock::time_point now) { connectAt_ = now; }
    // Whether the link should begin a connect now (none under way).
    bool ConnectNow(Clock::time_point now) const { return !standing_ && now >= connectAt_; }
    Clock::time_point NextWake() const { return standing_ ? Clock::time_point::max() : connectAt_; }

private:
    Destination server_;
    bool standing_ = false;
    Clock::time_point connectAt_{};
};

}  // namespace q7fe
