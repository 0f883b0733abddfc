// Where the host libraries' warnings go.
#include "q7host.h"

#include <atomic>
#include <cstdio>

namespace q7host {
namespace {
// Process lifetime: set once by the program before its first screen.
std::atomic<WarningSink> gSink{nullptr};
}  // namespace

void SetWarningSink(WarningSink sink) { gSink.store(sink); }

void Warn(const std::string &text) {
    if (WarningSink sink = gSink.load()) {
        sink(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace q7host
