// JSON string literals for the dumps and result lines.
#include "q7host.h"

#include <cstdio>

namespace q7host {

std::string JsonString(const std::string &utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    out += "\"";
    return out;
}

}  // namespace q7host
