// Formatting each screen's result, as text or as one JSON object.
#include "result_line.h"

#include <cstring>

#include "frontend/q7host/q7host.h"
#include "protocol/text_rule.h"
#include "signals.h"

namespace q7fe {
namespace {

std::string FieldText(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

const char *RequestName(uint32_t request) {
    switch (request) {
    case REQUEST_CREATE_GAME: return "create";
    case REQUEST_JOIN_GAME: return "join";
    default: return "none";
    }
}

std::string OutcomeText(const ScreenReport &r) {
    if (!r.carriedOut) return "";
    if (r.outcome.kept) return "kept for the next LAN game: " + r.outcome.error;
    if (!r.outcome.done) return "failed: " + r.outcome.error;
    if (r.outcome.status == q7proto::LAN_OK)
        return r.params->dwRequest == REQUEST_CREATE_GAME ? "created" : "accepted";
    return std::string("refused: ") + q7proto::StatusText(r.outcome.status);
}

}  // namespace

const char *ModStateName(int32_t result) {
    switch (result) {
    case MODSTATE_NONE: return "MODSTATE_NONE";
    case MODSTATE_ENTER_GAME: return "MODSTATE_ENTER_GAME";
    case MODSTATE_CANCEL: return "MODSTATE_CANCEL";
    default: return "MODSTATE_UNKNOWN";
    }
}

std::string FormatReport(const ScreenReport &r, bool json) {
    const INIT_PARAMS &p = *r.params;
    // The name is the server's and an error may quote what a server sent:
    // neither reaches a terminal or a script's reader unescaped.
    std::string name = q7proto::PrintableText(FieldText(p.szGameName, sizeof p.szGameName));
    size_t passwordBytes = strnlen(p.szGamePassword, sizeof p.szGamePassword);
    std::string outcome = q7proto::PrintableText(OutcomeText(r));
    if (json) {
        std::string line = "{\"screen\": " + std::to_string(r.screen) + ", \"result\": \"" + ModStateName(r.result) +
                           "\", \"value\": " + std::to_string(r.result) + ", \"request\": \"" +
                           RequestName(p.dwRequest) + "\", \"gameName\": " + q7host::JsonString(name) +
                           ", \"gameId\": " + std::to_string(p.wGameId) +
                           ", \"passwordBytes\": " + std::to_string(passwordBytes);
        if (r.carriedOut) {
            line += ", \"outcome\": " + q7host::JsonString(outcome);
            if (r.outcome.done && r.outcome.status == q7proto::LAN_OK)
                line += ", \"serverGameId\": " + std::to_string(r.outcome.gameId);
        }
        if (r.signal) line += std::string(", \"signal\": \"") + SignalName(r.signal) + "\"";
        return line + "}";
    }
    std::string line = "screen " + std::to_string(r.screen) + ": " + ModStateName(r.result) +
                       " request=" + RequestName(p.dwRequest) + " game=" + q7host::JsonString(name) +
                       " gameId=" + std::to_string(p.wGameId) + " password=" + (passwordBytes ? "yes" : "no");
    if (r.carriedOut) line += " outcome=" + q7host::JsonString(outcome);
    if (r.signal) line += std::string(" signal=") + SignalName(r.signal);
    return line;
}

}  // namespace q7fe
