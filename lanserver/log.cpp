// Log output.
#include "log.h"

#include <cstdio>

#include "text_check.h"

namespace q7lan {

void Log::Line(std::string_view line) {
    if (quiet_) return;
    std::lock_guard guard(lock_);
    if (sink_) {
        sink_(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Quoted(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    };
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                escapeByte(c);
            } else {
                out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        // A multi-byte character is kept whole only when the text check would take it.
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        std::string_view character = text.substr(at, length);
        if (length > 1 && character.size() == length && TextProblem(character).empty()) {
            out += character;
            at += length;
        } else {
            escapeByte(c);
            ++at;
        }
    }
    out += '"';
    return out;
}

}  // namespace q7lan
