// Formatting and writing the log line.
#include "log_line.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace q7cli {
namespace {

// Atomic because any thread may test the level in Logs while another sets it.
std::atomic<LogLevel> gLevel{LogLevel::Info};  // process lifetime
std::mutex gWrite;                               // process lifetime: one line at a time

void Write(LogLevel level, std::string_view text) {
    // Decided once, when the first line is written; a stderr redirected later in the run keeps the
    // format chosen here.
    static const bool journal = StderrIsJournal();
    std::string line = journal ? JournalLine(level, text) : LogLine(level, text);
    line += '\n';
    // The line is complete by now, its newline included, so the lock covers just the write and the
    // flush, not the formatting.
    std::lock_guard guard(gWrite);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<LogLevel> LogLevelNamed(std::string_view name) {
    // Compares with LogLevelName's own words, so the two directions cannot disagree. The match is
    // exact: "Info" gives nothing. A new level has to be added to this list as well as to the
    // switch below.
    for (LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug})
        if (name == LogLevelName(level)) return level;
    return std::nullopt;
}

const char *LogLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    // Reached only by a value outside the enum.
    return "info";
}

std::string LogLine(LogLevel level, std::string_view text, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(when);
    auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    // A time before 1970 leaves a negative remainder; this brings it into 0 to 999, as the
    // three-digit field expects.
    if (millis < 0) millis += 1000;
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char stamp[64];
    // tm counts years from 1900 and months from 0. The level is padded to five characters, the
    // length of "error" and "debug", so the texts line up.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %-5s ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis),
                  LogLevelName(level));
    std::string line = stamp;
    line += text;
    return line;
}

std::string JournalLine(LogLevel level, std::string_view text) {
    // The journal's priorities: 3 error, 4 warning, 6 info, 7 debug.
    const char *priority = level == LogLevel::Error ? "<3>" : level == LogLevel::Warn ? "<4>"
                           : level == LogLevel::Info ? "<6>" : "<7>";
    char head[16];
    std::snprintf(head, sizeof head, "%s%-5s ", priority, LogLevelName(level));
    std::string line = head;
    line += text;
    return line;
}

bool StderrIsJournal() {
#if defined(_WIN32)
    return false;
#else
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // The %c is there to fail: exactly two conversions mean that nothing follows the inode.
    // "8:123" gives 2 and is accepted, "8:123x" gives 3 and is refused.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat status{};
    if (fstat(STDERR_FILENO, &status) != 0) return false;
    // The variable is inherited by child processes even when their stderr is redirected, so its
    // presence alone proves nothing; both numbers must match the open stream.
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
#endif
}

void SetLogLevel(LogLevel level) { gLevel = level; }
LogLevel CurrentLogLevel() { return gLevel; }
// Relies on the order of the enum, Error lowest: with Warn set, Error and Warn pass while Info and
// Debug do not.
bool Logs(LogLevel level) { return level <= gLevel.load(); }

void Log(LogLevel level, std::string_view text) {
    if (Logs(level)) Write(level, text);
}

// The label is only printed, not compared with the level set.
void LogAlways(LogLevel label, std::string_view text) { Write(label, text); }

}  // namespace q7cli
