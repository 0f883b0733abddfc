// Notices the host puts over the screen: a panel with a text and its buttons,
// in front of every control. While one is shown it takes all input: a click
// on a button or Enter answers it, Escape answers with its last button (OK,
// or Exit), and the script's `dismiss` answers with the first. Also the
// banner, which takes no input but a click on it, and the busy wait's word,
// which takes none but Escape.
#include "internal.h"

namespace q7win::detail {

namespace {

// The panel's place on the 800×600 screen, and its buttons' along its foot.
constexpr int kPanelW = 460, kPanelH = 170;
constexpr int kPanelX = (800 - kPanelW) / 2, kPanelY = (600 - kPanelH) / 2;
constexpr int kButtonW = 130, kButtonH = 32, kButtonGap = 30, kButtonFoot = 18;
// A banner: the strip above the two panels, whose frames start at y 52, room
// for three lines of the renderer's banner font.
constexpr int kBannerX = 20, kBannerY = 2, kBannerW = 760, kBannerH = 48;
constexpr uint32_t kBannerBaseMs = 2000, kBannerWordMs = 60;

NoticeState &N() { return S().notice; }

NoticeView ViewOfNotice(const NoticeState &n) {
    NoticeView v;
    v.text = n.text;
    v.x = kPanelX;
    v.y = kPanelY;
    v.w = kPanelW;
    v.h = kPanelH;
    int count = static_cast<int>(n.buttons.size());
    int row = count * kButtonW + (count > 0 ? (count - 1) * kButtonGap : 0);
    int x = kPanelX + (kPanelW - row) / 2;
    for (const std::string &caption : n.buttons) {
        v.buttons.push_back(NoticeButton{caption, x, kPanelY + kPanelH - kButtonFoot - kButtonH, kButtonW, kButtonH});
        x += kButtonW + kButtonGap;
    }
    return v;
}

void Answer(int button) {
    NoticeState &n = N();
    if (!n.shown || button < 0 || button >= static_cast<int>(n.buttons.size())) return;
    n.answer = button;
    Changed();
}

void Show(const std::string &text, std::vector<std::string> buttons, bool attachWait) {
    NoticeState &n = N();
    n.shown = true;
    n.text = text;
    n.buttons = std::move(buttons);
    n.answer = -1;
    n.attachWait = attachWait;
    Changed();
}

void Hide() {
    NoticeState &n = N();
    n.shown = false;
    n.text.clear();
    n.buttons.clear();
    n.attachWait = false;
    Changed();
}

NoticeView ViewOfBanner(const NoticeState &n) {
    NoticeView v;
    v.text = n.bannerText;
    v.x = kBannerX;
    v.y = kBannerY;
    v.w = kBannerW;
    v.h = kBannerH;
    v.banner = true;
    return v;
}

NoticeView ViewOfBusy(const NoticeState &n) {
    NoticeState word;
    word.text = n.busyText;
    NoticeView v = ViewOfNotice(word);
    v.busy = true;
    return v;
}

}  // namespace

bool NoticeShown() { return N().shown || N().busyActive; }

NoticeView BannerView() { return ViewOfBanner(N()); }

void ShowWord(const std::string &text) { Show(text, {}, true); }

void HideWord() {
    if (N().shown && N().attachWait) Hide();
}

bool NoticeClick(int x, int y) {
    if (N().busyActive) return true;
    if (!N().shown) return false;
    NoticeView v = ViewOfNotice(N());
    for (size_t i = 0; i < v.buttons.size(); ++i) {
        const NoticeButton &b = v.buttons[i];
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) Answer(static_cast<int>(i));
    }
    return true;
}

bool NoticeKey(Key key) {
    NoticeState &n = N();
    if (!n.shown && !n.busyActive) return false;
    if (n.busyActive || n.attachWait) {
        // The word stays until the work is done or the server attaches; Escape still leaves.
        if (key == Key::Escape) RequestClose();
        return true;
    }
    if (key == Key::Enter) Answer(0);
    if (key == Key::Escape) Answer(static_cast<int>(n.buttons.size()) - 1);
    return true;
}

void BannerTurn() {
    NoticeState &n = N();
    if (!n.bannerText.empty() && static_cast<int32_t>(q7host::Ticks() - n.bannerUntil) >= 0) {
        n.bannerText.clear();
        Changed();
    }
}

