// Notices the host puts over the screen: a panel with a text and its buttons,
// in front of every control. While one is shown it takes all input: a click
// on a button or Enter answers it, Escape answers with its last button (OK,
// or Exit), and the script's `dismiss` answers with the first.
#include "internal.h"

namespace q7win::detail {

namespace {

// The panel's place on the 800×600 screen, and its buttons' along its foot.
constexpr int kPanelW = 460, kPanelH = 170;
constexpr int kPanelX = (800 - kPanelW) / 2, kPanelY = (600 - kPanelH) / 2;
constexpr int kButtonW = 130, kButtonH = 32, kButtonGap = 30, kButtonFoot = 18;
constexpr uint32_t kTurnWaitMs = 20;
// A banner: a strip at the top of the screen, clear of the two halves' fields.
constexpr int kBannerY = 8, kBannerH = 64;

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

}  // namespace

bool NoticeShown() { return N().shown; }

void ShowWord(const std::string &text) { Show(text, {}, true); }

void HideWord() {
    if (N().shown && N().attachWait) Hide();
}

bool NoticeClick(int x, int y) {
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
    if (!n.shown) return false;
    if (n.attachWait) {
        // The word stays until the server attaches; Escape still leaves.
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
    if (N().shown) return ViewOfNotice(N());
    if (N().bannerText.empty()) return std::nullopt;
    NoticeView v;
    v.text = N().bannerText;
    v.x = kPanelX;
    v.y = kBannerY;
    v.w = kPanelW;
    v.h = kBannerH;
    v.banner = true;
    return v;
}

void ShowBanner(const std::string &text, uint32_t ms) {
    N().bannerText = text;
    N().bannerUntil = q7host::Ticks() + ms;
    Changed();
}

int ShowNotice(const std::string &text, const std::vector<std::string> &buttons, const NoticeEnd &end) {
    State &s = S();
    if (s.closeRequested || buttons.empty()) return -1;
    Show(text, buttons, false);
    s.quit.push_back(0);
    const size_t level = s.quit.size();
    const uint32_t shownAt = q7host::Ticks();
    bool ended = false;
    auto over = [&] {
        if (s.closeRequested || s.quit.size() < level || s.quit[level - 1] != 0 || N().answer >= 0) return true;
        ended = (end.over && end.over()) || (end.closeAfterMs && q7host::Ticks() - shownAt >= end.closeAfterMs);
        return ended;
    };
    ScriptLoopBoundary();
    while (!over()) {
        BannerTurn();
        bool scripted = ScriptTurn();
        if (over()) break;
        if (!scripted) {
            // No idle proc runs here, so waiting messages are no reason to hurry.
            if (InputPump pump = s.pump) pump(kTurnWaitMs, false);
            else q7host::WaitWake(kTurnWaitMs);
        }
    }
    int answer = s.closeRequested ? -1 : ended && N().answer < 0 ? kNoticeEnded : N().answer;
    if (s.quit.size() >= level) s.quit.resize(level - 1);
    ScriptLoopBoundary();
    Hide();
    return answer;
}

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
