// Timestamps for bench/programs_bench.sh, taken inside the program because
// from outside a start-up or a list does not separate from the process's own
// start (under Wine least of all). Each is off unless its variable names a
// file; off, a loop turn pays one test of a flag.
//
//   Q7WIN_FIRST_TURN_STAMP=FILE  once per process, at the first turn of the
//       first loop that has a game list (the screen's main loop): one line,
//       the steady clock in nanoseconds. The bench holds it against the
//       moment it started the process.
//   Q7WIN_LIST_STAMP=FILE  for every publish of the game list (an idle call
//       that cleared it and filled it again): one line "SEEN DONE LINES", the
//       steady clock in nanoseconds at the first loop turn since the last
//       publish that found server messages waiting after a turn with none
//       (the answer's first message, even when the queue runs dry in the
//       middle of a long answer), and at the end of the idle call that
//       published; and the lines shown.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace q7win::detail {
namespace {

long long SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char *FileOf(const char *variable) {
    const char *file = std::getenv(variable);
    return file && *file ? file : nullptr;
}

void Append(const char *file, const char *line) {
    if (FILE *out = std::fopen(file, "a")) {
        std::fputs(line, out);
        std::fclose(out);
    }
}

struct ListStamp {
    const char *file = FileOf("Q7WIN_LIST_STAMP");
    bool quiet = true;          // the last turn found nothing waiting
    bool armed = true;          // no answer seen since the last publish
    long long seen = 0;
    uint64_t clearsBefore = 0;
};

ListStamp &List() {
    static ListStamp stamp;
    return stamp;
}

}  // namespace

void StampLoopStart() {
    static const char *file = FileOf("Q7WIN_FIRST_TURN_STAMP");
    static bool done = false;
    if (done || !file || !GameListCtl()) return;
    done = true;
    Append(file, (std::to_string(SteadyNs()) + "\n").c_str());
}

void StampBeforeIdle() {
    ListStamp &l = List();
    if (!l.file) return;
    // Read after the turn's input and wait, before the idle proc takes anything.
    const bool waiting = q7host::MessagesWaiting() > 0;
    if (waiting && l.quiet && l.armed) {
        l.seen = SteadyNs();
        l.armed = false;
    }
    l.quiet = !waiting;
    Ctl *list = GameListCtl();
    l.clearsBefore = list ? list->clears : 0;
}

void StampAfterIdle() {
    ListStamp &l = List();
    if (!l.file) return;
    Ctl *list = GameListCtl();
    if (!list || list->clears == l.clearsBefore || list->lines.empty() || l.seen == 0) return;
    const long long done = SteadyNs();
    l.armed = true;
    Append(l.file, (std::to_string(l.seen) + " " + std::to_string(done) + " " + std::to_string(list->lines.size()) + "\n")
                       .c_str());
}

}  // namespace q7win::detail
