// Which game-list entries still belong to the list request last sent.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace q7net::detail {

// The screen starts a new list cycle with every list request and forgets what
// it collected before; it publishes what it collected at every end marker and
// forgets nothing there. Entries of an earlier answer that it takes after a
// request open the new cycle with the tail of the old list, and the new list
// comes out in the wrong order (the first screen sends two requests back to
// back, and may take the first answer's head before the second goes out);
// two whole answers taken in one cycle show as one list, with the games the
// second no longer holds. The server answers requests in order, each answer
// closed by an end marker, so the client can tell which to drop.
class ListAnswers {
public:
    // A list request goes out: queued entries belong to earlier answers and
    // are removed; so is the rest of an answer that has begun to arrive.
    // An earlier answer not begun yet is kept: it arrives whole after the
    // new cycle started, so it shows complete and in order, and stands for
    // this request's answer.
    void RequestSent(std::deque<std::vector<uint8_t>> &queue);
    // A message from the server; false when it is an entry to drop: the rest
    // of a superseded answer, or an answer after the one kept for the last
    // request (which would be added to that one's list).
    bool Keep(const std::vector<uint8_t> &message);
    void Reset() { *this = ListAnswers{}; }

private:
    bool midAnswer_ = false;    // entries came since the last end marker, kept or not
    bool dropping_ = false;     // up to and with the next end marker
    bool answered_ = false;     // an answer came whole since the last request
};

bool IsGameEntry(const std::vector<uint8_t> &message);
bool IsEndMarker(const std::vector<uint8_t> &message);

}  // namespace q7net::detail
