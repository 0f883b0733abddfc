// The toolkit as the host side sees it: the control model, input as a player
// gives it, and the script that drives the loop headless.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../host/q7win.h"

namespace q7win {

enum class Kind { EditBox, TextBox, Button };

// A control as it stands in the model. x, y, w, h are the descriptor's values:
// y is the bottom edge, so the control covers x..x+w-1 and y-h..y-1. (A dump
// gives every rectangle by its top left instead; see DumpJson.)
struct ControlView {
    HCHILDDATA handle = nullptr;
    const Q7WIN_STRUCT *desc = nullptr;
    Kind kind = Kind::TextBox;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    int fontId = 0;
    bool enabled = true;
    bool focus = false;
    // button
    std::string caption;            // UTF-8, from the string table; empty for none
    HCELFILE cel = nullptr;         // the image its descriptor pointed at when made
    bool checkbox = false;
    bool checked = false;
    // edit box
    std::string text;               // UTF-8
    bool masked = false;
    HCHILDDATA tabNext = nullptr;
    bool hasKeyProc = false, hasPostProc = false, hasConfirm = false;
    // text box
    std::vector<std::vector<std::string>> lines;  // UTF-8 cells, one vector per line
    // lines[0] is line firstLine of the box's lineCount lines: all of them,
    // except in ControlsInView.
    int firstLine = 0;
    int lineCount = 0;
    int columns = 1;
    std::vector<int> columnX;
    int selected = -1;
    int scrollTop = 0;              // first visible line
    int visibleLines = 0;
    bool selectable = false;
};

struct ScreenView {
    bool parentOpen = false;
    int sizeMode = 0;
    HCELFILE background = nullptr;
    HCELFILE cursor = nullptr;
    int loopDepth = 0;
    int loopsRun = 0;
};

Q7WIN_API std::vector<ControlView> Controls();           // in order of creation
// The same, but a text box carries only the lines it can show: from its first
// line in view (its scroll position, kept to its lines), one per row. For a
// renderer, which would otherwise copy a list of 1000 lines to draw 14. Its
// texts are as the screen shows them, and as DumpJson gives them: a game's
// name or details come from any server on the LAN, so what the text rule
// refuses (an escape byte, U+202E, U+200B) is written \xNN, byte by byte, as
// q7proto::PrintableText writes it. The other views, and what the module
// reads back, keep the text itself.
Q7WIN_API std::vector<ControlView> ControlsInView();
Q7WIN_API std::optional<ControlView> Control(HCHILDDATA h);
Q7WIN_API std::optional<ControlView> ControlAt(int x, int y);
// The list a player chooses games in: the first text box whose lines can be chosen.
Q7WIN_API std::optional<ControlView> GameList();
// One text box's lines without a view of every control, for checks that run
// after every message: the count (-1 for no such text box) and a copy of the
// cells of line n (none past the end).
Q7WIN_API int LineCount(HCHILDDATA h);
Q7WIN_API std::optional<std::vector<std::string>> LineCells(HCHILDDATA h, int n);
Q7WIN_API ScreenView Screen();
// The screen as one line of JSON:
//   {"controls": [...], "background": bool, "cursor": bool}
// and, while they are shown, "notice" (its text) with "notice_box" (the
// panel and its buttons), "busy" (true when the notice is the busy word),
// "banner" with "banner_box", "browser", and "place" while one is set.
// Every rectangle in it, on every screen, is x, y, w, h with (x, y) the top
// left pixel on the 800×600 screen, the point a script's `click` takes.
Q7WIN_API std::string DumpJson();
// Line height in pixels of a font number; the text boxes lay out lines by it.
Q7WIN_API int LineHeight(int fontId);
// Moves on with every change to what the screen shows, resets included; a
// renderer redraws only when it differs from the value it last drew.
Q7WIN_API uint64_t ModelVersion();

// Images the archive handed out that are not freed yet.
Q7WIN_API int LiveCels();
// The file behind an image handle ("" for a missing image or a bad handle).
Q7WIN_API std::string CelFile(HCELFILE h);

// Input, as a player gives it. Each runs the callbacks it triggers at once.
enum class Key { Tab, Enter, Backspace, Escape, Up, Down };
Q7WIN_API std::optional<Key> KeyByName(const std::string &name);  // "Tab", "Enter", ...
Q7WIN_API void Click(int x, int y);          // window pixels from the top left
Q7WIN_API void TypeChar(uint32_t codePoint);
Q7WIN_API void TypeText(const std::string &utf8);
Q7WIN_API void PressKey(Key key);
Q7WIN_API void Wheel(int x, int y, int lines);  // lines > 0 scrolls down
// Chooses line n of the game list as a click on it would (row n of the server
// browser while it is shown); false when there is no such line.
Q7WIN_API bool SelectLine(int n);

// A script drives the loop headless, one step at a time, across loops and screens.
// Between steps the loop calls the idle proc. Under the test clock, time moves
// only while a wait step runs: one millisecond per idle call, except that the
// idle proc is called back to back while server messages wait and are taken.
//
// The steps that act on the screen (Click, Type, Key, Select, Dismiss) wait
// until something takes input: the module's screen, the server browser or a
// notice, with no busy word over it (Escape alone acts at once: it leaves).
// A step that has waited kInputWaitMs for that fails the script, saying what
// is shown instead.
inline constexpr uint32_t kInputWaitMs = 10000;
struct Step {
    enum class Op {
        Click, Type, Key, Wait, WaitLines, WaitServers, Idle, SetClock, Call, Dump, Screenshot, Quit, Select, Dismiss
    };
    Op op = Op::Call;
    int x = 0, y = 0;
    std::string text;       // Type: the text; Dump, Screenshot: the file ("" = stdout)
    Key key = Key::Enter;
    uint32_t ms = 0;        // Wait, WaitLines and WaitServers (their limit), SetClock (the tick)
    int count = 0;          // WaitLines: lines; WaitServers: servers answering; Idle: idle calls; Select: the line
    bool browserToo = false;  // WaitLines: a server browser shown ends the wait too
    std::function<void()> call;
    int sourceLine = 0;     // line of the script file, for messages
};

class Script {
public:
    Script &click(int x, int y);
    Script &type(const std::string &utf8);
    Script &key(Key k);
    Script &wait(uint32_t ms);
    Script &waitLines(int n, uint32_t limitMs = 10000);
    // Until the first screen is up: the server browser, or the game list while
    // it still shows no lines.
    Script &waitFirstScreen(uint32_t limitMs = 10000);
    Script &idle(int calls);            // that many idle calls, time standing still
    Script &setClock(uint32_t ticks);   // the test clock, at once
    Script &call(std::function<void()> fn);
    Script &select(int line);           // as `select N`: line N of the game list, or row N of the browser
    Script &dismiss();                  // as `dismiss`: answers the notice with its first button
    Script &dump(const std::string &file = "");
    Script &quit();                     // ends the running loop as a callback would
    Script &add(Step step);
    std::vector<Step> steps;
    // When the steps are done: false ends the screen with a failure (a script
    // must not leave a screen open); true hands the loop back to the input
    // pump, for a few steps run before the player takes over.
    bool handsBackInput = false;
};

// The builder is inline: the class carries no export marker, so its members
// must not live only inside the toolkit's library.
inline Script &Script::add(Step step) {
    steps.push_back(std::move(step));
    return *this;
}
inline Script &Script::click(int x, int y) {
    Step s;
    s.op = Step::Op::Click;
    s.x = x;
    s.y = y;
    return add(std::move(s));
}
inline Script &Script::type(const std::string &utf8) {
    Step s;
    s.op = Step::Op::Type;
    s.text = utf8;
    return add(std::move(s));
}
inline Script &Script::key(Key k) {
    Step s;
    s.op = Step::Op::Key;
    s.key = k;
    return add(std::move(s));
}
inline Script &Script::wait(uint32_t ms) {
    Step s;
    s.op = Step::Op::Wait;
    s.ms = ms;
    return add(std::move(s));
}
inline Script &Script::waitLines(int n, uint32_t limitMs) {
    Step s;
    s.op = Step::Op::WaitLines;
    s.count = n;
    s.ms = limitMs;
    return add(std::move(s));
}
inline Script &Script::waitFirstScreen(uint32_t limitMs) {
    Step s;
    s.op = Step::Op::WaitLines;
    s.count = 0;
    s.ms = limitMs;
    s.browserToo = true;
    return add(std::move(s));
}
inline Script &Script::idle(int calls) {
    Step s;
    s.op = Step::Op::Idle;
    s.count = calls;
    return add(std::move(s));
}
inline Script &Script::setClock(uint32_t ticks) {
    Step s;
    s.op = Step::Op::SetClock;
    s.ms = ticks;
    return add(std::move(s));
}
inline Script &Script::call(std::function<void()> fn) {
    Step s;
    s.op = Step::Op::Call;
    s.call = std::move(fn);
    return add(std::move(s));
}
inline Script &Script::select(int line) {
    Step s;
    s.op = Step::Op::Select;
    s.count = line;
    return add(std::move(s));
}
inline Script &Script::dismiss() {
    Step s;
    s.op = Step::Op::Dismiss;
    return add(std::move(s));
}
inline Script &Script::dump(const std::string &file) {
    Step s;
    s.op = Step::Op::Dump;
    s.text = file;
    return add(std::move(s));
}
inline Script &Script::quit() {
    Step s;
    s.op = Step::Op::Quit;
    return add(std::move(s));
}

// Parses the text form (see the front end's --help); on error returns nullopt
// and sets *error to "line N: what is wrong".
Q7WIN_API std::optional<Script> ParseScript(const std::string &text, std::string *error);

// Installs the script as the loop's input. It runs until its steps are done.
Q7WIN_API void RunScript(Script script);
Q7WIN_API bool ScriptRunning();
Q7WIN_API bool ScriptDone();          // every step ran
// Set when a wait failed or the steps ran out while a loop was running; the
// loop is then ended. Empty while nothing failed.
Q7WIN_API std::string ScriptFailure();
Q7WIN_API void StopScript();

// Screenshots, where a renderer is built in; returns false and says why otherwise.
using ScreenshotFn = std::function<bool(const std::string &file, std::string *error)>;
Q7WIN_API void SetScreenshotHandler(ScreenshotFn fn);

// What the loop runs on when no script is installed (the window). Called once
// per loop turn with the time it may wait (0 on a loop's first turn and while
// server messages wait) and whether server messages wait for the idle proc:
// then it should at most look at input and come back.
using InputPump = std::function<void(uint32_t waitMs, bool messagesWaiting)>;
Q7WIN_API void SetInputPump(InputPump pump);

// Notices: a panel over the screen with a text and buttons, drawn by the
// host's renderer in front of every control. Rectangles here are plain
// top-left ones on the 800×600 screen.
struct NoticeButton {
    std::string caption;
    int x = 0, y = 0, w = 0, h = 0;
};
struct NoticeView {
    std::string text;                 // UTF-8
    int x = 0, y = 0, w = 0, h = 0;   // the panel
    std::vector<NoticeButton> buttons;
    bool banner = false;              // ShowBanner's: over the screen, taking no input but a click
    bool busy = false;                // WaitBusy's word
};
Q7WIN_API std::optional<NoticeView> CurrentNotice();
// A notice may also end by itself: when over() turns true (it is asked once
// a turn, on the loop's thread; whoever makes it true from another thread
// calls q7host::SignalWake), or after closeAfterMs.
struct NoticeEnd {
    std::function<bool()> over;
    uint32_t closeAfterMs = 0;  // 0: never
};
inline constexpr int kNoticeEnded = -2;
// Shows the notice and runs the loop's input (the script, or the window)
// until the player answers it: a click on a button or Enter (the first
// button), Escape (the last). Returns the button's index, kNoticeEnded when
// it ended by itself, or -1 when the window was closed or the script failed.
Q7WIN_API int ShowNotice(const std::string &text, const std::vector<std::string> &buttons,
                         const NoticeEnd &end = {});
// News for the player that needs no answer: a banner in the strip above the
// screen's two panels, over whatever screen runs, wrapped to three lines at
// most. It goes by itself after ms, or at a click on it (a notice the host
// waits on is shown in its place meanwhile). ms 0 gives it the time to read
// it, BannerMs.
Q7WIN_API void ShowBanner(const std::string &text, uint32_t ms = 0);
// 2 s, and 60 ms for every word of the text.
Q7WIN_API uint32_t BannerMs(const std::string &text);
// Answers the shown notice with its first button; false when none is shown.
Q7WIN_API bool DismissNotice();
// The word shown once the module's attach wait (a loop on an empty screen)
// has lasted afterMs; empty text shows nothing.
Q7WIN_API void SetAttachWaitNotice(const std::string &text, uint32_t afterMs = 1000);

// The player closed the window: every running loop ends after its current
// turn and every later loop returns at once, so the screen tears down and the
// program can end. A reset clears it. Any thread may call it; ModelVersion
// may also be read from any thread.
Q7WIN_API void RequestClose();
Q7WIN_API bool CloseRequested();

// The host ends the running screen (its server was lost, or the front end
// moves to another): every loop ends after its current turn and later loops
// return at once, as on a close, until ResumeScreens. Notices still run.
// Any thread may call it.
Q7WIN_API void EndScreen();
Q7WIN_API bool ScreenEnded();
Q7WIN_API void ResumeScreens();

// Runs once per turn of every loop the toolkit runs (the module's screen
// loops, notices, the server browser, the busy wait), on the loop's thread,
// before the turn takes input: the front end reads there what its other
// threads published, ends a screen (EndScreen), shows a banner. A loop the
// hook runs itself does not call it again. Null removes it, as a reset does.
Q7WIN_API void SetTurnHook(std::function<void()> hook);

// Waiting for work done on another thread while the window goes on
// answering: the loop's input runs (the script, or the window, which keeps
// drawing, resizing and taking events) until done() turns true. done() is
// asked once a turn, on the loop's thread; the thread that makes it true
// calls q7host::SignalWake, so that the turn comes at once. Once the wait has
// lasted showAfterMs, text stands over the dimmed last frame of the screen,
// and `dump` shows it as a notice. Meanwhile input goes nowhere, except
// Escape, which leaves as closing the window does. Returns Done, Closed (the
// window was closed, or Escape pressed, before or during the wait: the
// program is to end) or ScriptFailed. A script whose steps are all done does
// not fail here: the wait needs no input.
struct BusyWait {
    std::string text;
    std::function<bool()> done;
    uint32_t showAfterMs = 0;
};
enum class BusyEnd { Done, Closed, ScriptFailed };
Q7WIN_API BusyEnd WaitBusy(const BusyWait &wait);
// Whether a busy wait runs, and whether its word is shown yet.
Q7WIN_API bool Busy();

// Where the player is, for instance `"Ada's LAN" (198.18.0.21:39217)`; empty
// for nowhere. The window's title names it (WindowTitle), the LAN screen
// shows it beside the exit button, and `dump` holds it as "place".
Q7WIN_API void SetPlace(const std::string &text);
Q7WIN_API std::string Place();
// "Q7MultiLAN: LAN games", or "Q7MultiLAN: LAN games — PLACE".
Q7WIN_API std::string WindowTitle();

// For a renderer: called on the loop's thread before a turn takes input,
// while a screen takes input (the module's, or the server browser) with no
// notice over it, and only when the model changed since the last call. The
// renderer keeps what it shows then, the frame a notice or a busy word is
// later drawn over, dimmed, when the screen is gone. Skipped while server
// messages wait, so a long list costs it nothing.
Q7WIN_API void SetFrameKeeper(std::function<void()> keeper);

}  // namespace q7win
