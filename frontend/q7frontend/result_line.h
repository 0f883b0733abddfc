// The line printed after each screen.
#pragma once
#include <cstdint>
#include <string>

#include "link_rules.h"
#include "module/module_entry.h"

namespace q7fe {

struct ScreenReport {
    int screen = 0;
    int32_t result = 0;
    const INIT_PARAMS *params = nullptr;
    bool carriedOut = false;
    Outcome outcome;
    int signal = 0;  // the signal that ended the screen (signals.h), or 0
};

const char *ModStateName(int32_t result);
// Never holds the password: only how many bytes it has. The game's name and
// the outcome are shown escaped where they break the text rule (PrintableText).
// A screen a signal ended says which: signal=SIGTERM ("signal": "SIGTERM").
std::string FormatReport(const ScreenReport &report, bool json);

}  // namespace q7fe
