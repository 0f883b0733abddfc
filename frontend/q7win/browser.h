// The server browser as the host side sees it: the LAN servers that answered,
// kept as rows across rounds of discovery, the address box's check, and the
// panel the player chooses a server in before the LAN screen.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../protocol/server_answer.h"
#include "q7win_host.h"

namespace q7win {

// One server's answer in a round of discovery.
using q7proto::ServerAnswer;

// A row: a server, known by its address and port, and how many rounds in a
// row it has not answered. A row that missed a round is greyed; one that
// missed kRoundsBeforeDropped is dropped.
struct ServerRow {
    ServerAnswer server;
    int missedRounds = 0;
    bool greyed() const { return missedRounds > 0; }
};

inline constexpr int kRoundsBeforeDropped = 3;
// The most rows the browser holds; servers past it are left out until rows go.
inline constexpr size_t kMaxServerRows = 256;

// The rows, sorted by name (without regard to ASCII case, then by address and
// port), and the chosen one, which stays with its server from round to round.
struct ServerList {
    std::vector<ServerRow> rows;
    int selected = -1;
};

// One round of answers: servers that answered are updated in place or added,
// the others miss a round. A server that answered twice counts once.
Q7WIN_API void MergeRound(ServerList &list, const std::vector<ServerAnswer> &round);
// Chooses the row of the server at "HOST:PORT"; false when no row has it.
Q7WIN_API bool SelectServer(ServerList &list, const std::string &hostPort);
// "HOST:PORT", with an IPv6 address in brackets.
Q7WIN_API std::string ServerAddress(const ServerAnswer &server);
// A row as the list shows it: name, address, games, players, round-trip time.
Q7WIN_API std::vector<std::string> RowCells(const ServerRow &row);
// The word beside a row's name: "new" for a server the player never played
// on, "identity changed" for one refused for proving another identity than
// the one known for its name (ServerAnswer::trust); empty for none.
Q7WIN_API const char *RowMark(const ServerRow &row);

// The address box's text checked: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT,
// HOST a name of letters, digits, dots and hyphens, or an address.
struct AddressCheck {
    bool ok = false;
    std::string host;
    uint16_t port = 0;
    std::string error;     // for the player, shown under the box
};
Q7WIN_API AddressCheck CheckAddress(const std::string &text, uint16_t defaultPort);

// The panel, as a renderer draws it. Rectangles are plain top-left ones on
// the 800×600 screen.
struct BrowserRect {
    int x = 0, y = 0, w = 0, h = 0;
};
struct BrowserButton {
    std::string caption;
    BrowserRect rect;
    bool enabled = true;
    HCELFILE cel = nullptr;
};
struct BrowserColumn {
    std::string title;
    int x = 0, w = 0;      // from the list's left edge
    bool alignRight = false;
};
struct BrowserView {
    HCELFILE background = nullptr;
    HCELFILE scrollBarCel = nullptr;
    std::string title;
    BrowserRect titleBand;
    BrowserRect list;
    int rowHeight = 0;
    std::vector<BrowserColumn> columns;
    int headerY = 0;
    std::vector<ServerRow> rows;
    int selected = -1;
    int scrollTop = 0;
    int visibleRows = 0;
    bool scrollBarShown = false;
    BrowserRect scrollBar, thumb;
    std::string emptyText;         // in the list while it has no rows
    std::string refreshingText;    // beside the title while a refresh asked for is under way
    std::string addressLabel;
    BrowserRect addressLabelRect;
    std::string address;           // UTF-8, as typed
    bool addressFocus = false;     // else the list has the key focus
    BrowserRect addressBox;
    std::string addressError;
    BrowserRect errorRect;
    // Join, Refresh, Host a LAN game here, Connect to address, Exit, and
    // Trust new identity while the chosen row is marked "identity changed".
    std::vector<BrowserButton> buttons;
};
Q7WIN_API std::optional<BrowserView> CurrentBrowser();
Q7WIN_API bool BrowserShown();

// What the player chose. None: the browser's loop ended without a choice
// (the window was closed, or the script failed).
enum class BrowserAction { None, Join, Host, Connect, Exit };
struct BrowserChoice {
    BrowserAction action = BrowserAction::None;
    ServerAnswer server;   // Join: the chosen row's server
    std::string host;      // Connect: the address box's, checked
    uint16_t port = 0;
    bool trustNewIdentity = false;  // Join: by Trust new identity, taking the identity the server proves now
};

// What the loop asks of the front end between turns, on the loop's thread:
// takeRound hands over the newest round of answers not yet merged (nothing
// when none came in since), without waiting; refresh asks for a round now.
struct BrowserFeed {
    std::function<std::optional<std::vector<ServerAnswer>>()> takeRound;
    std::function<void()> refresh;
};

// Shows the browser with the first round's rows; the row of `preferred`
// ("HOST:PORT") is chosen, or else the address box holds it. A port left out
// of the address box is defaultPort.
Q7WIN_API void OpenBrowser(const std::vector<ServerAnswer> &first, const std::string &preferred, uint16_t defaultPort);
// Runs the loop's input (the script, or the window) until the player chose:
// a click or Up/Down picks a row, Enter or a double-click on a row joins it
// (Enter in the address box connects), Escape exits. A chosen row marked
// "identity changed" offers Trust new identity, which joins it trusting the
// identity it proves. A greyed row (a server
// that stopped answering) can be chosen but not joined: Join is disabled on it. The browser stays shown,
// so a notice can stand over it, until CloseBrowser.
Q7WIN_API BrowserChoice RunBrowser(const BrowserFeed &feed);
// The scroll bar's thumb held with the window's left button: a press on it
// takes it (false when the press is not on the thumb, or the rows do not
// overflow), a move scrolls the rows so that the thumb's top follows the
// pointer (y in screen pixels; false when nothing is held), a release lets go.
Q7WIN_API bool BrowserGrabThumb(int x, int y);
Q7WIN_API bool BrowserDragThumb(int y);
Q7WIN_API void BrowserReleaseThumb();
// A word over the browser while the front end works on the choice
// ("Connecting to …"), drawn before this returns; empty takes it away.
Q7WIN_API void SetBrowserBusy(const std::string &text);
Q7WIN_API void CloseBrowser();

}  // namespace q7win
