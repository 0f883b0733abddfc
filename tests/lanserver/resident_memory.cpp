// Resident memory from /proc on Linux, from the process's working set on Windows.
#include "resident_memory.h"

#ifdef _WIN32
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#else
#include <fstream>
#include <unistd.h>
#endif

namespace q7lantest {

std::optional<size_t> ResidentBytes() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
    return static_cast<size_t>(counters.WorkingSetSize);
#else
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    if (!(statm >> total >> resident)) return std::nullopt;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace q7lantest
