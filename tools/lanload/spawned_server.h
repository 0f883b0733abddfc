// The q7lanserver the load tool starts, and what it reads of a server process
// from /proc: its memory and its processor time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7load {

// The folder this program lies in, where q7lanserver lies beside it.
std::string ProgramFolder();
// Resident memory of a process in KiB; none once it is gone.
std::optional<long> RssKiB(long pid);
// Processor time a process has used, user and system, in seconds.
std::optional<double> CpuSeconds(long pid);
// The one-minute load average: how busy the machine was beside a run.
std::string LoadAverage();

// A server on a free loopback port, with its games file and log in a folder
// of its own, removed when it stops.
class SpawnedServer {
public:
    SpawnedServer() = default;
    SpawnedServer(const SpawnedServer &) = delete;
    SpawnedServer &operator=(const SpawnedServer &) = delete;
    ~SpawnedServer() { Stop(); }

    // Starts program --listen 127.0.0.1:0 --games FILE ARGS..., FILE holding
    // games, and waits for its port.
    bool Start(const std::string &program, const std::string &games, const std::vector<std::string> &args,
               uint16_t *port, std::string *error);
    // Asks the server to stop, and makes it after 5 s.
    void Stop();

    std::string LogText() const;
    long CountLog(const std::string &text) const;
    const std::string &LogPath() const { return log_; }
    long Pid() const { return pid_; }

private:
    std::string folder_, log_;
    long pid_ = 0;
};

}  // namespace q7load
