// The log line both programs write to stderr: a UTC timestamp, a level, the text.
//   2026-12-30T10:41:07.123Z info  listening on 127.0.0.1:39217 ...
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace q7cli {

// Ordered: a program set to a level writes that level and the ones before it.
enum class LogLevel { Error, Warn, Info, Debug };

// "error", "warn", "info", "debug"; nothing for any other word.
std::optional<LogLevel> LogLevelNamed(std::string_view name);
const char *LogLevelName(LogLevel level);

// The whole line, without its line end.
std::string LogLine(LogLevel level, std::string_view text,
                    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
// The line for a journal, which stamps each line itself: the level as the
// journal's priority prefix and as the word, then the text.
//   <6>info  listening on 127.0.0.1:39217 ...
std::string JournalLine(LogLevel level, std::string_view text);
// Whether stderr is the journal's stream: JOURNAL_STREAM names its device
// and inode. A stderr sent elsewhere keeps the stamped lines.
bool StderrIsJournal();

// The program's own log: lines at or before the level set go to stderr, one
// write and a flush each, so lines from several threads never interleave.
void SetLogLevel(LogLevel level);
LogLevel CurrentLogLevel();
bool Logs(LogLevel level);
void Log(LogLevel level, std::string_view text);
// Written whatever the level: a line that a caller relies on finding.
void LogAlways(LogLevel label, std::string_view text);

}  // namespace q7cli
