// The program ends on SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and the
// console's close, logoff and shutdown on Windows) as it ends when the window
// is closed: the toolkit is asked to close (q7win::RequestClose) from a
// thread of the watch's own, the screens and the link tear down as usual, and
// the program exits with 128 and the signal's number. A second signal before
// the teardown is done ends the program at once, with the same code.
#pragma once
#include <memory>

namespace q7fe {

class SignalWatch {
public:
    // Made first in main, before any other thread starts: on Linux the
    // signals are blocked here, so every thread started later leaves them to
    // the watch's own thread.
    SignalWatch();
    // On Windows a close event waits for this before the system ends the process.
    ~SignalWatch();
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The signal that is ending the program (SIGINT or SIGTERM), or 0 for none.
int EndingSignal();
// "SIGINT", "SIGTERM"; "a signal" for another.
const char *SignalName(int signal);
// The conventional exit status of a program a signal ended: 130 for SIGINT, 143 for SIGTERM.
inline int SignalExitCode(int signal) { return 128 + signal; }

}  // namespace q7fe
