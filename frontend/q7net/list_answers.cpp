// Dropping the rest of a list answer that a newer list request superseded.
#include "list_answers.h"

#include <algorithm>

namespace q7net::detail {

namespace {
// The game entry as the screen reads it: type 3, name at byte 1, id at 51..52.
constexpr uint8_t kGameEntry = 3;
constexpr size_t kNameAt = 1, kIdAt = 51, kEntrySize = 53;
}  // namespace

bool IsGameEntry(const std::vector<uint8_t> &message) { return !message.empty() && message[0] == kGameEntry; }

bool IsEndMarker(const std::vector<uint8_t> &message) {
    if (!IsGameEntry(message) || message.size() < kEntrySize) return false;
    return message[kNameAt] == 0 && message[kIdAt] == 0xFF && message[kIdAt + 1] == 0xFF;
}

void ListAnswers::RequestSent(std::deque<std::vector<uint8_t>> &queue) {
    queue.erase(std::remove_if(queue.begin(), queue.end(), IsGameEntry), queue.end());
    // A server that leaves an answer unterminated costs one answer here, not more.
    if (midAnswer_) dropping_ = true;
    midAnswer_ = false;
    answered_ = false;
}

bool ListAnswers::Keep(const std::vector<uint8_t> &message) {
    if (!IsGameEntry(message)) return true;
    bool end = IsEndMarker(message);
    if (dropping_) {
        if (end) dropping_ = false;
        return false;
    }
    midAnswer_ = !end;
    // Nothing counts which request an answer is for, so a server that skips
    // one never puts the client out of step for the answers after it.
    if (answered_) return false;
    if (end) answered_ = true;
    return true;
}

}  // namespace q7net::detail
