// The host's notice: the screen veiled, and in front of it a panel with the
// notice's text, wrapped to the panel, and its buttons.
#include "canvas.h"
#include "draw.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {

constexpr SDL_Color kVeil{0, 0, 0, 140};
constexpr int kTextPadding = 18;

SDL_Rect RectOf(const q7win::NoticeButton &b) { return SDL_Rect{b.x, b.y, b.w, b.h}; }

}  // namespace

void DrawNotice(SDL_Renderer *r, const q7win::NoticeView &notice) {
    // A notice that waits for an answer veils the screen; a banner leaves it to the player.
    if (!notice.banner) {
        SDL_BlendMode mode;
        SDL_GetRenderDrawBlendMode(r, &mode);
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        Fill(r, SDL_Rect{0, 0, kScreenWidth, kScreenHeight}, kVeil);
        SDL_SetRenderDrawBlendMode(r, mode);
    }

    SDL_Rect panel{notice.x, notice.y, notice.w, notice.h};
    Fill(r, panel, kBase);
    Frame(r, panel, kFocusBorder, 2);

    TTF_Font *font = FontFor(kButtonFont);
    int lineHeight = font ? TTF_FontLineSkip(font) : 16;
    int textBottom = notice.buttons.empty() ? panel.y + panel.h - kTextPadding : notice.buttons.front().y - 8;
    std::vector<std::string> rows = WrapLine(font, notice.text, panel.w - 2 * kTextPadding);
    int maxRows = std::max(1, (textBottom - panel.y - kTextPadding) / lineHeight);
    if (static_cast<int>(rows.size()) > maxRows) {
        rows.resize(static_cast<size_t>(maxRows));
        rows.back() = Ellipsize(font, rows.back() + " \u2026", panel.w - 2 * kTextPadding);
    }
    int height = static_cast<int>(rows.size()) * lineHeight;
    int y = panel.y + kTextPadding + (textBottom - panel.y - kTextPadding - height) / 2;
    {
        ClipScope clip(r, Inset(panel, 4, 4));
        for (const std::string &row : rows) {
            int x = panel.x + (panel.w - TextWidth(font, row)) / 2;
            DrawText(r, font, row, x, y, kTitle);
            y += lineHeight;
        }
    }
    for (const q7win::NoticeButton &b : notice.buttons) {
        SDL_Rect rect = RectOf(b);
        Fill(r, rect, kSelection);
        Frame(r, rect, kSelectionEdge);
        std::string caption = Ellipsize(font, b.caption, rect.w - 8);
        int x = rect.x + (rect.w - TextWidth(font, caption)) / 2;
        DrawText(r, font, caption, x, CenteredTop(font, rect.y, rect.h), kSelectedText);
    }
}

}  // namespace q7winsdl::detail
