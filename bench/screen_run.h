// One screen of the real module (Q7MultiLAN.so, loaded afresh) against a LAN
// server over loopback TCP, run by one of three loops and watched from a
// thread of its own, so that the watching does not load the loop it measures.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7bench {

// The loop that runs the screen:
//   Ours     the toolkit's own loop as the headless build runs it, with no
//            input pump: it waits for the wake-up, at most 20 ms a turn,
//            unless server messages wait;
//   Busy     an input pump that never waits: the idle proc back to back;
//   Frame60  an input pump that makes a 60 Hz frame loop as a game would
//            run it: at each frame every waiting message is taken (the idle
//            proc is called back to back while any wait), then it sleeps
//            to the next frame.
enum class LoopKind { Ours, Busy, Frame60 };
const char *LoopName(LoopKind kind);
std::optional<LoopKind> LoopByName(const std::string &name);

struct ScreenPlan {
    LoopKind loop = LoopKind::Ours;
    int games = 0;                      // what the server announces
    uint16_t port = 0;                  // the server's, on 127.0.0.1
    std::string moduleFile;
    std::vector<pid_t> serverThreads;   // kernel ids of the server's threads
    bool startOnly = false;             // close the screen at the main loop's first idle call
    double settleSeconds = 2;           // from the main loop's first idle call to the idle window
    double idleSeconds = 10;            // the idle window: no input, the list refreshing by itself
    double runSeconds = 27;             // the screen is closed this long after the main loop began
};

// A publish as the watcher saw it: bursts of changes to the model. Nobody
// touches the screen, so the only changes are the list's: a publish clears
// the list box and makes two changes per game (its line, its number). Only
// publishes of every game the server holds are counted as publishes.
struct Publish {
    double atMs = 0;     // the last change seen of it, from the StartChat call
    long lines = -1;     // games it showed
};

struct ScreenOutcome {
    std::string error;                  // empty when the screen ran as planned
    int32_t result = -1;                // what StartChat returned

    // Start, from the StartChat call, as the client took the two first list
    // requests: the join half sends one when it is made, the main loop's
    // first idle call the second.
    double joinMadeMs = -1;
    double mainTurnMs = -1;

    // The list, from the StartChat call.
    std::vector<double> requestsMs;     // each CLTMSG_LISTREQUEST as the client took it
    std::vector<Publish> publishes;
    long maxLines = 0;
    size_t maxQueue = 0;                // most server messages waiting, as sampled
    uint64_t otherChanges = 0;          // runs of changes that made no whole publish

    // The idle window.
    double windowSeconds = 0;
    double loopCpu = 0;                 // the loop's thread (module, toolkit, the fetches)
    double clientCpu = 0;               // the network client's reading thread
    double serverCpu = 0;               // the in-process LAN server's threads
    double watcherCpu = 0;              // the bench's own watching thread
    double processCpu = 0;              // all of them but the watcher
    uint64_t fetches = 0;               // Q7NetGetCltSysMsg calls: one per idle call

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
    long lines = -1;
};
std::vector<Cycle> PeriodicCycles(const ScreenOutcome &outcome);
// The first list request to the first publish that shows every game; -1 when none did.
double FirstFullListMs(const ScreenOutcome &outcome, int games);

}  // namespace q7bench
