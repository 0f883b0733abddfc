// The turns every loop of the toolkit runs, and the hooks a host and a
// renderer hang on them.
#include "browser.h"
#include "internal.h"

namespace q7win::detail {

namespace {

constexpr uint32_t kTurnWaitMs = 20;

void CallTurnHook() {
    State &s = S();
    if (!s.turnHook || s.inTurnHook) return;
    s.inTurnHook = true;
    // A copy: the hook may replace itself.
    std::function<void()> hook = s.turnHook;
    hook();
    s.inTurnHook = false;
}

// What the player sees now is a screen that takes input, with nothing over it.
void KeepFrameIfChanged() {
    State &s = S();
    if (!s.frameKeeper || NoticeShown() || s.notice.busyActive) return;
    if (s.controls.empty() && !BrowserShown()) return;
    uint64_t version = ModelVersion();
    if (version == s.keptVersion || q7host::MessagesWaiting() > 0) return;
    s.keptVersion = version;
    s.frameKeeper();
}

void TakeInput(const Turns &turns, bool fresh) {
    State &s = S();
    if (InputPump pump = s.pump) {
        // Messages waiting: only look at input, so they come in back to back.
        bool waiting = turns.hurriesForMessages && q7host::MessagesWaiting() > 0;
        pump(fresh || waiting ? 0 : kTurnWaitMs, waiting);
        return;
    }
    if (fresh || (turns.hurriesForMessages && q7host::MessagesWaiting() > 0)) return;
    q7host::WaitWake(kTurnWaitMs);
}

}  // namespace

void RunTurns(const Turns &turns) {
    State &s = S();
    s.quit.push_back(0);
    const size_t level = s.quit.size();
    // A reset from inside the loop empties the stack: that ends this loop too.
    auto ended = [&] {
        return s.closeRequested || (turns.endsWithScreen && s.screenEnded) || s.quit.size() < level ||
               s.quit[level - 1] != 0 || (turns.over && turns.over());
    };
    const bool outerFresh = s.loopFresh;
    bool fresh = !turns.firstTurnWaits;
    ScriptLoopBoundary();
    while (!ended()) {
        s.loopFresh = fresh;
        CallTurnHook();
        if (ended()) break;
        BannerTurn();
        if (turns.beforeInput) turns.beforeInput();
        KeepFrameIfChanged();
        bool scripted = ScriptTurn(turns.scriptMayRunOut);
        if (ended()) break;
        if (!scripted) {
            TakeInput(turns, fresh);
            if (ended()) break;
        }
        fresh = false;
        s.loopFresh = false;
        if (turns.afterInput) turns.afterInput();
        if (ended()) break;
        if (turns.afterWork) turns.afterWork();
    }
    if (s.quit.size() >= level) s.quit.resize(level - 1);
    s.loopFresh = outerFresh;
    ScriptLoopBoundary();
}

}  // namespace q7win::detail

namespace q7win {

using namespace detail;

void SetTurnHook(std::function<void()> hook) { S().turnHook = std::move(hook); }

void SetFrameKeeper(std::function<void()> keeper) {
    S().frameKeeper = std::move(keeper);
    S().keptVersion = 0;
}

}  // namespace q7win
