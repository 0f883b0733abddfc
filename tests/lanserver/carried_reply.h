// A handler's reply carried out as a session carries it out, for the tests
// that call the handler without sockets.
#pragma once
#include <chrono>
#include <functional>

#include "lanserver/request_handler.h"

namespace q7lantest {

// A held answer waits (wait gets its delay, to move the test's clock), and a
// verdict the throttle holds is decided once the wait is over. The result
// has the delay it waited and the log lines of both steps.
inline q7lan::Reply Carry(q7lan::RequestHandler &handler, q7lan::ConnectionId connection, q7lan::Reply reply,
                          const std::function<void(std::chrono::milliseconds)> &wait = {}) {
    if (reply.delay.count() > 0 && wait) wait(reply.delay);
    if (!reply.resume) return reply;
    q7lan::Reply answer = handler.Resume(connection);
    answer.log.insert(answer.log.begin(), reply.log.begin(), reply.log.end());
    answer.delay = reply.delay;
    return answer;
}

}  // namespace q7lantest
