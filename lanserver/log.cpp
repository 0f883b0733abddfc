// Log output.
#include "log.h"

#include <cstdio>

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
    std::string out = "\"";
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    out += '"';
    return out;
}

}  // namespace q7lan
