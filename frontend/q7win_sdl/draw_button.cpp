// Buttons: the image stretched over the rectangle, the caption centred on it,
// a check mark on a checked checkbox, and a veil over a disabled one.
#include "canvas.h"
#include "draw.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {

// A tick three pixels thick, from the left middle down and up to the top right.
void DrawCheckMark(SDL_Renderer *r, const SDL_Rect &area) {
    SetColor(r, kCheck);
    int left = area.x, right = area.x + area.w - 1;
    int top = area.y, bottom = area.y + area.h - 3;
    int midX = area.x + area.w * 2 / 5;
    int midY = area.y + area.h / 2 - 1;
    for (int d = 0; d < 3; ++d) {
        SDL_RenderDrawLine(r, left, midY + d, midX, bottom + d);
        SDL_RenderDrawLine(r, midX, bottom + d, right, top + d);
    }
}

}  // namespace

void DrawButton(SDL_Renderer *r, const q7win::ControlView &button) {
    SDL_Rect rect = RectOf(button);
    if (SDL_Texture *image = ImageTexture(r, button.cel))
        SDL_RenderCopy(r, image, nullptr, &rect);
    else
        MissingImage(r, rect);
    if (button.checkbox && button.checked) DrawCheckMark(r, Inset(rect, 3, 2));
    if (!button.enabled) Fill(r, rect, kDisabledVeil);
    if (button.caption.empty()) return;
    TTF_Font *font = FontFor(kButtonFont);
    std::string caption = Ellipsize(font, button.caption, rect.w - 8);
    int x = rect.x + (rect.w - TextWidth(font, caption)) / 2;
    int y = CenteredTop(font, rect.y, rect.h);
    ClipScope clip(r, Inset(rect, 2, 2));
    if (button.enabled) DrawText(r, font, caption, x + 1, y + 1, SDL_Color{0, 0, 0, 160});
    DrawText(r, font, caption, x, y, button.enabled ? kText : kTextDisabled);
}

}  // namespace q7winsdl::detail
