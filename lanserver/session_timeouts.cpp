// The order the timeouts are looked at in, and what the log says of each.
#include "session_timeouts.h"

#include <algorithm>

namespace q7lan {
namespace {

std::string Ms(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

}  // namespace

std::chrono::milliseconds SilenceLimit(const SessionClocks &clocks, const Options &options) {
    return clocks.frontEnd ? options.frontEndTimeout : options.idleTimeout;
}

// Rules run in a fixed order and the first one due returns with its reason. Otherwise close stays
// empty and next holds the earliest deadline of the rules that applied.
TimeoutCheck CheckTimeouts(const SessionClocks &clocks, const SessionState &state, const Options &options,
                           SessionClocks::Clock::time_point now) {
    TimeoutCheck check;
    std::optional<SessionClocks::Clock::time_point> next;
    // A deadline equal to now is already due. One still ahead is kept if it is the nearest: with
    // now at 1000, deadlines 4000 and 3000 leave next at 3000.
    auto due = [&](SessionClocks::Clock::time_point deadline) {
        if (deadline <= now) return true;
        next = next ? std::min(*next, deadline) : deadline;
        return false;
    };
    if (!clocks.introduced && due(clocks.started + options.helloTimeout)) {
        check.close = "it sent neither a hello nor a list request within " + Ms(options.helloTimeout);
        return check;
    }
    // The unsent test comes first because lastProgress goes stale while the queue is empty; an old
    // value would close an idle reader at once.
    if (state.unsent > 0 && due(clocks.lastProgress + options.sendTimeout)) {
        check.close = "it stopped reading: " + std::to_string(state.unsent) + " bytes of answers have waited " +
                      Ms(options.sendTimeout) + " without the socket taking any";
        return check;
    }
    // While blocked, neither deadline below is tested or offered as next.
    if (!state.blocked) {
        if (state.partial && due(clocks.frameBegun + options.stallTimeout)) {
            check.close = "it sent part of a message and then nothing for " + Ms(options.stallTimeout);
            return check;
        }
        std::chrono::milliseconds silence = SilenceLimit(clocks, options);
        if (due(clocks.lastHeard + silence)) {
            check.close = clocks.frontEnd ? "its front end sent nothing on its secure channel for " + Ms(silence) +
                                                " (a front end sends a keepalive every 300 ms): it is gone"
                                          : "it sent nothing for " + Ms(silence);
            return check;
        }
    }
    // The fallback serves a session that is introduced, blocked and has nothing unsent, since no
    // rule then set next.
    check.next = next.value_or(now + SilenceLimit(clocks, options));
    return check;
}

}  // namespace q7lan
