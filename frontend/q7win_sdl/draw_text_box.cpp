// Text boxes: labels, titles, the details box and the game list. Rows are
// laid out by the toolkit's line height from the first line in view; a list
// highlights its selection, puts cells at their columns and shows its scroll
// bar when the lines overflow; a box of several rows wraps long lines, and a
// text too wide for its place ends in an ellipsis.
#include <algorithm>

#include "canvas.h"
#include "draw.h"
#include "scroll_bar.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {

constexpr int kListPadding = 4;     // between a list's edge (or a column's start) and its text
constexpr int kLabelPadding = 3;    // keeps a label clear of a box that ends where it starts
constexpr int kRightAlignGap = 6;   // between a right-aligned line and the control it stops before
constexpr int kSlack = 2;

SDL_Color TextColor(int fontId) {
    switch (fontId) {
    case 1: return kLabel;
    case 2: return kTitle;
    default: return kText;
    }
}

// Where a right-aligned line ends: the box's right edge, or just before a
// control that starts inside the box on the same rows (a label in front of
// its edit box), so the text never runs under it.
int RightAlignedEnd(const q7win::ControlView &box, const std::vector<q7win::ControlView> &all) {
    SDL_Rect rect = RectOf(box);
    int end = rect.x + rect.w;
    for (const q7win::ControlView &other : all) {
        if (other.handle == box.handle) continue;
        SDL_Rect o = RectOf(other);
        bool sameRows = o.y < rect.y + rect.h && o.y + o.h > rect.y;
        if (sameRows && o.x > rect.x && o.x < end) end = std::max(rect.x, o.x - kRightAlignGap);
    }
    return end;
}

int LineEnd(const q7win::ControlView &box, const std::vector<q7win::ControlView> &all) {
    SDL_Rect rect = RectOf(box);
    return (box.flags & Q7WIN_TEXT_ALIGN_RIGHT) != 0 ? RightAlignedEnd(box, all) : rect.x + rect.w;
}

// Lines are kept to the box's columns; a font's descenders may reach a little
// below a one-line label, and a right-aligned line may start left of its box,
// since only its end is fixed.
SDL_Rect RowsClip(const q7win::ControlView &box, int lineEnd) {
    SDL_Rect rect = RectOf(box);
    int left = (box.flags & Q7WIN_TEXT_ALIGN_RIGHT) != 0 ? 0 : rect.x;
    return SDL_Rect{left, rect.y - kSlack, lineEnd - left, rect.h + 2 * kSlack};
}

void DrawScrollBar(SDL_Renderer *r, const q7win::ControlView &box) {
    std::optional<ScrollBar> bar = ScrollBarOf(box);
    if (!bar) return;
    if (SDL_Texture *image = ImageTexture(r, box.cel))
        SDL_RenderCopy(r, image, nullptr, &bar->bar);
    else
        MissingImage(r, bar->bar);
    SDL_Rect thumb = Inset(bar->thumb, 3, 0);
    Fill(r, thumb, kThumb);
    Frame(r, thumb, kThumbEdge);
}

// One row of a box as drawn: a line of the model, or part of a wrapped one.
struct Row {
    int line;
    std::vector<std::string> cells;
};

// A box of several rows that nobody chooses lines in (the details box) wraps
// its long lines; a list keeps one row per line, so that a click finds its line.
std::vector<Row> RowsInView(const q7win::ControlView &box, TTF_Font *font, int rowCount) {
    std::vector<Row> rows;
    int count = box.lineCount;
    int first = std::clamp(box.scrollTop, 0, std::max(0, count - 1));
    bool wraps = !box.selectable && box.columns <= 1 && rowCount > 1;
    for (int i = first; i < count && static_cast<int>(rows.size()) < rowCount; ++i) {
        const std::vector<std::string> *line = LineOf(box, i);
        if (!line) break;
        const std::vector<std::string> &cells = *line;
        if (!wraps || cells.empty()) {
            rows.push_back(Row{i, cells});
            continue;
        }
        for (std::string &part : WrapLine(font, cells[0], box.w - 2 * kLabelPadding))
            rows.push_back(Row{i, {std::move(part)}});
    }
    if (static_cast<int>(rows.size()) > rowCount) rows.resize(static_cast<size_t>(rowCount));
    return rows;
}

}  // namespace

void DrawTextBox(SDL_Renderer *r, const q7win::ControlView &box, const std::vector<q7win::ControlView> &all) {
    SDL_Rect rect = RectOf(box);
    TTF_Font *font = FontFor(box.fontId);
    int lineHeight = q7win::LineHeight(box.fontId);
    bool centred = (box.flags & Q7WIN_TEXT_CENTERED) != 0 && !box.selectable;
    bool rightAligned = (box.flags & Q7WIN_TEXT_ALIGN_RIGHT) != 0;
    int padding = box.selectable ? kListPadding : kLabelPadding;
    int rightEnd = LineEnd(box, all);
    SDL_Color color = TextColor(box.fontId);
    {
        ClipScope clip(r, RowsClip(box, rightEnd));
        std::vector<Row> rows = RowsInView(box, font, std::max(1, box.visibleLines));
        for (size_t n = 0; n < rows.size(); ++n) {
            const Row &row = rows[n];
            SDL_Rect slot{rect.x, rect.y + static_cast<int>(n) * lineHeight, rect.w, lineHeight};
            int textTop = CenteredTop(font, slot.y, slot.h);
            bool selected = box.selectable && row.line == box.selected;
            if (selected) {
                Fill(r, slot, kSelection);
                Frame(r, slot, kSelectionEdge);
            }
            SDL_Color ink = selected ? kSelectedText : color;
            if (row.cells.empty()) continue;
            if (box.columns <= 1) {
                // A right-aligned line may reach left to the screen's edge: only its end is fixed.
                int room = rightAligned ? rightEnd : rect.w - 2 * padding;
                FittedLine text = FitLine(font, row.cells[0], room, ink);
                int x = slot.x + padding;
                if (rightAligned) x = rightEnd - text.width;
                else if (centred) x = slot.x + (slot.w - text.width) / 2;
                DrawLine(r, text, x, textTop);
                continue;
            }
            for (size_t c = 0; c < row.cells.size() && c < box.columnX.size(); ++c) {
                int start = rect.x + box.columnX[c];
                int end = c + 1 < box.columnX.size() ? rect.x + box.columnX[c + 1] : rect.x + rect.w;
                ClipScope cell(r, SDL_Rect{start, slot.y, std::max(0, end - start - 2), slot.h});
                DrawLine(r, FitLine(font, row.cells[c], end - start - 2 - padding, ink), start + padding, textTop);
            }
        }
    }
    DrawScrollBar(r, box);
}

int TextBoxLineEnd(const q7win::ControlView &box, const std::vector<q7win::ControlView> &all) {
    return LineEnd(box, all);
}

SDL_Rect TextBoxExtent(const q7win::ControlView &box, int lineEnd) {
    SDL_Rect extent = RowsClip(box, lineEnd);
    if (std::optional<ScrollBar> bar = ScrollBarOf(box)) SDL_UnionRect(&extent, &bar->bar, &extent);
    return extent;
}

}  // namespace q7winsdl::detail
