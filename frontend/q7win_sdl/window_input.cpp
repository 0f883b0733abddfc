// Translating SDL's events: a left click, typed text, the editing keys, the
// wheel (over the list or its bar), the scroll bar's arrows, track and thumb,
// and the server browser's thumb.
#include "window_input.h"

#include <optional>

#include "frontend/q7win/browser.h"
#include "frontend/q7win/q7win_host.h"
#include "scroll_bar.h"

namespace q7winsdl::detail {

namespace {

constexpr int kWheelLines = 3;   // lines per notch of the wheel

// Keys not listed give nullopt and HandleEvent ignores them; typed characters arrive separately,
// as SDL_TEXTINPUT.
std::optional<q7win::Key> KeyOf(SDL_Keycode code) {
    switch (code) {
    case SDLK_TAB: return q7win::Key::Tab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return q7win::Key::Enter;
    case SDLK_BACKSPACE: return q7win::Key::Backspace;
    case SDLK_ESCAPE: return q7win::Key::Escape;
    case SDLK_UP: return q7win::Key::Up;
    case SDLK_DOWN: return q7win::Key::Down;
    default: return std::nullopt;
    }
}

struct ListBar {
    q7win::ControlView list;
    ScrollBar bar;
};

// Worked out afresh from the model for each event, so a press or drag meets the list as it is now.
// Empty when there is no list, it is disabled, or ScrollBarOf finds no bar for it.
std::optional<ListBar> ShownBar() {
    std::optional<q7win::ControlView> list = q7win::GameList();
    if (!list || !list->enabled) return std::nullopt;
    std::optional<ScrollBar> bar = ScrollBarOf(*list);
    if (!bar) return std::nullopt;
    return ListBar{std::move(*list), *bar};
}

// Scrolls through the toolkit's wheel, at a point inside the list, since the pointer itself may be
// on the bar or, in a drag, far from it. Negative lines go towards the start.
void ScrollList(const q7win::ControlView &list, int lines) {
    if (lines == 0) return;
    SDL_Point p = PointInside(list);
    q7win::Wheel(p.x, p.y, lines);
}

// A left press on the bar scrolls or takes the thumb; false when the press is not on a bar.
bool PressOnBar(int x, int y, Pointer &pointer) {
    std::optional<ListBar> shown = ShownBar();
    if (!shown || !Contains(shown->bar.bar, x, y)) return false;
    const ScrollBar &bar = shown->bar;
    // The arrows are tested before the thumb: the up arrow also lies above the thumb, and would
    // otherwise scroll a page.
    if (Contains(bar.up, x, y)) {
        ScrollList(shown->list, -1);
    } else if (Contains(bar.down, x, y)) {
        ScrollList(shown->list, +1);
    } else if (y < bar.thumb.y) {
        ScrollList(shown->list, -bar.visible);
    } else if (y >= bar.thumb.y + bar.thumb.h) {
        ScrollList(shown->list, +bar.visible);
    } else {
        pointer.dragging = true;
        // Where in the thumb it was taken, so that it doesn't jump to the pointer: pressed at 212
        // with its top at 200, grab is 12, and a move to 250 asks for a top of 238.
        pointer.grab = y - bar.thumb.y;
    }
    return true;
}

EventEffect DragTo(int y, const Pointer &pointer) {
    std::optional<ListBar> shown = ShownBar();
    if (!shown) return EventEffect::None;
    int top = TopForThumbAt(shown->bar, y - pointer.grab);
    if (top == shown->list.scrollTop) return EventEffect::Redisplay;
    ScrollList(shown->list, top - shown->list.scrollTop);
    return EventEffect::Scrolled;
}

EventEffect WheelAt(int x, int y, int lines) {
    if (std::optional<ListBar> shown = ShownBar(); shown && Contains(shown->bar.bar, x, y)) {
        ScrollList(shown->list, lines);
        return EventEffect::Scrolled;
    }
    q7win::Wheel(x, y, lines);
    return EventEffect::Scrolled;
}

}  // namespace

// Expects coordinates already put through ToCanvas. Acted makes the window's turn stop taking
// events; after Scrolled or Redisplay it goes on with the queue.
EventEffect HandleEvent(const SDL_Event &event, Pointer &pointer) {
    switch (event.type) {
    case SDL_QUIT:
        q7win::RequestClose();
        return EventEffect::Acted;
    case SDL_MOUSEMOTION:
        pointer.inside = true;
        pointer.x = event.motion.x;
        pointer.y = event.motion.y;
        if (pointer.draggingBrowser)
            return q7win::BrowserDragThumb(event.motion.y) ? EventEffect::Scrolled : EventEffect::Redisplay;
        if (pointer.dragging) return DragTo(event.motion.y, pointer);
        return EventEffect::Redisplay;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button != SDL_BUTTON_LEFT) return EventEffect::None;
        pointer.x = event.button.x;
        pointer.y = event.button.y;
        // The browser's thumb has first claim on a press, then the list's bar; only a press
        // neither takes becomes a click.
        if (q7win::BrowserGrabThumb(event.button.x, event.button.y)) {
            pointer.draggingBrowser = true;
            return EventEffect::Scrolled;
        }
        if (PressOnBar(event.button.x, event.button.y, pointer)) return EventEffect::Scrolled;
        q7win::Click(event.button.x, event.button.y);
        return EventEffect::Acted;
    case SDL_MOUSEBUTTONUP:
        // Ends a drag wherever the button is released, on the bar or not.
        if (event.button.button == SDL_BUTTON_LEFT) {
            pointer.dragging = false;
            if (pointer.draggingBrowser) q7win::BrowserReleaseThumb();
            pointer.draggingBrowser = false;
        }
        return EventEffect::None;
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports its sign reversed, which is undone here: flipped with y -1 is 1
        // notch, so -3 lines.
        int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (notches == 0) return EventEffect::None;
        int x = event.wheel.mouseX, y = event.wheel.mouseY;
        // A notch away from the player scrolls up, towards earlier lines.
        return WheelAt(x, y, -notches * kWheelLines);
    }
    case SDL_TEXTINPUT:
        q7win::TypeText(event.text.text);
        return EventEffect::Acted;
    case SDL_KEYDOWN:
        if (std::optional<q7win::Key> key = KeyOf(event.key.keysym.sym)) {
            q7win::PressKey(*key);
            return EventEffect::Acted;
        }
        return EventEffect::None;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        // The cursor image is drawn only while inside is set, so entering and leaving both need a
        // new picture.
        case SDL_WINDOWEVENT_ENTER: pointer.inside = true; return EventEffect::Redisplay;
        case SDL_WINDOWEVENT_LEAVE: pointer.inside = false; return EventEffect::Redisplay;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: return EventEffect::Redisplay;
        default: return EventEffect::None;
        }
    default:
        return EventEffect::None;
    }
}

