// One screen of the real module (Q7MultiLAN.so, loaded afresh) against a LAN
// server over loopback TCP, run by one of three loops and watched from the
// loop's own thread, between its idle calls.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7bench {

// How the loop spends a turn before it calls the idle proc:
//   Ours     as the toolkit's loop does without an input pump: waits for the
//            wake-up, at most the turn's 20 ms, unless server messages wait;
//   Busy     not at all: the idle proc is called back to back;
//   Frame60  until the next 60 Hz frame: one idle call per frame.
enum class LoopKind { Ours, Busy, Frame60 };
const char *LoopName(LoopKind kind);
std::optional<LoopKind> LoopByName(const std::string &name);

struct ScreenPlan {
    LoopKind loop = LoopKind::Ours;
    int games = 0;                      // what the server announces
    uint16_t port = 0;                  // the server's, on 127.0.0.1
    std::string moduleFile;
    std::vector<pid_t> serverThreads;   // kernel ids of the server's threads
    bool startOnly = false;             // close the screen at the main loop's first turn
    double settleSeconds = 2;           // from the main loop's first turn to the idle window
    double idleSeconds = 10;            // the idle window: no input, the list refreshing by itself
    double listSeconds = 25;            // a run that has not shown every game keeps watching until then
};

struct Publish {
    double atMs = 0;     // from the StartChat call
    size_t lines = 0;    // lines the list box shows after it
};

struct ScreenOutcome {
    std::string error;                  // empty when the screen ran as planned
    int32_t result = -1;                // what StartChat returned

    // Start, from the StartChat call.
    double firstTurnMs = -1;            // the first loop turn (the attach wait's, when it ran)
    double mainTurnMs = -1;             // the main loop's first turn: every control made, no idle call yet
    bool attachWaitRan = false;
    size_t controls = 0;                // controls in the model at the main loop's first turn

    // The list, from the StartChat call.
    std::vector<double> requestsMs;     // each CLTMSG_LISTREQUEST as the client took it
    std::vector<Publish> publishes;     // each change of the list box: one end marker each
    size_t maxLines = 0;
    size_t maxQueue = 0;                // most server messages waiting at a loop turn

    // The idle window.
    double windowSeconds = 0;
    double loopCpu = 0;                 // the loop's thread (module, toolkit, the fetches)
    double clientCpu = 0;               // the network client's reading thread
    double serverCpu = 0;               // the in-process LAN server's threads
    double processCpu = 0;              // all of them
    uint64_t turns = 0;                 // loop turns, one idle call each
    uint64_t fetches = 0;               // Q7NetGetCltSysMsg calls

    // The join at the end: line 0 chosen, its details awaited, join OK clicked.
    bool joined = false;
    uint16_t gameId = 0;
    std::string gameName;
    size_t detailLines = 0;             // lines of the details box when join OK was clicked

    // The host allocator (KeltoD) during StartChat, all tags together.
    uint64_t allocs = 0;
    uint64_t frees = 0;
    uint64_t bytes = 0;
    std::string allocTags;              // "tag:count ..." for the tags that were used
};

ScreenOutcome RunScreen(const ScreenPlan &plan);

// Request k is answered by the k-th end marker, so by publish k. Requests 0 and
// 1 are the screen's own (its creation, the idle loop's first pass); from 2 on
// they come from the 5000 ms timer.
struct Cycle {
    double ms = 0;       // the request to the publish that answers it
    size_t lines = 0;
};
std::vector<Cycle> PeriodicCycles(const ScreenOutcome &outcome);
// The first list request to the first publish that shows every game; -1 when none did.
double FirstFullListMs(const ScreenOutcome &outcome, int games);

}  // namespace q7bench
