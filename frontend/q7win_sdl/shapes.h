// Plain shapes on the canvas: filled and framed rectangles, a clip that lasts
// for a scope, and the plain frame that stands in for a missing image.
#pragma once
#include <SDL.h>

#include "palette.h"

namespace q7winsdl::detail {

inline void Fill(SDL_Renderer *r, const SDL_Rect &rect, SDL_Color c) {
    SetColor(r, c);
    SDL_RenderFillRect(r, &rect);
}

inline void Frame(SDL_Renderer *r, const SDL_Rect &rect, SDL_Color c, int width = 1) {
    SetColor(r, c);
    for (int i = 0; i < width && 2 * i < rect.w && 2 * i < rect.h; ++i) {
        SDL_Rect edge{rect.x + i, rect.y + i, rect.w - 2 * i, rect.h - 2 * i};
        SDL_RenderDrawRect(r, &edge);
    }
}

inline SDL_Rect Inset(const SDL_Rect &rect, int dx, int dy) {
    return SDL_Rect{rect.x + dx, rect.y + dy, rect.w - 2 * dx, rect.h - 2 * dy};
}

inline void MissingImage(SDL_Renderer *r, const SDL_Rect &rect) {
    Fill(r, rect, kMissingFill);
    Frame(r, rect, kMissingFrame);
}

// Drawing inside the scope is kept to the rectangle (and to any clip around it).
class ClipScope {
public:
    ClipScope(SDL_Renderer *r, SDL_Rect rect) : r_(r), had_(SDL_RenderIsClipEnabled(r)) {
        SDL_RenderGetClipRect(r, &outer_);
        if (had_ && !SDL_IntersectRect(&rect, &outer_, &rect)) rect = SDL_Rect{0, 0, 0, 0};
        SDL_RenderSetClipRect(r, &rect);
    }
    ~ClipScope() { SDL_RenderSetClipRect(r_, had_ ? &outer_ : nullptr); }
    ClipScope(const ClipScope &) = delete;
    ClipScope &operator=(const ClipScope &) = delete;

private:
    SDL_Renderer *r_;
    bool had_;
    SDL_Rect outer_{};
};

}  // namespace q7winsdl::detail
