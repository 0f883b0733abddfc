// CPU time of this process and of its threads, for the screen's idle figures.
#pragma once
#include <sys/types.h>

#include <vector>

namespace q7bench {

// The ids of this process's threads as the kernel lists them.
std::vector<pid_t> ThreadIds();
pid_t CurrentThreadId();

// Seconds of CPU used so far: by one thread of this process (its kernel id),
// by the calling thread, by the whole process. -1 when the clock cannot be read
// (the thread has ended).
double ThreadCpuSeconds(pid_t tid);
double CallingThreadCpuSeconds();
double ProcessCpuSeconds();

// The ids in `now` that are not in `before`.
std::vector<pid_t> NewThreads(const std::vector<pid_t> &before, const std::vector<pid_t> &now);

}  // namespace q7bench
