// The control model: the toolkit's state, looking controls up, the views the
// host side reads, and the reset between test cases.
#include <algorithm>

#include "internal.h"

namespace q7win::detail {

// Keeps the toolkit's one State and answers questions about it. Lookups by handle end in FindId,
// which remembers the last control found, so code that removes controls must clear that memory
// too. The host side gets copies built by ViewOf, which stay valid when the controls behind them
// change or go. Changes to the model raise the version through Changed, which ModelVersion
// reports.
State &S() {
    static State state;
    return state;
}

void ResetState() {
    State &s = S();
    s.controls.clear();
    // The remembered pointer led into the map just emptied; left in place, FindId would hand it
    // out for the old id.
    s.lastFoundId = 0;
    s.lastFound = nullptr;
    s.focus = 0;
    s.cels.clear();
    s.parentOpen = false;
    s.sizeMode = 0;
    s.background = nullptr;
    s.cursor = nullptr;
    s.quit.clear();
    s.loopsRun = 0;
    s.pump = nullptr;
    // Carried over and raised by one, since the fresh ScriptRun would put it back to 0 and hide
    // that the script was replaced.
    uint64_t generation = s.run.generation + 1;
    s.run = ScriptRun{};
    s.run.generation = generation;
    s.closeRequested = false;
    s.screenEnded = false;
    s.notice = NoticeState{};
    s.turnHook = nullptr;
    s.inTurnHook = false;
    s.keptVersion = 0;  // the keeper stays: like the screenshot handler, the renderer installed it
    s.place.clear();
    Changed();
    // nextId and nextCel go on: a handle is never reused within a process.
}

namespace {
// Built during static initialization, so q7host's reset also runs ResetState without anyone
// calling it.
struct RegisterReset {
    RegisterReset() { q7host::OnReset([] { ResetState(); }); }
} gRegisterReset;
}  // namespace

std::string HName(uintptr_t id) { return id ? "h" + std::to_string(id) : std::string("0"); }
std::string HName(HCHILDDATA h) { return HName(Id(h)); }
std::string CelName(HCELFILE h) {
    return h ? "cel" + std::to_string(CelId(h)) : std::string("0");
}

// Id 0 means no control. A miss is not remembered. The pointer holds until its control is
// destroyed or the state is reset.
Ctl *FindId(uintptr_t id) {
    if (!id) return nullptr;
    State &s = S();
    if (id == s.lastFoundId) return s.lastFound;
    auto it = s.controls.find(id);
    if (it == s.controls.end()) return nullptr;
    s.lastFoundId = id;
    s.lastFound = &it->second;
    return s.lastFound;
}

Ctl *Find(HCHILDDATA h) { return FindId(Id(h)); }

Ctl *FindKind(HCHILDDATA h, Kind kind) {
    Ctl *c = Find(h);
    return c && c->kind == kind ? c : nullptr;
}

// Counts whole lines only: a height of 100 in font 1 gives 100 / 12 = 8. A box lower than one line
// gives 0, which callers raise to 1.
int Ctl::visibleLines() const {
    int lh = LineHeight(fontId);
    return lh > 0 ? h / lh : 0;
}

void EnsureVisible(Ctl &c) {
    int visible = c.visibleLines();
    if (visible < 1) visible = 1;
    if (c.selected >= 0) {
        if (c.selected < c.scrollTop) c.scrollTop = c.selected;
        if (c.selected >= c.scrollTop + visible) c.scrollTop = c.selected - visible + 1;
    }
    // Pulls the top back when the list has shrunk: 12 lines with 10 visible allow a top of 2 at
    // most.
    int maxTop = static_cast<int>(c.lines.size()) - visible;
    if (maxTop < 0) maxTop = 0;
    if (c.scrollTop > maxTop) c.scrollTop = maxTop;
    if (c.scrollTop < 0) c.scrollTop = 0;
}

void DestroyId(uintptr_t id) {
    Changed();
    State &s = S();
    if (s.lastFoundId == id) {
        s.lastFoundId = 0;
        s.lastFound = nullptr;
    }
    if (s.controls.erase(id) && s.focus == id) s.focus = 0;
}

// The selectable text box with the lowest id, so the oldest one; null when there is none.
Ctl *GameListCtl() {
    for (auto &[id, c] : S().controls)
        if (c.kind == Kind::TextBox && c.selectable) return &c;
    return nullptr;
}

ControlView ViewOf(const Ctl &c, LineRange range) {
    ControlView v;
    v.handle = H(c.id);
    v.desc = c.desc;
    v.kind = c.kind;
    v.x = c.x;
    v.y = c.y;
    v.w = c.w;
    v.h = c.h;
    v.flags = c.flags;
    v.fontId = c.fontId;
    v.enabled = c.enabled;
    v.focus = S().focus == c.id;
    v.caption = c.caption;
    // Read through the module's pointer at each view, so a handle changed there shows without a
    // call.
    v.cel = c.phCel ? *c.phCel : c.cel;
    v.checkbox = c.checkbox;
    v.checked = c.checked;
    // What the renderer draws is shown as the dump gives it; the other views are the model's.
    const bool shown = range == LineRange::InView;
    if (c.kind == Kind::EditBox) {
        v.text = Utf8FromUnits(c.text.data());
        if (shown && !c.masked) v.text = ShownText(v.text);
    }
    v.masked = c.masked;
    v.tabNext = H(c.tabNext);
    v.hasKeyProc = c.keyProc != nullptr;
    v.hasPostProc = c.postProc != nullptr;
    v.hasConfirm = c.confirm != nullptr;
    size_t count = c.lines.size(), first = 0, end = count;
    if (range == LineRange::InView && count > 0) {
        first = static_cast<size_t>(std::clamp(c.scrollTop, 0, static_cast<int>(count) - 1));
        end = std::min(count, first + static_cast<size_t>(std::max(1, c.visibleLines())));
    }
    v.lines.reserve(end - first);
    for (size_t line = first; line < end; ++line) {
        std::vector<std::string> cells = c.lines.lineCells(line);
        if (shown)
            for (std::string &cell : cells) cell = ShownText(cell);
        v.lines.push_back(std::move(cells));
    }
    // The index in the whole box of the first copied line; selected and scrollTop count from the
    // box's start as well.
    v.firstLine = static_cast<int>(first);
    v.lineCount = static_cast<int>(count);
    v.columns = static_cast<int>(c.lines.columns());
    v.columnX = c.columnX;
    v.selected = c.selected;
    v.scrollTop = c.scrollTop;
    v.visibleLines = c.visibleLines();
    v.selectable = c.selectable;
    return v;
}

}  // namespace q7win::detail