namespace {

// Maps a window coordinate to the canvas. With origin 100, size 1600 and full 800, 900 gives 400,
// and 99 gives -1 where plain division would give 0. An empty size returns v as it is, avoiding a
// division by zero.
int Scale(int v, int origin, int size, int full) {
    if (size <= 0) return v;
    long d = static_cast<long>(v - origin) * full;
    // Rounds towards minus infinity, so a point just left of the picture stays outside it.
    return static_cast<int>(d >= 0 ? d / size : -((-d + size - 1) / size));
}

}  // namespace

// Rewrites the event in place, so it must run just once per event. Points beside the picture come
// out below 0 or past the canvas's edge and are not clamped.
void ToCanvas(SDL_Event &event, const SDL_Rect &place) {
    constexpr int kW = 800, kH = 600;
    auto map = [&](Sint32 &x, Sint32 &y) {
        x = Scale(x, place.x, place.w, kW);
        y = Scale(y, place.y, place.h, kH);
    };
    switch (event.type) {
    case SDL_MOUSEMOTION: map(event.motion.x, event.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: map(event.button.x, event.button.y); break;
    case SDL_MOUSEWHEEL: map(event.wheel.mouseX, event.wheel.mouseY); break;
    default: break;
    }
}

}  // namespace q7winsdl::detail
