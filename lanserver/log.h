// The server's log: one line per event, at a level, to stderr or to the embedder's sink.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/log_line.h"

namespace q7lan {

using LogLevel = q7cli::LogLevel;
// Gets the text of each line the level lets through, without timestamp or level.
using LogSink = std::function<void(std::string_view line)>;

class Log {
public:
    // An empty sink writes timestamped lines to stderr (q7cli::LogLine).
    explicit Log(LogSink sink = {}, LogLevel level = LogLevel::Info) : sink_(std::move(sink)), level_(level) {}
    // What clients do (connects, creates, joins, refusals) is info.
    void Line(std::string_view line) { Write(LogLevel::Info, line); }
    void Write(LogLevel level, std::string_view line);
    // Whatever the level: the line that says where the server listens.
    void Always(std::string_view line);
    bool Logs(LogLevel level) const { return level <= level_; }

private:
    void Emit(LogLevel level, std::string_view line);

    std::mutex lock_;
    LogSink sink_;
    LogLevel level_;
};

// Text from a client, in double quotes, escaped so that it cannot end the
// quotes, forge a log line or steer a terminal: '"' and '\\' take a backslash,
// control bytes, DEL and every byte of invalid or C1 UTF-8 show as \xNN.
// Well-formed printable UTF-8 stays as it is, so names read as typed.
std::string Quoted(std::string_view text);

}  // namespace q7lan
