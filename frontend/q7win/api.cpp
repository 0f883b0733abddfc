// The module-facing C API: every Q7Win* call the module makes, journaled, and
// acting on the control model. A 0 or unknown handle does nothing.
#include <cstring>

#include "internal.h"

using namespace q7win;
using namespace q7win::detail;

namespace {

// Turns C calls into changes on the state that S() returns. A handle becomes an id and is looked
// up, with a check of the kind where the call suits one kind, and a miss leaves the model as it
// was. Actions are journaled before the lookup, so a call on a dead handle is still recorded; the
// two that make a handle are journaled once their result is known. Plain queries on boxes write no
// journal line. A control lives from Q7WinCreateChild to Q7WinDestroyChild, and pointers to its
// text are borrowed from it.
const char *KindWord(Kind k) {
    switch (k) {
    case Kind::EditBox: return "editbox";
    case Kind::TextBox: return "textbox";
    case Kind::Button: return "button";
    }
    return "?";
}

// A null pointer comes out as a bare 0 and an empty string as a quoted one, so the journal keeps
// the two apart.
std::string Quoted(const char *utf8) { return utf8 ? JsonString(CleanUtf8(utf8)) : std::string("0"); }
std::string Quoted(const Unicode *text) {
    return text ? JsonString(Utf8FromUnits(text)) : std::string("0");
}

// Only the address counts: it gives the archive a handle that is not null and is the same on each
// call.
char gArchiveToken;

// Both string setters end here. Replacing the vector ends the life of a pointer taken earlier from
// Q7WinEditBoxGetString. The post proc runs last, when the new text is in place, and is reached by
// id; c is not touched afterwards, since a callback may change the controls.
void SetEditText(HCHILDDATA hBox, std::vector<Unicode> text) {
    Ctl *c = FindKind(hBox, Kind::EditBox);
    if (!c) return;
    Changed();
    c->text = std::move(text);
    RunPostProc(c->id, 0);
}

}  // namespace

