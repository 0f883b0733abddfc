// The front end's connection rules on a clock the test moves, against the
// server's side of the secure channel played by the test: the opening and
// its one deadline, requests answered in order each within its own
// deadline, keepalives and the silence that means a lost server, and the
// ways a connection ends (a refusal, a broken frame, a tampered message).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "frontend/q7frontend/session_rules.h"
#include "protocol/identity_key.h"
#include "protocol/lan_messages.h"
#include "protocol/secure_channel.h"

namespace {

using namespace std::chrono_literals;
using q7fe::SessionRules;
using Clock = SessionRules::Clock;
using Kind = SessionRules::Event::Kind;
using q7proto::Bytes;

Bytes Frames(const std::vector<Bytes> &messages) {
    Bytes out;
    for (const Bytes &m : messages) {
        Bytes f = q7proto::EncodeFrame(m);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

template <class Record>
Bytes Of(const Record &r) {
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    return Bytes(p, p + sizeof r);
}

// The server's end of one connection, played by hand.
class Peer {
public:
    Clock::time_point now = Clock::time_point{} + 1h;
    q7proto::FrontEndIdentity identity;
    SessionRules rules{q7fe::SessionTiming{}, q7fe::Player{"Ada", 0, 1}, identity, now};

    // Connected, greeted and welcomed: the channel is open.
    void Open() {
        rules.Connected(now);
        Send({Bytes{q7proto::MSG_ATTACHED}});
        Take();
        ASSERT_TRUE(channel_) << "no secure hello came";
        Send({welcome_});
        Take();
        ASSERT_TRUE(rules.Open());
        ASSERT_EQ(Events(Kind::Opened), 1u);
    }
    // What the front end sent, unsealed: inner messages (the hello's in the clear).
    std::vector<Bytes> Take() {
        std::vector<Bytes> inner;
        Bytes out = rules.TakeOutput();
        decoder_.Feed(out.data(), out.size());
        while (auto m = decoder_.Next()) {
            if ((*m)[0] == q7proto::LAN_SECURE_HELLO) {
                std::string error;
                channel_ = q7proto::SecureChannel::Server(m->data(), m->size(), serverKey_, &welcome_, &error);
                continue;
            }
            if ((*m)[0] == q7proto::LAN_SEALED && channel_) {
                auto opened = channel_->Unseal(m->data(), m->size());
                EXPECT_TRUE(opened) << "a sealed message from the front end failed its check";
                if (opened) inner.push_back(*opened);
            }
        }
        return inner;
    }
    void Send(const std::vector<Bytes> &messages) {
        Bytes bytes = Frames(messages);
        rules.Received(bytes.data(), bytes.size(), now);
    }
    Bytes Sealed(const Bytes &inner) { return channel_->Seal(inner); }
    void Answer(uint8_t type, uint8_t status = q7proto::LAN_OK) {
        Send({Sealed(Of(q7proto::LanResult{type, status, 7}))});
    }
    // Moves the clock in steps, ticking; keepalives are answered when answering.
    void Pass(std::chrono::milliseconds d, bool answering, bool beating = false) {
        for (auto end = now + d; now < end;) {
            now = std::min(end, now + 50ms);
            if (beating) rules.Heartbeat(now);
            rules.Tick(now);
            for (const Bytes &m : Take()) {
                if (answering && m[0] == q7proto::LAN_KEEPALIVE) Send({Sealed(Bytes{q7proto::LAN_KEEPALIVE_ANSWER})});
                else sent.push_back(m);
            }
        }
    }
    size_t Events(Kind kind) {
        Drain();
        size_t n = 0;
        for (const auto &e : events)
            if (e.kind == kind) ++n;
        return n;
    }
    std::optional<SessionRules::Event> Last(Kind kind) {
        Drain();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return *it;
        return std::nullopt;
    }
    void Drain() {
        for (auto &e : rules.TakeEvents()) events.push_back(std::move(e));
    }
    uint64_t Create() {
        q7proto::LanCreate c{};
        c.bType = q7proto::LAN_CREATE;
        q7proto::CopyField(c.szName, "Attic");
        return rules.Request(&c, sizeof c, q7proto::LAN_CREATE_RESULT, sizeof(q7proto::LanResult), now);
    }

    std::vector<SessionRules::Event> events;
    std::vector<Bytes> sent;  // what the front end sent besides keepalives

private:
    q7proto::IdentityKey serverKey_ = q7proto::IdentityKey::Generate();
    std::optional<q7proto::SecureChannel> channel_;
    Bytes welcome_;
    q7proto::FrameDecoder decoder_;
};

TEST(SessionRules, OpensIntroducesThePlayerAndTakesAnswersInOrder) {
    Peer p;
    p.Open();
    std::vector<Bytes> hello = p.Take();
    // The sealed hello went out with the opening; nothing else is owed for it.
    p.rules.TakeOutput();
    const uint64_t first = p.Create(), second = p.Create();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    std::vector<Bytes> requests = p.Take();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][0], q7proto::LAN_CREATE);
    // Something else comes between: it answers nothing and is passed on.
    p.Send({p.Sealed(Bytes{0x67, 1, 2, 3})});
    p.Answer(q7proto::LAN_CREATE_RESULT, q7proto::LAN_NAME_TAKEN);
    p.Answer(q7proto::LAN_CREATE_RESULT);
    p.Drain();
    std::vector<SessionRules::Event> answers;
    for (const auto &e : p.events)
        if (e.kind == Kind::Answer) answers.push_back(e);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].request, first);
    EXPECT_EQ(answers[0].message[1], q7proto::LAN_NAME_TAKEN);
    EXPECT_EQ(answers[1].request, second);
    ASSERT_EQ(p.Events(Kind::Pushed), 1u);
    EXPECT_EQ(p.Last(Kind::Pushed)->message, (Bytes{0x67, 1, 2, 3}));
    EXPECT_EQ(p.Events(Kind::Lost), 0u);
}

