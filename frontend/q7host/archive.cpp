// The archive: backslash paths without extension, found in a folder without
// regard to case, never outside it.
#include "q7host.h"
#include "read_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#if defined(__linux__)
#include <climits>
#include <cstdio>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace q7host {
namespace {

// The module asks for a handful of fixed paths; past this many the memory is simply started afresh.
constexpr size_t kMaxRemembered = 1024;

// Lives from one ArchiveSetFolder to the next.
std::mutex gLock;
std::string gFolder;
fs::path gRoot;  // the folder's real path; empty while it cannot be found
uint64_t gGeneration = 0;
std::unordered_map<std::string, std::optional<std::string>> gRemembered;  // by the path as asked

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

// One folder's entries as first listed, sorted by name; what each is, links followed.
struct Entry {
    std::string name;
    bool directory = false;
    bool regular = false;
    bool link = false;  // the entry itself is a symbolic link
};
using Listing = std::vector<Entry>;

// Listed once per folder, like the paths: reset with them by ArchiveSetFolder,
// and dropped when a file that was found has gone.
std::unordered_map<std::string, Listing> gListings;  // by the folder's path

const Listing &ListingLocked(const fs::path &dir) {
    auto found = gListings.find(dir.string());
    if (found != gListings.end()) return found->second;
    Listing entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        Entry entry;
        entry.name = it->path().filename().string();
        std::error_code typeError;
        entry.directory = it->is_directory(typeError);
        entry.regular = it->is_regular_file(typeError);
        entry.link = it->is_symlink(typeError);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    if (gListings.size() >= kMaxRemembered) gListings.clear();
    return gListings[dir.string()] = std::move(entries);
}

bool RootKnownLocked() {
    if (gRoot.empty()) {
        std::error_code ec;
        gRoot = fs::canonical(gFolder, ec);
        if (ec) gRoot.clear();
    }
    return !gRoot.empty();
}

// Whether path, a real path, lies inside the archive's real folder. Locked.
bool InsideLocked(const fs::path &real) {
    if (!RootKnownLocked()) return false;
    auto r = gRoot.begin();
    auto p = real.begin();
    for (; r != gRoot.end(); ++r, ++p)
        if (p == real.end() || *p != *r) return false;
    return p != real.end();
}

bool InsideLocked(const std::string &file) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    return !ec && InsideLocked(real);
}

std::optional<std::string> LookUpLocked(const std::vector<std::string> &parts) {
    fs::path here(gFolder);
    bool throughLink = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const Entry *found = nullptr;
        for (const Entry &entry : ListingLocked(here)) {
            if (!last) {
                if (entry.directory && SameName(entry.name, parts[i])) {
                    found = &entry;
                    break;
                }
            } else if (entry.regular &&
                       (SameName(entry.name, parts[i]) || SameName(fs::path(entry.name).stem().string(), parts[i]))) {
                found = &entry;
                break;
            }
        }
        if (!found) return std::nullopt;
        throughLink = throughLink || found->link;
        here /= found->name;
    }
#if defined(_WIN32)
    // Links there are reparse points, which the listing does not tell apart.
    throughLink = true;
#endif
    // A link, or a folder that is a link, may lead out of the archive. Without
    // one, the path is the folder's own path and the names found in it.
    if (throughLink ? !InsideLocked(here.string()) : !RootKnownLocked()) return std::nullopt;
    return here.string();
}

}  // namespace

void ArchiveSetFolder(const std::string &folder) {
    std::lock_guard guard(gLock);
    gFolder = folder;
    gRoot.clear();
    gRemembered.clear();
    gListings.clear();
    ++gGeneration;
}

std::string ArchiveFolder() {
    std::lock_guard guard(gLock);
    return gFolder;
}

uint64_t ArchiveGeneration() {
    std::lock_guard guard(gLock);
    return gGeneration;
}

std::optional<std::string> ArchiveResolve(const std::string &path) {
    std::lock_guard guard(gLock);
    if (gFolder.empty()) return std::nullopt;
    auto it = gRemembered.find(path);
    if (it != gRemembered.end()) {
        std::error_code ec;
        if (!it->second || fs::is_regular_file(*it->second, ec)) return it->second;
        gListings.clear();  // its folder has changed since it was listed
    }

    std::vector<std::string> parts = SplitPath(path);
    // The folder stands for DATA itself.
    if (parts.size() < 2 || !SameName(parts[0], "DATA")) return std::nullopt;
    for (const std::string &part : parts)
        if (!SafePart(part)) return std::nullopt;
    if (gRemembered.size() >= kMaxRemembered) gRemembered.clear();
    return gRemembered[path] = LookUpLocked(parts);
}

std::optional<std::string> ArchiveReadFile(const std::string &file, size_t maxBytes, bool *tooLarge) {
    if (tooLarge) *tooLarge = false;
    // The file may have been swapped for a link since it was resolved.
#if defined(__linux__)
    // The file is opened first and the real path of what was opened is
    // checked: the file checked is the file read, and one look at the open
    // file replaces following the path a part at a time.
    if (std::FILE *in = std::fopen(file.c_str(), "rbe")) {
        char real[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fileno(in));
        ssize_t n = readlink(link.c_str(), real, sizeof real);
        if (n > 0 && static_cast<size_t>(n) < sizeof real) {
            bool inside;
            {
                std::lock_guard guard(gLock);
                inside = InsideLocked(fs::path(std::string(real, static_cast<size_t>(n))));
            }
            if (!inside) {
                std::fclose(in);
                return std::nullopt;
            }
            return detail::ReadUpTo(in, maxBytes, tooLarge);
        }
        std::fclose(in);  // no /proc: the path is followed instead
    }
#endif
    {
        std::lock_guard guard(gLock);
        if (!InsideLocked(file)) return std::nullopt;
    }
    return detail::ReadUpTo(file, maxBytes, tooLarge);
}

std::optional<std::string> ArchiveRead(const std::string &path, size_t maxBytes, bool *tooLarge) {
    if (tooLarge) *tooLarge = false;
    std::optional<std::string> file = ArchiveResolve(path);
    if (!file) return std::nullopt;
    return ArchiveReadFile(*file, maxBytes, tooLarge);
}

}  // namespace q7host
