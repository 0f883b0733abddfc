// Text conversions of the toolkit: UTF-8 from the module and the script,
// 16-bit text for the module, JSON strings for the dump and the journal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../q7lang/q7lang_host.h"
#include "internal.h"
#include "protocol/text_rule.h"

namespace q7win::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the run of ASCII bytes at the start of s[0..n), eight at a time.
size_t AsciiRun(const unsigned char *s, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// Bytes of the whole, shortest, in-range character starting at s[i], or 0.
size_t ValidSequence(const unsigned char *s, size_t n, size_t i) {
    unsigned char b = s[i];
    size_t extra;
    char32_t cp;
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; }
    else return 0;
    if (n - i <= extra) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}


// DecodeUtf8's rule for one character at s[i], which is not ASCII: a bad lead
// byte is U+FFFD alone; a lead byte's sequence that is cut short, too long a
// form, a surrogate or past U+10FFFF is one U+FFFD with the continuation
// bytes it took. Moves i past what it read.
char32_t DecodeOne(std::string_view s, size_t &i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    size_t j = i + 1;
    int k = 0;
    for (; k < extra && j < s.size(); ++k, ++j) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if ((c & 0xC0) != 0x80) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (k < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        i = (k == 0) ? i + 1 : j;
        return kReplacement;
    }
    i = j;
    return cp;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else {
            out.push_back(DecodeOne(s, i));
        }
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

// The string table's rule, byte for byte, without its 16-bit detour: a byte
// that does not start a whole character becomes U+FFFD on its own, and the
// next byte is looked at afresh. Game names are nearly always ASCII.
size_t AppendCleanUtf8(std::string &out, const char *text) {
    if (!text) return 0;
    const size_t start = out.size();
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    size_t i = AsciiRun(s, n);
    out.append(text, i);
    if (i == n) return n;
    out.reserve(start + n + 8);
    while (i < n) {
        if (s[i] < 0x80) {
            size_t run = AsciiRun(s + i, n - i);
            out.append(text + i, run);
            i += run;
            continue;
        }
        if (size_t len = ValidSequence(s, n, i)) {
            out.append(text + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out.size() - start;
}

std::string CleanUtf8(const char *text) {
    std::string out;
    AppendCleanUtf8(out, text);
    return out;
}

void UnitsFromUtf8Into(std::vector<Unicode> &out, std::string_view s, size_t maxUnits) {
    // A byte gives at most one unit (a pair takes four bytes), so one
    // allocation holds the text and its zero.
    const size_t limit = std::min(s.size(), maxUnits);
    out.clear();
    out.reserve(limit + 1);
    size_t i = 0;
    while (i < s.size() && out.size() < limit) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == 0) break;  // a zero byte ends the text
            out.push_back(Unicode{b});
            ++i;
            continue;
        }
        char32_t c = DecodeOne(s, i);
        if (c >= 0x10000) {
            // a pair is kept whole or ends the text
            if (out.size() + 2 > limit) break;
            c -= 0x10000;
            out.push_back(Unicode{static_cast<uint16_t>(0xD800 + (c >> 10))});
            out.push_back(Unicode{static_cast<uint16_t>(0xDC00 + (c & 0x3FF))});
        } else {
            out.push_back(Unicode{static_cast<uint16_t>(c)});
        }
    }
    out.push_back(Unicode{0});
}

std::vector<Unicode> UnitsFromUtf8(std::string_view s, size_t maxUnits) {
    std::vector<Unicode> out;
    UnitsFromUtf8Into(out, s, maxUnits);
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

std::string Utf8FromUnits(const Unicode *s) {
    if (!s) return std::string();
    std::string out;
    size_t n = 0;
    for (; s[n].wChar != 0; ++n)
        if (s[n].wChar >= 0x80) return q7lang::ToUtf8(s);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(s[i].wChar);
    return out;
}

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ShownText(std::string_view utf8) { return q7proto::PrintableText(utf8); }

}  // namespace q7win::detail
