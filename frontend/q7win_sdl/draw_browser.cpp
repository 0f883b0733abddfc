// The server browser: the screen's background and fonts, its rows of servers
// in columns with the chosen one lit and a server that stopped answering in
// grey (lit in grey when chosen), a server's mark ("new", "identity
// changed") at the end of its name's cell, the scroll bar when they
// overflow, the address box with its error, and the buttons, drawn as the
// screen's own.
#include <algorithm>

#include "canvas.h"
#include "draw.h"
#include "shapes.h"
#include "text_draw.h"

namespace q7winsdl::detail {

namespace {

constexpr int kLabelFont = 1, kTitleFont = 2, kRowFont = 4;
constexpr int kCellPadding = 6;
constexpr SDL_Color kErrorText{255, 170, 150, 255};
// A chosen row whose server stopped answering: lit in grey, its text light
// enough to read on it.
constexpr SDL_Color kGreyedSelection{64, 72, 88, 255};
constexpr SDL_Color kGreyedSelectionEdge{132, 142, 160, 255};
constexpr SDL_Color kGreyedSelectedText{222, 226, 234, 255};
// The marks: a server never played on, and one that proved another identity
// than the one known for its name, in the error's colour.
constexpr SDL_Color kNewMark{150, 222, 170, 255};
constexpr int kMarkGap = 8;

SDL_Rect ToSdl(const q7win::BrowserRect &r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

// The toolkit's own controls take a bottom edge.
q7win::ControlView ButtonView(const q7win::BrowserButton &b) {
    q7win::ControlView v;
    v.kind = q7win::Kind::Button;
    v.x = b.rect.x;
    v.y = b.rect.y + b.rect.h;
    v.w = b.rect.w;
    v.h = b.rect.h;
    v.caption = b.caption;
    v.cel = b.cel;
    v.enabled = b.enabled;
    return v;
}

q7win::ControlView AddressBoxView(const q7win::BrowserView &view) {
    q7win::ControlView v;
    v.kind = q7win::Kind::EditBox;
    v.x = view.addressBox.x;
    v.y = view.addressBox.y + view.addressBox.h;
    v.w = view.addressBox.w;
    v.h = view.addressBox.h;
    v.fontId = kRowFont;
    v.text = view.address;
    v.focus = view.addressFocus;
    return v;
}

// A text in a band, kept to width: from x, or ending at x when alignRight.
void DrawCell(SDL_Renderer *r, TTF_Font *font, const std::string &text, int x, int width, bool alignRight, int top,
              SDL_Color ink) {
    FittedLine line = FitLine(font, text, width, ink);
    DrawLine(r, line, alignRight ? x + width - line.width : x, top);
}

void DrawHeader(SDL_Renderer *r, const q7win::BrowserView &view) {
    TTF_Font *title = FontFor(kTitleFont);
    SDL_Rect band = ToSdl(view.titleBand);
    DrawText(r, title, view.title, band.x + (band.w - TextWidth(title, view.title)) / 2, CenteredTop(title, band.y, band.h),
             kTitle);
    TTF_Font *label = FontFor(kLabelFont);
    if (!view.refreshingText.empty())
        DrawCell(r, label, view.refreshingText, band.x, band.w - 14, true, CenteredTop(label, band.y, band.h), kLabel);
    for (const q7win::BrowserColumn &c : view.columns)
        DrawCell(r, label, c.title, view.list.x + c.x + kCellPadding, c.w - 2 * kCellPadding, c.alignRight, view.headerY,
                 kLabel);
}

void DrawRows(SDL_Renderer *r, const q7win::BrowserView &view) {
    TTF_Font *font = FontFor(kRowFont);
    SDL_Rect list = ToSdl(view.list);
    ClipScope clip(r, list);
    if (view.rows.empty()) {
        int width = TextWidth(font, view.emptyText);
        DrawText(r, font, view.emptyText, list.x + (list.w - width) / 2, CenteredTop(font, list.y, list.h),
                 kTextDisabled);
        return;
    }
    int last = std::min(static_cast<int>(view.rows.size()), view.scrollTop + view.visibleRows);
    for (int i = view.scrollTop; i < last; ++i) {
        const q7win::ServerRow &row = view.rows[static_cast<size_t>(i)];
        SDL_Rect slot{list.x, list.y + (i - view.scrollTop) * view.rowHeight, list.w, view.rowHeight};
        bool selected = i == view.selected;
        if (selected) {
            SDL_Color fill = row.greyed() ? kGreyedSelection : kSelection;
            Fill(r, slot, fill);
            Frame(r, slot, view.addressFocus ? fill : row.greyed() ? kGreyedSelectionEdge : kSelectionEdge);
        }
        SDL_Color ink = selected ? (row.greyed() ? kGreyedSelectedText : kSelectedText)
                                 : row.greyed() ? kTextDisabled : kText;
        std::vector<std::string> cells = q7win::RowCells(row);
        int top = CenteredTop(font, slot.y, slot.h);
        // The mark takes the end of the name's cell; the name what is left.
        const std::string mark = q7win::RowMark(row);
        int markWidth = 0;
        if (!mark.empty() && !view.columns.empty()) {
            TTF_Font *markFont = FontFor(kLabelFont);
            const q7win::BrowserColumn &name = view.columns[0];
            SDL_Color markInk = row.greyed() ? kTextDisabled
                                : row.server.trust == q7proto::NameTrust::kChanged ? kErrorText
                                                                                   : kNewMark;
            markWidth = std::min(TextWidth(markFont, mark), name.w / 2);
            DrawCell(r, markFont, mark, list.x + name.x + kCellPadding, name.w - 2 * kCellPadding, true,
                     CenteredTop(markFont, slot.y, slot.h), markInk);
            markWidth += kMarkGap;
        }
        for (size_t c = 0; c < cells.size() && c < view.columns.size(); ++c) {
            const q7win::BrowserColumn &column = view.columns[c];
            DrawCell(r, font, cells[c], list.x + column.x + kCellPadding,
                     column.w - 2 * kCellPadding - (c == 0 ? markWidth : 0), column.alignRight, top, ink);
        }
    }
}

// The game list's bar, in the same art: the image stretched over it, the thumb on top.
void DrawScrollBar(SDL_Renderer *r, const q7win::BrowserView &view) {
    if (!view.scrollBarShown) return;
    SDL_Rect bar = ToSdl(view.scrollBar);
    if (SDL_Texture *image = ImageTexture(r, view.scrollBarCel))
        SDL_RenderCopy(r, image, nullptr, &bar);
    else
        MissingImage(r, bar);
    SDL_Rect thumb = Inset(ToSdl(view.thumb), 3, 0);
    Fill(r, thumb, kThumb);
    Frame(r, thumb, kThumbEdge);
}

void DrawAddress(SDL_Renderer *r, const q7win::BrowserView &view) {
    TTF_Font *label = FontFor(kLabelFont);
    DrawText(r, label, view.addressLabel, view.addressLabelRect.x, view.addressLabelRect.y, kLabel);
    DrawEditBox(r, AddressBoxView(view));
    if (view.addressError.empty()) return;
    SDL_Rect slot = ToSdl(view.errorRect);
    DrawCell(r, label, view.addressError, slot.x, slot.w, false, CenteredTop(label, slot.y, slot.h), kErrorText);
}

}  // namespace

void DrawBrowser(SDL_Renderer *r, const q7win::BrowserView &view) {
    DrawBackground(r, view.background);
    DrawHeader(r, view);
    DrawRows(r, view);
    DrawScrollBar(r, view);
    DrawAddress(r, view);
    for (const q7win::BrowserButton &b : view.buttons) DrawButton(r, ButtonView(b));
}

}  // namespace q7winsdl::detail
