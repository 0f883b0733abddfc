// Small text files that a person writes (--config files, the player's
// settings) read with a bound, so that a huge file, a device or a pipe named
// in their place cannot make a program grow or wait.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace q7cli {

// What either kind of file may hold; --help and README say so.
inline constexpr size_t kMaxTextFileBytes = 256 * 1024;
inline constexpr size_t kMaxTextLineBytes = 4096;

struct TextFile {
    bool read = false;     // text holds the whole file
    bool missing = false;  // there is no file at the path
    std::string text;
    std::string error;     // why it was not read, in a few words: "is not a regular file"
};

// The whole file, when it is a regular file (a link to one is followed) of at
// most kMaxTextFileBytes. Anything else (a folder, a device such as /dev/zero,
// a FIFO) is refused without waiting on it or reading it.
TextFile ReadTextFile(const std::filesystem::path &path);

// "is larger than 256 KiB" and "is longer than 4096 bytes": the limits in words.
std::string FileTooLarge();
std::string LineTooLong();

}  // namespace q7cli
