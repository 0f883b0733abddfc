// The toolkit's loop: one turn takes input (a script step, the input pump, or
// a short wait for the wake-up), then calls the idle proc once; and the ways
// the host ends it from outside.
#include "internal.h"

namespace q7win::detail {

void QuitInnermost() {
    State &s = S();
    if (!s.quit.empty()) s.quit.back() = 1;
}

}  // namespace q7win::detail

using namespace q7win;
using namespace q7win::detail;

extern "C" int Q7WinLoop(Q7WINIDLEPROC pfnIdle) {
    Q7WIN_JOURNAL("Q7WinLoop");
    State &s = S();
    if (s.closeRequested || s.screenEnded) {
        Q7WIN_JOURNAL("Q7WinLoop returned");
        return 1;
    }
    s.loopsRun++;
    AttachWaitWatch attachWait;
    attachWait.Begin();
    StampLoopStart();
    Turns turns;
    // The first turn does not wait: the idle proc's periodic work (the
    // screen's first list request) must not wait for the first message.
    turns.firstTurnWaits = false;
    turns.hurriesForMessages = true;
    turns.endsWithScreen = true;
    turns.beforeInput = [&attachWait] { attachWait.Turn(); };
    turns.afterInput = [pfnIdle] {
        StampBeforeIdle();
        if (pfnIdle) pfnIdle(0);
        StampAfterIdle();
    };
    turns.afterWork = ScriptAfterIdle;
    RunTurns(turns);
    attachWait.End();
    Q7WIN_JOURNAL("Q7WinLoop returned");
    return 1;
}

namespace q7win {

void SetInputPump(InputPump pump) { S().pump = std::move(pump); }

void RequestClose() {
    S().closeRequested = true;
    q7host::SignalWake();  // a loop waiting for input sees it at once
}

bool CloseRequested() { return S().closeRequested; }

void EndScreen() {
    S().screenEnded = true;
    q7host::SignalWake();
}

bool ScreenEnded() { return S().screenEnded; }

void ResumeScreens() { S().screenEnded = false; }

}  // namespace q7win
