// What the canvas shows, control by control: what each control was drawn
// from and how far its drawing reaches, so that a frame redraws only the
// part of the screen where something changed.
#pragma once
#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

// Everything of a control that its drawing reads: two equal states draw the
// same pixels. A text box holds only the lines it can show.
struct DrawnState {
    q7win::Kind kind = q7win::Kind::TextBox;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    int fontId = 0;
    bool enabled = true, focus = false;
    std::string caption;
    HCELFILE cel = nullptr;
    bool checkbox = false, checked = false;
    std::string text;
    bool masked = false;
    int lineCount = 0, firstShown = 0;
    std::vector<std::vector<std::string>> shownLines;
    int columns = 1;
    std::vector<int> columnX;
    int selected = -1, scrollTop = 0, visibleLines = 0;
    bool selectable = false;
    int rightEnd = 0;
    int barX = 0, barY = 0, barHeight = 0;
    bool operator==(const DrawnState &) const = default;
};

struct Piece {
    HCHILDDATA handle = nullptr;
    SDL_Rect extent{};   // every pixel its drawing may touch
    // What a clip must not cut: a stretched picture (a button's image, a
    // list's scroll bar) is sampled differently when a clip cuts it. The rest
    // (fills, lines, text) gives the same pixels inside any clip.
    SDL_Rect whole{};
    DrawnState state;
};

struct Scene {
    bool drawn = false;              // false: the canvas shows nothing known
    HCELFILE background = nullptr;
    bool notice = false;             // a notice lay over the screen
    std::string place;               // the place line it showed ("" for none)
    std::vector<Piece> pieces;       // in drawing order
};

Scene SceneOf(const std::vector<q7win::ControlView> &controls, HCELFILE background, bool notice,
              const std::string &place = "");

// The one rectangle to draw again to go from the canvas showing `before` to
// showing `after`: the changed controls' old and new extents, grown until no
// stretched picture it touches is cut by it, so that every control is drawn
// there exactly as a full redraw draws it. Empty when nothing changed;
// nullopt when only a full redraw will do (the background, a notice, the
// place line, or the controls themselves came or went).
std::optional<SDL_Rect> Damage(const Scene &before, const Scene &after);

bool Touches(const SDL_Rect &a, const SDL_Rect &b);

}  // namespace q7winsdl::detail