TEST(SessionRules, TheOpeningHasOneDeadlineFromTheConnectsStart) {
    struct Case {
        const char *what;
        bool connect, greet;
        const char *reason;
    } cases[] = {
        {"never connected", false, false, "no answer to the connection in time (5000 ms)"},
        {"connected, never greeted", true, false, "the server did not answer in time (5000 ms)"},
        {"greeted, never welcomed", true, true,
         "the server did not answer the secure hello in time (5000 ms): it may be of an older version"},
    };
    for (const Case &c : cases) {
        Peer p;
        const Clock::time_point start = p.now;
        if (c.connect) {
            p.now += 4s;  // a slow connect counts against the same deadline
            p.rules.Connected(p.now);
        }
        if (c.greet) p.Send({Bytes{q7proto::MSG_ATTACHED}});
        p.rules.Tick(start + 5s - 1ms);
        EXPECT_EQ(p.Events(Kind::Lost), 0u) << c.what;
        EXPECT_EQ(p.rules.NextWake(), start + 5s) << c.what;
        p.rules.Tick(start + 5s);
        ASSERT_EQ(p.Events(Kind::Lost), 1u) << c.what;
        EXPECT_EQ(p.Last(Kind::Lost)->reason, c.reason) << c.what;
    }
}

TEST(SessionRules, ARequestHasItsOwnDeadlineHoweverOftenTheServerSaysSomethingElse) {
    Peer p;
    p.Open();
    p.Take();
    p.Pass(2s, true);
    const uint64_t id = p.Create();
    // Keepalive answers keep coming; the create's answer never does.
    p.Pass(5s - 50ms, true);
    EXPECT_EQ(p.Events(Kind::Failed), 0u);
    p.Pass(50ms, true);
    ASSERT_EQ(p.Events(Kind::Failed), 1u);
    EXPECT_EQ(p.Last(Kind::Failed)->request, id);
    // A late answer must not be taken for the next request's: the connection ends.
    EXPECT_EQ(p.Last(Kind::Lost)->reason, "the server did not answer in time (5000 ms)");
    EXPECT_FALSE(p.rules.Open());
    EXPECT_EQ(p.Create(), 0u) << "a request went out on a closed connection";
}