namespace q7win {

using namespace detail;

std::vector<ControlView> Controls() {
    std::vector<ControlView> out;
    out.reserve(S().controls.size());
    for (auto &[id, c] : S().controls) out.push_back(ViewOf(c));
    return out;
}

std::vector<ControlView> ControlsInView() {
    std::vector<ControlView> out;
    out.reserve(S().controls.size());
    for (auto &[id, c] : S().controls) out.push_back(ViewOf(c, LineRange::InView));
    return out;
}

std::optional<ControlView> Control(HCHILDDATA h) {
    Ctl *c = Find(h);
    if (!c) return std::nullopt;
    return ViewOf(*c);
}

// Walks from the newest control back, so the newest wins an overlap. y is the bottom edge and
// excluded: y 100 with h 20 covers 80 to 99.
std::optional<ControlView> ControlAt(int x, int y) {
    auto &m = S().controls;
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
        const Ctl &c = it->second;
        if (x >= c.x && x < c.x + c.w && y >= c.top() && y < c.y) return ViewOf(c);
    }
    return std::nullopt;
}

// -1 tells a handle that is no text box from an empty box, which gives 0.
int LineCount(HCHILDDATA h) {
    Ctl *c = FindKind(h, Kind::TextBox);
    return c ? static_cast<int>(c->lines.size()) : -1;
}

std::optional<std::vector<std::string>> LineCells(HCHILDDATA h, int n) {
    Ctl *c = FindKind(h, Kind::TextBox);
    if (!c || n < 0 || n >= static_cast<int>(c->lines.size())) return std::nullopt;
    return c->lines.lineCells(static_cast<size_t>(n));
}

std::optional<ControlView> GameList() {
    Ctl *c = GameListCtl();
    if (!c) return std::nullopt;
    return ViewOf(*c);
}

ScreenView Screen() {
    State &s = S();
    ScreenView v;
    v.parentOpen = s.parentOpen;
    v.sizeMode = s.sizeMode;
    v.background = s.background;
    v.cursor = s.cursor;
    v.loopDepth = static_cast<int>(s.quit.size());
    v.loopsRun = s.loopsRun;
    return v;
}

// Never 0, whatever the font id, so callers may divide by it.
int LineHeight(int fontId) {
    switch (fontId) {
    case 1: return 12;
    case 2: return 22;
    case 4: return 16;
    default: return 14;
    }
}

// Relaxed: the number alone is safe to read from another thread; it orders no other access to the
// model.
uint64_t ModelVersion() { return S().version.load(std::memory_order_relaxed); }

int LiveCels() { return static_cast<int>(S().cels.size()); }

std::string CelFile(HCELFILE h) {
    auto &m = S().cels;
    auto it = m.find(CelId(h));
    return it == m.end() ? std::string() : it->second;
}

}  // namespace q7win
