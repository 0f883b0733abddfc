// The rule for text that arrives from the LAN and may end up on a screen, a
// terminal or in a log: valid UTF-8 without control characters, without the
// bidirectional controls, without invisible characters and without line or
// paragraph separators; and the one way to show text that breaks it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace q7proto {

struct TextFault {
    size_t at;          // byte offset of the first offending sequence
    const char *what;   // "is not valid UTF-8", "holds a control character", ...
};

// The first place where the text breaks the rule; nothing when it keeps it.
// Overlong forms, surrogates, code points past U+10FFFF, C0, DEL and the C1
// range all break it: a C1 character steers a terminal as an escape byte does.
// So do U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, which
// make text read in another direction than it is stored, U+200B, U+2060 to
// U+2064 and U+FEFF, which show nothing (so "Up" U+200B "stairs" would pass
// for "Upstairs"), and U+2028 and U+2029. The zero-width joiner and non-joiner
// stay: scripts and emoji need them to be drawn as written.
std::optional<TextFault> FirstTextFault(std::string_view text);

// Any text from outside (the network, a file, the command line), safe to print
// or show: each character the rule above refuses, and each byte that is not
// part of well-formed UTF-8, is written \xNN, byte by byte, as the server's
// log writes them; text that keeps the rule comes back as it is.
std::string PrintableText(std::string_view text);

}  // namespace q7proto
