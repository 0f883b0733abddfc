// A connection's timeouts as rules without sockets: from what the session has
// seen and when, the reason to close it now, or when to look again.
//
//   hello      neither a hello nor a list request (nor a secure hello) within --hello-timeout
//   send       answers waiting that the socket has not taken any of for --send-timeout
//   stall      part of a frame, then nothing for --stall-timeout
//   idle       nothing for --idle-timeout: the screen's plain connection
//   front end  nothing for --front-end-timeout once a sealed message came: a
//              front end that has opened its channel sends a keepalive every
//              300 ms, so a silent one is gone (a cut, a crash of its link)
//              and its games with it
//
// A session the server has stopped reading (the send cap, an answer it closes
// after) is not silent or stalled by its own doing: those clocks stand still.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "options.h"

namespace q7lan {

struct SessionClocks {
    using Clock = std::chrono::steady_clock;
    Clock::time_point started{};       // accepted
    Clock::time_point lastHeard{};     // the last whole frame, or the start
    Clock::time_point frameBegun{};    // the first byte of the frame now partial
    Clock::time_point lastProgress{};  // the socket last took bytes, or the queue filled from empty
    bool introduced = false;  // a hello, a list request or a secure hello came
    bool frontEnd = false;    // a sealed message came: the front end keeps itself alive
};

// What the session is doing now, besides its clocks.
struct SessionState {
    size_t unsent = 0;     // bytes of answers waiting for the socket
    bool partial = false;  // part of a frame has come
    bool blocked = false;  // the server reads nothing from it for now
};

struct TimeoutCheck {
    std::string close;  // why to close it now; empty while none is due
    SessionClocks::Clock::time_point next{};  // when the nearest timeout falls due
};

TimeoutCheck CheckTimeouts(const SessionClocks &clocks, const SessionState &state, const Options &options,
                           SessionClocks::Clock::time_point now);

// How long the session may stay silent: the front end's limit once its
// secure channel is open, the idle timeout before.
std::chrono::milliseconds SilenceLimit(const SessionClocks &clocks, const Options &options);

}  // namespace q7lan
