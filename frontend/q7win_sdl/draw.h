// Drawing the model's pieces on the canvas: the background and one function
// per kind of control, each from its ControlView.
#pragma once
#include <SDL.h>

#include <vector>

#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

// The control's rectangle; the model's y is its bottom edge.
inline SDL_Rect RectOf(const q7win::ControlView &v) { return SDL_Rect{v.x, v.y - v.h, v.w, v.h}; }

void DrawBackground(SDL_Renderer *r, HCELFILE background);
void DrawButton(SDL_Renderer *r, const q7win::ControlView &button);
void DrawEditBox(SDL_Renderer *r, const q7win::ControlView &box);
// The other controls tell a right-aligned box where its lines must stop.
void DrawTextBox(SDL_Renderer *r, const q7win::ControlView &box, const std::vector<q7win::ControlView> &all);
// The host's notice, in front of everything.
void DrawNotice(SDL_Renderer *r, const q7win::NoticeView &notice);

}  // namespace q7winsdl::detail