extern "C" {

int Q7WinCreateParent(void) {
    Q7WIN_JOURNAL("Q7WinCreateParent");
    Changed();
    S().parentOpen = true;
    return 1;
}

// Stores the mode unchecked and reports success for any value.
int Q7WinResizeWindow(int nSizeMode) {
    Q7WIN_JOURNAL("Q7WinResizeWindow " + std::to_string(nSizeMode));
    S().sizeMode = nSizeMode;
    return 1;
}

void Q7WinCloseParent(void) {
    Q7WIN_JOURNAL("Q7WinCloseParent");
    Changed();
    S().parentOpen = false;
}

void Q7WinQuitLoop(void) {
    Q7WIN_JOURNAL("Q7WinQuitLoop");
    QuitInnermost();
}

HARCHIVE Q7WinArchiveGetArchive(void) {
    Q7WIN_JOURNAL("Q7WinArchiveGetArchive");
    return reinterpret_cast<HARCHIVE>(&gArchiveToken);
}

// A null path and a path the archive does not resolve both give a null handle. Each successful
// load takes a new id, so loading one path twice gives two handles, each to be freed by itself.
HCELFILE Q7WinArchiveLoadCel(const char *szPath, int nFlags) {
    std::string path = szPath ? szPath : "";
    HCELFILE cel = nullptr;
    if (szPath) {
        if (std::optional<std::string> file = q7host::ArchiveResolve(path)) {
            State &s = S();
            uintptr_t id = s.nextCel++;
            s.cels[id] = *file;
            cel = CelHandle(id);
        }
    }
    Q7WIN_JOURNAL("Q7WinArchiveLoadCel " + (szPath ? path : std::string("0")) + " " + std::to_string(nFlags) + " -> " +
                  CelName(cel));
    return cel;
}

void Q7WinArchiveFreeCel(HCELFILE hCel) {
    Q7WIN_JOURNAL("Q7WinArchiveFreeCel " + CelName(hCel));
    // Freeing a null handle, or the same handle twice, erases nothing and so does not count as a
    // change.
    if (hCel && S().cels.erase(CelId(hCel))) Changed();
}

void Q7WinSetCursor(HCELFILE hCel) {
    Q7WIN_JOURNAL("Q7WinSetCursor " + CelName(hCel));
    Changed();
    S().cursor = hCel;
}

void Q7WinSetBackground(HCELFILE hCel) {
    Q7WIN_JOURNAL("Q7WinSetBackground " + CelName(hCel));
    Changed();
    S().background = hCel;
}

HCHILDDATA Q7WinCreateChild(const Q7WIN_STRUCT *ptDesc) {
    if (!ptDesc) {
        Q7WIN_JOURNAL("Q7WinCreateChild 0 -> 0");
        return nullptr;
    }
    Kind kind;
    switch (ptDesc->dwType) {
    case WINTYPE_EDITBOX: kind = Kind::EditBox; break;
    case WINTYPE_TEXTBOX: kind = Kind::TextBox; break;
    case WINTYPE_BUTTON: kind = Kind::Button; break;
    // An unknown type is refused before an id is taken, and the journal gets its number in place
    // of a kind word.
    default:
        Q7WIN_JOURNAL("Q7WinCreateChild type" + std::to_string(ptDesc->dwType) + " " + std::to_string(ptDesc->nX) +
           " " + std::to_string(ptDesc->nY) + " -> 0");
        return nullptr;
    }
    State &s = S();
    Ctl c;
    c.id = s.nextId++;
    // The descriptor is kept by pointer while its position, size and flags are copied, so it has
    // to stay valid for as long as anything reads desc.
    c.desc = ptDesc;
    c.kind = kind;
    c.x = ptDesc->nX;
    c.y = ptDesc->nY;
    c.w = ptDesc->nWidth;
    c.h = ptDesc->nHeight;
    c.flags = ptDesc->dwFlags;
    c.fontId = ptDesc->ptFont ? ptDesc->ptFont->nFontId : 0;
    // Both the address of the caller's cel variable and the cel it holds now are kept; without a
    // variable the cel is null.
    c.phCel = ptDesc->phCel;
    c.cel = ptDesc->phCel ? *ptDesc->phCel : nullptr;
    // A lone terminator makes the text an empty string from the start, so Q7WinEditBoxGetString
    // has something valid to point at before any text is set.
    c.text.push_back(Unicode{0});
    switch (kind) {
    case Kind::Button:
        c.callback = ptDesc->pfnCallback;
        c.checkbox = (c.flags & Q7WIN_BUTTON_CHECKBOX) != 0;
        // String index 0 means no caption, so it is not looked up.
        if (ptDesc->dwStringIndex != 0)
            c.caption = Utf8FromUnits(StrGetStringByIndex(static_cast<int>(ptDesc->dwStringIndex)));
        break;
    case Kind::EditBox:
        c.confirm = ptDesc->pExtra.pfnConfirm;
        c.masked = (c.flags & Q7WIN_EDIT_MASKED) != 0;
        break;
    case Kind::TextBox:
        c.callback = ptDesc->pfnCallback;
        c.selectable = (c.flags & Q7WIN_TEXT_SELECTABLE) != 0;
        // A text box starts with one column at x 0, and Q7WinTextBoxSetNumColumns grows the list
        // from there.
        c.columnX.assign(1, 0);
        break;
    }
    // Taken out first because c is moved into the map on the next line, while the journal and the
    // returned handle still need the id.
    uintptr_t id = c.id;
    s.controls.emplace(id, std::move(c));
    Changed();
    Q7WIN_JOURNAL(std::string("Q7WinCreateChild ") + KindWord(kind) + " " + std::to_string(ptDesc->nX) + " " +
       std::to_string(ptDesc->nY) + " -> " + HName(id));
    return H(id);
}

void Q7WinDestroyChild(HCHILDDATA *phChild) {
    if (!phChild) {
        Q7WIN_JOURNAL("Q7WinDestroyChild 0");
        return;
    }
    // A local copy is needed because the caller's variable is cleared before the control is
    // destroyed.
    HCHILDDATA h = *phChild;
    Q7WIN_JOURNAL("Q7WinDestroyChild " + HName(h));
    if (!h) return;
    // the variable is cleared even for a handle that is gone already
    *phChild = nullptr;
    DestroyId(Id(h));
}

// Only an edit box can take the focus; a handle of another kind leaves it where it was.
void Q7WinSetKeyFocus(HCHILDDATA hChild) {
    Q7WIN_JOURNAL("Q7WinSetKeyFocus " + HName(hChild));
    if (Ctl *c = FindKind(hChild, Kind::EditBox)) {
        S().focus = c->id;
        Changed();
    }
}

void Q7WinChildSetEnabled(HCHILDDATA hChild, int fEnabled) {
    Q7WIN_JOURNAL("Q7WinChildSetEnabled " + HName(hChild) + " " + std::to_string(fEnabled));
    if (Ctl *c = Find(hChild)) {
        c->enabled = fEnabled != 0;
        Changed();
    }
}

void Q7WinTextBoxAddLineUnicode(HCHILDDATA hBox, const Unicode *szText) {
    std::string utf8 = Utf8FromUnits(szText);
    Q7WIN_JOURNAL("Q7WinTextBoxAddLineUnicode " + HName(hBox) + " " + (szText ? JsonString(utf8) : "0"));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return;
    Changed();
    c->lines.addLineUtf8(utf8);
}

void Q7WinTextBoxAddLineUTF(HCHILDDATA hBox, const char *szText) {
    Q7WIN_JOURNAL("Q7WinTextBoxAddLineUTF " + HName(hBox) + " " + Quoted(szText));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return;
    Changed();
    c->lines.addLine(szText);
}

// An empty box gives 0 - 1 = -1, the same answer as a handle that is no text box. Right after a
// line is added the result is that line's index, ready for Q7WinTextBoxAddColumnTextUTF.
int Q7WinTextBoxGetLastLineNum(HCHILDDATA hBox) {
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return -1;
    return static_cast<int>(c->lines.size()) - 1;
}

void Q7WinTextBoxAddColumnTextUTF(HCHILDDATA hBox, const char *szText, int nLine, int nColumn) {
    Q7WIN_JOURNAL("Q7WinTextBoxAddColumnTextUTF " + HName(hBox) + " " + Quoted(szText) + " " + std::to_string(nLine) +
       " " + std::to_string(nColumn));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return;
    // Cells are filled only in lines that exist: with 3 lines, 0 to 2 are taken and 3 is ignored,
    // not appended.
    if (nLine < 0 || nLine >= static_cast<int>(c->lines.size())) return;
    if (nColumn < 0 || nColumn >= static_cast<int>(c->lines.columns())) return;
    Changed();
    c->lines.setCell(static_cast<size_t>(nLine), static_cast<size_t>(nColumn), szText);
}

void Q7WinTextBoxSetNumColumns(HCHILDDATA hBox, int nColumns) {
    Q7WIN_JOURNAL("Q7WinTextBoxSetNumColumns " + HName(hBox) + " " + std::to_string(nColumns));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c || nColumns < 1) return;
    Changed();
    size_t n = static_cast<size_t>(nColumns);
    size_t had = c->columnX.size();
    c->columnX.resize(n);
    // Columns that were there keep their x, and only new ones are spread over the width. Going
    // from 1 to 3 columns in a box 100 wide puts column 1 at 100 / 3 = 33 and column 2 at 200 / 3
    // = 66. Multiplying first means the result is rounded only once.
    for (size_t i = had; i < n; ++i) c->columnX[i] = static_cast<int>(i) * c->w / nColumns;
    // The lines must have as many columns as columnX has entries, because Q7WinTextBoxSetColumnX
    // checks against the first and then indexes the second.
    c->lines.setColumns(n);
}

