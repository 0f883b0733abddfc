// Text conversions of the toolkit: UTF-8 from the module and the script,
// 16-bit text for the module, JSON strings for the dump and the journal.
#include <cstdio>

#include "../q7lang/q7lang_host.h"
#include "internal.h"

namespace q7win::detail {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1; cp = b & 0x1F; min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2; cp = b & 0x0F; min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3; cp = b & 0x07; min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int k = 0;
        for (; k < extra && j < s.size(); ++k, ++j) {
            unsigned char c = static_cast<unsigned char>(s[j]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i = (k == 0) ? i + 1 : j;
            continue;
        }
        out.push_back(cp);
        i = j;
    }
    return out;
}

std::string EncodeUtf8(char32_t c) {
    std::string out;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string EncodeUtf8(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) out += EncodeUtf8(c);
    return out;
}

std::string CleanUtf8(const char *s) {
    if (!s) return std::string();
    return q7lang::ToUtf8(q7lang::FromUtf8(s));
}

namespace {
void PushUnits(std::vector<Unicode> &out, char32_t c, size_t maxUnits) {
    if (c >= 0x10000) {
        if (out.size() + 2 > maxUnits) return;
        c -= 0x10000;
        out.push_back(Unicode{static_cast<uint16_t>(0xD800 + (c >> 10))});
        out.push_back(Unicode{static_cast<uint16_t>(0xDC00 + (c & 0x3FF))});
    } else {
        if (out.size() + 1 > maxUnits) return;
        out.push_back(Unicode{static_cast<uint16_t>(c)});
    }
}
}  // namespace

std::vector<Unicode> UnitsFromUtf8(std::string_view s, size_t maxUnits) {
    std::vector<Unicode> out;
    for (char32_t c : DecodeUtf8(s)) {
        if (c == 0) break;
        size_t before = out.size();
        PushUnits(out, c, maxUnits);
        if (out.size() == before) break;  // full
    }
    out.push_back(Unicode{0});
    return out;
}

size_t UnitsLength(const Unicode *s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n].wChar != 0) ++n;
    return n;
}

std::vector<Unicode> UnitsFromUnicode(const Unicode *s, size_t maxUnits) {
    std::vector<Unicode> out;
    size_t n = UnitsLength(s);
    for (size_t i = 0; i < n && out.size() < maxUnits; ++i) {
        uint16_t u = s[i].wChar;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // keep a pair whole or not at all
            if (out.size() + 2 > maxUnits) break;
            out.push_back(s[i]);
            if (i + 1 < n) out.push_back(s[++i]);
            continue;
        }
        out.push_back(s[i]);
    }
    out.push_back(Unicode{0});
    return out;
}

std::string Utf8FromUnits(const Unicode *s) { return q7lang::ToUtf8(s); }

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace q7win::detail
