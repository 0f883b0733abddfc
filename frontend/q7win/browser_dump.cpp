// The server browser in a dump: its rows, the chosen one, the address box and
// the buttons with their rectangles, for scripts to read and click.
#include <cstdio>

#include "browser.h"
#include "internal.h"

namespace q7win::detail {

namespace {

const char *Bool(bool b) { return b ? "true" : "false"; }

// Tenths of a millisecond: more would only show the clock's noise.
std::string Milliseconds(double ms) {
    if (ms < 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

std::string Rect(const BrowserRect &r) {
    return "\"x\": " + std::to_string(r.x) + ", \"y\": " + std::to_string(r.y) + ", \"w\": " + std::to_string(r.w) +
           ", \"h\": " + std::to_string(r.h);
}

}  // namespace

std::string BrowserJson() {
    std::optional<BrowserView> view = CurrentBrowser();
    if (!view) return "null";
    std::string out = "{\"rows\": [";
    for (size_t i = 0; i < view->rows.size(); ++i) {
        const ServerRow &row = view->rows[i];
        const ServerAnswer &s = row.server;
        if (i) out += ", ";
        out += "{\"name\": " + JsonString(s.name) + ", \"address\": " + JsonString(s.address) +
               ", \"port\": " + std::to_string(s.port) + ", \"games\": " + std::to_string(s.games) +
               ", \"players\": " + std::to_string(s.players) + ", \"rtt_ms\": " + Milliseconds(s.rttMs) +
               ", \"greyed\": " + Bool(row.greyed()) + ", \"mark\": " + JsonString(q7win::RowMark(row)) + "}";
    }
    out += "], \"selected\": " + std::to_string(view->selected);
    out += ", \"focus\": ";
    out += view->addressFocus ? "\"address\"" : "\"list\"";
    out += ", \"address\": " + JsonString(view->address);
    out += ", \"error\": " + JsonString(view->addressError);
    out += ", \"refreshing\": ";
    out += Bool(!view->refreshingText.empty());
    out += ", \"buttons\": [";
    for (size_t i = 0; i < view->buttons.size(); ++i) {
        const BrowserButton &b = view->buttons[i];
        if (i) out += ", ";
        out += "{\"caption\": " + JsonString(b.caption) + ", " + Rect(b.rect) + ", \"enabled\": " + Bool(b.enabled) + "}";
    }
    return out + "]}";
}

}  // namespace q7win::detail
