// Resets between test cases.
#include "q7host.h"


namespace q7host {
namespace {

// Keeps the registered reset functions and runs them in order of registration, before the journal
// and clock are put back.
std::vector<std::function<void()>> &Resets() {
    static auto *resets = new std::vector<std::function<void()>>;
    return *resets;
}

}  // namespace

void OnReset(std::function<void()> reset) { Resets().push_back(std::move(reset)); }

void ResetAll() {
    for (auto &reset : Resets()) reset();
    // Comes after the resets so that lines they journal are cleared too.
    JournalClear();
    UseTestClock(0);
    UseRealClock();
}

}  // namespace q7host
