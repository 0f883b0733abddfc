// Running a script: the loop hands each of its turns to the current step.
// Steps persist across loops and screens; a wait carries on in the next loop.
#include <cstdio>

#include "browser.h"
#include "internal.h"

namespace q7win::detail {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single sleep of a real-time wait; a longer wait is made of several turns, so the
// loop keeps running in between.
constexpr uint32_t kSleepMs = 20;

ScriptRun &R() { return S().run; }

// Moves to the next step by building a fresh ScriptRun, which clears all progress of the old step
// at once: time waited, typed characters, idle count. Only the script, the new index and the
// generation are carried over, so a new field that must outlive a step has to be copied here too.
void NextStep() {
    ScriptRun &r = R();
    uint64_t generation = r.generation;
    size_t index = r.index + 1;
    // Taken out before the reset below, which would otherwise destroy the steps.
    Script script = std::move(r.script);
    r = ScriptRun{};
    r.installed = true;
    r.script = std::move(script);
    r.index = index;
    r.generation = generation;
}

// Rounds down to whole milliseconds, and a negative duration counts as 0.
uint32_t ToMs(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<uint32_t>(ms);
}

// One turn of a wait: time passes (one millisecond of test time, or real time
// with a sleep). Returns true once the step's time is used up.
bool WaitTurn(uint32_t ms) {
    ScriptRun &r = R();
    if (q7host::TestClockActive()) {
        // A wait of 0 ms ends here without moving the test clock.
        if (r.elapsedMs >= ms) return true;
        size_t waiting = q7host::MessagesWaiting();
        // The clock stands still while the queue shrinks but is not yet empty. With counts 3, 3,
        // 2, 1, 0 on successive turns, the first two turns advance 1 ms each, 2 and 1 hold the
        // clock, and 0 advances it again. The first turn has no earlier count to compare with, so
        // it always advances.
        bool taking = waiting > 0 && r.havePrevCount && waiting < r.prevCount;
        r.prevCount = waiting;
        r.havePrevCount = true;
        if (!taking) {
            q7host::AdvanceTicks(1);
            r.elapsedMs++;
        }
        return r.elapsedMs >= ms;
    }
    // Adds the time since the previous mark to the step's total. When the mark is not valid it
    // only sets a new one, so the gap before it is not counted.
    auto mark = [&r] {
        Clock::time_point now = Clock::now();
        if (r.realMarkValid) r.realElapsed += now - r.realMark;
        r.realMark = now;
        r.realMarkValid = true;
    };
    mark();
    uint32_t elapsed = ToMs(r.realElapsed);
    if (elapsed >= ms) return true;
    // Can't wrap, since elapsed is below ms here.
    uint32_t remaining = ms - elapsed;
    // Sleeps for the smaller of the time left and kSleepMs: 20 ms with 300 left, 5 ms with 5 left.
    // A loop's first turn and a turn with messages waiting don't sleep, so neither is held up.
    if (!S().loopFresh && q7host::MessagesWaiting() == 0) q7host::WaitWake(remaining < kSleepMs ? remaining : kSleepMs);
    // Marked again so that the sleep counts in this turn's answer.
    mark();
    return ToMs(r.realElapsed) >= ms;
}

// Reads the time recorded so far and adds none itself; a step that waits must also call WaitTurn,
// or its limit would never come.
uint32_t WaitedMs() {
    ScriptRun &r = R();
    return q7host::TestClockActive() ? r.elapsedMs : ToMs(r.realElapsed);
}

// The count must match exactly: a list of 5 lines does not meet a wait for 4. A wait for 0 lines
// still needs a list to exist.
bool WaitLinesMet(const Step &step) {
    if (step.browserToo && BrowserShown()) return true;
    Ctl *list = GameListCtl();
    return list && static_cast<int>(list->lines.size()) == step.count;
}

// A missing list is reported as 0 lines.
void WaitLinesFail(const Step &step, size_t index) {
    Ctl *list = GameListCtl();
    size_t shown = list ? list->lines.size() : 0;
    FailScript(StepWhere(step, index) + ": wait-lines " + std::to_string(step.count) + ": the game list shows " +
               std::to_string(shown) + " lines after " + std::to_string(step.ms) + " ms");
}

// Counts only the rows that answer, and again wants the exact number.
bool WaitServersMet(const Step &step) { return BrowserShown() && BrowserAnsweringRows() == step.count; }

void WaitServersFail(const Step &step, size_t index) {
    std::string where = StepWhere(step, index) + ": wait-servers " + std::to_string(step.count) + ": ";
    if (!BrowserShown()) {
        FailScript(where + "no server browser is shown (--server lan shows it when several LAN servers answer)");
        return;
    }
    FailScript(where + "the server browser shows " + std::to_string(BrowserAnsweringRows()) +
               " servers answering after " + std::to_string(step.ms) + " ms");
}

// Whether a step acts on the screen, and so waits until something takes input.
bool ActsOnScreen(const Step &step) {
    switch (step.op) {
    case Step::Op::Click:
    case Step::Op::Type:
    case Step::Op::Select:
    case Step::Op::Dismiss: return true;
    case Step::Op::Key: return step.key != Key::Escape;  // Escape leaves at once, whatever is shown
    default: return false;
    }
}

// Empty when the step can act now; else what stands in its way.
std::string InputBlocked(const Step &step) {
    const State &s = S();
    const NoticeState &n = s.notice;
    // A busy wait blocks the step from its start, even before its word is shown, and is tested
    // first because it outranks a notice or a screen.
    if (n.busyActive)
        return n.busyShown ? "the front end is busy (" + JsonString(n.busyText) + ")" : "the front end is busy";
    // A notice without buttons can't be answered, so it is treated as a busy word.
    if (n.shown && n.buttons.empty()) return "the front end is busy (" + JsonString(n.text) + ")";
    // A notice takes all input but a choice of a line, which it would lose.
    if (n.shown) return step.op == Step::Op::Select ? "a notice is shown (" + JsonString(n.text) + ")" : "";
    // A screen counts as up once it has at least one control.
    if (BrowserShown() || !s.controls.empty()) return "";
    return "no screen is up";
}

std::string StepName(const Step &step) {
    switch (step.op) {
    case Step::Op::Click: return "click";
    case Step::Op::Type: return "type";
    case Step::Op::Key: return "key";
    case Step::Op::Select: return "select " + std::to_string(step.count);
    case Step::Op::Dismiss: return "dismiss";
    default: return "step";
    }
}

void SelectFailed(const Step &step, size_t index) {
    Ctl *list = GameListCtl();
    std::string shown = list ? "the screen shows " + std::to_string(list->lines.size()) + " lines"
                             : "the screen shows no game list";
    // The browser's count replaces the list's, because while the browser is shown `select` picks
    // one of its rows.
    if (std::optional<BrowserView> browser = CurrentBrowser())
        shown = "the server browser shows " + std::to_string(browser->rows.size()) + " servers";
    FailScript(StepWhere(step, index) + ": select " + std::to_string(step.count) + ": no such line (" + shown + ")");
}

void DoDump(const Step &step, size_t index) {
    std::string json = DumpJson();
    json += '\n';
    if (step.text.empty()) {
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fflush(stdout);
        return;
    }
    // Opened to append, so several dumps into one file follow each other, one JSON line each;
    // binary mode keeps the '\n' as it is.
    std::FILE *out = std::fopen(step.text.c_str(), "ab");
    bool written = out && std::fwrite(json.data(), 1, json.size(), out) == json.size();
    // Buffered data may reach the disk only at the close, so a failure there counts as a failed
    // write as well.
    if (out && std::fclose(out) != 0) written = false;
    if (!written) FailScript(StepWhere(step, index) + ": dump " + step.text + ": cannot write the file");
}

void DoScreenshot(const Step &step, size_t index) {
    ScreenshotFn fn = S().screenshot;
    std::string where = StepWhere(step, index) + ": screenshot " + step.text + ": ";
    if (!fn) {
        FailScript(where + "no screenshot handler: this build has no renderer");
        return;
    }
    std::string error;
    // Falls back to "failed" when the handler gives no reason.
    if (!fn(step.text, &error)) FailScript(where + (error.empty() ? std::string("failed") : error));
}

}  // namespace

