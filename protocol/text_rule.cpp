#include "text_rule.h"

#include <cstdint>

namespace q7proto {
namespace {

// Length of the UTF-8 sequence starting at text[at], or 0 when it is not a
// well-formed one.
size_t SequenceLength(std::string_view text, size_t at, uint32_t *codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length;
    uint32_t value, minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

// Characters that reorder or break the text around them when it is shown:
// the bidirectional marks, embeddings, overrides and isolates (a name ending
// in U+202E prints what follows it backwards) and the line and paragraph
// separators, which a terminal or a list may break a line at.
bool BidirectionalControl(uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool LineSeparator(uint32_t c) { return c == 0x2028 || c == 0x2029; }
// Characters drawn as nothing at all, which make two different names look alike.
bool Invisible(uint32_t c) { return c == 0x200B || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF; }

// What is wrong with the character, or nullptr when it keeps the rule.
const char *CharacterFault(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "holds a control character";
    if (BidirectionalControl(c)) return "holds a bidirectional control character";
    if (Invisible(c)) return "holds an invisible character";
    if (LineSeparator(c)) return "holds a line or paragraph separator";
    return nullptr;
}

}  // namespace

std::optional<TextFault> FirstTextFault(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        size_t length = SequenceLength(text, at, &codePoint);
        if (length == 0) return TextFault{at, "is not valid UTF-8"};
        if (const char *fault = CharacterFault(codePoint)) return TextFault{at, fault};
        at += length;
    }
    return std::nullopt;
}

std::string PrintableText(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        size_t length = SequenceLength(text, at, &codePoint);
        if (length == 0) {
            // One byte at a time: what follows a broken lead byte may start a good character.
            escape(static_cast<unsigned char>(text[at++]));
            continue;
        }
        if (CharacterFault(codePoint)) {
            for (size_t i = 0; i < length; ++i) escape(static_cast<unsigned char>(text[at + i]));
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace q7proto
