// The server's log: one line per event, to standard output or to the embedder's sink.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace q7lan {

using LogSink = std::function<void(std::string_view line)>;

class Log {
public:
    // An empty sink writes to standard output, flushed after every line.
    explicit Log(LogSink sink = {}, bool quiet = false) : sink_(std::move(sink)), quiet_(quiet) {}
    void Line(std::string_view line);

private:
    std::mutex lock_;
    LogSink sink_;
    bool quiet_;
};

// Text from a client, in double quotes, escaped so that it cannot end the
// quotes, forge a log line or steer a terminal: '"' and '\\' take a backslash,
// control bytes, DEL and every byte of invalid or C1 UTF-8 show as \xNN.
// Well-formed printable UTF-8 stays as it is, so names read as typed.
std::string Quoted(std::string_view text);

}  // namespace q7lan
