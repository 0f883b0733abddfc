// The window: it shows the 800×600 canvas scaled to the window with its
// aspect kept, draws the cursor image at the pointer, and is the loop's input
// pump. It draws the model again only when the model's version moved, and
// then only where the screen changed, and puts only that part on the display;
// it sleeps in a wait for input in between, which a server message ends
// (display_wait.h).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "canvas.h"
#include "display_wait.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7win/q7win_host.h"
#include "q7win_sdl.h"
#include "window_input.h"

namespace q7winsdl {

namespace {

using namespace detail;

struct Window {
    SDL_Window *window = nullptr;
    Canvas *canvas = nullptr;
    uint64_t drawnVersion = 0;
    bool drawn = false;
    bool systemCursorShown = true;
    Pointer pointer;
    std::chrono::steady_clock::time_point lastPoll{};
    std::chrono::steady_clock::time_point lastBusy{};   // the last look taken while messages waited
    int busyTurnsUnlooked = 0;   // turns that only handed the loop back (kBusyTurnsPerLook)
    bool redrawAll = false;      // the window was exposed, resized or made fullscreen
    bool changeWaiting = false;  // the model changed while server messages waited
    std::chrono::steady_clock::time_point changedAt{};
    // What the window's surface got with the last full picture.
    SDL_Surface *shownOn = nullptr;
    SDL_Point shownSize{0, 0};
    SDL_Surface *shownCursor = nullptr;
    std::string title;           // the window's title as last set
};

// While server messages wait, the display is asked for input at most this often.
constexpr auto kPollWhileBusy = std::chrono::milliseconds(2);
// While server messages wait, most turns only hand the loop back to the idle
// proc, which takes the next message; one in this many looks at the clock,
// the model and (kPollWhileBusy) the display. Looking on every turn cost the
// loop a quarter again of what taking the messages costs.
constexpr int kBusyTurnsPerLook = 8;
// How long after the last waiting message the window waits for the next one
// on the network's wake-up before it waits for input again.
constexpr auto kBurstGap = std::chrono::milliseconds(2);

Window *gWindow = nullptr;
uint64_t gFramesDrawn = 0;
WakeCounts gWakes;
std::function<void()> gBeforeWait;
std::function<void()> gFrameShown;
std::function<void(TracePoint)> gTrace;

void Trace(TracePoint point) {
    if (gTrace) gTrace(point);
}

// Where the canvas sits in a window of this size: as large as fits, centred.
SDL_Rect Placement(int windowW, int windowH) {
    if (windowW * kScreenHeight <= windowH * kScreenWidth) {
        int h = windowW * kScreenHeight / kScreenWidth;
        return SDL_Rect{0, (windowH - h) / 2, windowW, h};
    }
    int w = windowH * kScreenWidth / kScreenHeight;
    return SDL_Rect{(windowW - w) / 2, 0, w, windowH};
}

SDL_Rect CurrentPlacement(const Window &w) {
    int ww = kScreenWidth, wh = kScreenHeight;
    SDL_GetWindowSize(w.window, &ww, &wh);
    return Placement(ww, wh);
}

// Our cursor image replaces the system's while the screen has one; it points
// with its top left pixel.
void ShowCursorImage(Window &w, SDL_Surface *target, const SDL_Rect &place, SDL_Surface *cursor) {
    bool ours = cursor != nullptr;
    if (ours == w.systemCursorShown) {
        SDL_ShowCursor(ours ? SDL_DISABLE : SDL_ENABLE);
        w.systemCursorShown = !ours;
    }
    if (!ours || !w.pointer.inside) return;
    bool unscaled = place.w == kScreenWidth && place.h == kScreenHeight;
    SDL_Rect at{place.x + w.pointer.x * place.w / kScreenWidth, place.y + w.pointer.y * place.h / kScreenHeight,
                cursor->w * place.w / kScreenWidth, cursor->h * place.h / kScreenHeight};
    if (unscaled) SDL_BlitSurface(cursor, nullptr, target, &at);
    else SDL_BlitScaled(cursor, nullptr, target, &at);
}

// An unscaled part of the canvas onto the window's surface. The window's
// usual format is the canvas's without its alpha, which the display ignores:
// then rows are copied as they are, which SDL's converting copy does several
// times slower, pixel by pixel.
void CopyToWindow(SDL_Surface *canvas, const SDL_Rect &from, SDL_Surface *target, const SDL_Rect &to) {
    SDL_Rect bounds{0, 0, target->w, target->h}, into;
    Uint32 canvasFormat = canvas->format->format, targetFormat = target->format->format;
    bool sameLayout = canvasFormat == targetFormat ||
                      (canvasFormat == SDL_PIXELFORMAT_ARGB8888 && targetFormat == SDL_PIXELFORMAT_RGB888);
    if (!sameLayout || !SDL_IntersectRect(&to, &bounds, &into) || SDL_MUSTLOCK(target) ||
        from.w != to.w || from.h != to.h) {
        SDL_Rect blitTo = to;
        SDL_BlitSurface(canvas, &from, target, &blitTo);
        return;
    }
    int dx = into.x - to.x, dy = into.y - to.y;
    const auto *src = static_cast<const uint8_t *>(canvas->pixels) + (from.y + dy) * canvas->pitch + (from.x + dx) * 4;
    auto *dst = static_cast<uint8_t *>(target->pixels) + into.y * target->pitch + into.x * 4;
    for (int row = 0; row < into.h; ++row)
        std::memcpy(dst + row * target->pitch, src + row * canvas->pitch, static_cast<size_t>(into.w) * 4);
}

// Puts the canvas on the window: only the part drawn since it was last shown,
// or all of it when asked, when the window's surface is new (it was resized),
// when the picture is scaled (a part scaled alone would be sampled
// differently) or when the cursor image changed.
void Show(Window &w, bool all) {
    Trace(TracePoint::PresentStart);
    SDL_Rect area = TakeUnshown();
    SDL_Surface *target = SDL_GetWindowSurface(w.window);
    if (!target) return;
    SDL_Rect place = Placement(target->w, target->h);
    bool unscaled = place.w == kScreenWidth && place.h == kScreenHeight;
    SDL_Surface *cursor = ImageSurface(q7win::Screen().cursor);
    all = all || !unscaled || target != w.shownOn || target->w != w.shownSize.x || target->h != w.shownSize.y ||
          cursor != w.shownCursor;
    if (!all && SDL_RectEmpty(&area)) {
        Trace(TracePoint::PresentEnd);
        return;
    }
    if (all) {
        if (unscaled) {
            CopyToWindow(w.canvas->surface, SDL_Rect{0, 0, kScreenWidth, kScreenHeight}, target, place);
        } else {
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            SDL_BlitScaled(w.canvas->surface, nullptr, target, &place);
        }
        ShowCursorImage(w, target, place, cursor);
        w.shownOn = target;
        w.shownSize = SDL_Point{target->w, target->h};
        w.shownCursor = cursor;
        Trace(TracePoint::UpdateStart);
        SDL_UpdateWindowSurface(w.window);
        Trace(TracePoint::PresentEnd);
        return;
    }
    SDL_Rect to{place.x + area.x, place.y + area.y, area.w, area.h};
    CopyToWindow(w.canvas->surface, area, target, to);
    // The cursor over the part put there anew, and only there: blended again
    // where it already lies, its edges would darken.
    SDL_SetClipRect(target, &to);
    ShowCursorImage(w, target, place, cursor);
    SDL_SetClipRect(target, nullptr);
    Trace(TracePoint::UpdateStart);
    SDL_UpdateWindowSurfaceRects(w.window, &to, 1);
    Trace(TracePoint::PresentEnd);
}

// The frame waits while server messages do, so that an answer of many
// messages is drawn once when it is all in, but never longer than this.
constexpr auto kLongestFrameDelay = std::chrono::milliseconds(16);

// messagesWaiting and now as the turn found them: the loop has just looked
// at the queue, and each look contends with the network's thread, which is
// filling it.
void DrawIfChanged(Window &w, bool messagesWaiting, std::chrono::steady_clock::time_point now) {
    uint64_t version = q7win::ModelVersion();
    bool all = w.redrawAll || !w.drawn;
    if (!all && version == w.drawnVersion) return;
    // The place is part of the model: the title changes with it.
    if (std::string title = q7win::WindowTitle(); title != w.title) {
        SDL_SetWindowTitle(w.window, title.c_str());
        w.title = std::move(title);
    }
    if (!all && messagesWaiting) {
        if (!w.changeWaiting) {
            w.changeWaiting = true;
            w.changedAt = now;
        }
        if (now - w.changedAt < kLongestFrameDelay) return;
    }
    std::string error;
    Trace(TracePoint::DrawStart);
    bool drew = DrawModel(&error, all ? DrawExtent::All : DrawExtent::Changes);
    Trace(TracePoint::DrawEnd);
    if (!drew) return;
    ++gFramesDrawn;
    w.drawn = true;
    w.drawnVersion = version;
    w.changeWaiting = false;
    w.redrawAll = false;
    Show(w, all);
    if (gFrameShown) gFrameShown();
}

// One turn of the loop: the picture first (the idle proc may have changed the
// model), then the events of at most one player action, so that a click that
// ends the screen is not followed by clicks meant for what was under it.
constexpr uint32_t kIdleWaitMs = 200;

void Turn(uint32_t waitMs, bool messagesWaiting);

void Pump(uint32_t waitMs, bool messagesWaiting) {
    Trace(TracePoint::TurnStart);
    Turn(waitMs, messagesWaiting);
    Trace(TracePoint::TurnEnd);
}

void Turn(uint32_t waitMs, bool messagesWaiting) {
    if (!gWindow) return;
    Window &w = *gWindow;
    if (messagesWaiting && ++w.busyTurnsUnlooked < kBusyTurnsPerLook) return;
    w.busyTurnsUnlooked = 0;
    auto now = std::chrono::steady_clock::now();
    DrawIfChanged(w, messagesWaiting, now);
    // Server messages waiting: the idle proc takes them back to back, and the
    // display is asked for input only every few turns, since asking costs more
    // than taking a message (a list of 1000 games is 1001 messages).
    if (messagesWaiting) {
        waitMs = 0;
        w.lastBusy = now;
        if (now - w.lastPoll < kPollWhileBusy) return;
        w.lastPoll = now;
    } else if (waitMs > 0 && now - w.lastBusy < kBurstGap) {
        // The queue ran dry inside a burst (a long list comes in a chunk at a
        // time): the next chunk is a moment away, and the network's own
        // wake-up reaches this thread without asking the display (or, where
        // the window waits in SDL's wait, without its round trip through the
        // display). A wake-up left from earlier messages only makes the next
        // turn come sooner; input waits for the burst's end.
        Trace(TracePoint::WaitStart);
        q7host::WaitWake(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kBurstGap - (now - w.lastBusy)).count() + 1));
        Trace(TracePoint::WaitEnd);
        return;
    }
    // Asking the display for events costs more than anything else in an idle
    // turn, so it is asked once: the rest of a batch comes from SDL's queue.
    SDL_Event event;
    bool have;
    if (waitMs > 0) {
        // Nothing needs a shorter turn while the window waits: a server message
        // ends the wait, and the screen's timers count in seconds. Each wake
        // asks the display for input (under Wine, a round trip to its server).
        waitMs = std::max(waitMs, kIdleWaitMs);
        if (gBeforeWait) gBeforeWait();
        Trace(TracePoint::WaitStart);
        WaitEnd end = WaitForInputOrMessage(waitMs, &event, &have);
        Trace(TracePoint::WaitEnd);
        if (end == WaitEnd::TimedOut) ++gWakes.timedOut;
        if (end == WaitEnd::Input) ++gWakes.byInput;
        if (end == WaitEnd::Message) {
            ++gWakes.byMessage;
            if (!have) Trace(TracePoint::WakeSeen);
        }
    } else {
        Trace(TracePoint::PollStart);
        have = SDL_PollEvent(&event) != 0;
        Trace(TracePoint::PollEnd);
    }
    bool redisplay = false;
    while (have) {
        EventEffect effect = EventEffect::None;
        if (IsMessageEvent(event)) {
            Trace(TracePoint::WakeSeen);
            // Only wakes the wait: the idle proc takes the message after this turn.
        } else if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F11) {
            bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
            SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            effect = EventEffect::Redisplay;
            w.redrawAll = true;
        } else {
            ToCanvas(event, CurrentPlacement(w));
            effect = HandleEvent(event, w.pointer);
            if (event.type == SDL_WINDOWEVENT && effect == EventEffect::Redisplay) w.redrawAll = true;
        }
        if (effect == EventEffect::Redisplay) redisplay = true;
        if (effect == EventEffect::Acted) break;
        have = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
    }
    if (w.redrawAll) DrawIfChanged(w, false, std::chrono::steady_clock::now());
    else if (redisplay && w.drawn) Show(w, true);
}

}  // namespace

