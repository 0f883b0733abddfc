// Running the module's callbacks: each is journaled, and none keeps a
// reference to a control across the call (the callback may destroy it).
#include "internal.h"

namespace q7win::detail {

namespace {
_PARAMS Params(uintptr_t id, int event, int key, int x, int y) {
    _PARAMS p{};
    p.hChild = H(id);
    p.nEvent = event;
    p.nKey = key;
    p.nX = x;
    p.nY = y;
    return p;
}
}  // namespace

void RunPress(uintptr_t id, int x, int y) {
    Ctl *c = FindId(id);
    if (!c || !c->callback) return;
    Q7WINCALLBACK fn = c->callback;
    Q7WIN_JOURNAL("press " + HName(id));
    _PARAMS p = Params(id, EVENT_PRESS, 0, x, y);
    fn(&p);
}

void RunSelect(uintptr_t id, int line, int x, int y) {
    Ctl *c = FindId(id);
    if (!c || !c->callback) return;
    Q7WINCALLBACK fn = c->callback;
    Q7WIN_JOURNAL("select " + HName(id) + " " + std::to_string(line));
    _PARAMS p = Params(id, EVENT_SELECT, line, x, y);
    fn(&p);
}

void RunConfirm(uintptr_t id) {
    Ctl *c = FindId(id);
    if (!c || !c->confirm) return;
    Q7WINCALLBACK fn = c->confirm;
    Q7WIN_JOURNAL("confirm " + HName(id));
    _PARAMS p = Params(id, EVENT_CONFIRM, 0, 0, 0);
    fn(&p);
}

void RunPostProc(uintptr_t id, int key) {
    Ctl *c = FindId(id);
    if (!c || !c->postProc) return;
    Q7WINKEYPOSTPROC fn = c->postProc;
    Q7WIN_JOURNAL("postproc " + HName(id));
    _PARAMS p = Params(id, EVENT_KEY, key, 0, 0);
    fn(&p);
}

bool ChooseLine(uintptr_t id, int line, int x, int y) {
    Ctl *c = FindId(id);
    if (!c || c->kind != Kind::TextBox) return false;
    if (line < 0 || line >= static_cast<int>(c->lines.size())) return false;
    Changed();
    c->selected = line;
    EnsureVisible(*c);
    RunSelect(id, line, x, y);
    return true;
}

}  // namespace q7win::detail
