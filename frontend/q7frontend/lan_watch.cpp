// The watcher's thread: losses while a screen runs, and the lobby's rules fed
// with discovery, its own lobby's counts and the flow's arrivals.
#include "lan_watch.h"

#include "cli/host_port.h"
#include "cli/log_line.h"
#include "embedded_server.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "protocol/secure_channel.h"

#include <sodium.h>

namespace q7fe {
namespace {

using Clock = std::chrono::steady_clock;

// How often a fixed server that was lost is tried again, and how often the
// watcher looks at the connections while nothing else wakes it.
constexpr auto kRetryEvery = std::chrono::seconds(1);
// This bounds how late a loss or a stop is noticed: the fixed watch sleeps at most this long
// between looks, and the lobby loop listens for discovery answers at most this long per turn.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

LobbySeen SeenOf(const FoundServer &s) {
    LobbySeen seen;
    seen.instance = s.instance;
    seen.name = s.name;
    seen.address = s.address;
    seen.port = s.port;
    seen.lobby = s.lobby;
    seen.closing = s.closing;
    seen.members = s.members;
    return seen;
}

// Gives a value from 0 up to but not including 1: the largest draw, 2^30 - 1, divided by 2^30 is
// exact in a double and still below 1.
double Uniform() {
    // libsodium's generator: every front end draws its own back-off.
    return randombytes_uniform(1u << 30) / double(1u << 30);
}

}  // namespace

std::string AddressOf(const Destination &d) { return q7cli::HostPort(d.host, d.port); }

std::string Describe(const Destination &d) {
    if (d.name.empty()) return AddressOf(d);
    return "\"" + d.name + "\" (" + AddressOf(d) + ")";
}

// The thread starts in the body, once every member is initialised, since Run uses them at once.
// The session is held by reference and must outlive the watch; the player is copied.
LanWatch::LanWatch(LanSession &session, const Player &player, Destination fixed)
    : session_(session), player_(player), fixed_(std::move(fixed)) {
    thread_ = std::thread([this] { Run(); });
}

LanWatch::LanWatch(LanSession &session, const Player &player, LobbySettings lobby)
    : session_(session), player_(player), settings_(std::move(lobby)) {
    // The rules and the prober must exist before the thread starts: Run picks its loop by lobby_,
    // and OnLan reads that pointer without the lock, which works because it is not reassigned
    // afterwards.
    lobby_ = std::make_unique<q7fe::Lobby>(settings_->timing, Uniform);
    prober_ = std::make_unique<Prober>(settings_->targets);
    thread_ = std::thread([this] { Run(); });
}

LanWatch::~LanWatch() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // The lobby loop spends its idle time in Listen and not on changed_, so the notify below would
    // not reach it there.
    if (prober_) prober_->Interrupt();
    changed_.notify_all();
    thread_.join();
}

std::optional<Destination> LanWatch::Next(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (fixed_) return fixed_;
    // Empty after the wait or when stopping. The destination is not consumed here: repeated calls
    // return the same one until Arrived reports on it.
    changed_.wait_for(guard, wait, [this] { return next_.has_value() || stopping_; });
    return next_;
}

bool LanWatch::HasNext() {
    std::lock_guard guard(lock_);
    // A destination equal to the present server in host and port is no move; name and own are not
    // compared. With a fixed server next_ is never set, so this is false.
    return next_.has_value() && (!here_ || next_->host != here_->host || next_->port != here_->port);
}

void LanWatch::Arrived(const Destination &d, bool ok) {
    {
        std::lock_guard guard(lock_);
        if (ok) here_ = d;
        else here_.reset();
        // Cleared only when it is still the destination being reported: if the rules chose another
        // server while the flow was connecting, that newer choice stays for the next call of Next.
        if (next_ && next_->host == d.host && next_->port == d.port) next_.reset();
        if (lobby_) arrived_ = ok;
    }
    changed_.notify_all();
}

void LanWatch::ScreenOpen(bool open) {
    std::lock_guard guard(lock_);
    screenOpen_ = open;
    // The count is kept as a baseline so that earlier screens' losses are not blamed on this one:
    // opened at 3, the screen counts as lost once the count reads 4.
    if (open) lostConnections_ = q7net::ConnectionsLost();
}

