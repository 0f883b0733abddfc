// What every picture of the screen is drawn on: an 800×600 surface with SDL's
// software renderer, and the fonts and images drawn there.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

#include "host/q7win.h"

namespace q7winsdl::detail {

constexpr int kScreenWidth = 800, kScreenHeight = 600;

struct Canvas {
    SDL_Surface *surface = nullptr;   // ARGB8888, what screenshots and the window show
    SDL_Renderer *renderer = nullptr;
};

// Made on first use together with SDL_ttf, SDL_image and the fonts; null, with
// *error saying what is missing, when that fails. Lives as long as the process.
Canvas *GetCanvas(std::string *error);
// The canvas's surface when r is its renderer, for what is blended onto it directly.
SDL_Surface *CanvasSurfaceOf(SDL_Renderer *r);

// Draws the model as it stands now onto the canvas: all of it, or only where
// it differs from what the canvas showed (all of it when the background, a
// notice or the set of controls changed). The pixels are the same either way.
enum class DrawExtent { All, Changes };
bool DrawModel(std::string *error, DrawExtent extent = DrawExtent::All);
// The part of the canvas drawn since the last call, for the window to show
// again; empty when nothing was drawn.
SDL_Rect TakeUnshown();
// The toolkit's frame keeper (q7win::SetFrameKeeper): brings the canvas up
// to date while a screen takes input, so that when the screen is gone the
// canvas still holds its last frame. A notice, a busy word or the wait for
// the next screen is then drawn over that frame, dimmed, until a screen is
// drawn again. A reset forgets the frame.
void KeepFrame();

// Buttons carry no font of their own: their captions use this one.
constexpr int kButtonFont = -1;
bool OpenFonts(std::string *error);
TTF_Font *FontFor(int fontId);   // any number gets a font once OpenFonts succeeded

// An image handle's picture, loaded once per file; null for a missing image
// (no handle, no file behind it, or a file that is not an image).
SDL_Surface *ImageSurface(HCELFILE cel);
SDL_Texture *ImageTexture(SDL_Renderer *renderer, HCELFILE cel);

}  // namespace q7winsdl::detail
