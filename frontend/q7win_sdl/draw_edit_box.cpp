// Edit boxes: a dark field with a frame that lights up in the focused box,
// the text (bullets in a masked box) and the caret after it.
#include <algorithm>

#include "canvas.h"
#include "draw.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {
constexpr int kPadding = 4;
}

void DrawEditBox(SDL_Renderer *r, const q7win::ControlView &box) {
    SDL_Rect rect = RectOf(box);
    bool typing = box.focus && box.enabled;
    Fill(r, rect, kField);
    Frame(r, rect, typing ? kFocusBorder : kFieldBorder);
    TTF_Font *font = FontFor(box.fontId);
    std::string shown = box.masked ? Bullets(box.text) : box.text;
    SDL_Rect inner{rect.x + kPadding, rect.y + 1, rect.w - 2 * kPadding, rect.h - 2};
    int width = TextWidth(font, shown);
    // The caret stays in view: a text longer than the box shows its end while typed in.
    int shift = typing ? std::max(0, width + 2 - inner.w) : 0;
    int x = inner.x - shift;
    {
        ClipScope clip(r, inner);
        DrawText(r, font, shown, x, CenteredTop(font, rect.y, rect.h), box.enabled ? kText : kTextDisabled);
    }
    if (!typing) return;
    int caretX = std::min(x + width + 1, inner.x + inner.w - 1);
    SetColor(r, kCaret);
    SDL_RenderDrawLine(r, caretX, rect.y + 4, caretX, rect.y + rect.h - 5);
}

}  // namespace q7winsdl::detail
