// Turning SIGINT and SIGTERM (and Windows' console events) into the close a
// window's close button asks for, on a thread where taking locks is allowed.
#include "signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "cli/log_line.h"
#include "frontend/q7win/q7win_host.h"

namespace q7fe {
namespace {

std::atomic<int> gEnding{0};

// What every signal does, on a thread that may lock and log.
void Received(int signal) {
    int none = 0;
    if (!gEnding.compare_exchange_strong(none, signal)) {
        // The teardown is taking too long for whoever sent it again.
        q7cli::Log(q7cli::LogLevel::Warn, std::string("q7frontend: ") + SignalName(signal) + " again: ending at once");
        std::_Exit(SignalExitCode(signal));
    }
    q7cli::Log(q7cli::LogLevel::Info,
               std::string("q7frontend: ") + SignalName(signal) + ": ending as closing the window does");
    q7win::RequestClose();
}

#if defined(_WIN32)
// Signalled once main's teardown is done: Windows ends the process as soon as
// the handler of a close, logoff or shutdown event returns.
HANDLE gTornDown = nullptr;

BOOL WINAPI ConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        Received(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Received(SIGTERM);
        if (gTornDown) WaitForSingleObject(gTornDown, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}
#endif

}  // namespace

#if defined(_WIN32)

struct SignalWatch::Impl {};

SignalWatch::SignalWatch() : impl_(std::make_unique<Impl>()) {
    gTornDown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The system runs the handler on a thread of its own.
    SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

SignalWatch::~SignalWatch() {
    if (gTornDown) SetEvent(gTornDown);
}

#else

struct SignalWatch::Impl {
    sigset_t set;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

SignalWatch::SignalWatch() : impl_(std::make_unique<Impl>()) {
    sigemptyset(&impl_->set);
    sigaddset(&impl_->set, SIGINT);
    sigaddset(&impl_->set, SIGTERM);
    // Blocked here and in every thread started after: a handler could only
    // set a flag, while sigwait's thread may do what a close needs.
    pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
    impl_->thread = std::thread([impl = impl_.get()] {
        for (;;) {
            int signal = 0;
            if (sigwait(&impl->set, &signal) != 0) continue;
            if (impl->stopping) return;
            Received(signal);
        }
    });
}

SignalWatch::~SignalWatch() {
    impl_->stopping = true;
    // To the watch's thread alone: it ends without counting it as a signal.
    pthread_kill(impl_->thread.native_handle(), SIGTERM);
    impl_->thread.join();
}

#endif

int EndingSignal() { return gEnding.load(); }

const char *SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

}  // namespace q7fe