// Parsed steps carry their line in the script file. Steps built in code have sourceLine 0 and are
// named by position from 1, so index 0 is "step 1".
std::string StepWhere(const Step &step, size_t index) {
    if (step.sourceLine > 0) return "line " + std::to_string(step.sourceLine);
    return "step " + std::to_string(index + 1);
}

// Keeps the first failure, which is the cause; later calls only ask the innermost loop to end.
// Does nothing without an installed script.
void FailScript(const std::string &message) {
    ScriptRun &r = R();
    if (!r.installed) return;
    if (r.failure.empty()) r.failure = message;
    QuitInnermost();
}

// Makes the mark invalid but keeps the time already counted. A real-time wait of 1000 ms that has
// used 300 when its loop ends has 700 left in the next loop, however long the gap between them
// was.
void ScriptLoopBoundary() { R().realMarkValid = false; }

// Gives one loop turn to the current step. True means that the script used the turn; false leaves
// it to the caller, either because no script is installed or because its steps are done and that
// is allowed here.
bool ScriptTurn(bool mayRunOut) {
    ScriptRun &r = R();
    if (!r.installed) return false;
    // After a failure every further turn quits the loop it runs in, so nested loops end one after
    // another.
    if (!r.failure.empty()) {
        QuitInnermost();
        return true;
    }
    if (r.index >= r.script.steps.size()) {
        if (r.script.handsBackInput || mayRunOut) return false;
        FailScript("the script ended while a screen is still open");
        return true;
    }
    const size_t index = r.index;
    const uint64_t generation = r.generation;
    Step step = r.script.steps[index];  // a copy: the step may replace the script
    // Callbacks run by a step may call RunScript or StopScript, and both change the generation.
    // Without this test, NextStep would then skip the first step of the new script. A failure also
    // keeps the index where it is.
    auto stillOurs = [generation] {
        ScriptRun &now = R();
        return now.installed && now.generation == generation && now.failure.empty();
    };
    if (ActsOnScreen(step)) {
        if (std::string blocked = InputBlocked(step); !blocked.empty()) {
            // The step stays current while it is blocked, and each turn adds to its waited time
            // until kInputWaitMs is reached. It acts in the first turn that finds nothing in its
            // way.
            if (WaitedMs() >= kInputWaitMs)
                FailScript(StepWhere(step, index) + ": " + StepName(step) + ": nothing took input for " +
                           std::to_string(kInputWaitMs) + " ms: " + blocked);
            else
                WaitTurn(kInputWaitMs);
            return true;
        }
    }
    switch (step.op) {
    case Step::Op::Click:
        Click(step.x, step.y);
        if (stillOurs()) NextStep();
        break;
    case Step::Op::Type:
        // Typing takes one character per turn, with the decoded text and position kept in the run
        // state, so the callbacks and the idle proc get their turn between characters.
        if (!r.typeStarted) {
            r.typeChars = DecodeUtf8(step.text);
            r.typePos = 0;
            r.typeStarted = true;
        }
        if (r.typePos < r.typeChars.size()) {
            char32_t c = r.typeChars[r.typePos++];
            // Worked out before TypeText, whose callbacks may replace the script and with it
            // typeChars.
            bool last = r.typePos >= r.typeChars.size();
            // A character went in: a later wait for input has all its time again.
            r.elapsedMs = 0;
            r.realElapsed = {};
            r.realMarkValid = false;
            TypeText(EncodeUtf8(c));
            if (last && stillOurs()) NextStep();
        } else {
            // Reached by an empty text, which the parser refuses but Script::type accepts.
            NextStep();
        }
        break;
    case Step::Op::Key:
        PressKey(step.key);
        if (stillOurs()) NextStep();
        break;
    case Step::Op::Call:
        if (step.call) step.call();
        if (stillOurs()) NextStep();
        break;
    case Step::Op::Select:
        if (SelectLine(step.count)) NextStep();
        else SelectFailed(step, index);
        break;
    case Step::Op::Dismiss:
        if (DismissNotice()) NextStep();
        else FailScript(StepWhere(step, index) + ": dismiss: no notice is shown");
        break;
    case Step::Op::Dump:
        DoDump(step, index);
        if (stillOurs()) NextStep();
        break;
    case Step::Op::Screenshot:
        DoScreenshot(step, index);
        if (stillOurs()) NextStep();
        break;
    case Step::Op::SetClock:
        q7host::SetTicks(step.ms);
        NextStep();
        break;
    case Step::Op::Quit:
        // The index moves on before the loop is told to quit, so the next loop starts with the
        // step after this one.
        NextStep();
        QuitInnermost();  // as a callback's Q7WinQuitLoop would, but not the module's call
        break;
    case Step::Op::WaitServers:
        if (WaitServersMet(step)) {
            NextStep();
        } else if (!BrowserShown() || WaitedMs() >= step.ms) {
            WaitServersFail(step, index);
        } else {
            WaitTurn(step.ms);
        }
        break;
    case Step::Op::Idle:
        // Leaves the clock alone, as WaitTurn is not called. A count of 3 takes three turns; a
        // count of 0 still takes one.
        if (++r.idleDone >= step.count) NextStep();
        break;
    case Step::Op::Wait:
        if (WaitTurn(step.ms)) NextStep();
        break;
    case Step::Op::WaitLines:
        // Tested before the limit, so a list that reaches the count on the last turn still passes.
        if (WaitLinesMet(step)) {
            NextStep();
        } else if (WaitedMs() >= step.ms) {
            WaitLinesFail(step, index);
        } else {
            WaitTurn(step.ms);
        }
        break;
    }
    return true;
}