bool OpenWindow(std::string *error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (gWindow) {
        // Open already: only the loop's input is installed again (a reset removes it).
        q7win::SetInputPump(Pump);
        q7win::SetScreenshotHandler(RenderPng);
        q7win::SetFrameKeeper(KeepFrame);
        return true;
    }
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The canvas is drawn in software: the window needs only a plain framebuffer, no GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#if defined(__linux__)
    // No X or Wayland display named: said before SDL's drivers look for one,
    // since some write their own unformatted line to stderr when they fail.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
        *error = "there is no display to show the window on";
        return false;
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = std::string("SDL found no video display (") + SDL_GetError() + ")";
        return false;
    }
    // Without a display SDL falls back to drivers that show nothing; a window
    // nobody can see would leave the player waiting on a screen that is not there.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *chosen = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && !chosen && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        *error = "there is no display to show the window on";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    Canvas *canvas = GetCanvas(error);
    if (!canvas) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_Window *window = SDL_CreateWindow(q7win::WindowTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          kScreenWidth, kScreenHeight, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        *error = std::string("cannot open the 800x600 window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetWindowMinimumSize(window, kScreenWidth / 4, kScreenHeight / 4);
    SDL_StartTextInput();
    OpenDisplayWait(window);
    // Runs on the network's thread.
    q7host::SetQueueFilledListener([] {
        Trace(TracePoint::Queued);
        SignalMessage();
    });
    gWindow = new Window;
    gWindow->window = window;
    gWindow->canvas = canvas;
    gWindow->title = q7win::WindowTitle();
    q7win::SetInputPump(Pump);
    q7win::SetScreenshotHandler(RenderPng);
    q7win::SetFrameKeeper(KeepFrame);
    DrawIfChanged(*gWindow, false, std::chrono::steady_clock::now());
    return true;
}

uint64_t FramesDrawn() { return gFramesDrawn; }

WakeCounts Wakes() { return gWakes; }

bool WaitsOnDisplayConnection() { return WaitsOnDisplay(); }

void SetBeforeWaitHook(std::function<void()> hook) { gBeforeWait = std::move(hook); }

void SetFrameShownHook(std::function<void()> hook) { gFrameShown = std::move(hook); }

void SetTraceHook(std::function<void(TracePoint)> hook) { gTrace = std::move(hook); }

void CloseWindow() {
    if (!gWindow) return;
    q7win::SetInputPump(nullptr);
    q7host::SetQueueFilledListener(nullptr);
    CloseDisplayWait();
    SDL_StopTextInput();
    SDL_DestroyWindow(gWindow->window);
    delete gWindow;
    gWindow = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace q7winsdl
