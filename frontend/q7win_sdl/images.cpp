// The archive's images as SDL pictures: each file is read once and kept, as a
// surface for blits and as a texture for the canvas's renderer.
#include <SDL_image.h>

#include <map>

#include "canvas.h"
#include "frontend/q7win/q7win_host.h"

namespace q7winsdl::detail {

namespace {

struct Loaded {
    SDL_Surface *surface = nullptr;   // null: the file is not an image
    std::map<SDL_Renderer *, SDL_Texture *> textures;
};

std::map<std::string, Loaded> &Cache() {
    static auto *cache = new std::map<std::string, Loaded>;
    return *cache;
}

Loaded *Load(HCELFILE cel) {
    if (!cel) return nullptr;
    std::string file = q7win::CelFile(cel);
    if (file.empty()) return nullptr;
    auto &cache = Cache();
    auto it = cache.find(file);
    if (it == cache.end()) {
        Loaded loaded;
        if (SDL_Surface *raw = IMG_Load(file.c_str())) {
            loaded.surface = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
            if (loaded.surface) SDL_SetSurfaceBlendMode(loaded.surface, SDL_BLENDMODE_BLEND);
        }
        it = cache.emplace(file, std::move(loaded)).first;
    }
    return &it->second;
}

}  // namespace

SDL_Surface *ImageSurface(HCELFILE cel) {
    Loaded *loaded = Load(cel);
    return loaded ? loaded->surface : nullptr;
}

SDL_Texture *ImageTexture(SDL_Renderer *renderer, HCELFILE cel) {
    Loaded *loaded = Load(cel);
    if (!loaded || !loaded->surface) return nullptr;
    SDL_Texture *&texture = loaded->textures[renderer];
    if (!texture) {
        texture = SDL_CreateTextureFromSurface(renderer, loaded->surface);
        if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    }
    return texture;
}

}  // namespace q7winsdl::detail
