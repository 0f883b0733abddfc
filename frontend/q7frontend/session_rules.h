// The front end's own connection to a LAN server as rules without sockets:
// fed the bytes that came in, the socket's end and the time, they say what
// to send, when to be woken and what happened. The caller owns the socket.
//
//   opening  the TCP connect is under way (the caller's); once it stands the
//            secure hello goes out at once, ahead of the server's greeting
//            (MSG_ATTACHED); then the server's welcome opens the channel and
//            the sealed LAN_HELLO introduces the player, unless the caller's
//            check of the identity the welcome proved (VetIdentity) refuses
//            it: then nothing more is sent and the connection ends with the
//            check's words. All of it within
//            one request deadline from the start of the connect.
//   open     requests go out sealed, each owed one answer of its type within
//            its own deadline; the server answers them in order. A keepalive
//            goes out whenever nothing was sent for keepaliveEvery, and the
//            server answers every one, so silence means trouble: nothing
//            heard for silenceLimit is a lost server, unless the server's
//            datagrams (Heartbeat) say it is there, and even then nothing
//            heard over the connection for stallLimit is.
//   closed   lost for a reason (the socket ended, a deadline passed, a
//            message failed its check, the server refused the channel):
//            every request still owed an answer fails with that reason,
//            and the caller closes the socket.
//
// Sealed messages from the server that answer no request (a lobby's move,
// say) come out as Pushed events.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/front_end_identity.h"
#include "protocol/secure_channel.h"

namespace q7fe {

struct Player {
    std::string name;
    uint16_t kind = 0;
    uint16_t level = 0;
};

struct SessionTiming {
    using ms = std::chrono::milliseconds;
    ms requestDeadline{5000};  // the opening in all, and each request's answer
    ms keepaliveEvery{300};
    // Silence that means the server is gone. TCP's retransmissions of a lost
    // segment on a lossy LAN take a second or two: the limit is past them.
    ms silenceLimit{2500};
    ms stallLimit{8000};       // nothing over the connection, whatever the datagrams say
};

class SessionRules {
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Opening, Open, Closed };

    struct Event {
        enum class Kind {
            Opened,  // the channel is open and the player introduced
            Answer,  // request's answer: message
            Failed,  // request got no answer: reason
            Pushed,  // a sealed message that answers nothing: message
            Lost,    // the connection is over: reason (refused: the server's own words)
        } kind = Kind::Opened;
        uint64_t request = 0;
        q7proto::Bytes message;
        std::string reason;
        bool refused = false;
    };

    // The connect began at now: the opening's deadline runs from here. The
    // identity (the front end's, the same on all its connections) proves
    // who says hello; it outlives the rules.
    SessionRules(SessionTiming timing, Player player, const q7proto::FrontEndIdentity &identity, Clock::time_point now);

    // Asked once, as the welcome is taken and before the hello goes out:
    // empty to go on with the server that proved identity, or why not.
    using IdentityVet = std::function<std::string(const q7proto::Identity &identity)>;
    void VetIdentity(IdentityVet vet) { vet_ = std::move(vet); }

    // The TCP connection stands.
    void Connected(Clock::time_point now);
    // It could not be made, or it ended: why, or empty for the end of the
    // stream (the rules know whether it ended inside a message).
    void SocketEnded(const std::string &why, Clock::time_point now);
    void Received(const uint8_t *data, size_t length, Clock::time_point now);
    // A datagram from the same server (its discovery answer): it is there.
    void Heartbeat(Clock::time_point now);
    // Deadlines and keepalives; call at NextWake (or any time).
    void Tick(Clock::time_point now);

    // Sends one sealed request owed an answer of answerType and answerSize;
    // its id, or 0 when the channel is not open (nothing is sent).
    uint64_t Request(const void *inner, size_t length, uint8_t answerType, size_t answerSize, Clock::time_point now);
    // One sealed message that is owed nothing; false when not open.
    bool Send(const void *inner, size_t length, Clock::time_point now);
    // Ends it here (the front end moved on): requests owed fail with why.
    void Close(const std::string &why, Clock::time_point now);

    // Bytes to write, in order; taken once.
    q7proto::Bytes TakeOutput();
    std::vector<Event> TakeEvents();
    Clock::time_point NextWake() const;

    bool Open() const { return phase_ == Phase::Open; }
    const q7proto::ChannelBinding &Binding() const { return channel_.Binding(); }
    // Once open: the identity the server proved in its welcome.
    const q7proto::Identity &ServerIdentity() const { return channel_.ServerIdentity(); }

private:
    struct Owed {
        uint64_t id;
        uint8_t answerType;
        size_t answerSize;
        Clock::time_point deadline;
    };
    void Take(const q7proto::Bytes &message, Clock::time_point now);
    void TakeSealed(const q7proto::Bytes &message, Clock::time_point now);
    void Lose(const std::string &why, Clock::time_point now, bool refused = false);
    void Write(const q7proto::Bytes &frame, Clock::time_point now);
    std::string Within(const char *what) const;

    const SessionTiming timing_;
    const Player player_;
    const q7proto::FrontEndIdentity &identity_;
    IdentityVet vet_;
    Phase phase_ = Phase::Opening;
    const Clock::time_point openBy_;
    bool connected_ = false;
    bool greeted_ = false;
    q7proto::SecureChannel channel_;
    q7proto::FrameDecoder decoder_;
    q7proto::Bytes output_;
    std::vector<Event> events_;
    std::deque<Owed> owed_;
    uint64_t nextId_ = 1;
    Clock::time_point lastSent_{};
    Clock::time_point lastHeard_{};      // over the connection
    std::optional<Clock::time_point> lastBeat_;  // a datagram of the server's
};

}  // namespace q7fe
