// The player's input in the window: SDL's events turned into the toolkit's
// clicks, typing, keys and wheel, plus clicks and drags on the scroll bar.
#pragma once
#include <SDL.h>

namespace q7winsdl::detail {

struct Pointer {
    bool inside = false;      // over the window: the cursor image is shown there
    int x = 0, y = 0;
    bool dragging = false;    // the game list's scroll bar thumb is held
    bool draggingBrowser = false;  // the server browser's is
    int grab = 0;             // where on the thumb it was taken, from its top
};

enum class EventEffect {
    None,
    Redisplay,   // only the window needs showing again (the pointer moved, it was uncovered)
    Scrolled,    // the model changed, and no callback of the module ran
    Acted,       // the toolkit got input that may run the module's callbacks, or the window closed
};

EventEffect HandleEvent(const SDL_Event &event, Pointer &pointer);

// Moves the pointer positions of a mouse event from window pixels to the
// canvas's 800×600, which the window shows scaled into place. A point beside
// the picture lands outside the canvas, where no control is.
void ToCanvas(SDL_Event &event, const SDL_Rect &place);

}  // namespace q7winsdl::detail
