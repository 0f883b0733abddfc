// The window's wait for input that a server message also ends. Where the
// display's connection is a file descriptor of this process (X11 on Linux),
// the wait sleeps on it and on a wake-up of its own together, so a message
// ends the wait without a trip through the display server; elsewhere (Win32,
// SDL's dummy driver) the message pushes an SDL event into SDL's own wait.
#pragma once
#include <SDL.h>

#include <cstdint>

namespace q7winsdl::detail {

// Chooses the wait for this window; call once the window is open.
void OpenDisplayWait(SDL_Window *window);
void CloseDisplayWait();
// Whether the wait sleeps on the display's connection directly.
bool WaitsOnDisplay();

// A message went into the empty queue; any thread may call it.
void SignalMessage();

enum class WaitEnd { Input, Message, TimedOut };
// Waits up to timeoutMs for the display's input or a signalled message.
// *haveEvent says whether *event holds the first event taken: always on
// Input, not always on Message (when only the message came, the display is
// not asked, which costs more than the message).
WaitEnd WaitForInputOrMessage(uint32_t timeoutMs, SDL_Event *event, bool *haveEvent);
// The event SDL's own wait sees for a message, where it is the one waited in.
bool IsMessageEvent(const SDL_Event &event);

}  // namespace q7winsdl::detail
