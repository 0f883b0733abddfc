// Which game-list entries still belong to the list request last sent.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace q7net::detail {

// The screen starts a new list cycle with every list request and forgets what
// it collected before. Entries of an earlier answer that it takes after that
// would open the new cycle with the tail of the old list, so the new list
// comes out in the wrong order (the first screen sends two requests back to
// back, and can take the first answer's head before the second goes out).
// The server answers requests in order, one end marker each, so the client
// can tell the rest of a superseded answer and drop it.
class ListAnswers {
public:
    // A list request goes out: entries already queued belong to earlier
    // answers and are removed; so is whatever of those answers is still to come.
    void RequestSent(std::deque<std::vector<uint8_t>> &queue);
    // A message from the server; false when it is a superseded entry to drop.
    bool Keep(const std::vector<uint8_t> &message);
    void Reset() { *this = ListAnswers{}; }

private:
    uint32_t unanswered_ = 0;   // requests whose end marker has not come yet
    uint32_t superseded_ = 0;   // of those, the ones whose entries are dropped
};

bool IsGameEntry(const std::vector<uint8_t> &message);
bool IsEndMarker(const std::vector<uint8_t> &message);

}  // namespace q7net::detail