LanWatch::Event LanWatch::TakeEvent() {
    std::lock_guard guard(lock_);
    Event e = event_;
    // Emptying the event also restarts the watch: both loops check for a loss only while no event
    // is pending.
    event_ = Event{};
    return e;
}

void LanWatch::WatchForReturn() {
    {
        std::lock_guard guard(lock_);
        // A return that Returned has not collected yet is left standing instead of being watched
        // for again.
        if (!watchingForReturn_ && !returned_) watchingForReturn_ = true;
        retryNow_ = true;
    }
    changed_.notify_all();
}

void LanWatch::ReportLost() {
    std::lock_guard guard(lock_);
    // With a lobby only a flag is set: the rules object is used on the watcher's thread alone, and
    // RunLobby passes the loss on at its next turn.
    if (lobby_) lostSeen_ = true;
    else here_.reset();
}

bool LanWatch::Returned() {
    std::lock_guard guard(lock_);
    if (!returned_) return false;
    returned_ = false;
    return true;
}

// Ends the running screen with why; the first reason wins until it is taken.
void LanWatch::Notice(Event::Kind kind, std::string reason) {
    // Called with lock_ held, so the screen cannot be marked closed between this test and
    // EndScreen. Between screens no event is recorded; the callers keep what they need in next_ or
    // lostSeen_.
    if (!screenOpen_) return;
    if (event_.kind == Event::Kind::None) event_ = {kind, std::move(reason)};
    if (screenOpen_) q7win::EndScreen();
    q7host::SignalWake();
}

// Called without the watcher's lock: the session takes its own.
bool LanWatch::CheckLost(std::string *reason) {
    if (!session_.Alive(reason)) return true;
    uint64_t baseline;
    bool screen;
    {
        std::lock_guard guard(lock_);
        baseline = lostConnections_;
        screen = screenOpen_;
    }
    // The baseline means something only while a screen is open, as ScreenOpen takes it at each
    // opening.
    if (screen && q7net::ConnectionsLost() > baseline) {
        *reason = "the screen's connection to the server was lost";
        return true;
    }
    return false;
}

void LanWatch::Run() {
    std::unique_lock guard(lock_);
    if (lobby_) return RunLobby(guard);
    while (!stopping_) {
        if (watchingForReturn_) {
            // Cleared before the lock is released: a WatchForReturn that comes during Connect sets
            // it again, and the wait after a failure then ends at once.
            retryNow_ = false;
            Destination d = *fixed_;
            guard.unlock();
            std::string error;
            bool back = session_.Connect(d.host, d.port, player_, &error);
            guard.lock();
            if (back) {
                watchingForReturn_ = false;
                returned_ = true;
                q7host::SignalWake();
                continue;
            }
            // The second is counted from the end of the failed attempt, not from its start.
            changed_.wait_for(guard, kRetryEvery, [this] { return stopping_ || retryNow_; });
            continue;
        }
        if (screenOpen_ && event_.kind == Event::Kind::None) {
            guard.unlock();
            std::string reason;
            bool lost = CheckLost(&reason);
            guard.lock();
            // The lock was free during the check, so the screen may have closed meanwhile.
            if (lost && screenOpen_) Notice(Event::Kind::Lost, reason);
        }
        changed_.wait_for(guard, kLookEvery, [this] { return stopping_; });
    }
}

