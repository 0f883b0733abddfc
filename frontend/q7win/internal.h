// Q7Win's inner state, shared by the toolkit's source files. Not installed;
// nothing outside frontend/q7win includes it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../../host/q7lang.h"
#include "../q7host/q7host.h"
#include "q7win_host.h"
#include "text_lines.h"

namespace q7win::detail {

// _PARAMS.nEvent values of the callbacks the toolkit runs.
enum { EVENT_PRESS = 1, EVENT_SELECT = 2, EVENT_CONFIRM = 3, EVENT_KEY = 4 };

// Longest edit box text, in 16-bit characters.
constexpr size_t kMaxEditChars = 255;

struct Ctl {
    uintptr_t id = 0;
    const Q7WIN_STRUCT *desc = nullptr;
    Kind kind = Kind::TextBox;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    int fontId = 0;
    bool enabled = true;
    // button
    std::string caption;
    HCELFILE *phCel = nullptr;
    HCELFILE cel = nullptr;
    bool checkbox = false;
    bool checked = false;
    Q7WINCALLBACK callback = nullptr;   // press, or a text box's selection
    // edit box
    std::vector<Unicode> text;          // always zero-terminated
    bool masked = false;
    uintptr_t tabNext = 0;
    Q7WINKEYPROC keyProc = nullptr;
    Q7WINKEYPOSTPROC postProc = nullptr;
    Q7WINCALLBACK confirm = nullptr;
    // text box
    TextLines lines;                    // UTF-8 cells; lines.columns() of them per line
    // Column 0 of the selected line as zero-terminated 16-bit text, made when
    // the module asks for it (rarely: a selection, a publish with one).
    std::vector<Unicode> selectedUnits;
    std::vector<int> columnX;
    int selected = -1;
    int scrollTop = 0;
    bool selectable = false;
    uint64_t clears = 0;                // Q7WinClearTextBox calls: a publish starts with one

