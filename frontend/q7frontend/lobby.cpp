// The lobby's rules: looking, backing off, hosting, and moving.
#include "lobby.h"

#include <algorithm>
#include <utility>

namespace q7fe {

bool Stays(const ServerAnswer &a, const ServerAnswer &b) {
    if (a.closing != b.closing) return !a.closing;
    if (a.lobby != b.lobby) return !a.lobby;
    if (a.members != b.members) return a.members > b.members;
    return a.instance < b.instance;
}

Lobby::Lobby(LobbyTiming timing, std::function<double()> random)
    : timing_(timing), random_(std::move(random)), moves_(timing.moveBurst) {}

bool Lobby::TakeMove(Clock::time_point now) {
    if (timing_.moveEvery.count() > 0)
        moves_ = std::min<double>(timing_.moveBurst,
                                  moves_ + std::chrono::duration<double>(now - movesAt_) / timing_.moveEvery);
    movesAt_ = now;
    if (moves_ < 1) return false;
    moves_ -= 1;
    return true;
}

void Lobby::Start(Clock::time_point now) { Look(now); }

void Lobby::Look(Clock::time_point now) {
    phase_ = Phase::Looking;
    current_.reset();
    joining_.reset();
    hostAsked_ = false;
    double r = std::clamp(random_ ? random_() : 0.0, 0.0, 1.0);
    auto backOff = std::chrono::duration_cast<Clock::duration>(timing_.backOff * r);
    hostAt_ = now + timing_.firstLook + backOff;
    nextProbe_ = now;
}

void Lobby::Heard(const ServerAnswer &server, Clock::time_point now) {
    // The lobby hosted here is known from its own server, not from its echoes.
    if (own_ && server.instance == own_->instance) return;
    // Servers out of view are forgotten, so an answer costs the same however many came before.
    const q7proto::Nonce *keep = current_ ? &current_->instance : nullptr;
    view_.erase(std::remove_if(view_.begin(), view_.end(),
                               [&](const HeardServer &h) {
                                   return now - h.at > timing_.forgetAfter && !(keep && h.server.instance == *keep);
                               }),
                view_.end());
    auto it = std::find_if(view_.begin(), view_.end(), [&](const HeardServer &h) { return h.server.instance == server.instance; });
    const bool known = it != view_.end();
    if (!known && view_.size() >= kMostHeard) {
        // At the cap, the newcomer takes the place of the server heard longest ago, never the current one's.
        auto oldest = view_.end();
        for (auto h = view_.begin(); h != view_.end(); ++h)
            if (!(keep && h->server.instance == *keep) && (oldest == view_.end() || h->at < oldest->at)) oldest = h;
        if (oldest != view_.end()) view_.erase(oldest);
    }
    if (!known) {
        view_.push_back({server, now});
    } else {
        it->server = server;
        it->at = now;
    }
    // A server followed by its word is known by its address until its instance is heard.
    const bool unnamed = current_ && current_->instance == q7proto::Nonce{} && current_->address == server.address &&
                         current_->port == server.port;
    if (current_ && (current_->instance == server.instance || unnamed)) current_ = server;
}

void Lobby::Own(const ServerAnswer &server) {
    if (!own_ || own_->instance != server.instance) return;
    own_ = server;
    if (current_ && current_->instance == server.instance) current_ = server;
}

void Lobby::Lost(Clock::time_point now) {
    moves_ = timing_.moveBurst;
    if (current_) {
        const q7proto::Nonce gone = current_->instance;
        view_.erase(std::remove_if(view_.begin(), view_.end(), [&](const HeardServer &h) { return h.server.instance == gone; }),
                    view_.end());
        if (own_ && own_->instance == gone) {
            own_.reset();
            ownLeft_ = false;
        }
    }
    Look(now);
}

std::optional<ServerAnswer> Lobby::InViewAt(const std::string &address, uint16_t port) const {
    for (const HeardServer &h : view_)
        if (h.server.address == address && h.server.port == port) return h.server;
    return std::nullopt;
}

bool Lobby::Follow(const ServerAnswer &target, Clock::time_point now) {
    // Moves are damped whoever asks for them: a server that tells its
    // players to go back and forth cannot keep them moving.
    if (target.instance != q7proto::Nonce{} && LeftLately(target, now)) return false;
    if (!TakeMove(now)) return false;
    joining_ = target;
    phase_ = Phase::Joining;
    hostAsked_ = false;
    return true;
}

void Lobby::HostNow(Clock::time_point now) {
    Closes(now);
    hostNow_ = true;
}

void Lobby::Closes(Clock::time_point now) {
    if (current_) current_->closing = true;
    Lost(now);
}

void Lobby::Hosted(const ServerAnswer &server, Clock::time_point) {
    own_ = server;
    ownLeft_ = false;
}

bool Lobby::TakeMoved() { return std::exchange(moved_, false); }

bool Lobby::LeftLately(const ServerAnswer &server, Clock::time_point now) const {
    for (const auto &[instance, at] : left_)
        if (instance == server.instance && now - at < timing_.notBackFor) return true;
    return false;
}

void Lobby::Leave(const ServerAnswer &server, Clock::time_point now) {
    left_.erase(std::remove_if(left_.begin(), left_.end(),
                               [&](const auto &l) { return l.first == server.instance || now - l.second >= timing_.notBackFor; }),
                left_.end());
    left_.emplace_back(server.instance, now);
}

void Lobby::Joined(Clock::time_point now) {
    if (!joining_) return;
    // From one lobby to another is a move; the first join after a look is not.
    if (current_ && current_->instance != joining_->instance) Leave(*current_, now);
    current_ = joining_;
    joining_.reset();
    if (std::exchange(movingOwn_, false)) moved_ = true;
    bool onOwn = own_ && current_->instance == own_->instance;
    phase_ = onOwn ? Phase::Hosting : Phase::Member;
    onServerSince_ = now;
    if (own_ && !onOwn && !ownLeft_) {
        ownLeft_ = true;
        stopOwnBy_ = now + timing_.closingGrace;
    }
    Probed(now);
}

void Lobby::JoinFailed(Clock::time_point now) {
    if (joining_) {
        avoid_.emplace_back(joining_->instance, now + timing_.avoidAfterFailure);
        if (own_ && joining_->instance == own_->instance) own_.reset();
    }
    if (std::exchange(movingOwn_, false) && own_ && current_ && current_->instance == own_->instance) {
        // The lobby it would have moved to could not be reached: the host
        // stays on its own, and the move is not counted.
        moves_ = std::min<double>(timing_.moveBurst, moves_ + 1);
        joining_.reset();
        phase_ = Phase::Hosting;
        return;
    }
    Look(now);
}

bool Lobby::Avoided(const ServerAnswer &server, Clock::time_point now) const {
    for (const auto &[instance, until] : avoid_)
        if (instance == server.instance && now < until) return true;
    return false;
}

std::optional<ServerAnswer> Lobby::BestInView(Clock::time_point now, const std::optional<ServerAnswer> &besides,
                                          Clock::time_point heardSince) const {
    // A lobby left lately is weighed only when nothing else is.
    for (bool leftToo : {false, true}) {
        std::optional<ServerAnswer> best = besides;
        for (const HeardServer &h : view_) {
            if (now - h.at > timing_.forgetAfter || h.at < heardSince || Avoided(h.server, now)) continue;
            if (besides && h.server.instance == besides->instance) continue;
            if (!leftToo && LeftLately(h.server, now)) continue;
            if (!best || Stays(h.server, *best)) best = h.server;
        }
        if (best || besides || leftToo) return best;
    }
    return besides;
}

void Lobby::Probed(Clock::time_point now) {
    switch (phase_) {
    case Phase::Hosting: nextProbe_ = now + timing_.hostProbeEvery; break;
    case Phase::Member:
        nextProbe_ = now + (now - onServerSince_ < timing_.settleFor ? timing_.hostProbeEvery : timing_.memberProbeEvery);
        break;
    default: nextProbe_ = now + timing_.probeEvery; break;
    }
}

Lobby::Decision Lobby::Next(Clock::time_point now) {
    Decision decision;
    avoid_.erase(std::remove_if(avoid_.begin(), avoid_.end(), [&](const auto &a) { return now >= a.second; }),
                 avoid_.end());
    // A lobby left behind goes once its front ends have followed, or at the latest after the grace.
    if (own_ && ownLeft_ && (own_->members == 0 || now >= stopOwnBy_)) {
        own_.reset();
        ownLeft_ = false;
        decision.kind = Decision::Kind::Stop;
        return decision;
    }
    if (phase_ == Phase::Joining) return decision;
    if (phase_ == Phase::Looking && std::exchange(hostNow_, false) && !own_) {
        // Named to host next by a host that leaves: whatever else answers.
        hostAsked_ = true;
        decision.kind = Decision::Kind::Host;
        return decision;
    }
    if (phase_ == Phase::Looking) {
        // The lobby hosted here, once up, is one of the candidates.
        std::optional<ServerAnswer> own = own_ && !ownLeft_ ? own_ : std::nullopt;
        std::optional<ServerAnswer> best = BestInView(now, own, Clock::time_point{});
        if (best && !best->closing) {
            decision.kind = Decision::Kind::Join;
            decision.target = *best;
            decision.leavingOwn = own && best->instance != own->instance;
            phase_ = Phase::Joining;
            joining_ = best;
            return decision;
        }
        if (now >= hostAt_ && !hostAsked_ && !own_) {
            hostAsked_ = true;
            decision.kind = Decision::Kind::Host;
        }
        return decision;
    }
    // A member moves only by its server's word (Follow) or when it is lost.
    if (phase_ != Phase::Hosting || !own_) return decision;
    // A host weighs what it heard since it came to its lobby, and moves it
    // seldom: answers that swap which lobby looks better cannot keep the
    // party moving.
    const ServerAnswer &here = *own_;
    std::optional<ServerAnswer> best = BestInView(now, here, onServerSince_);
    if (!best || best->closing || best->instance == here.instance || !Stays(*best, here)) return decision;
    if (!TakeMove(now)) return decision;
    decision.kind = Decision::Kind::Join;
    decision.target = *best;
    decision.leavingOwn = true;
    phase_ = Phase::Joining;
    joining_ = best;
    movingOwn_ = true;
    return decision;
}

}  // namespace q7fe
