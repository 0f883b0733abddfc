// Drawing the model's pieces on the canvas: the background and one function
// per kind of control, each from its ControlView.
#pragma once
#include <SDL.h>

#include <string>
#include <vector>

#include "frontend/q7win/browser.h"
#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

// The control's rectangle; the model's y is its bottom edge.
inline SDL_Rect RectOf(const q7win::ControlView &v) { return SDL_Rect{v.x, v.y - v.h, v.w, v.h}; }

// Line n of a text box, when the view holds it (a view may hold only the
// lines in view).
inline const std::vector<std::string> *LineOf(const q7win::ControlView &v, int n) {
    int at = n - v.firstLine;
    if (at < 0 || at >= static_cast<int>(v.lines.size())) return nullptr;
    return &v.lines[static_cast<size_t>(at)];
}

// On the whole canvas, or only on area (the renderer's clip must keep to it).
void DrawBackground(SDL_Renderer *r, HCELFILE background, const SDL_Rect *area = nullptr);
void DrawButton(SDL_Renderer *r, const q7win::ControlView &button);
void DrawEditBox(SDL_Renderer *r, const q7win::ControlView &box);
// The other controls tell a right-aligned box where its lines must stop.
void DrawTextBox(SDL_Renderer *r, const q7win::ControlView &box, const std::vector<q7win::ControlView> &all);
// Where a text box's lines end (the right edge, or before the control a
// right-aligned line stops at), and every pixel its drawing may touch.
int TextBoxLineEnd(const q7win::ControlView &box, const std::vector<q7win::ControlView> &all);
SDL_Rect TextBoxExtent(const q7win::ControlView &box, int lineEnd);
// The host's notice, in front of everything; a banner without the veil.
void DrawNotice(SDL_Renderer *r, const q7win::NoticeView &notice);
// The screen's whole area darkened, as behind a notice.
void DrawVeil(SDL_Renderer *r);
// Where the player is, beside the exit button on the LAN screen.
void DrawPlace(SDL_Renderer *r, const std::string &place);
inline constexpr SDL_Rect kPlaceRect{170, 531, 606, 35};
// The host's server browser, which comes before any screen: all of the canvas.
void DrawBrowser(SDL_Renderer *r, const q7win::BrowserView &browser);

}  // namespace q7winsdl::detail
