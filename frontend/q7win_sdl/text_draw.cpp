// Text through SDL_ttf: each line is rendered when the screen is drawn, which
// happens only when the model changed.
#include "text_draw.h"

namespace q7winsdl::detail {

int TextWidth(TTF_Font *font, const std::string &utf8) {
    int w = 0, h = 0;
    if (!font || utf8.empty() || TTF_SizeUTF8(font, utf8.c_str(), &w, &h) != 0) return 0;
    return w;
}

void DrawText(SDL_Renderer *r, TTF_Font *font, const std::string &utf8, int x, int y, SDL_Color color) {
    if (!font || utf8.empty()) return;
    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, utf8.c_str(), color);
    if (!surface) return;
    if (SDL_Texture *texture = SDL_CreateTextureFromSurface(r, surface)) {
        SDL_Rect to{x, y, surface->w, surface->h};
        SDL_RenderCopy(r, texture, nullptr, &to);
        SDL_DestroyTexture(texture);
    }
    SDL_FreeSurface(surface);
}

int CenteredTop(TTF_Font *font, int bandTop, int bandHeight) {
    int height = font ? TTF_FontHeight(font) : 0;
    return bandTop + (bandHeight - height) / 2;
}

std::string Bullets(const std::string &utf8) {
    std::string out;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += "\u2022";
    return out;
}

}  // namespace q7winsdl::detail
