// The game list's scroll bar: where it lies and where its parts are, for
// drawing it and for the player's clicks and drags on it.
#pragma once
#include <SDL.h>

#include <optional>

#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

constexpr int kScrollBarWidth = 16;

struct ScrollBar {
    SDL_Rect bar{};           // the whole bar; its image is stretched over it
    SDL_Rect up{}, down{};    // the arrow ends: one line at a click
    SDL_Rect track{};         // between the arrows: a page at a click
    SDL_Rect thumb{};         // stands for the lines in view; dragged to scroll
    int lines = 0, visible = 0, maxTop = 0;
};

// The bar of a text box that carries one (the scroll-bar flag and a
// SCROLLBARPOS, whose nY is the bar's bottom edge), while its lines overflow.
std::optional<ScrollBar> ScrollBarOf(const q7win::ControlView &box);
// The first line in view that puts the thumb's top edge at thumbTop.
int TopForThumbAt(const ScrollBar &bar, int thumbTop);
// A point inside the box, where the toolkit's wheel reaches it.
SDL_Point PointInside(const q7win::ControlView &box);
bool Contains(const SDL_Rect &rect, int x, int y);

}  // namespace q7winsdl::detail
