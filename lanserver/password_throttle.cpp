// The password throttle's queues and counts.
#include "password_throttle.h"

#include <algorithm>

namespace q7lan {

size_t PasswordThrottle::WrongsOf(const Game &game, const std::string &peer) const {
    auto it = game.wrongs.find(peer);
    return it == game.wrongs.end() ? 0 : it->second.count;
}

// Fewest wrong answers on this game first; the stable sort keeps equals in order of arrival. The
// pointers lead into game.queue, so the result must not be used once the queue changes.
std::vector<const PasswordThrottle::Waiting *> PasswordThrottle::Order(const Game &game) const {
    std::vector<const Waiting *> order;
    for (const Waiting &waiting : game.queue) order.push_back(&waiting);
    std::stable_sort(order.begin(), order.end(), [&](const Waiting *a, const Waiting *b) {
        return WrongsOf(game, a->peer) < WrongsOf(game, b->peer);
    });
    return order;
}

// Never earlier than now. With an interval of 500 ms and a last turn at 1000, asking at 1200 gives
// 1500 and asking at 1800 gives 1800.
PasswordThrottle::Clock::time_point PasswordThrottle::NextTurn(const Game &game, Clock::time_point now) const {
    if (!game.lastTurn) return now;
    return std::max(now, *game.lastTurn + GameInterval());
}

PasswordThrottle::Ask PasswordThrottle::Request(ConnectionId connection, const std::string &peer, uint16_t game,
                                                Clock::time_point now) {
    Game &target = games_[game];
    for (const Waiting &waiting : target.queue)
        if (waiting.peer == peer) return {Turn::kBusy, now, std::nullopt};
    Clock::time_point next = NextTurn(target, now);
    // A free turn is granted at once only when nobody waits; otherwise a newcomer could overtake
    // the queue.
    if (target.queue.empty() && next <= now) {
        target.lastTurn = now;
        return {Turn::kNow, now, std::nullopt};
    }
    Ask ask{Turn::kQueued, now, std::nullopt};
    if (target.queue.size() >= kGameQueue) {
        // The last in order has the most wrong answers and, among equals, came last. The newcomer
        // needs strictly fewer to push it out: against waiting counts 0, 0, 1 and 3, a count of 1
        // displaces the 3, while a count of 3 is told kBusy. The caller learns of the loser
        // through displaced.
        const Waiting *worst = Order(target).back();
        if (WrongsOf(target, worst->peer) <= WrongsOf(target, peer)) return {Turn::kBusy, now, std::nullopt};
        ask.displaced = worst->connection;
        waitingIn_.erase(worst->connection);
        std::erase_if(target.queue, [&](const Waiting &w) { return w.connection == *ask.displaced; });
    }
    target.queue.push_back({connection, peer, now});
    waitingIn_[connection] = game;
    std::vector<const Waiting *> order = Order(target);
    auto position = std::find_if(order.begin(), order.end(), [&](const Waiting *w) { return w->connection == connection; });
    // An estimate: someone with fewer wrong answers may still come in ahead, and TakeTurn then
    // gives a later time. Third in line, with the next turn 200 ms off and intervals of 500 ms,
    // means 1200 ms.
    ask.at = next + GameInterval() * static_cast<int64_t>(position - order.begin());
    return ask;
}

bool PasswordThrottle::TakeTurn(ConnectionId connection, uint16_t game, Clock::time_point now,
                                Clock::time_point *next) {
    Game &target = games_[game];
    std::vector<const Waiting *> order = Order(target);
    auto position = std::find_if(order.begin(), order.end(), [&](const Waiting *w) { return w->connection == connection; });
    Clock::time_point turn = NextTurn(target, now);
    if (position == order.end()) {
        *next = turn + GameInterval();
        return false;
    }
    // Both must hold: first in order and the interval over. Taking the turn removes the entry and
    // starts the next interval.
    if (position == order.begin() && turn <= now) {
        std::erase_if(target.queue, [&](const Waiting &w) { return w.connection == connection; });
        waitingIn_.erase(connection);
        target.lastTurn = now;
        return true;
    }
    *next = turn + GameInterval() * static_cast<int64_t>(position - order.begin());
    return false;
}

// Does nothing for a connection that waits nowhere, so Forget can call it unconditionally.
void PasswordThrottle::Cancel(ConnectionId connection) {
    auto it = waitingIn_.find(connection);
    if (it == waitingIn_.end()) return;
    auto game = games_.find(it->second);
    if (game != games_.end())
        std::erase_if(game->second.queue, [&](const Waiting &w) { return w.connection == connection; });
    waitingIn_.erase(it);
}

void PasswordThrottle::Forget(ConnectionId connection) {
    Cancel(connection);
    // Tick does not prune connections_, so this is the only place where a connection's count is
    // removed.
    connections_.erase(connection);
}

PasswordThrottle::After PasswordThrottle::Record(ConnectionId connection, const std::string &peer, uint16_t game,
                                                 bool wrong, Clock::time_point now) {
    size_t &own = connections_[connection];
    Peer &from = peers_[peer];
    // The row of wrong answers ends by time alone, once the address has been quiet for longer than
    // Forgetting().
    if (from.wrongInARow > 0 && now - from.lastWrong > Forgetting()) from.wrongInARow = 0;
    After after;
    if (!wrong) {
        // The address keeps its counts: a guesser cannot clear them by
        // joining a game whose password it knows.
        own = 0;
        after.inARow = from.wrongInARow;
        return after;
    }
    ++own;
    ++from.wrongInARow;
    from.lastWrong = now;
    Game &target = games_[game];
    Wrongs &wrongs = target.wrongs[peer];
    ++wrongs.count;
    wrongs.last = now;
    // Bounds the memory per game: past the limit, the address whose last wrong answer is oldest is
    // dropped and counts as new in Order.
    if (target.wrongs.size() > kRememberedAddresses) {
        auto oldest = std::min_element(target.wrongs.begin(), target.wrongs.end(),
                                       [](const auto &a, const auto &b) { return a.second.last < b.second.last; });
        target.wrongs.erase(oldest);
    }
    after.inARow = std::max(own, from.wrongInARow);
    // Either count suffices. With a limit of 5, an address with 4 wrong answers from earlier
    // connections loses a fresh one at its first mistake, though own is only 1.
    after.drop = own >= limits_.wrongInARow || from.wrongInARow >= limits_.wrongInARow;
    return after;
}

void PasswordThrottle::Tick(Clock::time_point now) {
    std::erase_if(peers_, [&](const auto &entry) { return now - entry.second.lastWrong > Forgetting(); });
    const auto remembered = GameInterval() * kRememberIntervals;
    for (auto it = games_.begin(); it != games_.end();) {
        Game &game = it->second;
        std::erase_if(game.wrongs, [&](const auto &entry) { return now - entry.second.last > remembered; });
        // Erasing a game earlier would lose lastTurn, and the next Request would get its turn
        // before the interval is over.
        bool quiet = game.queue.empty() && game.wrongs.empty() && (!game.lastTurn || now - *game.lastTurn > GameInterval());
        it = quiet ? games_.erase(it) : std::next(it);
    }
}

std::vector<PasswordThrottle::ConnectionId> PasswordThrottle::Queued(uint16_t game) const {
    std::vector<ConnectionId> out;
    // find, unlike the [] used in Request, adds no entry for a game nobody has asked about.
    auto it = games_.find(game);
    if (it == games_.end()) return out;
    for (const Waiting *waiting : Order(it->second)) out.push_back(waiting->connection);
    return out;
}

}  // namespace q7lan
