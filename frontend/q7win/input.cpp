// Input as a player gives it: clicks, typed characters, editing keys, the
// wheel. A notice takes it first, then the server browser while it is shown.
// Every callback may change the model, so controls are looked up again by id
// after each one.
#include "browser.h"
#include "internal.h"

namespace q7win {

using namespace detail;

namespace {

uintptr_t TopmostAt(int x, int y) {
    auto &m = S().controls;
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
        const Ctl &c = it->second;
        if (x >= c.x && x < c.x + c.w && y >= c.top() && y < c.y) return c.id;
    }
    return 0;
}

// The focused edit box, when it exists and takes input.
Ctl *FocusedBox() {
    Ctl *c = FindId(S().focus);
    if (!c || c->kind != Kind::EditBox || !c->enabled) return nullptr;
    return c;
}

void MoveSelection(int delta) {
    Ctl *list = GameListCtl();
    if (!list || !list->enabled) return;
    int n = static_cast<int>(list->lines.size());
    if (n == 0) return;
    int sel = list->selected;
    int next;
    if (sel < 0 || sel >= n)
        next = delta > 0 ? 0 : n - 1;
    else
        next = sel + delta;
    if (next < 0 || next >= n || next == sel) return;
    ChooseLine(list->id, next, 0, 0);
}

}  // namespace

std::optional<Key> KeyByName(const std::string &name) {
    static const struct { const char *name; Key key; } kKeys[] = {
        {"tab", Key::Tab},     {"enter", Key::Enter}, {"backspace", Key::Backspace},
        {"escape", Key::Escape}, {"up", Key::Up},     {"down", Key::Down},
    };
    std::string lower = Lower(name);
    for (const auto &k : kKeys)
        if (lower == k.name) return k.key;
    return std::nullopt;
}

void Click(int x, int y) {
    Changed();
    if (NoticeClick(x, y) || BannerClick(x, y) || BrowserClick(x, y)) return;
    uintptr_t id = TopmostAt(x, y);
    Ctl *c = FindId(id);
    if (!c || !c->enabled) return;
    switch (c->kind) {
    case Kind::EditBox:
        S().focus = id;
        break;
    case Kind::Button:
        if (c->checkbox) c->checked = !c->checked;
        RunPress(id, x, y);
        break;
    case Kind::TextBox: {
        if (!c->selectable) return;
        int lh = LineHeight(c->fontId);
        int line = c->scrollTop + (y - c->top()) / lh;
        if (line >= static_cast<int>(c->lines.size())) return;
        ChooseLine(id, line, x, y);
        break;
    }
    }
}

void TypeChar(uint32_t codePoint) {
    Changed();
    if (NoticeShown() || BrowserType(codePoint)) return;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return;
    Ctl *box = FocusedBox();
    if (!box) return;
    uintptr_t id = box->id;
    // A box with a key proc lets it judge every code, control codes included;
    // without one, only printable characters go in.
    bool control = codePoint < 0x20 || codePoint == 0x7F;
    if (!box->keyProc && control) return;
    if (box->keyProc) {
        Q7WINKEYPROC proc = box->keyProc;
        bool masked = box->masked;
        char ch = static_cast<char>(codePoint < 256 ? codePoint : 0xFF);
        int admitted = proc(H(id), static_cast<int>(codePoint), &ch);
        if (J()) {
            Q7WIN_JOURNAL("keyproc " + HName(id) + (masked ? std::string() : " " + std::to_string(codePoint)) +
               " -> " + std::to_string(admitted));
        }
        // A zero would end the box's text early, whatever the key proc said.
        if (!admitted || codePoint == 0) return;
        box = FindId(id);
        if (!box || box->kind != Kind::EditBox) return;
    }
    size_t units = codePoint >= 0x10000 ? 2 : 1;
    if (box->textLength() + units > kMaxEditChars) return;
    box->text.pop_back();  // the terminating zero
    if (units == 2) {
        uint32_t v = codePoint - 0x10000;
        box->text.push_back(Unicode{static_cast<uint16_t>(0xD800 + (v >> 10))});
        box->text.push_back(Unicode{static_cast<uint16_t>(0xDC00 + (v & 0x3FF))});
    } else {
        box->text.push_back(Unicode{static_cast<uint16_t>(codePoint)});
    }
    box->text.push_back(Unicode{0});
    RunPostProc(id, static_cast<int>(codePoint));
}

void TypeText(const std::string &utf8) {
    for (char32_t c : DecodeUtf8(utf8)) {
        switch (c) {
        case '\t': PressKey(Key::Tab); break;
        case '\r':
        case '\n': PressKey(Key::Enter); break;
        case '\b': PressKey(Key::Backspace); break;
        default: TypeChar(c); break;
        }
    }
}

void PressKey(Key key) {
    Changed();
    if (NoticeKey(key) || BrowserKey(key)) return;
    switch (key) {
    case Key::Tab: {
        Ctl *box = FocusedBox();
        if (!box) return;
        Ctl *next = FindId(box->tabNext);
        if (next && next->kind == Kind::EditBox) S().focus = next->id;
        break;
    }
    case Key::Enter: {
        Ctl *box = FocusedBox();
        if (box) RunConfirm(box->id);
        break;
    }
    case Key::Backspace: {
        Ctl *box = FocusedBox();
        if (!box) return;
        size_t n = box->textLength();
        if (n > 0) {
            size_t cut = 1;
            uint16_t last = box->text[n - 1].wChar;
            if (n >= 2 && last >= 0xDC00 && last <= 0xDFFF) {
                uint16_t prev = box->text[n - 2].wChar;
                if (prev >= 0xD800 && prev <= 0xDBFF) cut = 2;
            }
            box->text.erase(box->text.end() - 1 - static_cast<long>(cut), box->text.end() - 1);
        }
        RunPostProc(box->id, 8);
        break;
    }
    case Key::Escape:
        // As closing the window: the screen ends and the program with it.
        RequestClose();
        break;
    case Key::Up:
        MoveSelection(-1);
        break;
    case Key::Down:
        MoveSelection(+1);
        break;
    }
}

void Wheel(int x, int y, int lines) {
    Changed();
    if (NoticeShown() || BrowserWheel(x, y, lines)) return;
    Ctl *c = FindId(TopmostAt(x, y));
    if (!c || c->kind != Kind::TextBox) return;
    int visible = c->visibleLines();
    if (visible < 1) visible = 1;
    int maxTop = static_cast<int>(c->lines.size()) - visible;
    if (maxTop < 0) maxTop = 0;
    long top = static_cast<long>(c->scrollTop) + lines;
    if (top < 0) top = 0;
    if (top > maxTop) top = maxTop;
    c->scrollTop = static_cast<int>(top);
}

bool SelectLine(int n) {
    if (BrowserShown()) return BrowserSelectRow(n);
    Ctl *list = GameListCtl();
    if (!list) return false;
    int lh = LineHeight(list->fontId);
    // where a click on that line would land, if it were in view
    int row = n - list->scrollTop;
    int x = list->x + 1;
    int y = list->top() + row * lh + lh / 2;
    return ChooseLine(list->id, n, x, y);
}

}  // namespace q7win
