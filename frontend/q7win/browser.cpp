// The server browser's panel: its state and layout, the player's input while
// it is shown, and the loop that runs until the player chose. It is the
// host's own panel, drawn before any screen of the module, and like a
// notice it takes all input while it is shown (a notice over it first).
#include "browser.h"

#include <algorithm>

#include "internal.h"

namespace q7win::detail {

namespace {

// The layout on the 800×600 screen, in the screen's own art: one panel with
// a title band (data/make_art.py draws the plates these sit in).
constexpr BrowserRect kTitleBand{26, 54, 752, 34};
constexpr BrowserRect kList{44, 120, 696, 240};
constexpr int kRowHeight = 20;
constexpr int kVisibleRows = kList.h / kRowHeight;
constexpr int kHeaderY = 102;
constexpr BrowserRect kScrollBar{742, 120, 16, 240};
constexpr int kArrowRows = 14;        // the scroll bar's arrow ends, each a line at a click
constexpr int kMinThumb = 14;
constexpr BrowserRect kAddressLabel{44, 374, 412, 14};
constexpr BrowserRect kAddressBox{44, 390, 412, 22};
constexpr BrowserRect kError{44, 416, 696, 16};
constexpr BrowserRect kJoin{44, 452, 272, 35};
constexpr BrowserRect kRefresh{328, 452, 128, 35};
constexpr BrowserRect kHost{468, 452, 272, 35};
constexpr BrowserRect kConnect{468, 383, 272, 35};
constexpr BrowserRect kExit{27, 531, 128, 35};   // where the LAN screen has its exit button
constexpr BrowserRect kTrust{506, 531, 272, 35};  // across from Exit, under the panel's right edge
// Trust new identity comes last, and only for a row marked so: the others keep their places.
enum ButtonIndex { kJoinButton, kRefreshButton, kHostButton, kConnectButton, kExitButton, kTrustButton };

constexpr uint32_t kDoubleClickMs = 500;
// The longest address box text: a host name of 253 bytes, or an IPv6
// address in brackets, and a port.
constexpr size_t kMaxAddressBytes = 261;

constexpr const char *kBackgroundPath = "DATA\\GLOBAL\\UI\\BIGMENU\\serverlistbckg";
constexpr const char *kWideButtonPath = "DATA\\GLOBAL\\UI\\BIGMENU\\widebuttonblank";
constexpr const char *kButtonPath = "DATA\\GLOBAL\\UI\\FrontEnd\\MediumButtonBlank";
constexpr const char *kScrollBarPath = "DATA\\GLOBAL\\UI\\BIGMENU\\scrollbar";
constexpr const char *kCursorPath = "DATA\\GLOBAL\\UI\\CURSOR\\ohand";

struct BrowserState {
    bool shown = false;
    ServerList list;
    uint16_t defaultPort = 0;
    std::string address;
    std::string addressError;
    bool addressFocus = false;
    int scrollTop = 0;
    bool refreshAsked = false;    // the button was pressed: the loop asks its feed
    bool refreshing = false;      // until the next round is in
    bool busy = false;            // the front end works on the choice under a word (a notice without buttons)
    BrowserChoice choice;         // the player's, once made; it ends the loop
    bool thumbHeld = false;       // the scroll bar's thumb is dragged
    int thumbGrab = 0;            // where on the thumb it was taken, from its top
    std::string lastClicked;      // the server clicked last and when, for a double-click
    uint32_t lastClickTicks = 0;
    HCELFILE background = nullptr, wideButton = nullptr, button = nullptr, scrollBar = nullptr, cursor = nullptr;
    HCELFILE cursorBefore = nullptr;
};

BrowserState &B() {
    static BrowserState state;
    return state;
}

struct RegisterReset {
    RegisterReset() { q7host::OnReset([] { B() = BrowserState{}; }); }
} gRegisterReset;

bool Inside(const BrowserRect &r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

bool Overflows() { return static_cast<int>(B().list.rows.size()) > kVisibleRows; }

int MaxTop() { return std::max(0, static_cast<int>(B().list.rows.size()) - kVisibleRows); }

void KeepInView() {
    BrowserState &b = B();
    int sel = b.list.selected;
    if (sel >= 0 && sel < b.scrollTop) b.scrollTop = sel;
    if (sel >= b.scrollTop + kVisibleRows) b.scrollTop = sel - kVisibleRows + 1;
    b.scrollTop = std::clamp(b.scrollTop, 0, MaxTop());
}

void Scroll(int lines) {
    BrowserState &b = B();
    b.scrollTop = std::clamp(b.scrollTop + lines, 0, MaxTop());
}

// The thumb stands for the rows in view, within the track between the arrows.
BrowserRect Thumb() {
    const BrowserState &b = B();
    int rows = static_cast<int>(b.list.rows.size());
    int track = kScrollBar.h - 2 * kArrowRows;
    int height = std::max(kMinThumb, track * kVisibleRows / std::max(1, rows));
    int room = track - height;
    int top = MaxTop() > 0 ? room * b.scrollTop / MaxTop() : 0;
    return BrowserRect{kScrollBar.x, kScrollBar.y + kArrowRows + top, kScrollBar.w, height};
}

// The first row in view that puts the thumb's top at thumbTop, as near as rows allow.
int TopForThumbAt(int thumbTop) {
    int track = kScrollBar.h - 2 * kArrowRows;
    int room = track - Thumb().h;
    if (room <= 0 || MaxTop() == 0) return 0;
    int offset = std::clamp(thumbTop - (kScrollBar.y + kArrowRows), 0, room);
    return (offset * MaxTop() + room / 2) / room;
}

void Choose(BrowserChoice choice) { B().choice = std::move(choice); }

// A row of a server that answers: a greyed one may be gone, and is not joined.
bool JoinableSelected() {
    const ServerList &list = B().list;
    return list.selected >= 0 && list.selected < static_cast<int>(list.rows.size()) &&
           !list.rows[static_cast<size_t>(list.selected)].greyed();
}

// The chosen row proved another identity than the one known for its name.
bool ChangedSelected() {
    const ServerList &list = B().list;
    return list.selected >= 0 && list.selected < static_cast<int>(list.rows.size()) &&
           list.rows[static_cast<size_t>(list.selected)].server.trust == q7proto::NameTrust::kChanged;
}

void JoinSelected(bool trustNewIdentity = false) {
    const ServerList &list = B().list;
    if (!JoinableSelected()) return;
    BrowserChoice choice;
    choice.action = BrowserAction::Join;
    choice.server = list.rows[static_cast<size_t>(list.selected)].server;
    choice.trustNewIdentity = trustNewIdentity;
    Choose(std::move(choice));
}

void ConnectToAddress() {
    BrowserState &b = B();
    AddressCheck check = CheckAddress(b.address, b.defaultPort);
    if (!check.ok) {
        b.addressError = check.error;
        b.addressFocus = true;
        return;
    }
    BrowserChoice choice;
    choice.action = BrowserAction::Connect;
    choice.host = check.host;
    choice.port = check.port;
    Choose(std::move(choice));
}

void Press(int button) {
    BrowserState &b = B();
    switch (button) {
    case kJoinButton: JoinSelected(); break;
    case kRefreshButton:
        b.refreshAsked = true;
        b.refreshing = true;
        break;
    case kHostButton: Choose(BrowserChoice{BrowserAction::Host, {}, {}, 0}); break;
    case kConnectButton: ConnectToAddress(); break;
    case kExitButton: Choose(BrowserChoice{BrowserAction::Exit, {}, {}, 0}); break;
    case kTrustButton: JoinSelected(true); break;
    }
}

std::vector<BrowserButton> Buttons() {
    const BrowserState &b = B();
    std::vector<BrowserButton> buttons = {
        {"Join", kJoin, JoinableSelected(), b.wideButton},
        {"Refresh", kRefresh, true, b.button},
        {"Host a LAN game here", kHost, true, b.wideButton},
        {"Connect to address", kConnect, true, b.wideButton},
        {"Exit", kExit, true, b.button},
    };
    if (ChangedSelected()) buttons.push_back({q7proto::kTrustNewIdentityCaption, kTrust, JoinableSelected(), b.wideButton});
    return buttons;
}

// A click on a row picks it; a second click on the same server soon after joins it.
void ClickRow(int row) {
    BrowserState &b = B();
    b.addressFocus = false;
    b.list.selected = row;
    KeepInView();
    std::string server = ServerAddress(b.list.rows[static_cast<size_t>(row)].server);
    uint32_t now = q7host::Ticks();
    if (server == b.lastClicked && now - b.lastClickTicks <= kDoubleClickMs) {
        b.lastClicked.clear();
        JoinSelected();
        return;
    }
    b.lastClicked = server;
    b.lastClickTicks = now;
}

void ClickScrollBar(int y) {
    BrowserRect thumb = Thumb();
    if (y < kScrollBar.y + kArrowRows) Scroll(-1);
    else if (y >= kScrollBar.y + kScrollBar.h - kArrowRows) Scroll(+1);
    else if (y < thumb.y) Scroll(-kVisibleRows);
    else if (y >= thumb.y + thumb.h) Scroll(+kVisibleRows);
}

void MoveSelection(int delta) {
    BrowserState &b = B();
    b.addressFocus = false;
    int n = static_cast<int>(b.list.rows.size());
    if (n == 0) return;
    int sel = b.list.selected;
    int next = sel < 0 || sel >= n ? (delta > 0 ? 0 : n - 1) : std::clamp(sel + delta, 0, n - 1);
    b.list.selected = next;
    KeepInView();
}

HCELFILE Load(const char *path) { return Q7WinArchiveLoadCel(path, 0); }

void Free(HCELFILE &cel) {
    if (cel) Q7WinArchiveFreeCel(cel);
    cel = nullptr;
}

// Every input the browser is given changes what it shows, or may.
bool Takes() {
    BrowserState &b = B();
    if (!b.shown) return false;
    Changed();
    return true;
}

}  // namespace

bool BrowserClick(int x, int y) {
    if (!Takes()) return false;
    BrowserState &b = B();
    std::vector<BrowserButton> buttons = Buttons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (!Inside(buttons[i].rect, x, y)) continue;
        if (buttons[i].enabled) Press(static_cast<int>(i));
        return true;
    }
    if (Inside(kAddressBox, x, y)) {
        b.addressFocus = true;
        return true;
    }
    if (Overflows() && Inside(kScrollBar, x, y)) {
        ClickScrollBar(y);
        return true;
    }
    if (Inside(kList, x, y)) {
        int row = b.scrollTop + (y - kList.y) / kRowHeight;
        if (row < static_cast<int>(b.list.rows.size())) ClickRow(row);
    }
    return true;
}

bool BrowserType(uint32_t codePoint) {
    if (!Takes()) return false;
    BrowserState &b = B();
    // Host names and addresses are ASCII; what a player types goes to the address box.
    if (codePoint < 0x20 || codePoint > 0x7E || b.address.size() >= kMaxAddressBytes) return true;
    b.address += static_cast<char>(codePoint);
    b.addressFocus = true;
    b.addressError.clear();
    return true;
}

bool BrowserKey(Key key) {
    if (!Takes()) return false;
    BrowserState &b = B();
    switch (key) {
    case Key::Tab: b.addressFocus = !b.addressFocus; break;
    case Key::Enter:
        if (b.addressFocus) ConnectToAddress();
        else JoinSelected();
        break;
    case Key::Backspace:
        if (b.addressFocus && !b.address.empty()) {
            b.address.pop_back();
            b.addressError.clear();
        }
        break;
    case Key::Escape: Choose(BrowserChoice{BrowserAction::Exit, {}, {}, 0}); break;
    case Key::Up: MoveSelection(-1); break;
    case Key::Down: MoveSelection(+1); break;
    }
    return true;
}

bool BrowserWheel(int x, int y, int lines) {
    if (!Takes()) return false;
    if (Inside(kList, x, y) || Inside(kScrollBar, x, y)) Scroll(lines);
    return true;
}

bool BrowserSelectRow(int n) {
    BrowserState &b = B();
    if (!b.shown || n < 0 || n >= static_cast<int>(b.list.rows.size())) return false;
    Changed();
    b.addressFocus = false;
    b.list.selected = n;
    KeepInView();
    return true;
}

int BrowserAnsweringRows() {
    const std::vector<ServerRow> &rows = B().list.rows;
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const ServerRow &r) { return !r.greyed(); }));
}

}  // namespace q7win::detail

