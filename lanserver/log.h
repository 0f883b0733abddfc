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

// Text from a client, quoted, with control bytes shown as '?' so that a name
// cannot forge log lines or send escape sequences to a terminal.
std::string Quoted(std::string_view text);

}  // namespace q7lan