void Q7WinTextBoxSetColumnX(HCHILDDATA hBox, int nColumn, int nX) {
    Q7WIN_JOURNAL("Q7WinTextBoxSetColumnX " + HName(hBox) + " " + std::to_string(nColumn) + " " + std::to_string(nX));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c || nColumn < 0 || nColumn >= static_cast<int>(c->lines.columns())) return;
    Changed();
    c->columnX[static_cast<size_t>(nColumn)] = nX;
}

void Q7WinClearTextBox(HCHILDDATA hBox) {
    Q7WIN_JOURNAL("Q7WinClearTextBox " + HName(hBox));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return;
    Changed();
    c->lines.clear();
    c->clears++;
    // Selection and scroll position are line indexes, which mean nothing once the lines are gone.
    c->selected = -1;
    c->scrollTop = 0;
}

// Gives the text of column 0 only, or null when no line is selected. The buffer belongs to the
// control, so the pointer must not be used after the box is destroyed.
const Unicode *Q7WinTextBoxGetSelectedLine(HCHILDDATA hBox) {
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c || c->selected < 0 || c->selected >= static_cast<int>(c->lines.size())) return nullptr;
    // Made afresh each time into the same room: while the box stays as it
    // was, the text is the same and an earlier answer still points at it.
    UnitsFromUtf8Into(c->selectedUnits, c->lines.cell(static_cast<size_t>(c->selected), 0), SIZE_MAX);
    return c->selectedUnits.data();
}

