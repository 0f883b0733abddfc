// The clock behind GetTickCount: the system's, or a test clock that moves only when told.
#include "q7host.h"

#include <atomic>
#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace q7host {
namespace {

std::atomic<bool> gTestClock{false};
std::atomic<uint32_t> gTestTicks{0};

uint32_t SystemTicks() {
#if defined(_WIN32)
    return ::GetTickCount();
#else
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

}  // namespace

uint32_t Ticks() { return gTestClock ? gTestTicks.load() : SystemTicks(); }

void UseTestClock(uint32_t dwStart) {
    gTestTicks = dwStart;
    gTestClock = true;
}

void UseRealClock() { gTestClock = false; }
bool TestClockActive() { return gTestClock; }
void SetTicks(uint32_t dwTicks) { gTestTicks = dwTicks; }
void AdvanceTicks(uint32_t dwMs) { gTestTicks += dwMs; }

}  // namespace q7host