// A second look at a line wait, outside ScriptTurn: a count that matches now completes the step
// even if the list changes again before the next turn. Other kinds of step are left alone.
void ScriptAfterIdle() {
    ScriptRun &r = R();
    if (!r.installed || !r.failure.empty() || r.index >= r.script.steps.size()) return;
    const Step &step = r.script.steps[r.index];
    if (step.op == Step::Op::WaitLines && WaitLinesMet(step)) NextStep();
}

}  // namespace q7win::detail

namespace q7win {

using namespace detail;

void RunScript(Script script) {
    ScriptRun &r = S().run;
    // Carried on from the old run, because the reset would start the numbering afresh and a step
    // still on the stack could take the new script for its own.
    uint64_t generation = r.generation + 1;
    r = ScriptRun{};
    r.installed = true;
    r.script = std::move(script);
    r.generation = generation;
}

bool ScriptRunning() {
    ScriptRun &r = S().run;
    return r.installed && r.failure.empty() && r.index < r.script.steps.size();
}

// Says nothing about success: a script that ran out while a screen was open is done and has a
// failure too, so ScriptFailure must be read as well.
bool ScriptDone() {
    ScriptRun &r = S().run;
    return r.installed && r.index >= r.script.steps.size();
}

std::string ScriptFailure() { return S().run.failure; }

void StopScript() {
    ScriptRun &r = S().run;
    // Saved across the reset so that ScriptFailure can still tell what went wrong after the script
    // is removed.
    std::string failure = std::move(r.failure);
    uint64_t generation = r.generation + 1;
    r = ScriptRun{};
    r.failure = std::move(failure);
    r.generation = generation;
}

void SetScreenshotHandler(ScreenshotFn fn) { S().screenshot = std::move(fn); }

}  // namespace q7win
