// The model as one line of JSON, for scripts and tests, with the notice and
// the server browser while they are shown. A masked edit box shows only its
// length.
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
    out += "\", \"x\": " + std::to_string(c.x);
    out += ", \"y\": " + std::to_string(c.y);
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
            out += ", \"text\": " + JsonString(Utf8FromUnits(c.text.data()));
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
                out += JsonString(std::string(c.lines.cell(line, i)));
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
    if (s.notice.shown) out += ", \"notice\": " + JsonString(s.notice.text);
    if (!s.notice.bannerText.empty()) out += ", \"banner\": " + JsonString(s.notice.bannerText);
    if (BrowserShown()) out += ", \"browser\": " + BrowserJson();
    out += "}";
    return out;
}

}  // namespace q7win
