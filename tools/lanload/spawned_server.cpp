// Starting and stopping the server, and reading /proc.
#include "spawned_server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; it goes to posix_spawn so that the server
// inherits this process's environment.
extern char **environ;

namespace q7load {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

std::string ProgramFolder() {
    char path[4096];
    // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    size_t slash = s.rfind('/');
    // The file name and its slash are cut off: /opt/q7/q7lanload gives /opt/q7.
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// stol skips the blanks after the label and stops before the unit. A process that has ended but is
// not yet reaped has no VmRSS line, so it gives none too.
std::optional<long> RssKiB(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
}

std::optional<double> CpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The fields after the command, which is in parentheses and may hold spaces.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the space after it, so the first word read is field 3, which is
    // why the count starts there.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // utime and stime are the 14th and 15th fields; the state is the 3rd.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Both counts are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3.0
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// On failure the folder, and after a timeout the process as well, stay recorded in the members;
// Stop, which the destructor also calls, clears them up.
bool SpawnedServer::Start(const std::string &program, const std::string &games, const std::vector<std::string> &args,
                          uint16_t *port, std::string *error) {
    char folder[] = "/tmp/q7lanload.XXXXXX";
    if (!mkdtemp(folder)) {
        *error = "cannot make a temporary folder";
        return false;
    }
    folder_ = folder;
    std::string gamesFile = folder_ + "/games.txt";
    log_ = folder_ + "/server.log";
    {
        // The inner block closes the file, and so flushes it, before the server is started to read
        // it.
        std::ofstream out(gamesFile);
        out << games;
        if (!out) {
            *error = "cannot write " + gamesFile;
            return false;
        }
    }
    // Its identity key beside its log, not in the user's own folder.
    std::vector<std::string> command = {program, "--listen", "127.0.0.1:0", "--games", gamesFile,
                                        "--identity", folder_ + "/server.key"};
    command.insert(command.end(), args.begin(), args.end());
    // These pointers lead into the strings of command, which must stay unchanged until posix_spawn
    // returns. The list must end in a null pointer.
    std::vector<char *> argv;
    for (auto &a : command) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: output goes to the log first, then errors are
    // joined to it, sharing one file position so neither overwrites the other.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so strerror takes rc and not errno.
    if (rc != 0) {
        *error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;

    auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
        // Each round opens the log afresh and reads it from the top.
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("listening on 127.0.0.1:");
            // The text sought is 23 characters long, so the number starts at + 23; stoi stops at
            // the first non-digit.
            if (at != std::string::npos) {
                *port = static_cast<uint16_t>(std::stoi(line.substr(at + 23)));
                return true;
            }
        }
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs. Once it gives the pid the child is
        // reaped, and pid_ is cleared so that Stop cannot signal a later process with the same
        // number.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            *error = program + " ended at once; its output:\n" + LogText();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = program + " did not say where it listens within 10 s";
    return false;
}

// May be called again, since pid_ and folder_ are cleared. The log is deleted here, so read
// LogText and CountLog before.
void SpawnedServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        int status = 0;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                // SIGKILL cannot be caught, so this wait may block; it reaps the child.
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
    }
    // rmdir takes only an empty folder, so the files go first; one that was never made is passed
    // over.
    if (!folder_.empty()) {
        std::remove((folder_ + "/games.txt").c_str());
        std::remove((folder_ + "/server.key").c_str());
        std::remove(log_.c_str());
        rmdir(folder_.c_str());
        folder_.clear();
    }
}

std::string SpawnedServer::LogText() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts lines, not occurrences: a line holding the text twice adds one.
long SpawnedServer::CountLog(const std::string &text) const {
    std::ifstream in(log_);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace q7load
