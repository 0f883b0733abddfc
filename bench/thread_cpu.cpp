// Per-thread CPU clocks by kernel thread id (Linux).
#include "thread_cpu.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace q7bench {
namespace {

// The three public clock readers all end here, so a clock that cannot be read gives the same -1
// whichever of them was called.
double Seconds(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The kernel's clock id for one thread's scheduled CPU time, the same that
// pthread_getcpuclockid makes from a thread's id.
clockid_t ThreadClock(pid_t tid) {
    constexpr clockid_t kPerThread = 4;
    constexpr clockid_t kScheduled = 2;
    // The complemented id sits above the low three bits, which hold 4 | 2 = 6. For tid 1 the
    // complement is 0xFFFFFFFE, shifted 0xFFFFFFF0, and the result 0xFFFFFFF6. The shift is done
    // unsigned so that no negative number is shifted.
    return static_cast<clockid_t>((~static_cast<unsigned>(tid)) << 3) | kPerThread | kScheduled;
}

}  // namespace

std::vector<pid_t> ThreadIds() {
    std::vector<pid_t> ids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir)) {
            // Skips "." and "..", which readdir lists beside the numbered folders.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        closedir(dir);
    }
    // NewThreads searches such a list by halves, which needs ascending order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

double ThreadCpuSeconds(pid_t tid) { return Seconds(ThreadClock(tid)); }
double CallingThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

// `before` must be sorted, as ThreadIds returns it; `now` may be in any order, which the result
// keeps.
std::vector<pid_t> NewThreads(const std::vector<pid_t> &before, const std::vector<pid_t> &now) {
    std::vector<pid_t> fresh;
    for (pid_t id : now)
        if (!std::binary_search(before.begin(), before.end(), id)) fresh.push_back(id);
    return fresh;
}

}  // namespace q7bench
