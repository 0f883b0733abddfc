// The scroll bar's geometry, from the list's lines and its SCROLLBARPOS.
#include "scroll_bar.h"

#include <algorithm>

namespace q7winsdl::detail {

namespace {
constexpr int kArrowLength = 14;
constexpr int kMinThumb = 14;
}  // namespace

std::optional<ScrollBar> ScrollBarOf(const q7win::ControlView &box) {
    if (box.kind != q7win::Kind::TextBox || !(box.flags & Q7WIN_TEXT_SCROLLBAR) || !box.desc) return std::nullopt;
    const SCROLLBARPOS *pos = box.desc->pExtra.ptScroll;
    // The least height is 2 * 14 + 14 = 42, which leaves a track of at least 14 pixels, enough for
    // the smallest thumb.
    if (!pos || pos->nHeight < 2 * kArrowLength + kMinThumb) return std::nullopt;
    ScrollBar s;
    s.lines = box.lineCount;
    s.visible = std::max(1, box.visibleLines);
    // Past this point maxTop is at least 1, so the division by it below holds.
    if (s.lines <= s.visible) return std::nullopt;
    s.maxTop = s.lines - s.visible;
    // nY is the bar's bottom edge, so its top lies nHeight above.
    s.bar = SDL_Rect{pos->nX, pos->nY - pos->nHeight, kScrollBarWidth, pos->nHeight};
    s.up = SDL_Rect{s.bar.x, s.bar.y, s.bar.w, kArrowLength};
    s.down = SDL_Rect{s.bar.x, s.bar.y + s.bar.h - kArrowLength, s.bar.w, kArrowLength};
    s.track = SDL_Rect{s.bar.x, s.up.y + s.up.h, s.bar.w, s.down.y - (s.up.y + s.up.h)};
    // A track of 100 with 10 of 50 lines visible gives a thumb of 20 and a travel of 80; with
    // maxTop 40, top 10 puts the thumb 20 pixels down.
    int thumbHeight = std::max(kMinThumb, s.track.h * s.visible / s.lines);
    int top = std::clamp(box.scrollTop, 0, s.maxTop);
    int travel = s.track.h - thumbHeight;
    s.thumb = SDL_Rect{s.track.x, s.track.y + travel * top / s.maxTop, s.track.w, thumbHeight};
    return s;
}

// Inverse of the thumb placement in ScrollBarOf, rounded to the nearest line: with travel 80 and
// maxTop 40, offset 20 gives 10 and offset 21 gives 11.
int TopForThumbAt(const ScrollBar &bar, int thumbTop) {
    int travel = bar.track.h - bar.thumb.h;
    if (travel <= 0) return 0;
    int offset = std::clamp(thumbTop - bar.track.y, 0, travel);
    return (offset * bar.maxTop + travel / 2) / travel;
}

SDL_Point PointInside(const q7win::ControlView &box) { return SDL_Point{box.x + 1, box.y - box.h + 1}; }

// The right and bottom edges are outside, so adjoining rectangles never both claim a point.
bool Contains(const SDL_Rect &rect, int x, int y) {
    return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
}

}  // namespace q7winsdl::detail
