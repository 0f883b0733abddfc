// The window's wait for input or a server message (display_wait.h).
#include "display_wait.h"

#include <SDL_syswm.h>

#include <atomic>

#if defined(__linux__) && defined(SDL_VIDEO_DRIVER_X11)
#define Q7_WAIT_ON_DISPLAY_FD 1
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace q7winsdl::detail {

namespace {

Uint32 gWakeEvent = 0;                 // registered once per process
std::atomic<bool> gOnDisplay{false};   // read by the network's thread

#if Q7_WAIT_ON_DISPLAY_FD
int gDisplayFd = -1;
// Never closed: the network's thread may still be signalling it while the
// window closes, and a closed number could be handed to another file.
int gMessageFd = -1;

int MessageFd() {
    if (gMessageFd < 0) gMessageFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return gMessageFd;
}

bool TakeEvent(SDL_Event *event) {
    return SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}
#endif


}  // namespace

void OpenDisplayWait(SDL_Window *window) {
    if (gWakeEvent == 0) gWakeEvent = SDL_RegisterEvents(1);
    gOnDisplay = false;
#if Q7_WAIT_ON_DISPLAY_FD
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 && MessageFd() >= 0) {
        // A wake-up signalled as the last window closed must not end this one's first wait.
        uint64_t stale;
        [[maybe_unused]] ssize_t got = read(gMessageFd, &stale, sizeof stale);
        gDisplayFd = ConnectionNumber(info.info.x11.display);
        gOnDisplay = gDisplayFd >= 0;
    }
#else
    (void)window;
#endif
}

void CloseDisplayWait() {
    gOnDisplay = false;
#if Q7_WAIT_ON_DISPLAY_FD
    gDisplayFd = -1;
#endif
}

bool WaitsOnDisplay() { return gOnDisplay; }

void SignalMessage() {
#if Q7_WAIT_ON_DISPLAY_FD
    if (gOnDisplay) {
        uint64_t one = 1;
        // A full counter already wakes the wait; nothing is lost by a failed write.
        [[maybe_unused]] ssize_t written = write(gMessageFd, &one, sizeof one);
        return;
    }
#endif
    if (gWakeEvent == 0 || gWakeEvent == static_cast<Uint32>(-1)) return;
    SDL_Event wake{};
    wake.type = gWakeEvent;
    SDL_PushEvent(&wake);   // safe from any thread
}

bool IsMessageEvent(const SDL_Event &event) { return gWakeEvent != 0 && event.type == gWakeEvent; }

WaitEnd WaitForInputOrMessage(uint32_t timeoutMs, SDL_Event *event, bool *haveEvent) {
    *haveEvent = false;
#if Q7_WAIT_ON_DISPLAY_FD
    if (gOnDisplay) {
        // Reads what the display sent and flushes what we asked of it, so a
        // quiet connection means nothing is waiting in the library's queue.
        SDL_PumpEvents();
        if ((*haveEvent = TakeEvent(event))) return WaitEnd::Input;
        pollfd fds[2] = {{gDisplayFd, POLLIN, 0}, {gMessageFd, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(timeoutMs));
        if (ready < 0 && errno != EINTR) return WaitEnd::TimedOut;
        bool message = (fds[1].revents & POLLIN) != 0;
        if (message) {
            uint64_t count;
            [[maybe_unused]] ssize_t got = read(gMessageFd, &count, sizeof count);
        }
        // A signal (EINTR) may have queued SDL's quit event: look at the display then too.
        if (fds[0].revents != 0 || ready < 0) {
            SDL_PumpEvents();
            *haveEvent = TakeEvent(event);
        }
        if (message) return WaitEnd::Message;
        return *haveEvent ? WaitEnd::Input : WaitEnd::TimedOut;
    }
#endif
    if (SDL_WaitEventTimeout(event, static_cast<int>(timeoutMs)) == 0) return WaitEnd::TimedOut;
    *haveEvent = true;
    return IsMessageEvent(*event) ? WaitEnd::Message : WaitEnd::Input;
}

}  // namespace q7winsdl::detail