    int top() const { return y - h; }
    int visibleLines() const;
    size_t textLength() const { return text.empty() ? 0 : text.size() - 1; }
};

// What a running script has done of its current step.
struct ScriptRun {
    bool installed = false;
    Script script;
    size_t index = 0;
    std::string failure;
    uint64_t generation = 0;            // bumped whenever the script is replaced
    // progress of the current step
    uint32_t elapsedMs = 0;             // Wait, WaitLines under the test clock
    bool havePrevCount = false;
    size_t prevCount = 0;
    std::chrono::steady_clock::duration realElapsed{};  // under the real clock
    bool realMarkValid = false;
    std::chrono::steady_clock::time_point realMark{};
    std::u32string typeChars;
    size_t typePos = 0;
    bool typeStarted = false;
    int idleDone = 0;
};

// A notice over the screen: one the host put up and waits on, or the word
// shown while the screen waits for the server's attachment.
struct NoticeState {
    bool shown = false;
    std::string text;
    std::vector<std::string> buttons;
    int answer = -1;                    // the button chosen, while the notice still stands
    bool attachWait = false;            // a word without buttons: the attach wait's, or the browser's
    std::string attachText;             // what to say there; empty: say nothing
    uint32_t attachAfterMs = 1000;
    // A banner: news over the screen that takes no input and goes by itself.
    std::string bannerText;             // empty: none
    uint32_t bannerUntil = 0;           // the tick it goes at
    // A busy wait: its word, once shown; input goes nowhere but Escape while it runs.
    bool busyActive = false;
    bool busyShown = false;
    std::string busyText;
};

// Takes the banner down once its time is over; the loops call it every turn.
void BannerTurn();
// A click on the banner takes it down; true when the click was on it.
bool BannerClick(int x, int y);
NoticeView BannerView();    // the banner as it stands, shown or held back by a notice

struct State {
    std::map<uintptr_t, Ctl> controls;  // by id: ids rise, so this is creation order
    // The control FindId found last: the module makes runs of calls on one
    // control (three per game of a publish). A map's elements stay put while
    // others come and go, so only erasing this one (or all) forgets it.
    uintptr_t lastFoundId = 0;
    Ctl *lastFound = nullptr;
    uintptr_t nextId = 1;               // never reset within a process
    uintptr_t focus = 0;
    std::map<uintptr_t, std::string> cels;  // live images and their files
    uintptr_t nextCel = 1;              // never reset within a process
    bool parentOpen = false;
    int sizeMode = 0;
    HCELFILE background = nullptr;
    HCELFILE cursor = nullptr;
    // loop: one quit flag per running loop, innermost last
    std::vector<char> quit;
    int loopsRun = 0;
    InputPump pump;
    ScreenshotFn screenshot;
    ScriptRun run;
    // Never reset: a renderer compares it with what it drew. Only the loop's
    // thread changes it; an onlooker on another thread may read it.
    std::atomic<uint64_t> version{0};
    bool loopFresh = false;  // the running loop has not called its idle proc yet
    std::atomic<bool> closeRequested{false};  // the player closed the window; any thread may ask
    std::atomic<bool> screenEnded{false};     // the host ends the screen; any thread may ask
    NoticeState notice;
    std::function<void()> turnHook;
    bool inTurnHook = false;            // a loop the hook runs does not call it again
    std::function<void()> frameKeeper;
    uint64_t keptVersion = 0;           // the model's version the keeper last saw
    std::string place;
};

// The one way the toolkit's loops run (turns.cpp): the screen's loop, a
// notice's, the server browser's and the busy wait differ only in what they
// do in a turn and when they end. A turn: the turn hook, the banner's time,
// the loop's own look before input, the frame keeper, then input (a script
// step, else the input pump, else a short wait for the wake-up), then the
// loop's own work. The loop ends after the part of a turn in which the
// window was closed, its quit flag was set (Q7WinQuitLoop, a failed script),
// or its own end came.
struct Turns {
    std::function<bool()> over;         // the loop's own end; null: none
    std::function<void()> beforeInput;
    std::function<void()> afterInput;   // the loop's own work: the idle proc, the browser's rounds
    std::function<void()> afterWork;    // runs only when the work did not end the loop
    bool firstTurnWaits = true;         // false: the first turn takes input without waiting
    bool hurriesForMessages = false;    // while server messages wait, input is only looked at
    bool endsWithScreen = false;        // EndScreen ends it too
    bool scriptMayRunOut = false;       // a script with no steps left does not fail it
};
void RunTurns(const Turns &turns);

State &S();
void ResetState();
// Every change to what the screen shows calls this; a spare call only costs a redraw.
inline void Changed() {
    // One writer: a plain load and store, no locked increment on this hot path.
    std::atomic<uint64_t> &v = S().version;
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Handles and their journal names.
inline HCHILDDATA H(uintptr_t id) { return reinterpret_cast<HCHILDDATA>(id); }
inline uintptr_t Id(HCHILDDATA h) { return reinterpret_cast<uintptr_t>(h); }
inline HCELFILE CelHandle(uintptr_t id) { return reinterpret_cast<HCELFILE>(id); }
inline uintptr_t CelId(HCELFILE h) { return reinterpret_cast<uintptr_t>(h); }
std::string HName(HCHILDDATA h);    // "h3", or "0"
std::string HName(uintptr_t id);
std::string CelName(HCELFILE h);    // "cel2", or "0"

Ctl *Find(HCHILDDATA h);
Ctl *FindId(uintptr_t id);
Ctl *FindKind(HCHILDDATA h, Kind kind);
// All of a text box's lines, or only those it can show.
// InView: the lines in view, and the texts as the screen shows them (ShownText).
enum class LineRange { All, InView };
ControlView ViewOf(const Ctl &c, LineRange range = LineRange::All);
Ctl *GameListCtl();
void EnsureVisible(Ctl &c);
void DestroyId(uintptr_t id);

// The journal.
inline bool J() { return q7host::JournalEnabled(); }
inline void Jr(const std::string &line) {
    if (q7host::JournalEnabled()) q7host::Journal(line);
}
// Builds the line only while the journal is on: journaled calls sit on the
// module's hot paths (a list of 1000 games is 3000 of them).
#define Q7WIN_JOURNAL(line)                                     \
    do {                                                        \
        if (::q7win::detail::J()) ::q7win::detail::Jr(line);    \
    } while (0)

// Text.
std::u32string DecodeUtf8(std::string_view s);        // bad bytes become U+FFFD
std::string EncodeUtf8(char32_t c);
std::string EncodeUtf8(const std::u32string &s);
std::string CleanUtf8(const char *s);                 // null gives ""
// Appends text cleaned as CleanUtf8 cleans it; returns the bytes appended.
size_t AppendCleanUtf8(std::string &out, const char *s);
std::vector<Unicode> UnitsFromUtf8(std::string_view s, size_t maxUnits);  // zero-terminated
// The same into out, which keeps its room: the same text again leaves it where it was.
void UnitsFromUtf8Into(std::vector<Unicode> &out, std::string_view s, size_t maxUnits);
std::vector<Unicode> UnitsFromUnicode(const Unicode *s, size_t maxUnits); // zero-terminated
std::string Utf8FromUnits(const Unicode *s);          // null gives ""
// A text box's cell or an edit box's text as the screen shows it and a dump
// gives it: the module's controls hold names from any server on the LAN, so
// what the text rule refuses (U+202E, U+200B, an escape byte) is shown
// escaped, as q7proto::PrintableText writes it. The model keeps the text
// itself, which the module matches and sends back.
std::string ShownText(std::string_view utf8);
size_t UnitsLength(const Unicode *s);
using q7host::JsonString;                              // with the quotes
std::string Lower(std::string s);

// Callbacks into the module, journaled. They look nothing up afterwards:
// callers find controls again by id after each of them.
void RunPress(uintptr_t id, int x, int y);
void RunSelect(uintptr_t id, int line, int x, int y);
void RunConfirm(uintptr_t id);
void RunPostProc(uintptr_t id, int key);
// A player's choice of a line of a text box: selects, keeps it in view, runs the
// selection callback. Returns false when the line does not exist.
bool ChooseLine(uintptr_t id, int line, int x, int y);

// Notices: input goes to a notice while one is shown. Each returns true when
// the notice took the input.
bool NoticeClick(int x, int y);
bool NoticeKey(Key key);
bool NoticeShown();
// A word without buttons (the attach wait's, or the server browser's while
// the front end works on a choice): shown, and taken away.
void ShowWord(const std::string &text);
void HideWord();
// The server browser (browser.cpp): while it is shown, input that no notice
// took goes to it. Each returns true when the browser took the input.
bool BrowserClick(int x, int y);
bool BrowserType(uint32_t codePoint);
bool BrowserKey(Key key);
bool BrowserWheel(int x, int y, int lines);
bool BrowserSelectRow(int n);       // as a click on row n would; false when there is none
int BrowserAnsweringRows();         // rows that are not greyed
std::string BrowserJson();          // the "browser" of a dump (browser_dump.cpp)
// The loop's turns during the module's attach wait: shows the word once the
// wait has lasted a while, and takes it away when the loop ends.
struct AttachWaitWatch {
    bool active = false;
    uint32_t start = 0;
    void Begin();
    void Turn();
    void End();
};

// Timestamps for the benchmarks, written only when asked for (stamps.cpp).
void StampLoopStart();
void StampBeforeIdle();
void StampAfterIdle();

// The script, as the loop drives it.
void QuitInnermost();
// True when the script took this loop turn; mayRunOut: a script with no
// steps left leaves the turn to the loop instead of failing.
bool ScriptTurn(bool mayRunOut = false);
void ScriptAfterIdle();
void ScriptLoopBoundary();  // a loop starts or ends: real-time marks lapse
void FailScript(const std::string &message);
std::string StepWhere(const Step &step, size_t index);  // "line 3"

}  // namespace q7win::detail
