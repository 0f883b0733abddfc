// The password throttle's clocks.
#include "password_throttle.h"

#include <algorithm>

namespace q7lan {

bool PasswordThrottle::Guarding(Game &game, Clock::time_point now) const {
    const auto interval = GameInterval();
    std::erase_if(game.verdicts, [&](Clock::time_point at) { return at <= now - interval; });
    return !game.verdicts.empty() || (game.lastWrong && now - *game.lastWrong < kGameQueue * interval);
}

PasswordThrottle::Ask PasswordThrottle::Before(ConnectionId connection, const std::string &peer, uint16_t game,
                                               bool guarded, Clock::time_point now) {
    size_t &own = connections_[connection];
    Peer &from = peers_[peer];
    if (from.wrongInARow > 0 && now - from.lastWrong > Forgetting()) from.wrongInARow = 0;
    size_t inARow = std::max(own, from.wrongInARow);
    // As long as a wrong one would wait: the delay doubled for each wrong
    // password in a row so far, after the address's last answer.
    Clock::time_point peerTurn = now;
    if (inARow > 0)
        peerTurn = std::max(from.notBefore, now) +
                   limits_.delay * std::min<int64_t>(int64_t(1) << std::min<size_t>(inARow, 8), kMostDelays);

    Game *target = guarded ? &games_[game] : nullptr;
    bool guarding = target && Guarding(*target, now);
    if (inARow == 0 && !guarding) return {Turn::kNow, now};
    Clock::time_point at = peerTurn;
    if (guarding) {
        // The earliest time at least an interval from every other verdict on the game.
        const auto interval = GameInterval();
        for (Clock::time_point other : target->verdicts) {
            if (other <= at - interval) continue;
            if (other >= at + interval) break;
            at = other + interval;
        }
        if (at - peerTurn > kGameQueue * interval) return {Turn::kBusy, now};
        target->verdicts.insert(std::upper_bound(target->verdicts.begin(), target->verdicts.end(), at), at);
    } else if (target) {
        // Not known yet to be right: it counts as a verdict on the game.
        target->verdicts.push_back(at);
    }
    from.notBefore = std::max(from.notBefore, at);
    return {Turn::kHeld, at};
}

PasswordThrottle::After PasswordThrottle::Record(ConnectionId connection, const std::string &peer, uint16_t game,
                                                 bool guarded, const Ask &asked, bool wrong, Clock::time_point at) {
    size_t &own = connections_[connection];
    Peer &from = peers_[peer];
    After after;
    if (!wrong) {
        // The address keeps its count: a guesser cannot clear it by joining a
        // game whose password it knows.
        own = 0;
        after.inARow = from.wrongInARow;
        return after;
    }
    ++own;
    ++from.wrongInARow;
    from.lastWrong = at;
    Clock::time_point answered = at;
    if (asked.turn == Turn::kNow) {
        from.notBefore = std::max(from.notBefore, at) + limits_.delay;
        after.hold = std::chrono::ceil<std::chrono::milliseconds>(from.notBefore - at);
        answered = at + after.hold;
    }
    if (guarded) {
        // The game's turns are spaced by when the answers go out.
        Game &target = games_[game];
        target.lastWrong = answered;
        if (asked.turn == Turn::kNow)
            target.verdicts.insert(std::upper_bound(target.verdicts.begin(), target.verdicts.end(), answered), answered);
    }
    after.inARow = std::max(own, from.wrongInARow);
    after.drop = own >= limits_.wrongInARow || from.wrongInARow >= limits_.wrongInARow;
    return after;
}

void PasswordThrottle::Tick(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        bool quiet = now - it->second.lastWrong > Forgetting() && now >= it->second.notBefore;
        it = quiet ? peers_.erase(it) : std::next(it);
    }
    for (auto it = games_.begin(); it != games_.end();) it = Guarding(it->second, now) ? std::next(it) : games_.erase(it);
}

}  // namespace q7lan