namespace q7win {

using namespace detail;

bool BrowserShown() { return B().shown; }

bool BrowserGrabThumb(int x, int y) {
    BrowserState &b = B();
    if (!b.shown || NoticeShown() || !Overflows()) return false;
    BrowserRect thumb = Thumb();
    if (!Inside(thumb, x, y)) return false;
    b.thumbHeld = true;
    b.thumbGrab = y - thumb.y;
    return true;
}

bool BrowserDragThumb(int y) {
    BrowserState &b = B();
    if (!b.shown || !b.thumbHeld) return false;
    int top = TopForThumbAt(y - b.thumbGrab);
    if (top != b.scrollTop) {
        b.scrollTop = top;
        Changed();
    }
    return true;
}

void BrowserReleaseThumb() { B().thumbHeld = false; }

std::optional<BrowserView> CurrentBrowser() {
    const BrowserState &b = B();
    if (!b.shown) return std::nullopt;
    BrowserView v;
    v.background = b.background;
    v.scrollBarCel = b.scrollBar;
    v.title = "LAN servers";
    v.titleBand = kTitleBand;
    v.list = kList;
    v.rowHeight = kRowHeight;
    v.columns = {{"Name", 0, 250, false},
                 {"Address", 250, 210, false},
                 {"Games", 460, 70, true},
                 {"Players", 530, 80, true},
                 {"Round trip", 610, 86, true}};
    v.headerY = kHeaderY;
    v.rows = b.list.rows;
    v.selected = b.list.selected;
    v.scrollTop = b.scrollTop;
    v.visibleRows = kVisibleRows;
    v.scrollBarShown = Overflows();
    v.scrollBar = kScrollBar;
    v.thumb = Thumb();
    v.emptyText = "No LAN server answers: refresh, host a LAN game here, or connect to an address";
    if (b.refreshing) v.refreshingText = "Looking for servers\u2026";
    v.addressLabel = "Server address (HOST or HOST:PORT)";
    v.addressLabelRect = kAddressLabel;
    v.address = b.address;
    v.addressFocus = b.addressFocus;
    v.addressBox = kAddressBox;
    v.addressError = b.addressError;
    v.errorRect = kError;
    v.buttons = Buttons();
    return v;
}

void OpenBrowser(const std::vector<ServerAnswer> &first, const std::string &preferred, uint16_t defaultPort) {
    CloseBrowser();
    BrowserState &b = B();
    b.shown = true;
    b.defaultPort = defaultPort;
    MergeRound(b.list, first);
    if (!preferred.empty() && !SelectServer(b.list, preferred)) b.address = preferred;
    KeepInView();
    b.background = Load(kBackgroundPath);
    b.wideButton = Load(kWideButtonPath);
    b.button = Load(kButtonPath);
    b.scrollBar = Load(kScrollBarPath);
    b.cursor = Load(kCursorPath);
    b.cursorBefore = S().cursor;
    S().cursor = b.cursor;
    Changed();
}

void CloseBrowser() {
    BrowserState &b = B();
    if (!b.shown) return;
    if (b.busy) HideWord();
    if (S().cursor == b.cursor) S().cursor = b.cursorBefore;
    for (HCELFILE *cel : {&b.background, &b.wideButton, &b.button, &b.scrollBar, &b.cursor}) Free(*cel);
    b = BrowserState{};
    Changed();
}

BrowserChoice RunBrowser(const BrowserFeed &feed) {
    State &s = S();
    BrowserState &b = B();
    b.choice = BrowserChoice{};
    if (!b.shown || s.closeRequested) return BrowserChoice{};
    Turns turns;
    // The first turn draws at once; later ones wait for input or the next round.
    turns.firstTurnWaits = false;
    turns.over = [&b] { return b.choice.action != BrowserAction::None; };
    turns.afterInput = [&b, &feed] {
        if (b.refreshAsked) {
            b.refreshAsked = false;
            if (feed.refresh) feed.refresh();
        }
        if (!feed.takeRound) return;
        if (std::optional<std::vector<ServerAnswer>> round = feed.takeRound()) {
            MergeRound(b.list, *round);
            b.refreshing = false;
            KeepInView();
            Changed();
        }
    };
    RunTurns(turns);
    BrowserChoice choice = s.closeRequested ? BrowserChoice{} : b.choice;
    b.choice = BrowserChoice{};
    return choice;
}

void SetBrowserBusy(const std::string &text) {
    BrowserState &b = B();
    if (!b.shown) return;
    if (text.empty()) {
        if (b.busy) HideWord();
        b.busy = false;
        return;
    }
    b.busy = true;
    ShowWord(text);
    // One turn of the window, so the word is on the display before the work starts.
    if (InputPump pump = S().pump) pump(0, false);
}

}  // namespace q7win
