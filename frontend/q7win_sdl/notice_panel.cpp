// What the host draws over the screen: a notice (the screen veiled, and in
// front of it a panel with the notice's text, wrapped to the panel, and its
// buttons), the banner, and the line that says where the player is.
#include <algorithm>

#include "canvas.h"
#include "draw.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {

constexpr SDL_Color kVeil{0, 0, 0, 140};
constexpr int kTextPadding = 18;
// The banner: the toolkit's font 4, three lines at most, in a strip that
// keeps to the height the toolkit gives it.
constexpr int kBannerFont = 4, kBannerLines = 3, kBannerPadX = 12, kBannerPadY = 3;
constexpr SDL_Color kBannerFill{12, 22, 40, 240};
constexpr int kPlaceFont = 1;

SDL_Rect RectOf(const q7win::NoticeButton &b) { return SDL_Rect{b.x, b.y, b.w, b.h}; }

// The rows of a text wrapped to width, at most maxRows: the last one kept
// ends in an ellipsis when more would have followed.
std::vector<std::string> Rows(TTF_Font *font, const std::string &text, int width, int maxRows) {
    std::vector<std::string> rows = WrapLine(font, text, width);
    if (static_cast<int>(rows.size()) > maxRows) {
        rows.resize(static_cast<size_t>(maxRows));
        rows.back() = Ellipsize(font, rows.back() + " \u2026", width);
    }
    return rows;
}

// News over the screen: as tall as its lines need, every word of them shown
// when they fit in three.
void DrawBanner(SDL_Renderer *r, const q7win::NoticeView &banner) {
    TTF_Font *font = FontFor(kBannerFont);
    int lineHeight = font ? TTF_FontLineSkip(font) : 14;
    int maxRows = std::max(1, std::min(kBannerLines, (banner.h - 2 * kBannerPadY) / lineHeight));
    std::vector<std::string> rows = Rows(font, banner.text, banner.w - 2 * kBannerPadX, maxRows);
    int height = std::min(banner.h, static_cast<int>(rows.size()) * lineHeight + 2 * kBannerPadY);
    SDL_Rect strip{banner.x, banner.y, banner.w, height};
    SDL_BlendMode mode;
    SDL_GetRenderDrawBlendMode(r, &mode);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    Fill(r, strip, kBannerFill);
    SDL_SetRenderDrawBlendMode(r, mode);
    Frame(r, strip, kFocusBorder);
    ClipScope clip(r, Inset(strip, 1, 1));
    int y = strip.y + kBannerPadY;
    for (const std::string &row : rows) {
        DrawText(r, font, row, strip.x + (strip.w - TextWidth(font, row)) / 2, y, kTitle);
        y += lineHeight;
    }
}

}  // namespace

void DrawVeil(SDL_Renderer *r) {
    SDL_BlendMode mode;
    SDL_GetRenderDrawBlendMode(r, &mode);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    Fill(r, SDL_Rect{0, 0, kScreenWidth, kScreenHeight}, kVeil);
    SDL_SetRenderDrawBlendMode(r, mode);
}

void DrawPlace(SDL_Renderer *r, const std::string &place) {
    TTF_Font *font = FontFor(kPlaceFont);
    FittedLine line = FitLine(font, place, kPlaceRect.w, kLabel);
    DrawLine(r, line, kPlaceRect.x + kPlaceRect.w - line.width, CenteredTop(font, kPlaceRect.y, kPlaceRect.h));
}

void DrawNotice(SDL_Renderer *r, const q7win::NoticeView &notice) {
    // A banner leaves the screen to the player; a notice or a busy word veils it.
    if (notice.banner) {
        DrawBanner(r, notice);
        return;
    }
    DrawVeil(r);

    SDL_Rect panel{notice.x, notice.y, notice.w, notice.h};
    Fill(r, panel, kBase);
    Frame(r, panel, kFocusBorder, 2);

    TTF_Font *font = FontFor(kButtonFont);
    int lineHeight = font ? TTF_FontLineSkip(font) : 16;
    int textBottom = notice.buttons.empty() ? panel.y + panel.h - kTextPadding : notice.buttons.front().y - 8;
    int maxRows = std::max(1, (textBottom - panel.y - kTextPadding) / lineHeight);
    std::vector<std::string> rows = Rows(font, notice.text, panel.w - 2 * kTextPadding, maxRows);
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
