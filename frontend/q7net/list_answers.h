// Which game-list entries still belong to the list request last sent.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace q7net::detail {

// The screen starts a new list cycle with every list request and forgets what
// it collected before. Entries of an earlier answer that it takes after that
// open the new cycle with the tail of the old list, and the new list comes
// out in the wrong order (the first screen sends two requests back to back,
// and may take the first answer's head before the second goes out). The
// server answers requests in order, each answer closed by an end marker, so
// the client can tell the rest of a superseded answer and drop it.
class ListAnswers {
public:
    // A list request goes out: queued entries belong to earlier answers and
    // are removed; so is the rest of an answer that has begun to arrive.
    // An earlier answer not begun yet is kept: it arrives whole after the
    // new cycle started, so it shows complete and in order.
    void RequestSent(std::deque<std::vector<uint8_t>> &queue);
    // A message from the server; false when it is a superseded entry to drop.
    bool Keep(const std::vector<uint8_t> &message);
    void Reset() { *this = ListAnswers{}; }

private:
    bool midAnswer_ = false;    // entries came since the last end marker
    bool dropping_ = false;     // up to and with the next end marker
};

bool IsGameEntry(const std::vector<uint8_t> &message);
bool IsEndMarker(const std::vector<uint8_t> &message);

}  // namespace q7net::detail
