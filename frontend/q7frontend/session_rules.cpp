// The connection's rules: the opening, requests and their answers, keepalives and silence.
#include "session_rules.h"

#include <cstring>
#include <utility>

#include "protocol/lan_messages.h"

namespace q7fe {
namespace {

// Runs one connection to a server as a state machine without sockets or a clock of its own.
// Received decodes frames and hands each to Take, which steps through greeting, welcome and hello,
// and once open passes sealed messages to TakeSealed. Request and Send seal what goes out, and
// Tick applies deadlines and keepalives. Results collect in output_ and events_ until the caller
// takes them, and every ending goes through Lose.
bool IsRefusal(const q7proto::Bytes &m) {
    return !m.empty() && m[0] == q7proto::LAN_SECURE_REFUSED && m.size() == sizeof(q7proto::LanSecureRefused);
}

std::string RefusalOf(const q7proto::Bytes &m) {
    q7proto::LanSecureRefused refused;
    std::memcpy(&refused, m.data(), sizeof refused);
    return q7proto::RefusalMessage(refused);
}

std::string Ms(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

// The opening's deadline is fixed here and never moved: with the default 5000 ms, connect,
// greeting and welcome share those five seconds.
SessionRules::SessionRules(SessionTiming timing, Player player, const q7proto::FrontEndIdentity &identity,
                           Clock::time_point now)
    : timing_(timing), player_(std::move(player)), identity_(identity), openBy_(now + timing.requestDeadline),
      channel_(q7proto::SecureChannel::Client()), lastSent_(now), lastHeard_(now) {}

std::string SessionRules::Within(const char *what) const {
    return std::string(what) + " (" + Ms(timing_.requestDeadline) + ")";
}

// Each write also puts off the next keepalive, since that is counted from lastSent_.
void SessionRules::Write(const q7proto::Bytes &frame, Clock::time_point now) {
    output_.insert(output_.end(), frame.begin(), frame.end());
    lastSent_ = now;
}

// Acts once, and only while opening; a late or repeated call sends no second hello.
void SessionRules::Connected(Clock::time_point now) {
    if (phase_ != Phase::Opening || connected_) return;
    connected_ = true;
    lastHeard_ = now;
    Write(q7proto::EncodeFrame(channel_.Hello()), now);
}

// A reason given by the caller wins. Without one, the state tells a connect that never stood from
// a stream cut inside a frame and from a plain close.
void SessionRules::SocketEnded(const std::string &why, Clock::time_point now) {
    if (!why.empty()) return Lose(why, now);
    if (phase_ == Phase::Opening && !connected_) return Lose("the connection ended before it was made", now);
    Lose(decoder_.Partial() ? "the connection ended inside a message (cut short)" : "the server closed the connection",
         now);
}

void SessionRules::Heartbeat(Clock::time_point now) { lastBeat_ = now; }

// The first reason stands: later calls return at once, so Lost is reported a single time. The
// Failed events come before Lost, in the order the requests were made.
void SessionRules::Lose(const std::string &why, Clock::time_point now, bool refused) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    for (const Owed &o : owed_) {
        Event e;
        e.kind = Event::Kind::Failed;
        e.request = o.id;
        e.reason = why;
        events_.push_back(std::move(e));
    }
    owed_.clear();
    // Bytes not yet taken are dropped, so nothing more goes out after the end.
    output_.clear();
    Event lost;
    lost.kind = Event::Kind::Lost;
    lost.reason = why;
    lost.refused = refused;
    events_.push_back(std::move(lost));
    (void)now;
}

void SessionRules::Close(const std::string &why, Clock::time_point now) { Lose(why, now); }

void SessionRules::Received(const uint8_t *data, size_t length, Clock::time_point now) {
    if (phase_ == Phase::Closed) return;
    // Any bytes count as a sign of life, even a part of a frame.
    lastHeard_ = now;
    decoder_.Feed(data, length);
    // One read may hold several frames, and any of them can end the session, so the phase is
    // looked at before each.
    while (phase_ != Phase::Closed) {
        std::optional<q7proto::Bytes> message = decoder_.Next();
        if (!message) break;
        Take(*message, now);
    }
    // Checked after the loop, so whole frames ahead of the broken one are still acted on.
    if (phase_ != Phase::Closed && decoder_.Failed()) Lose("the server sent a broken frame", now);
}

void SessionRules::Take(const q7proto::Bytes &m, Clock::time_point now) {
    // A refusal comes in the clear, at any point, and is the server's last word.
    if (IsRefusal(m)) return Lose(RefusalOf(m), now, true);
    if (phase_ == Phase::Open) {
        // Nothing else belongs on an open channel; what is not sealed is not trusted either.
        if (m[0] == q7proto::LAN_SEALED_ANSWER) TakeSealed(m, now);
        return;
    }
    // The first message has to be the greeting; the next one falls through to be taken as the
    // welcome.
    if (!greeted_) {
        if (m[0] != q7proto::MSG_ATTACHED)
            return Lose("the server did not greet the connection as a LAN server does", now);
        greeted_ = true;
        return;
    }
    std::string error;
    if (!channel_.Accept(m.data(), m.size(), &error)) return Lose(error, now);
    // A server the player does not take for the one it knows hears nothing more, not even who plays here.
    if (vet_)
        if (std::string refusal = vet_(channel_.ServerIdentity()); !refusal.empty()) return Lose(refusal, now);
    // The hello is made from this channel's binding, so it can only be built once the welcome has
    // been accepted.
    q7proto::LanProvenHello hello = identity_.Hello(channel_.Binding(), player_.name, player_.kind, player_.level);
    Write(q7proto::EncodeFrame(channel_.Seal(&hello, sizeof hello)), now);
    phase_ = Phase::Open;
    // A default Event is of kind Opened.
    events_.push_back(Event{});
}

void SessionRules::TakeSealed(const q7proto::Bytes &m, Clock::time_point now) {
    std::optional<q7proto::Bytes> inner = channel_.Unseal(m.data(), m.size());
    if (!inner)
        return Lose("a message from the server failed its check (tampered, replayed, reordered or cut): "
                    "the connection is closed",
                    now);
    // It has done its work already: Received noted the time it came.
    if ((*inner)[0] == q7proto::LAN_KEEPALIVE_ANSWER) return;
    // Only the oldest request is compared, by type and size together, as answers come in order.
    // With requests A and B owed, a message that fits only B is reported as Pushed and A stays
    // owed.
    if (!owed_.empty() && (*inner)[0] == owed_.front().answerType && inner->size() == owed_.front().answerSize) {
        Event e;
        e.kind = Event::Kind::Answer;
        e.request = owed_.front().id;
        e.message = std::move(*inner);
        owed_.pop_front();
        events_.push_back(std::move(e));
        return;
    }
    Event e;
    e.kind = Event::Kind::Pushed;
    e.message = std::move(*inner);
    events_.push_back(std::move(e));
}

// Does at most one thing that ends the session, and the wording while opening names the step that
// was being waited for.
void SessionRules::Tick(Clock::time_point now) {
    switch (phase_) {
    case Phase::Closed:
        return;
    case Phase::Opening:
        if (now < openBy_) return;
        if (!connected_) return Lose(Within("no answer to the connection in time"), now);
        if (!greeted_) return Lose(Within("the server did not answer in time"), now);
        return Lose(Within("the server did not answer the secure hello in time") + ": it may be of an older version",
                    now);
    case Phase::Open:
        break;
    }
    // The front has the earliest deadline, because each request gets the same allowance and joins
    // at the back.
    if (!owed_.empty() && now >= owed_.front().deadline) {
        // A late answer must not be taken for the next request's: the connection ends.
        return Lose(Within("the server did not answer in time"), now);
    }
    // While a request is owed its deadline speaks for the server's silence:
    // a server may hold an answer (a wrong password's delay) and read nothing meanwhile.
    const bool beating = !owed_.empty() || (lastBeat_ && now - *lastBeat_ <= timing_.silenceLimit);
    if (owed_.empty() && now - lastHeard_ > timing_.stallLimit)
        return Lose("the server sent nothing over the connection for " + Ms(timing_.stallLimit), now);
    if (!beating && now - lastHeard_ > timing_.silenceLimit)
        return Lose("the server left keepalives unanswered for " + Ms(timing_.silenceLimit), now);
    if (now - lastSent_ >= timing_.keepaliveEvery) {
        const uint8_t type = q7proto::LAN_KEEPALIVE;
        Write(q7proto::EncodeFrame(channel_.Seal(&type, 1)), now);
    }
}

// Ids start at 1, which leaves 0 free to mean not sent. The request is owed an answer only after
// it was really queued.
uint64_t SessionRules::Request(const void *inner, size_t length, uint8_t answerType, size_t answerSize,
                               Clock::time_point now) {
    if (!Send(inner, length, now)) return 0;
    const uint64_t id = nextId_++;
    owed_.push_back({id, answerType, answerSize, now + timing_.requestDeadline});
    return id;
}

bool SessionRules::Send(const void *inner, size_t length, Clock::time_point now) {
    if (phase_ != Phase::Open) return false;
    q7proto::Bytes sealed = channel_.Seal(inner, length);
    // An empty result from sealing is passed on as a failure, and no frame is written for it.
    if (sealed.empty()) return false;
    Write(q7proto::EncodeFrame(sealed), now);
    return true;
}

// Hands the bytes over and leaves an empty buffer, so none is written twice.
q7proto::Bytes SessionRules::TakeOutput() { return std::exchange(output_, {}); }

std::vector<SessionRules::Event> SessionRules::TakeEvents() { return std::exchange(events_, {}); }

// Must cover whatever Tick acts on: a deadline left out here would be noticed only at the next
// keepalive.
SessionRules::Clock::time_point SessionRules::NextWake() const {
    switch (phase_) {
    case Phase::Closed:
        return Clock::time_point::max();
    case Phase::Opening:
        return openBy_;
    case Phase::Open:
        break;
    }
    // Silence is looked at with every keepalive, often enough for its limits.
    Clock::time_point wake = lastSent_ + timing_.keepaliveEvery;
    if (!owed_.empty()) wake = std::min(wake, owed_.front().deadline);
    return wake;
}

}  // namespace q7fe
