// Reading a small text file with a bound.
#include "text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace q7cli {
namespace {

// An errno of 0 would read as "Success", so it gets words of its own.
std::string Reason(int error) { return error ? std::strerror(error) : "it cannot be read"; }

#if !defined(_WIN32)
// Opened without waiting (a FIFO with no writer would hold open() until one
// comes), then taken only when it is a regular file.
int OpenRegular(const std::filesystem::path &path, TextFile *file) {
    // O_NOCTTY keeps a terminal named as the file from becoming the program's controlling
    // terminal.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file->missing = errno == ENOENT;
        file->error = Reason(errno);
        return -1;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that
    // will be read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file->error = S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file";
        close(fd);
        return -1;
    }
    // Refuses a file already too large before any of it is read; ReadTextFile counts again
    // afterwards.
    if (static_cast<unsigned long long>(info.st_size) > kMaxTextFileBytes) {
        file->error = FileTooLarge();
        close(fd);
        return -1;
    }
    // The caller now owns the descriptor; the failing paths above have closed it themselves.
    return fd;
}
#endif

}  // namespace

std::string FileTooLarge() { return "is larger than " + std::to_string(kMaxTextFileBytes / 1024) + " KiB"; }
std::string LineTooLong() { return "is longer than " + std::to_string(kMaxTextLineBytes) + " bytes"; }

// Either `read` is true and `error` empty, or `read` is false, `text` empty and `error` gives the
// reason. An empty file counts as read.
TextFile ReadTextFile(const std::filesystem::path &path) {
    TextFile file;
    std::FILE *in = nullptr;
#if defined(_WIN32)
    std::error_code ec;
    // status follows links, so a link is judged by what it points to.
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        file.missing = !std::filesystem::exists(status);
        file.error = file.missing ? "No such file or directory" : ec.message();
        return file;
    }
    if (!std::filesystem::is_regular_file(status)) {
        file.error = std::filesystem::is_directory(status) ? "is a folder" : "is not a regular file";
        return file;
    }
    in = _wfopen(path.c_str(), L"rb");
    if (!in) {
        file.error = Reason(errno);
        return file;
    }
#else
    int fd = OpenRegular(path, &file);
    if (fd < 0) return file;
    in = fdopen(fd, "rb");
    if (!in) {
        file.error = Reason(errno);
        // A failed fdopen does not take over the descriptor, so it is closed here. After a
        // successful one, fclose closes both.
        close(fd);
        return file;
    }
#endif
    // One byte past the cap tells a file that grew since it was looked at.
    file.text.resize(kMaxTextFileBytes + 1);
    size_t got = std::fread(file.text.data(), 1, file.text.size(), in);
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(in);
    // Cuts the buffer to the bytes that came. With the cap at 262144, exactly that many are
    // accepted, while 262145 fill the buffer and mean too large.
    file.text.resize(got);
    if (failed) {
        file.text.clear();
        file.error = Reason(error);
    } else if (got > kMaxTextFileBytes) {
        file.text.clear();
        file.error = FileTooLarge();
    } else {
        file.read = true;
    }
    return file;
}

}  // namespace q7cli
