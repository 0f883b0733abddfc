// Making the canvas: SDL_ttf and SDL_image, the fonts, the surface and its
// software renderer. None of it needs a display or a video driver.
#include "canvas.h"

#include <SDL_image.h>

namespace q7winsdl::detail {

namespace {
Canvas *made = nullptr;
}  // namespace

SDL_Surface *CanvasSurfaceOf(SDL_Renderer *r) { return made && made->renderer == r ? made->surface : nullptr; }

Canvas *GetCanvas(std::string *error) {
    if (made) return made;
    if (!TTF_WasInit() && TTF_Init() != 0) {
        *error = std::string("cannot start SDL_ttf: ") + TTF_GetError();
        return nullptr;
    }
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
        *error = std::string("cannot start SDL_image's PNG support: ") + IMG_GetError();
        return nullptr;
    }
    if (!OpenFonts(error)) return nullptr;
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormat(0, kScreenWidth, kScreenHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) {
        *error = std::string("cannot make the 800x600 drawing surface: ") + SDL_GetError();
        return nullptr;
    }
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    if (!renderer) {
        *error = std::string("cannot start SDL's software renderer: ") + SDL_GetError();
        SDL_FreeSurface(surface);
        return nullptr;
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // Every pixel of the canvas is opaque (it starts cleared, and blending
    // over an opaque pixel leaves it opaque), so putting it on the window is
    // a plain copy: blending it there would give the same pixels, slower.
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
    made = new Canvas{surface, renderer};
    return made;
}

}  // namespace q7winsdl::detail
