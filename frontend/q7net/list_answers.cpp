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
    const size_t begun = midAnswer_ || dropping_ ? 1 : 0;
    dropAnswers_ = owed_ > begun ? owed_ - begun : 0;
    // A server that leaves an answer unterminated costs one answer here, not more.
    if (midAnswer_) dropping_ = true;
    midAnswer_ = false;
    answered_ = false;
    ++owed_;
}

bool ListAnswers::Keep(const std::vector<uint8_t> &message) {
    if (!IsGameEntry(message)) return true;
    const bool end = IsEndMarker(message);
    // An end marker a server never sent (an answer left unterminated, a
    // request not answered) leaves its request owed for good: at most it
    // drops what else comes after the answer shown in a cycle, never the
    // answer itself.
    if (end && owed_ > 0) --owed_;
    if (dropping_) {
        if (end) dropping_ = false;
        return false;
    }
    midAnswer_ = !end;
    if (answered_ && dropAnswers_ > 0) {
        if (end) --dropAnswers_;
        return false;
    }
    if (end) answered_ = true;
    return true;
}

}  // namespace q7net::detail
