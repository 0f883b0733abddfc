// Resets between test cases, and whole-file reads.
#include "q7host.h"

#include <fstream>
#include <sstream>

namespace q7host {
namespace {

std::vector<std::function<void()>> &Resets() {
    static auto *resets = new std::vector<std::function<void()>>;
    return *resets;
}

}  // namespace

void OnReset(std::function<void()> reset) { Resets().push_back(std::move(reset)); }

void ResetAll() {
    for (auto &reset : Resets()) reset();
    JournalClear();
    UseTestClock(0);
    UseRealClock();
}

std::optional<std::string> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

}  // namespace q7host