void LanWatch::Carry(const Lobby::Decision &decision, Clock::time_point now) {
    using Kind = Lobby::Decision::Kind;
    switch (decision.kind) {
    case Kind::None:
        return;
    case Kind::Host: {
        auto server = std::make_unique<EmbeddedServer>();
        std::string error;
        if (!server->Host(settings_->gamesFile, settings_->hostPort, settings_->lobbyName, &error)) {
            q7cli::Log(q7cli::LogLevel::Warn, "q7frontend: " + error + "; looking for a LAN game again");
            // The server that failed to start is destroyed on return, and the rules go back to
            // looking.
            lobby_->Lost(now);
            return;
        }
        q7cli::Log(q7cli::LogLevel::Info,
                   "q7frontend: no LAN game answered; hosting \"" + settings_->lobbyName + "\" on 0.0.0.0:" +
                       std::to_string(settings_->hostPort) +
                       ", which answers discovery probes, so the other players of the LAN find this one");
        LobbySeen seen;
        seen.instance = server->Instance();
        seen.name = settings_->lobbyName;
        seen.address = "127.0.0.1";
        seen.port = settings_->hostPort;
        seen.lobby = true;
        hosted_ = std::move(server);
        hostedSeen_ = seen;
        lobby_->Hosted(seen, now);
        return;
    }
    case Kind::Join: {
        Destination d;
        bool own = hostedSeen_ && decision.target.instance == hostedSeen_->instance;
        d.host = own ? "127.0.0.1" : decision.target.address;
        d.port = decision.target.port;
        d.name = decision.target.name;
        d.own = own;
        // Only marked as closing here; it keeps running until the rules decide on Stop.
        if (decision.leavingOwn && hosted_) hosted_->SetClosing();
        q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: lobby: going to " + Describe(d) +
                                               (decision.leavingOwn ? ", leaving the one hosted here" : ""));
        next_ = d;
        changed_.notify_all();
        // A move while a screen runs ends it; one between screens waits for the flow.
        Notice(Event::Kind::Move, "");
        return;
    }
    case Kind::Stop:
        if (hosted_) {
            q7cli::Log(q7cli::LogLevel::Info, "q7frontend: stopping the LAN game hosted here: its players moved on");
            hosted_.reset();
            hostedSeen_.reset();
        }
        return;
    }
}

void LanWatch::RunLobby(std::unique_lock<std::mutex> &guard) {
    std::string error;
    // libsodium must be ready before Start, as the rules draw their random numbers through
    // Uniform. On failure the thread ends with no destination chosen, and Next returns empty after
    // its wait.
    if (!q7proto::SodiumReady(&error) || !prober_->Open(&error)) {
        q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + error);
        return;
    }
    lobby_->Start(Clock::now());
    std::vector<FoundServer> heard;
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        if (arrived_) {
            q7cli::Log(q7cli::LogLevel::Debug, std::string("q7frontend: lobby: ") +
                                                   (*arrived_ ? "arrived" : "could not arrive"));
            if (*arrived_) lobby_->Joined(now);
            else lobby_->JoinFailed(now);
            arrived_.reset();
        }
        if (hosted_ && hostedSeen_) {
            // Capped before narrowing: 70000 would otherwise wrap to 4464 instead of becoming
            // 65535.
            hostedSeen_->members = static_cast<uint16_t>(std::min<size_t>(hosted_->FrontEnds(), 0xFFFF));
            lobby_->Own(*hostedSeen_);
        }
        // Watched between screens too: a notice that only informs ends when
        // the watcher has somewhere else to go.
        if (here_ && !next_ && event_.kind == Event::Kind::None && !lostSeen_) {
            guard.unlock();
            std::string reason;
            bool lost = CheckLost(&reason);
            guard.lock();
            if (lost && here_) {
                Notice(Event::Kind::Lost, reason);
                lostSeen_ = true;
            }
        }
        if (here_ && lostSeen_) {
            q7cli::Log(q7cli::LogLevel::Debug, "q7frontend: lobby: lost " + Describe(*here_));
            here_.reset();
            lobby_->Lost(now);
            q7host::SignalWake();
        }
        // Cleared even when there was no present server, so an old report cannot count against the
        // next one reached.
        lostSeen_ = false;
        Carry(lobby_->Next(Clock::now()), Clock::now());
        now = Clock::now();
        if (now >= lobby_->NextProbe()) {
            prober_->SendRound();
            lobby_->Probed(now);
        }
        Clock::time_point until = std::min(lobby_->NextProbe(), now + kLookEvery);
        heard.clear();
        // While looking, the first answer is acted on at once.
        const bool looking = lobby_->CurrentPhase() == q7fe::Lobby::Phase::Looking;
        guard.unlock();
        // Runs without the lock so the flow can call in meanwhile; answers gather in a local list
        // and reach the rules only once the lock is held again.
        prober_->Listen(until, [&heard, looking](const FoundServer &s) {
            heard.push_back(s);
            return looking;
        });
        guard.lock();
        for (const FoundServer &s : heard) lobby_->Heard(SeenOf(s), Clock::now());
    }
    // A lobby still hosted here ends on this thread, before the destructor's join returns.
    if (hosted_) hosted_.reset();
}

}  // namespace q7fe
