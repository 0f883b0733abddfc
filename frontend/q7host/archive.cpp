// The archive: backslash paths without extension, found in a folder without regard to case.
#include "q7host.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace q7host {
namespace {

std::mutex gLock;
std::string gFolder;

bool SameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::vector<std::string> SplitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// A part that could reach outside the folder, or name a drive, is refused.
bool SafePart(const std::string &part) {
    return !part.empty() && part != "." && part != ".." && part.find(':') == std::string::npos;
}

std::vector<fs::directory_entry> SortedEntries(const fs::path &dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

}  // namespace

void ArchiveSetFolder(const std::string &folder) {
    std::lock_guard guard(gLock);
    gFolder = folder;
}

std::string ArchiveFolder() {
    std::lock_guard guard(gLock);
    return gFolder;
}

std::optional<std::string> ArchiveResolve(const std::string &path) {
    std::string folder = ArchiveFolder();
    if (folder.empty()) return std::nullopt;
    std::vector<std::string> parts = SplitPath(path);
    // The folder stands for DATA itself.
    if (parts.size() < 2 || !SameName(parts[0], "DATA")) return std::nullopt;
    for (const std::string &part : parts)
        if (!SafePart(part)) return std::nullopt;

    fs::path here(folder);
    std::error_code ec;
    for (size_t i = 1; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::optional<fs::path> found;
        for (const auto &entry : SortedEntries(here)) {
            std::string name = entry.path().filename().string();
            if (!last) {
                if (entry.is_directory(ec) && SameName(name, parts[i])) {
                    found = entry.path();
                    break;
                }
            } else if (entry.is_regular_file(ec) &&
                       (SameName(name, parts[i]) || SameName(entry.path().stem().string(), parts[i]))) {
                found = entry.path();
                break;
            }
        }
        if (!found) return std::nullopt;
        here = *found;
    }
    return here.string();
}

std::optional<std::string> ArchiveRead(const std::string &path) {
    std::optional<std::string> file = ArchiveResolve(path);
    if (!file) return std::nullopt;
    return ReadFile(*file);
}

}  // namespace q7host
