// 16-bit text and its conversion to and from UTF-8.
#include "q7lang_host.h"

namespace {

// Converts between zero-terminated 16-bit text and UTF-8 in both directions. Towards UTF-8,
// NextChar joins surrogates into a code point and EncodeUtf8 writes its bytes; FromUtf8 decodes
// and validates by itself. Malformed input on either side becomes U+FFFD instead of stopping the
// conversion.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(uint16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Returns how many bytes of out were filled, 1 to 4, and adds no zero. U+1F600 gives F0 9F 98 80.
int EncodeUtf8(char32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reads one character at *i: a surrogate pair is one, a lone surrogate U+FFFD.
char32_t NextChar(const uint16_t *s, size_t &i) {
    uint16_t c = s[i++];
    // Looking one unit ahead needs zero-terminated text: after a high surrogate at the very end,
    // s[i] is the zero, which is not a low one.
    if (IsHigh(c) && IsLow(s[i])) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i]) - 0xDC00);
        ++i;
        return cp;
    }
    if (IsHigh(c) || IsLow(c)) return kReplacement;
    return c;
}

}  // namespace

// Returns the bytes written without the terminating zero. A null src gives an empty string; a null
// dst or an nMax below 1 writes nothing.
int Unicode::toUtf(char *dst, const Unicode *src, int nMax) {
    if (!dst || nMax <= 0) return 0;
    int used = 0;
    if (src) {
        const auto *s = reinterpret_cast<const uint16_t *>(src);
        size_t i = 0;
        while (s[i]) {
            char bytes[4];
            int n = EncodeUtf8(NextChar(s, i), bytes);
            // Room must stay for the terminating zero; a character that does not fit whole is left out.
            if (used + n > nMax - 1) break;
            for (int k = 0; k < n; ++k) dst[used++] = bytes[k];
        }
    }
    dst[used] = '\0';
    return used;
}

// Counts 16-bit units, not characters: a surrogate pair counts as two.
int Unicode::strlen(const Unicode *src) {
    if (!src) return 0;
    int n = 0;
    while (src[n].wChar) ++n;
    return n;
}

namespace q7lang {

std::u16string FromUtf8(const std::string &utf8) {
    std::u16string out;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t n = utf8.size(), i = 0;
    while (i < n) {
        unsigned char b = s[i];
        char32_t cp;
        int extra;
        if (b < 0x80) { cp = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
        else { out += char16_t(kReplacement); ++i; continue; }
        bool ok = true;
        size_t j = i + 1;
        for (int k = 0; ok && k < extra; ++k, ++j) {
            if (j >= n || (s[j] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[j] & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin refuses overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence
        // must reach. Encoded surrogates and values past U+10FFFF are refused as well.
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += char16_t(kReplacement);
            // Only the lead byte is skipped, so a good character after a cut-off sequence
            // survives: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i = j;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600,
            // which gives D83D and DE00.
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string ToUtf8(const std::u16string &text) {
    std::string out;
    const auto *s = reinterpret_cast<const uint16_t *>(text.c_str());
    size_t i = 0;
    while (i < text.size()) {
        // A zero inside the string ends the text, as it does in toUtf.
        if (!s[i]) break;
        char bytes[4];
        int n = EncodeUtf8(NextChar(s, i), bytes);
        out.append(bytes, n);
    }
    return out;
}

std::string ToUtf8(const Unicode *text) {
    if (!text) return {};
    return ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(text)));
}

}  // namespace q7lang
