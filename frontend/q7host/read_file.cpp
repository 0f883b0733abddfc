// Whole-file reads, and what tells a file has changed.
#include "read_file.h"

#include <cstdio>
#include <filesystem>
#include <limits>

#include "q7host.h"

namespace q7host {
namespace detail {

// Reads whole files through the C library under a size limit, and stamps files by size and change
// time. The overload that takes a path opens the file and hands it to the other, which closes it
// on every return.
std::optional<std::string> ReadUpTo(const std::string &file, size_t maxBytes, bool *tooLarge) {
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (!in) return std::nullopt;
    return ReadUpTo(in, maxBytes, tooLarge);
}

std::optional<std::string> ReadUpTo(std::FILE *in, size_t maxBytes, bool *tooLarge) {
    std::string text;
    char chunk[65536];
    bool failed = false;
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, in);
        text.append(chunk, got);
        // Checked after each chunk, so an oversized file is given up at most one chunk past the
        // limit. *tooLarge is only ever set to true; the caller must start it at false.
        if (text.size() > maxBytes) {
            std::fclose(in);
            if (tooLarge) *tooLarge = true;
            return std::nullopt;
        }
        // A short read means end or error, and only ferror tells which; it must be asked before
        // the file is closed.
        if (got < sizeof chunk) {
            failed = std::ferror(in) != 0;
            break;
        }
    }
    std::fclose(in);
    if (failed) return std::nullopt;
    return text;
}

}  // namespace detail

std::optional<std::string> ReadFile(const std::string &path) {
    return detail::ReadUpTo(path, std::numeric_limits<size_t>::max(), nullptr);
}

std::optional<FileStamp> StampOf(const std::string &path) {
    std::error_code ec;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    if (ec) return std::nullopt;
    return stamp;
}

}  // namespace q7host
