// The model as one line of JSON, for scripts and tests, with the notice, the
// banner and the server browser while they are shown, every rectangle by its
// top left. A masked edit box shows only its length.
#include "browser.h"
#include "internal.h"

namespace q7win {

using namespace detail;

namespace {

const char *KindName(Kind k) {
    switch (k) {
    case Kind::EditBox: return "editbox";
    case Kind::TextBox: return "textbox";
    case Kind::Button: return "button";
    }
    return "?";
}

const char *Bool(bool b) { return b ? "true" : "false"; }

void DumpControl(std::string &out, const Ctl &c) {
    out += "{\"kind\": \"";
    out += KindName(c.kind);
    // The top left, as every rectangle of a dump: the model keeps the descriptor's bottom edge.
    out += "\", \"x\": " + std::to_string(c.x);
    out += ", \"y\": " + std::to_string(c.top());
    out += ", \"w\": " + std::to_string(c.w);
    out += ", \"h\": " + std::to_string(c.h);
    out += ", \"enabled\": ";
    out += Bool(c.enabled);
    out += ", \"focus\": ";
    out += Bool(S().focus == c.id);
    switch (c.kind) {
    case Kind::EditBox:
        if (c.masked)
            out += ", \"length\": " + std::to_string(c.textLength());
        else
            out += ", \"text\": " + JsonString(ShownText(Utf8FromUnits(c.text.data())));
        break;
    case Kind::TextBox: {
        out += ", \"lines\": [";
        bool firstLine = true;
        for (size_t line = 0; line < c.lines.size(); ++line) {
            if (!firstLine) out += ", ";
            firstLine = false;
            out += "[";
            for (size_t i = 0; i < c.lines.columns(); ++i) {
                if (i) out += ", ";
                out += JsonString(ShownText(c.lines.cell(line, i)));
            }
            out += "]";
        }
        out += "], \"selected\": " + std::to_string(c.selected);
        break;
    }
    case Kind::Button:
        if (c.checkbox) {
            out += ", \"checked\": ";
            out += Bool(c.checked);
        }
        break;
    }
    out += "}";
}

std::string Rect(int x, int y, int w, int h) {
    return "\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"w\": " + std::to_string(w) +
           ", \"h\": " + std::to_string(h);
}

// The panel of a notice or of the busy word, and its buttons.
void DumpNotice(std::string &out, const NoticeView &v) {
    out += ", \"notice\": " + JsonString(v.text);
    out += ", \"notice_box\": {" + Rect(v.x, v.y, v.w, v.h) + ", \"buttons\": [";
    for (size_t i = 0; i < v.buttons.size(); ++i) {
        const NoticeButton &b = v.buttons[i];
        if (i) out += ", ";
        out += "{\"caption\": " + JsonString(b.caption) + ", " + Rect(b.x, b.y, b.w, b.h) + "}";
    }
    out += "]}";
    if (v.busy) out += ", \"busy\": true";
}

}  // namespace

std::string DumpJson() {
    State &s = S();
    std::string out = "{\"controls\": [";
    bool first = true;
    for (const auto &[id, c] : s.controls) {
        if (!first) out += ", ";
        first = false;
        DumpControl(out, c);
    }
    out += "], \"background\": ";
    out += Bool(s.background != nullptr);
    out += ", \"cursor\": ";
    out += Bool(s.cursor != nullptr);
    // The busy word stands in the notice's place while both are up, as it is drawn.
    std::optional<NoticeView> notice = CurrentNotice();
    if (notice && !notice->banner) DumpNotice(out, *notice);
    if (!s.notice.bannerText.empty()) {
        // Where it stands, or will once a notice in its place has gone.
        NoticeView banner = BannerView();
        out += ", \"banner\": " + JsonString(banner.text);
        out += ", \"banner_box\": {" + Rect(banner.x, banner.y, banner.w, banner.h) + "}";
    }
    if (!s.place.empty()) out += ", \"place\": " + JsonString(s.place);
    if (BrowserShown()) out += ", \"browser\": " + BrowserJson();
    out += "}";
    return out;
}

}  // namespace q7win
