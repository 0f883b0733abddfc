// Log output.
#include "log.h"

#include "text_check.h"

namespace q7lan {

void Log::Write(LogLevel level, std::string_view line) {
    if (Logs(level)) Emit(level, line);
}

void Log::Always(std::string_view line) { Emit(LogLevel::Info, line); }

void Log::Emit(LogLevel level, std::string_view line) {
    std::lock_guard guard(lock_);
    if (sink_) sink_(line);
    else q7cli::LogAlways(level, line);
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
