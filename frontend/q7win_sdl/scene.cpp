// The canvas's scene and the damage between two of them.
#include "scene.h"

#include <algorithm>

#include "canvas.h"
#include "draw.h"
#include "scroll_bar.h"

namespace q7winsdl::detail {

namespace {

// Damage compares these states to decide what to redraw, so a field the drawing reads but this
// copy omits would leave stale pixels on the canvas.
DrawnState StateOf(const q7win::ControlView &v, int lineEnd) {
    DrawnState s;
    s.kind = v.kind;
    s.x = v.x;
    s.y = v.y;
    s.w = v.w;
    s.h = v.h;
    s.flags = v.flags;
    s.fontId = v.fontId;
    s.enabled = v.enabled;
    s.focus = v.focus;
    s.caption = v.caption;
    s.cel = v.cel;
    s.checkbox = v.checkbox;
    s.checked = v.checked;
    s.text = v.text;
    s.masked = v.masked;
    if (v.kind == q7win::Kind::TextBox) {
        // A box shows at most one row per line in view, from its first line in view on.
        int count = v.lineCount;
        s.lineCount = count;
        s.firstShown = std::clamp(v.scrollTop, 0, std::max(0, count - 1));
        int last = std::min(count, s.firstShown + std::max(1, v.visibleLines));
        for (int i = s.firstShown; i < last; ++i)
            if (const std::vector<std::string> *cells = LineOf(v, i)) s.shownLines.push_back(*cells);
        s.columns = v.columns;
        s.columnX = v.columnX;
        s.selected = v.selected;
        s.scrollTop = v.scrollTop;
        s.visibleLines = v.visibleLines;
        s.selectable = v.selectable;
        // The line end can depend on a neighbouring control, so a box that did not change itself
        // still compares unequal when that neighbour moves.
        s.rightEnd = lineEnd;
        // The bar's position is copied by value, so a later change behind the pointer shows up as
        // a difference between two scenes.
        if (v.desc && v.desc->pExtra.ptScroll) {
            const SCROLLBARPOS *bar = v.desc->pExtra.ptScroll;
            s.barX = bar->nX;
            s.barY = bar->nY;
            s.barHeight = bar->nHeight;
        }
    }
    return s;
}

bool Contains(const SDL_Rect &outer, const SDL_Rect &inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// An empty area means nothing gathered yet; the first non-empty rectangle replaces it.
void Grow(SDL_Rect &area, const SDL_Rect &more) {
    if (SDL_RectEmpty(&more)) return;
    if (SDL_RectEmpty(&area)) area = more;
    else SDL_UnionRect(&area, &more, &area);
}

}  // namespace

bool Touches(const SDL_Rect &a, const SDL_Rect &b) { return SDL_HasIntersection(&a, &b) == SDL_TRUE; }

// Pieces keep the order of the controls, because Damage pairs two scenes by index.
Scene SceneOf(const std::vector<q7win::ControlView> &controls, HCELFILE background, bool notice,
              const std::string &place) {
    Scene scene;
    scene.drawn = true;
    scene.background = background;
    scene.notice = notice;
    scene.place = place;
    scene.pieces.reserve(controls.size());
    for (const q7win::ControlView &v : controls) {
        Piece piece;
        piece.handle = v.handle;
        int lineEnd = v.kind == q7win::Kind::TextBox ? TextBoxLineEnd(v, controls) : v.x + v.w;
        piece.extent = v.kind == q7win::Kind::TextBox ? TextBoxExtent(v, lineEnd) : RectOf(v);
        piece.state = StateOf(v, lineEnd);
        // For other controls, and for lists without a bar, whole stays empty and never makes the
        // damage grow.
        if (v.kind == q7win::Kind::Button) piece.whole = RectOf(v);
        else if (std::optional<ScrollBar> bar = ScrollBarOf(v)) piece.whole = bar->bar;
        scene.pieces.push_back(std::move(piece));
    }
    return scene;
}

std::optional<SDL_Rect> Damage(const Scene &before, const Scene &after) {
    if (!before.drawn || !after.drawn || before.notice || after.notice || before.background != after.background ||
        before.place != after.place || before.pieces.size() != after.pieces.size())
        return std::nullopt;
    SDL_Rect area{0, 0, 0, 0};
    for (size_t i = 0; i < after.pieces.size(); ++i) {
        const Piece &old = before.pieces[i], &now = after.pieces[i];
        // Handles are compared position by position, so a mere reordering also asks for a full
        // redraw.
        if (old.handle != now.handle) return std::nullopt;
        if (old.state == now.state && SDL_RectEquals(&old.extent, &now.extent)) continue;
        // The old extent is included so that what a moved or shrunken control leaves behind is
        // painted over.
        Grow(area, old.extent);
        Grow(area, now.extent);
    }
    // Taking in one picture can make the area touch another that this pass has already gone by, so
    // passes repeat until one adds nothing. An area spanning x 0 to 50 that meets a button at 40
    // to 100 grows to 100, and may then cut a button starting at 90. The loop ends because a
    // picture once contained stays contained.
    for (bool grew = !SDL_RectEmpty(&area); grew;) {
        grew = false;
        for (const Piece &piece : after.pieces)
            if (!SDL_RectEmpty(&piece.whole) && Touches(piece.whole, area) && !Contains(area, piece.whole)) {
                Grow(area, piece.whole);
                grew = true;
            }
    }
    SDL_Rect screen{0, 0, kScreenWidth, kScreenHeight};
    // Stays empty when nothing changed, which tells the caller something different from nullopt.
    SDL_Rect onScreen{0, 0, 0, 0};
    if (!SDL_RectEmpty(&area)) SDL_IntersectRect(&area, &screen, &onScreen);
    return onScreen;
}

}  // namespace q7winsdl::detail
