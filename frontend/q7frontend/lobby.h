// The LAN party's rules, without sockets or threads: which lobby a front end
// goes to, when it hosts one itself, and when it moves. Fed with what
// discovery heard, the outcome of what it asked for and the time; every
// front end runs the same rules on what it heard, so those that start
// together, or lose their host together, end in one lobby.
//
//  - Looking (at the start, or when the server was lost): probes every
//    probeEvery; the first server heard is joined (the best of those heard).
//    Nobody heard within firstLook plus a random back-off of up to backOff:
//    host a lobby here.
//  - On a server (Member, or Hosting one's own): probes now and then (often
//    while the LAN settles, then seldom if a member). A lobby moves by its
//    own word: only its host weighs what discovery heard, and when a lobby
//    that stays over its own is heard (Stays) it moves there, seldom (moves
//    are damped: moveBurst, moveEvery) and never back within notBackFor to
//    a lobby it left.
//    Once its own connection there stands (so a real server is there), it
//    says its lobby is closing and tells its players over their channels
//    where it went (Moved); it stops its lobby once they have left, or after
//    closingGrace. A member moves only when its server says so (Follow) or
//    when its server is lost: what discovery says of its own lobby, closing
//    or not, is only presence, so a spoofed answer moves nobody.
//  - Dedicated servers never close and front ends on one never move for
//    another: only lobbies that front ends host merge.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/discovery.h"
#include "protocol/server_answer.h"

namespace q7fe {

using q7proto::ServerAnswer;

// Whether a stays when a and b see each other, every front end deciding
// alike: one that is not closing over one that is; a dedicated server over a
// lobby; then the one with more front ends on it (fewer move, and a lobby
// that a latecomer started because it did not hear the others pulls nobody
// away); then the lower instance (random per server run, the same bytes in
// every front end's view). A front end weighs only what it heard since it
// came to its server, so counts from before its own move cannot send it back.
bool Stays(const ServerAnswer &a, const ServerAnswer &b);

struct LobbyTiming {
    using ms = std::chrono::milliseconds;
    ms firstLook{700};      // the look before any back-off
    ms backOff{600};        // at most this much more, at random, before hosting
    ms probeEvery{100};     // while looking
    ms hostProbeEvery{250};
    ms memberProbeEvery{1000};  // after settleFor on a server; as a host's before
    ms settleFor{5000};
    ms forgetAfter{1200};   // a server not heard from this long is out of view: nothing is decided on it
    ms avoidAfterFailure{10000};  // a server that could not be joined is passed over this long
    // A host that moved keeps its old server this long at most: past the
    // time its players take to hear that it closes and follow.
    ms closingGrace{3000};
    // Moves from one lobby to another, by a host's decision or by a
    // server's word, are damped: a front end has moveBurst moves at hand
    // and one more every moveEvery, all of them again after a loss (it
    // looked again from scratch); so lobbies that meet in a chain merge at
    // once, and answers or words that swap which lobby looks better move
    // nobody more than a few times a minute.
    int moveBurst = 2;
    ms moveEvery{15000};
    ms notBackFor{60000};     // nor back to a lobby it left within this long, unless that one is all there is
};

class Lobby {
public:
    using Clock = std::chrono::steady_clock;
    // The most servers kept in view. Any host on the LAN can answer with as
    // many instances as it likes; past forgetAfter a server is out of view.
    static constexpr size_t kMostHeard = 64;

    enum class Phase { Looking, Joining, Hosting, Member };

    struct Decision {
        enum class Kind {
            None,
            Join,  // go to target: connect, register this front end's games there again
            Host,  // start a lobby here; then Hosted, and Joined once on it
            Stop,  // stop the lobby this front end hosted and left
        } kind = Kind::None;
        ServerAnswer target;
        bool leavingOwn = false;  // Join: away from the lobby hosted here, which says it is closing from now
    };

    // random: uniform in [0, 1), for the back-off.
    Lobby(LobbyTiming timing, std::function<double()> random);

    void Start(Clock::time_point now);
    // One answer to a probe.
    void Heard(const ServerAnswer &server, Clock::time_point now);
    // The lobby hosted here, as its own server tells it (front ends on it).
    void Own(const ServerAnswer &server);
    // The server this front end is on was lost.
    void Lost(Clock::time_point now);
    // The host moved its lobby: its own connection stands at the lobby it
    // chose. True once, after that arrival: its players are to be told.
    bool TakeMoved();
    // Its server said over its own channel that the lobby moves to target
    // (whose instance may not be known yet: it is learned when heard):
    // false when the move is refused, past the moves at hand or back to a
    // lobby left within notBackFor. Or that it closes with nowhere to
    // go: then the front end looks again, as after a loss, but the closing
    // lobby is not counted as lost.
    bool Follow(const ServerAnswer &target, Clock::time_point now);
    void Closes(Clock::time_point now);
    // Told by its host, which leaves, to host the lobby next: it looks
    // again, as after a loss, with no look or back-off before hosting.
    void HostNow(Clock::time_point now);
    // The lobby asked for by Host is up.
    void Hosted(const ServerAnswer &server, Clock::time_point now);
    // The Join asked for was carried out, or could not be.
    void Joined(Clock::time_point now);
    void JoinFailed(Clock::time_point now);

    // What to do now. Call after every input, and at NextProbe.
    Decision Next(Clock::time_point now);
    // When to send the next round of probes.
    Clock::time_point NextProbe() const { return nextProbe_; }
    void Probed(Clock::time_point now);

    const std::optional<ServerAnswer> &Current() const { return current_; }
    bool HostsOwn() const { return own_.has_value(); }
    size_t InView() const { return view_.size(); }
    // The server in view at this address and port, if any: what it said of itself.
    std::optional<ServerAnswer> InViewAt(const std::string &address, uint16_t port) const;

private:
    struct HeardServer {
        ServerAnswer server;
        Clock::time_point at;
    };
    void Look(Clock::time_point now);
    // The server that stays among those heard lately (and since heardSince), and besides.
    std::optional<ServerAnswer> BestInView(Clock::time_point now, const std::optional<ServerAnswer> &besides,
                                        Clock::time_point heardSince) const;
    bool Avoided(const ServerAnswer &server, Clock::time_point now) const;
    bool LeftLately(const ServerAnswer &server, Clock::time_point now) const;
    void Leave(const ServerAnswer &server, Clock::time_point now);

    LobbyTiming timing_;
    std::function<double()> random_;
    Phase phase_ = Phase::Looking;
    std::vector<HeardServer> view_;
    std::optional<ServerAnswer> current_;  // the server this front end is on, or is joining
    std::optional<ServerAnswer> joining_;
    std::optional<ServerAnswer> own_;      // the lobby hosted here, while it runs
    bool ownLeft_ = false;              // moved away from it: stop it soon
    Clock::time_point stopOwnBy_{};
    Clock::time_point hostAt_{};
    Clock::time_point nextProbe_{};
    Clock::time_point onServerSince_{};
    std::vector<std::pair<q7proto::Nonce, Clock::time_point>> avoid_;
    std::vector<std::pair<q7proto::Nonce, Clock::time_point>> left_;  // lobbies this front end left, and when
    bool hostAsked_ = false;
    bool movingOwn_ = false;
    bool hostNow_ = false;      // HostNow: the next decision is to host    // the Join under way takes the lobby hosted here elsewhere
    bool moved_ = false;        // it arrived: TakeMoved says so once
    double moves_ = 0;                  // moves at hand (moveBurst at most)
    Clock::time_point movesAt_{};       // when moves_ was last topped up
    bool TakeMove(Clock::time_point now);
};

}  // namespace q7fe