bool BannerClick(int x, int y) {
    NoticeState &n = N();
    if (n.bannerText.empty() || n.shown || n.busyActive) return false;
    if (x < kBannerX || x >= kBannerX + kBannerW || y < kBannerY || y >= kBannerY + kBannerH) return false;
    n.bannerText.clear();
    Changed();
    return true;
}

void AttachWaitWatch::Begin() {
    State &s = S();
    // The module's attach wait is the one loop it runs on an empty screen.
    active = s.parentOpen && s.controls.empty() && !s.background && !s.notice.attachText.empty();
    start = q7host::Ticks();
}

void AttachWaitWatch::Turn() {
    if (!active || N().shown) return;
    if (q7host::Ticks() - start >= N().attachAfterMs) Show(N().attachText, {}, true);
}

void AttachWaitWatch::End() {
    if (active && N().shown && N().attachWait) Hide();
    active = false;
}

}  // namespace q7win::detail

namespace q7win {

using namespace detail;

std::optional<NoticeView> CurrentNotice() {
    const NoticeState &n = N();
    if (n.busyShown) return ViewOfBusy(n);
    if (n.shown) return ViewOfNotice(n);
    if (n.bannerText.empty()) return std::nullopt;
    return ViewOfBanner(n);
}

uint32_t BannerMs(const std::string &text) {
    uint32_t words = 0;
    bool inWord = false;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return kBannerBaseMs + kBannerWordMs * words;
}

void ShowBanner(const std::string &text, uint32_t ms) {
    N().bannerText = text;
    N().bannerUntil = q7host::Ticks() + (ms ? ms : BannerMs(text));
    Changed();
}

int ShowNotice(const std::string &text, const std::vector<std::string> &buttons, const NoticeEnd &end) {
    State &s = S();
    if (s.closeRequested || buttons.empty()) return -1;
    Show(text, buttons, false);
    const uint32_t shownAt = q7host::Ticks();
    bool ended = false;
    Turns turns;
    turns.over = [&] {
        if (N().answer >= 0) return true;
        ended = (end.over && end.over()) || (end.closeAfterMs && q7host::Ticks() - shownAt >= end.closeAfterMs);
        return ended;
    };
    RunTurns(turns);
    int answer = s.closeRequested ? -1 : ended && N().answer < 0 ? kNoticeEnded : N().answer;
    Hide();
    return answer;
}

BusyEnd WaitBusy(const BusyWait &wait) {
    State &s = S();
    NoticeState &n = N();
    auto done = [&wait] { return !wait.done || wait.done(); };
    if (s.closeRequested) return BusyEnd::Closed;
    if (!ScriptFailure().empty()) return BusyEnd::ScriptFailed;
    if (done()) return BusyEnd::Done;
    // A wait inside a wait (from a turn hook) leaves the outer one's word as it is.
    const bool outer = n.busyActive;
    const bool outerShown = n.busyShown;
    const std::string outerText = n.busyText;
    n.busyActive = true;
    Changed();
    const uint32_t start = q7host::Ticks();
    bool finished = false;
    Turns turns;
    turns.firstTurnWaits = false;  // the first turn draws at once
    turns.scriptMayRunOut = true;
    turns.over = [&] {
        finished = done();
        return finished;
    };
    turns.beforeInput = [&] {
        if (n.busyShown || wait.text.empty() || q7host::Ticks() - start < wait.showAfterMs) return;
        n.busyShown = true;
        n.busyText = wait.text;
        Changed();
    };
    RunTurns(turns);
    n.busyActive = outer;
    n.busyShown = outerShown;
    n.busyText = outerText;
    Changed();
    if (s.closeRequested) return BusyEnd::Closed;
    if (!ScriptFailure().empty()) return BusyEnd::ScriptFailed;
    return finished ? BusyEnd::Done : BusyEnd::Closed;
}

bool Busy() { return N().busyActive; }

bool DismissNotice() {
    if (!N().shown || N().buttons.empty()) return false;
    Answer(0);
    return true;
}

void SetAttachWaitNotice(const std::string &text, uint32_t afterMs) {
    N().attachText = text;
    N().attachAfterMs = afterMs;
}

}  // namespace q7win
