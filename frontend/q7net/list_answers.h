// Which game-list entries still belong to the list request last sent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace q7net::detail {

// The screen starts a new list cycle with every list request and forgets what
// it collected before; each end marker publishes what the cycle collected so
// far. Entries of an earlier answer that it takes after a request open the
// new cycle with the tail of the old list, and the new list comes out in the
// wrong order (the first screen sends two requests back to back, and may take
// the first answer's head before the second goes out); two whole answers
// taken in one cycle show as one list, with the games the later one no longer
// holds. The server answers requests in order, each answer closed by an end
// marker, so the client can tell which to drop.
class ListAnswers {
public:
    // A list request goes out: queued entries belong to earlier answers and
    // are removed; so is the rest of an answer that has begun to arrive.
    // Earlier answers not begun yet arrive whole after the new cycle started:
    // the first of them shows, complete and in order, as this cycle's list,
    // and the answers after it in this cycle are dropped.
    void RequestSent(std::deque<std::vector<uint8_t>> &queue);
    // A message from the server; false when it is an entry to drop.
    bool Keep(const std::vector<uint8_t> &message);
    void Reset() { *this = ListAnswers{}; }

private:
    size_t owed_ = 0;           // requests sent and not closed by an end marker
    bool midAnswer_ = false;    // entries came since the last end marker, kept or not
    bool dropping_ = false;     // up to and with the next end marker
    bool answered_ = false;     // an answer came whole since the last request
    size_t dropAnswers_ = 0;    // whole answers of this cycle to drop once one has come
};

bool IsGameEntry(const std::vector<uint8_t> &message);
bool IsEndMarker(const std::vector<uint8_t> &message);

}  // namespace q7net::detail
