// The lobby's rules (lobby.h) put to work: what a front end on --server lan
// does next. It owns the lobby's state and the lobby hosted here, and says
// when to probe, when to host or stop hosting, and where the link should go.
// No sockets: the link's rules carry its steps out and tell it how they went.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery.h"
#include "lobby.h"

namespace q7fe {

class LobbyDriver {
public:
    using Clock = std::chrono::steady_clock;

    LobbyDriver(LobbyTiming timing, std::function<double()> random);

    void Start(Clock::time_point now);
    // Servers heard before the driver started (the browser's first look).
    void HeardBefore(const ServerAnswer &server, Clock::time_point now) { Heard(server, now); }
    void Heard(const ServerAnswer &server, Clock::time_point now);
    // The lobby asked for by Step::host is up with this instance, or could
    // not be; false when it is not wanted (another was joined meanwhile, or
    // it failed): the caller stops it.
    bool Hosted(std::optional<q7proto::Nonce> instance, const std::string &name, uint16_t port, Clock::time_point now);
    void HostedFrontEnds(size_t count);
    // The link stands at Step::go's server (its games registered), or could not get there.
    void Arrived(bool ok, Clock::time_point now);
    // The server the link was on is gone.
    void Lost(Clock::time_point now);
    // The server the link is on said, over its channel, that its lobby moves
    // to `to` (an address and port; its instance unknown yet), or that it closes.
    // False when the move is refused: too soon after the last, or back to a lobby left lately.
    bool Follow(const ServerAnswer &to, Clock::time_point now);
    void Closes(Clock::time_point now);
    // Told to host the lobby its host leaves: host it now, with no look first.
    void Succeed(Clock::time_point now);

    struct Step {
        bool probe = false;         // a round of probes, now
        bool host = false;          // host the lobby here
        bool stopHosting = false;   // the lobby hosted here goes: its players followed
        // The lobby hosted here was moved, and its host stands at its new
        // place: it says it is closing, and tells its players over their
        // channels to go to announceTo.
        bool closing = false;
        std::optional<ServerAnswer> announceTo;
        std::optional<ServerAnswer> go;  // where the link goes (own: the lobby hosted here)
        bool goOwn = false;
    };
    Step Next(Clock::time_point now);
    Clock::time_point NextWake() const;

    bool HostsOwn() const { return lobby_.HostsOwn(); }

private:
    Lobby lobby_;
    std::optional<ServerAnswer> own_;
    std::optional<q7proto::Nonce> ownInstance_;
    std::optional<ServerAnswer> follow_;  // told to go there: the next step goes
    bool hostAsked_ = false;
    bool hostOvertaken_ = false;  // a join was decided while the lobby here was starting
    bool started_ = false;
};

}  // namespace q7fe
