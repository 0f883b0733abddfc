// Q7Lang as the host side uses it: text conversions and the open table.
#pragma once
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "../../host/q7lang.h"

namespace q7lang {

// UTF-8 to 16-bit text: invalid bytes become U+FFFD, code points past U+FFFF surrogate pairs.
Q7LANG_API std::u16string FromUtf8(const std::string &utf8);
// 16-bit text to UTF-8, as Unicode::toUtf converts it, without a length limit.
Q7LANG_API std::string ToUtf8(const std::u16string &text);
Q7LANG_API std::string ToUtf8(const Unicode *text);

// The string table's entry in the archive, and its format:
//   one entry a line, "INDEX=TEXT"; TEXT is UTF-8 and may hold \n, \t and \\;
//   blank lines and lines starting with '#' are skipped.
inline constexpr const char *kStringTablePath = "DATA\\GLOBAL\\LANG\\strings";

struct TableProblem {
    int line;
    std::string what;
};
// Parses a table's text; lines that are not entries are reported and skipped.
Q7LANG_API std::vector<std::pair<int, std::u16string>> ParseTable(const std::string &text,
                                                                   std::vector<TableProblem> *problems);
Q7LANG_API bool TableOpen();

}  // namespace q7lang
