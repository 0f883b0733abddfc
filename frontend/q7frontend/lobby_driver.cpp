// Turning the lobby's decisions into the link's steps.
#include "lobby_driver.h"

#include <algorithm>
#include <utility>

namespace q7fe {

LobbyDriver::LobbyDriver(LobbyTiming timing, std::function<double()> random) : lobby_(timing, std::move(random)) {}

void LobbyDriver::Start(Clock::time_point now) {
    started_ = true;
    lobby_.Start(now);
}

// Only records the server; what to do about it comes out of the next call to Next.
void LobbyDriver::Heard(const ServerAnswer &server, Clock::time_point now) { lobby_.Heard(server, now); }

bool LobbyDriver::Hosted(std::optional<q7proto::Nonce> instance, const std::string &name, uint16_t port,
                         Clock::time_point now) {
    // The start asked for has ended, well or not, so a later Host decision may raise Step::host
    // again.
    hostAsked_ = false;
    // A server was heard and joined while the lobby here was starting: it is not wanted.
    if (std::exchange(hostOvertaken_, false)) return false;
    if (!instance) {
        lobby_.Lost(now);  // nobody else answered and this machine cannot host: look again
        return false;
    }
    ServerAnswer seen;
    seen.instance = *instance;
    seen.name = name;
    // The link reaches its own lobby over loopback; Follow's steps are recognised as going there
    // by this address.
    seen.address = "127.0.0.1";
    seen.port = port;
    seen.lobby = true;
    own_ = seen;
    ownInstance_ = instance;
    lobby_.Hosted(seen, now);
    return true;
}

void LobbyDriver::HostedFrontEnds(size_t count) {
    // With no lobby up here, before Hosted or after Stop, the count has nothing to describe and is
    // dropped.
    if (!own_) return;
    // The count is capped before it is narrowed: 70000 becomes 65535, where a bare cast would give
    // 4464.
    own_->members = static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF));
    lobby_.Own(*own_);
}

void LobbyDriver::Arrived(bool ok, Clock::time_point now) {
    if (ok) lobby_.Joined(now);
    else lobby_.JoinFailed(now);
}

void LobbyDriver::Lost(Clock::time_point now) { lobby_.Lost(now); }

bool LobbyDriver::Follow(const ServerAnswer &to, Clock::time_point now) {
    // Its name, and the rest, as it said them when heard, where it was.
    ServerAnswer target = lobby_.InViewAt(to.address, to.port).value_or(to);
    // A refusal returns before follow_ is set, so the link stays where it is.
    if (!lobby_.Follow(target, now)) return false;
    follow_ = target;
    return true;
}

void LobbyDriver::Closes(Clock::time_point now) { lobby_.Closes(now); }

void LobbyDriver::Succeed(Clock::time_point now) { lobby_.HostNow(now); }

LobbyDriver::Step LobbyDriver::Next(Clock::time_point now) {
    Step step;
    if (!started_) return step;
    // TakeMoved answers true once, so its announcement goes into this step before the early return
    // below can end it.
    if (lobby_.TakeMoved() && lobby_.Current()) {
        step.closing = true;
        step.announceTo = lobby_.Current();
    }
    if (follow_) {
        // Emptying follow_ makes the move go out once. This step neither asks the rules for a
        // decision nor probes; a later call does.
        step.go = *std::exchange(follow_, std::nullopt);
        step.goOwn = ownInstance_ && step.go->address == "127.0.0.1";
        return step;
    }
    Lobby::Decision d = lobby_.Next(now);
    using Kind = Lobby::Decision::Kind;
    switch (d.kind) {
    case Kind::None:
        break;
    case Kind::Host:
        // While a start is pending, further Host decisions ask for nothing: only the first raises
        // the flag, until Hosted clears it.
        step.host = !hostAsked_;
        hostAsked_ = true;
        break;
    case Kind::Join: {
        // The start cannot be called back from here; Hosted sees this mark and returns false, so
        // the caller stops the new lobby.
        if (hostAsked_) hostOvertaken_ = true;
        ServerAnswer to = d.target;
        // Compared by instance, since an answer heard from the lobby here may carry another
        // address than loopback.
        step.goOwn = ownInstance_ && d.target.instance == *ownInstance_;
        if (step.goOwn) to.address = "127.0.0.1";
        step.go = to;
        break;
    }
    case Kind::Stop:
        step.stopHosting = true;
        // From here HostedFrontEnds is ignored and no step counts as going to the own lobby.
        own_.reset();
        ownInstance_.reset();
        break;
    }
    if (now >= lobby_.NextProbe()) {
        step.probe = true;
        lobby_.Probed(now);
    }
    return step;
}

LobbyDriver::Clock::time_point LobbyDriver::NextWake() const { return lobby_.NextProbe(); }

}  // namespace q7fe