TEST(SessionRules, KeepalivesGoOutAndSilenceMeansTheServerIsGone) {
    struct Case {
        const char *what;
        bool beating;            // the server's datagrams keep coming
        std::chrono::milliseconds lostAfter;
        const char *reason;
    } cases[] = {
        {"silence", false, 2500ms, "the server left keepalives unanswered for 2500 ms"},
        {"datagrams, but nothing over the connection", true, 8000ms,
         "the server sent nothing over the connection for 8000 ms"},
    };
    for (const Case &c : cases) {
        Peer p;
        p.Open();
        p.Take();
        // Answered, it stands however long it is idle, one keepalive every 300 ms.
        size_t before = p.sent.size();
        p.Pass(20s, true);
        EXPECT_EQ(p.sent.size(), before) << c.what << ": something besides keepalives went out";
        EXPECT_EQ(p.Events(Kind::Lost), 0u) << c.what;
        // Then the server falls silent (its last answer came up to a keepalive's interval before).
        p.Pass(c.lostAfter - 350ms, false, c.beating);
        EXPECT_EQ(p.Events(Kind::Lost), 0u) << c.what << ": lost too soon";
        p.Pass(700ms, false, c.beating);
        ASSERT_EQ(p.Events(Kind::Lost), 1u) << c.what;
        EXPECT_EQ(p.Last(Kind::Lost)->reason, c.reason) << c.what;
    }
}

TEST(SessionRules, AServerThatHoldsAnAnswerIsNotTakenForGone) {
    // A wrong password's delay: the server reads nothing more until it answers.
    Peer p;
    p.Open();
    p.Take();
    const uint64_t id = p.Create();
    p.Pass(4500ms, false);
    EXPECT_EQ(p.Events(Kind::Lost), 0u);
    p.Answer(q7proto::LAN_CREATE_RESULT);
    ASSERT_EQ(p.Events(Kind::Answer), 1u);
    EXPECT_EQ(p.Last(Kind::Answer)->request, id);
    p.Pass(1s, true);
    EXPECT_EQ(p.Events(Kind::Lost), 0u);
}

TEST(SessionRules, HowAConnectionEndsIsWhatTheRequestsOwedAndThePlayerAreTold) {
    q7proto::LanSecureRefused refused{q7proto::LAN_SECURE_REFUSED, q7proto::LAN_REFUSED_VERSION, 3};
    struct Case {
        const char *what;
        std::function<void(Peer &)> end;
        std::string reason;
        bool refused;
    } cases[] = {
        {"a refusal, in the clear", [&](Peer &p) { p.Send({Of(refused)}); }, q7proto::RefusalMessage(refused), true},
        {"a frame of length 0", [](Peer &p) {
             Bytes zero{0, 0};
             p.rules.Received(zero.data(), zero.size(), p.now);
         },
         "the server sent a broken frame", false},
        {"a sealed answer with a flipped byte", [](Peer &p) {
             Bytes sealed = p.Sealed(Of(q7proto::LanResult{q7proto::LAN_CREATE_RESULT, 0, 7}));
             sealed[3] ^= 1;
             p.Send({sealed});
         },
         "a message from the server failed its check (tampered, replayed, reordered or cut): the connection is closed",
         false},
        {"the end of the stream inside a frame", [](Peer &p) {
             Bytes half{10, 0, 1, 2};
             p.rules.Received(half.data(), half.size(), p.now);
             p.rules.SocketEnded("", p.now);
         },
         "the connection ended inside a message (cut short)", false},
        {"the end of the stream", [](Peer &p) { p.rules.SocketEnded("", p.now); }, "the server closed the connection", false},
    };
    for (const Case &c : cases) {
        Peer p;
        p.Open();
        p.Take();
        const uint64_t id = p.Create();
        c.end(p);
        ASSERT_EQ(p.Events(Kind::Failed), 1u) << c.what;
        EXPECT_EQ(p.Last(Kind::Failed)->request, id) << c.what;
        EXPECT_EQ(p.Last(Kind::Failed)->reason, c.reason) << c.what;
        ASSERT_EQ(p.Events(Kind::Lost), 1u) << c.what;
        EXPECT_EQ(p.Last(Kind::Lost)->reason, c.reason) << c.what;
        EXPECT_EQ(p.Last(Kind::Lost)->refused, c.refused) << c.what;
        EXPECT_TRUE(p.rules.TakeOutput().empty()) << c.what << ": bytes to send after the end";
    }
}

}  // namespace
