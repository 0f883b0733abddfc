// Whole-file reads for the library's own use, through the C library's files
// rather than streams: no locale to build on a first read.
#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace q7host::detail {

// The whole file when it has at most maxBytes; *tooLarge (if given) says when it had more.
std::optional<std::string> ReadUpTo(const std::string &file, size_t maxBytes, bool *tooLarge);
// The same from a file already open, which it closes.
std::optional<std::string> ReadUpTo(std::FILE *in, size_t maxBytes, bool *tooLarge);

}  // namespace q7host::detail
