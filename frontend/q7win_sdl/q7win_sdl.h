// Q7WinSdl: draws the toolkit's control model with SDL2, offscreen into PNG
// files or in an 800×600 window that also takes the player's input.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace q7winsdl {

// Headless: makes `screenshot FILE` script steps write PNGs. Needs no display
// and no video driver, only the DejaVu fonts (fonts-dejavu-core).
bool InstallOffscreen(std::string *error);

// Opens the window and makes it the loop's input (clicks, typing, Tab, Enter,
// Backspace, Escape, Up, Down, the wheel) and the screenshot handler. Closing
// the window asks the toolkit to close (q7win::RequestClose). The window can
// be resized; F11 makes it fullscreen and back.
bool OpenWindow(std::string *error);
// Closes the window if it is open; the loop has no input pump afterwards.
void CloseWindow();
// How often the window drew the model: only when it changed, never while idle.
uint64_t FramesDrawn();

// How the window's waits for input ended: by a server message queued while it
// waited, by the player's input (or the display's), or by running out of time.
struct WakeCounts {
    uint64_t byMessage = 0;
    uint64_t byInput = 0;
    uint64_t timedOut = 0;
};
WakeCounts Wakes();
// Whether the open window waits on the display's connection and the
// network's wake-up together (X11 on Linux) rather than in SDL's own wait,
// which a message ends through an event pushed into SDL's queue.
bool WaitsOnDisplayConnection();
// For tests and benchmarks: runs just before the window starts waiting for
// input, and after each frame reached the window.
void SetBeforeWaitHook(std::function<void()> hook);
void SetFrameShownHook(std::function<void()> hook);

// For benchmarks: the moments of the window's turns, to see where a frame's
// time goes. Queued runs on the network's thread (a message went into an
// empty queue); the others on the loop's thread, in the order they happen.
enum class TracePoint {
    Queued,        // a message went into an empty queue
    TurnStart,     // the loop handed the window its turn
    TurnEnd,       // the window returned the turn; the idle proc runs next
    WaitStart,     // the window waits for input
    WaitEnd,
    PollStart,     // the window asks the display for input without waiting
    PollEnd,
    WakeSeen,      // the wait ended by the queued message (its wake-up or its SDL event)
    DrawStart,     // the model is drawn onto the canvas
    DrawEnd,
    PresentStart,  // the canvas is put on the window's surface,
    UpdateStart,   // and that surface on the display
    PresentEnd,
};
void SetTraceHook(std::function<void(TracePoint)> hook);

// Draws the model as it stands now into a PNG file.
bool RenderPng(const std::string &file, std::string *error);

}  // namespace q7winsdl
