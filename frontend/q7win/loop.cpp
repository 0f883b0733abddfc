// The toolkit's loop: one turn takes input (a script step, the input pump, or
// a short wait for the wake-up), then calls the idle proc once.
#include "internal.h"

namespace q7win::detail {

namespace {
constexpr uint32_t kTurnWaitMs = 20;
}  // namespace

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
    s.quit.push_back(0);
    s.loopsRun++;
    const size_t level = s.quit.size();
    // A reset from inside the loop empties the stack: that ends this loop too.
    auto quitting = [&s, level] {
        return s.closeRequested || s.screenEnded || s.quit.size() < level || s.quit[level - 1] != 0;
    };
    ScriptLoopBoundary();
    // The first turn does not wait: the idle proc's periodic work (the
    // screen's first list request) must not wait for the first message.
    s.loopFresh = true;
    AttachWaitWatch attachWait;
    attachWait.Begin();
    StampLoopStart();
    while (!quitting()) {
        attachWait.Turn();
        BannerTurn();
        bool scripted = ScriptTurn();
        if (quitting()) break;
        if (!scripted) {
            if (InputPump pump = s.pump) {
                // Messages waiting: only look at input, so they come in back to back.
                bool waiting = q7host::MessagesWaiting() > 0;
                pump(s.loopFresh || waiting ? 0 : kTurnWaitMs, waiting);
            } else if (!s.loopFresh && q7host::MessagesWaiting() == 0) {
                q7host::WaitWake(kTurnWaitMs);
            }
            if (quitting()) break;
        }
        s.loopFresh = false;
        StampBeforeIdle();
        if (pfnIdle) pfnIdle(0);
        StampAfterIdle();
        if (quitting()) break;
        ScriptAfterIdle();
    }
    attachWait.End();
    if (s.quit.size() >= level) s.quit.resize(level - 1);
    ScriptLoopBoundary();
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