int Q7WinTextBoxGetSelectedNum(HCHILDDATA hBox) {
    Ctl *c = FindKind(hBox, Kind::TextBox);
    return c ? c->selected : -1;
}

void Q7WinTextBoxSetSelectedNum(HCHILDDATA hBox, int nLine) {
    Q7WIN_JOURNAL("Q7WinTextBoxSetSelectedNum " + HName(hBox) + " " + std::to_string(nLine));
    Ctl *c = FindKind(hBox, Kind::TextBox);
    if (!c) return;
    Changed();
    // An index outside the lines clears the selection: with 3 lines, 2 selects the last one, while
    // 3 and -1 both give -1.
    c->selected = (nLine >= 0 && nLine < static_cast<int>(c->lines.size())) ? nLine : -1;
    EnsureVisible(*c);
}

// Points straight into the control's text, so it holds only until the text is replaced or the box
// is destroyed.
const Unicode *Q7WinEditBoxGetString(HCHILDDATA hBox) {
    Ctl *c = FindKind(hBox, Kind::EditBox);
    return c ? c->text.data() : nullptr;
}

void Q7WinEditBoxSetStringUnicode(HCHILDDATA hBox, const Unicode *szText) {
    if (J()) {
        Ctl *c = Find(hBox);
        // For a masked box the journal gets the length and not the text.
        if (c && c->masked)
            Q7WIN_JOURNAL("Q7WinEditBoxSetStringUnicode " + HName(hBox) + " (" + std::to_string(UnitsLength(szText)) +
               " characters)");
        else
            Q7WIN_JOURNAL("Q7WinEditBoxSetStringUnicode " + HName(hBox) + " " + Quoted(szText));
    }
    SetEditText(hBox, UnitsFromUnicode(szText, kMaxEditChars));
}

void Q7WinEditBoxSetStringUTF(HCHILDDATA hBox, const char *szText) {
    if (J()) {
        Ctl *c = Find(hBox);
        if (c && c->masked)
            Q7WIN_JOURNAL("Q7WinEditBoxSetStringUTF " + HName(hBox) + " (" +
               std::to_string(szText ? std::strlen(szText) : 0) + " bytes)");
        else
            Q7WIN_JOURNAL("Q7WinEditBoxSetStringUTF " + HName(hBox) + " " + Quoted(szText));
    }
    // Null is taken as an empty string, so it clears the box. The text is limited to kMaxEditChars
    // as it is converted.
    SetEditText(hBox, UnitsFromUtf8(szText ? szText : "", kMaxEditChars));
}

void Q7WinEditBoxSetKeyProc(HCHILDDATA hBox, Q7WINKEYPROC pfnKeyProc) {
    Q7WIN_JOURNAL("Q7WinEditBoxSetKeyProc " + HName(hBox));
    if (Ctl *c = FindKind(hBox, Kind::EditBox)) c->keyProc = pfnKeyProc;
}

// Text set by the program reaches RunPostProc as well, through SetEditText, so a proc that sets
// its own box's text must allow for being entered again.
void Q7WinEditBoxSetKeyPostProc(HCHILDDATA hBox, Q7WINKEYPOSTPROC pfnPostProc) {
    Q7WIN_JOURNAL("Q7WinEditBoxSetKeyPostProc " + HName(hBox));
    if (Ctl *c = FindKind(hBox, Kind::EditBox)) c->postProc = pfnPostProc;
}

// Kept as an id and not looked up here, so hNext may be of another kind or already gone, and the
// id has to be looked up when it is followed.
void Q7WinEditBoxSetTabNext(HCHILDDATA hBox, HCHILDDATA hNext) {
    Q7WIN_JOURNAL("Q7WinEditBoxSetTabNext " + HName(hBox) + " " + HName(hNext));
    if (Ctl *c = FindKind(hBox, Kind::EditBox)) c->tabNext = Id(hNext);
}

// Gives 1 for the digits and 0 for everything else, minus sign and decimal point included.
int Q7WinEditBoxNumericCallback(void *pBox, int nKey, char *pChar) {
    (void)pBox;
    (void)pChar;
    return nKey >= '0' && nKey <= '9' ? 1 : 0;
}

#if !defined(_WIN32)
// Windows has this function itself, so it is defined only on other platforms.
uint32_t GetTickCount(void) { return q7host::Ticks(); }
#endif

}  // extern "C"
