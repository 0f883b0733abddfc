// The front end's connection against a raw server over loopback: one deadline
// per request however the server dribbles, a keepalive that holds an idle
// connection inside the server's silence timeout, keepalives that never break
// into a request's frame or its secure channel, and a refusal of the channel
// that reaches the player. The raw server speaks the secure channel's server
// side (protocol/secure_channel.h) and answers nothing sent in the clear.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frontend/q7frontend/game_keeper.h"
#include "frontend/q7frontend/lan_session.h"
#include "frontend/q7frontend/lan_watch.h"
#include "frontend/q7frontend/own_game.h"
#include "lanserver/server.h"
#include "tests/lanserver/resident_memory.h"
#include "protocol/frame_codec.h"
#include "protocol/secure_channel.h"

namespace {

// The fake server's identity, made once for the whole run.
const q7proto::IdentityKey &Identity() {
    static const q7proto::IdentityKey key = q7proto::IdentityKey::Generate();
    return key;
}

using asio::ip::tcp;
using namespace std::chrono_literals;

// What the raw server does on one connection.
struct Behaviour {
    bool greet = true;   // send the attachment first
    bool answer = true;  // answer creates and joins with LAN_OK
    int dripMs = 0;      // send a message nobody asked for this often (0: never)
    int silenceMs = 0;   // close the connection after this long without a byte from it (0: never)
    bool welcome = true; // answer the secure hello
    bool refuse = false; // refuse the channel (as on a message that failed its check) after the sealed hello
    bool greetOnHello = false;  // greet only once the secure hello is in: a client waiting for the greeting first never connects
    q7proto::HashParams challenge{};  // a join's challenge: a protected game hashed so (zero: an open game)
    bool answerKeepalives = true;     // as a server of this version does
    size_t floodBytes = 0;            // once the channel is open, this much sealed junk, as fast as it is taken
    bool halfAnswer = false;          // a create's or join's answer cut after half its frame, then the connection closed
};

class RawServer {
public:
    // Connection i behaves as behaviours[i], the last one for all after it.
    explicit RawServer(std::vector<Behaviour> behaviours) : behaviours_(std::move(behaviours)) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen();
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RawServer() {
        io_.stop();
        thread_.join();
    }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

    struct Counts {
        int connections = 0, closedBySilence = 0, keepalives = 0, requests = 0, drips = 0, hellos = 0, refusals = 0;
        bool brokenFrame = false;
        bool brokenSeal = false;  // a sealed message failed its check: out of order or interleaved
        bool clearRequest = false;  // a create or join outside the channel
        size_t flooded = 0;         // the flood, once all of it was taken
    };
    Counts Get() {
        std::lock_guard guard(lock_);
        return counts_;
    }
    // Polls until the condition holds, for at most 20 s; the condition's last value.
    bool WaitFor(const std::function<bool(const Counts &)> &condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition(Get())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition(Get());
    }

private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)), drip(socket.get_executor()), silence(socket.get_executor()) {}
        tcp::socket socket;
        asio::steady_timer drip, silence;
        q7proto::FrameDecoder decoder;
        uint8_t buffer[1024];
        Behaviour behaviour;
        std::optional<q7proto::SecureChannel> channel;
        bool refused = false;  // nothing after the refusal is taken
    };
    using Ptr = std::shared_ptr<Connection>;

    void Accept() {
        acceptor_.async_accept([this](const std::error_code &ec, tcp::socket socket) {
            if (ec) return;
            auto c = std::make_shared<Connection>(std::move(socket));
            {
                std::lock_guard guard(lock_);
                c->behaviour = behaviours_[std::min<size_t>(counts_.connections, behaviours_.size() - 1)];
                ++counts_.connections;
            }
            if (c->behaviour.greet && !c->behaviour.greetOnHello) Send(c, {q7proto::MSG_ATTACHED});
            Read(c);
            Accept();
        });
    }
    void Send(const Ptr &c, q7proto::Bytes message) {
        auto frame = std::make_shared<q7proto::Bytes>(q7proto::EncodeFrame(message));
        asio::async_write(c->socket, asio::buffer(*frame), [c, frame](const std::error_code &, size_t) {});
    }
    void Drip(const Ptr &c, int sent) {
        // A bounded drip: a client that waits per read gives up once it stops.
        if (sent == 400) return;
        c->drip.expires_after(std::chrono::milliseconds(c->behaviour.dripMs));
        c->drip.async_wait([this, c, sent](const std::error_code &ec) {
            if (ec || !c->socket.is_open()) return;
            // Sealed, so it passes the channel's check and only its type says nobody asked for it.
            Send(c, c->channel->Seal(q7proto::Bytes{0x7F, 1, 2, 3}));
            {
                std::lock_guard guard(lock_);
                ++counts_.drips;
            }
            Drip(c, sent + 1);
        });
    }
    // One sealed message at a time, the next once the socket took it: the
    // server holds no backlog of its own, so what grows is the client's.
    void Flood(const Ptr &c, size_t sent) {
        if (sent >= c->behaviour.floodBytes || !c->socket.is_open()) {
            std::lock_guard guard(lock_);
            counts_.flooded = sent;
            return;
        }
        auto frame = std::make_shared<q7proto::Bytes>(q7proto::EncodeFrame(c->channel->Seal(q7proto::Bytes(400, 0x7F))));
        asio::async_write(c->socket, asio::buffer(*frame), [this, c, frame, sent](const std::error_code &ec, size_t n) {
            if (!ec) Flood(c, sent + n);
        });
    }
    void ArmSilence(const Ptr &c) {
        if (!c->behaviour.silenceMs) return;
        c->silence.expires_after(std::chrono::milliseconds(c->behaviour.silenceMs));
        c->silence.async_wait([this, c](const std::error_code &ec) {
            if (ec) return;
            std::lock_guard guard(lock_);
            ++counts_.closedBySilence;
            std::error_code ignored;
            c->socket.close(ignored);
            c->drip.cancel();
        });
    }
    void Read(const Ptr &c) {
        ArmSilence(c);
        c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const std::error_code &ec, size_t n) {
            if (ec) {
                c->silence.cancel();
                c->drip.cancel();
                return;
            }
            c->decoder.Feed(c->buffer, n);
            while (auto message = c->decoder.Next()) Handle(c, *message);
            if (c->decoder.Failed()) {
                std::lock_guard guard(lock_);
                counts_.brokenFrame = true;
                return;
            }
            Read(c);
        });
    }
    void Refuse(const Ptr &c, uint8_t reason) {
        c->refused = true;
        q7proto::LanSecureRefused refused{q7proto::LAN_SECURE_REFUSED, reason, q7proto::kLanProtocolVersion};
        const auto *bytes = reinterpret_cast<const uint8_t *>(&refused);
        auto frame = std::make_shared<q7proto::Bytes>(q7proto::EncodeFrame(q7proto::Bytes(bytes, bytes + sizeof refused)));
        // Closes once the refusal is written, as the real server does.
        asio::async_write(c->socket, asio::buffer(*frame), [this, c, frame](const std::error_code &, size_t) {
            {
                std::lock_guard guard(lock_);
                ++counts_.refusals;
            }
            Hangup(c);
        });
    }
    // Closes as the real server does once it has said its last.
    static void Hangup(const Ptr &c) {
        std::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        c->silence.cancel();
        c->drip.cancel();
    }
    void Handle(const Ptr &c, const q7proto::Bytes &wire) {
        if (c->refused) return;
        if (wire[0] == q7proto::LAN_SECURE_HELLO && !c->channel) {
            if (c->behaviour.greetOnHello) Send(c, {q7proto::MSG_ATTACHED});
            if (!c->behaviour.welcome) return;
            q7proto::Bytes welcome;
            std::string error;
            c->channel = q7proto::SecureChannel::Server(wire.data(), wire.size(), Identity(), &welcome, &error);
            Send(c, welcome);
            if (c->channel && c->behaviour.dripMs) Drip(c, 0);
            if (c->channel && c->behaviour.floodBytes) Flood(c, 0);
            return;
        }
        if (wire[0] != q7proto::LAN_SEALED || !c->channel) {
            if (wire[0] == q7proto::LAN_CREATE || wire[0] == q7proto::LAN_JOIN) {
                std::lock_guard guard(lock_);
                counts_.clearRequest = true;
            }
            return;
        }
        std::optional<q7proto::Bytes> inner = c->channel->Unseal(wire.data(), wire.size());
        if (!inner) {
            {
                std::lock_guard guard(lock_);
                counts_.brokenSeal = true;
            }
            return Refuse(c, q7proto::LAN_REFUSED_BROKEN);
        }
        const q7proto::Bytes &message = *inner;
        uint8_t type = message[0];
        bool request = type == q7proto::LAN_CREATE || type == q7proto::LAN_JOIN;
        {
            std::lock_guard guard(lock_);
            if (type == q7proto::LAN_KEEPALIVE && message.size() == 1) ++counts_.keepalives;
            if (type == q7proto::LAN_HELLO) ++counts_.hellos;
            if (request) ++counts_.requests;
        }
        if (type == q7proto::LAN_HELLO && c->behaviour.refuse) return Refuse(c, q7proto::LAN_REFUSED_BROKEN);
        if (type == q7proto::LAN_KEEPALIVE && c->behaviour.answerKeepalives) {
            const uint8_t answer = q7proto::LAN_KEEPALIVE_ANSWER;
            Send(c, c->channel->Seal(&answer, 1));
        }
        if (!c->behaviour.answer) return;
        if (type == q7proto::LAN_JOIN_BEGIN) {
            // The join's proof is not looked at.
            q7proto::LanJoinChallenge challenge{};
            challenge.bType = q7proto::LAN_JOIN_CHALLENGE;
            challenge.bStatus = q7proto::LAN_OK;
            challenge.wGameId = 7;
            if (c->behaviour.challenge.opsLimit) {
                challenge.bProtected = 1;
                challenge.dwOpsLimit = c->behaviour.challenge.opsLimit;
                challenge.dwMemKiB = c->behaviour.challenge.memKiB;
            }
            const auto *bytes = reinterpret_cast<const uint8_t *>(&challenge);
            Send(c, c->channel->Seal(bytes, sizeof challenge));
            return;
        }
        if (!request) return;
        q7proto::LanResult result{};
        result.bType = type == q7proto::LAN_CREATE ? q7proto::LAN_CREATE_RESULT : q7proto::LAN_JOIN_RESULT;
        result.bStatus = q7proto::LAN_OK;
        result.wGameId = 7;
        if (!c->behaviour.halfAnswer) return Send(c, c->channel->Seal(&result, sizeof result));
        auto frame = std::make_shared<q7proto::Bytes>(q7proto::EncodeFrame(c->channel->Seal(&result, sizeof result)));
        asio::async_write(c->socket, asio::buffer(frame->data(), frame->size() / 2),
                          [c, frame](const std::error_code &, size_t) { Hangup(c); });
    }

    std::vector<Behaviour> behaviours_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
    std::mutex lock_;
    Counts counts_;
};

q7fe::SessionTiming Timing(std::chrono::milliseconds deadline, std::chrono::milliseconds keepalive) {
    q7fe::SessionTiming t;
    t.requestDeadline = deadline;
    t.keepaliveInterval = keepalive;
    return t;
}

const q7fe::Player kPlayer{"Ada", 1, 2};

// A real server on loopback at port (0: a free one) that answers no discovery
// probe. The sessions here mostly keep their keepalives out of the way
// (Timing's 10 s), so it gives a front end the idle timeout's silence.
q7lan::Options QuietServer(uint16_t port = 0) {
    q7lan::Options options;
    options.port = port;
    options.discovery = false;
    options.frontEndTimeout = options.idleTimeout;
    return options;
}

TEST(LanSession, KeepalivesHoldAnIdleConnectionPastTheServersSilenceTimeout) {
    Behaviour quietCloses;
    quietCloses.silenceMs = 1000;
    RawServer server({quietCloses});
    q7fe::LanSession session(Timing(5s, 100ms));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    q7fe::Outcome created = session.Create("Beacon", "");
    ASSERT_TRUE(created.done) << created.error;

    // Idle well past the server's silence timeout, as on a screen.
    EXPECT_TRUE(server.WaitFor([](const RawServer::Counts &c) { return c.keepalives >= 30 || c.closedBySilence; }));
    q7fe::Outcome joined = session.Join(7, "Beacon", "");
    EXPECT_TRUE(joined.done) << joined.error;
    RawServer::Counts counts = server.Get();
    EXPECT_EQ(counts.closedBySilence, 0);
    EXPECT_EQ(counts.connections, 1) << "the game's connection was lost and made again";
    EXPECT_GE(counts.keepalives, 30);
    EXPECT_FALSE(counts.brokenFrame);
    EXPECT_FALSE(counts.brokenSeal);
}

TEST(LanSession, KeepalivesNeverBreakIntoARequestsFrame) {
    RawServer server({Behaviour{}});
    // A keepalive as often as the thread can: it races every request.
    q7fe::LanSession session(Timing(5s, 1ms));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    for (int i = 0; i < 50; ++i) {
        q7fe::Outcome out = i % 2 ? session.Join(7, "Beacon", "key") : session.Create("Beacon", "key");
        ASSERT_TRUE(out.done) << i << ": " << out.error;
        EXPECT_EQ(out.status, q7proto::LAN_OK);
        EXPECT_EQ(out.gameId, 7);
        // Pauses about the keepalive interval long, so keepalives fall due around the requests.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 4)));
    }
    EXPECT_TRUE(server.WaitFor([](const RawServer::Counts &c) { return c.keepalives >= 10; }));
    RawServer::Counts counts = server.Get();
    EXPECT_FALSE(counts.brokenFrame);
    EXPECT_FALSE(counts.brokenSeal) << "a keepalive was sealed out of turn with a request";
    EXPECT_FALSE(counts.clearRequest);
    EXPECT_EQ(counts.requests, 50);
    EXPECT_EQ(counts.connections, 1);
}

TEST(LanSession, ARequestHasOneDeadlineHoweverOftenTheServerSendsSomethingElse) {
    Behaviour dribbles;
    dribbles.answer = false;
    dribbles.dripMs = 50;
    RawServer server({dribbles, Behaviour{}});
    q7fe::LanSession session(Timing(600ms, 10s));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;

    q7fe::Outcome late = session.Create("Beacon", "");
    EXPECT_FALSE(late.done);
    EXPECT_EQ(late.error, "the server did not answer in time (600 ms)");
    EXPECT_GE(server.Get().drips, 3) << "the server sent less often than the deadline";

    // The connection that ran out of time is closed; the next request makes a new one.
    // It opens its own secure channel: the raw server answers nothing else.
    q7fe::Outcome again = session.Create("Beacon", "");
    EXPECT_TRUE(again.done) << again.error;
    RawServer::Counts counts = server.Get();
    EXPECT_EQ(counts.connections, 2);
    EXPECT_EQ(counts.hellos, 2) << "the new connection did not introduce the player again";
    EXPECT_FALSE(counts.brokenSeal);
    EXPECT_FALSE(counts.clearRequest);
}

TEST(LanSession, ConnectingHasOneDeadlineWhenTheServerNeverGreets) {
    Behaviour mute;  // nothing at all: no greeting, and no answer to the secure hello sent ahead of it
    mute.greet = false;
    mute.welcome = false;
    RawServer server({mute});
    q7fe::LanSession session(Timing(300ms, 10s));
    std::string error;
    EXPECT_FALSE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error));
    EXPECT_EQ(error, "the server did not answer in time (300 ms)");

    // One that greets and never answers the secure hello, as an older server would not.
    Behaviour older;
    older.welcome = false;
    RawServer old({older});
    q7fe::LanSession late(Timing(300ms, 10s));
    EXPECT_FALSE(late.Connect("127.0.0.1", old.Port(), kPlayer, &error));
    EXPECT_EQ(error, "the server did not answer the secure hello in time (300 ms): it may be of an older version");
}

// The front end begins its connection before loading the screen's module and
// finishes it after: the connection begun is the one carried on, with its
// secure hello sent ahead of the server's greeting; one begun to another
// server is dropped for the server asked for, and a connection the server
// refused fails at Connect with the reason.
TEST(LanSession, AConnectionBegunEarlyIsCarriedOnOrDroppedForAnotherServer) {
    Behaviour greetsLate;
    greetsLate.greetOnHello = true;
    RawServer first({greetsLate});
    RawServer second({Behaviour{}});
    std::string error;

    q7fe::LanSession early(Timing(5s, 10s));
    early.BeginConnect("127.0.0.1", first.Port(), kPlayer);
    ASSERT_TRUE(first.WaitFor([](const RawServer::Counts &c) { return c.connections == 1; }))
        << "the connection was not made before Connect";
    ASSERT_TRUE(early.Connect("127.0.0.1", first.Port(), kPlayer, &error)) << error;
    EXPECT_TRUE(early.Create("Beacon", "").done);
    EXPECT_TRUE(first.WaitFor([](const RawServer::Counts &c) { return c.hellos == 1 && c.requests == 1; }));
    EXPECT_EQ(first.Get().connections, 1) << "Connect made a second connection instead of going on";

    q7fe::LanSession moved(Timing(5s, 10s));
    moved.BeginConnect("127.0.0.1", first.Port(), kPlayer);
    ASSERT_TRUE(moved.Connect("127.0.0.1", second.Port(), kPlayer, &error)) << error;
    EXPECT_TRUE(moved.Create("Beacon", "").done);
    EXPECT_TRUE(second.WaitFor([](const RawServer::Counts &c) { return c.hellos == 1 && c.requests == 1; }));
    EXPECT_EQ(first.Get().requests, 1) << "the request went to the server begun with";

    uint16_t closedPort;
    {
        asio::io_context io;
        tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closedPort = taken.local_endpoint().port();
    }
    q7fe::LanSession refused(Timing(5s, 10s));
    refused.BeginConnect("127.0.0.1", closedPort, kPlayer);
    EXPECT_FALSE(refused.Connect("127.0.0.1", closedPort, kPlayer, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

// The server refuses the channel (a message failed its check) and closes
// while the front end is idle on a screen: the next create says why, whether
// or not the flow looked at the connection first and connected again, and the
// create after that goes over a new channel.
TEST(LanSession, ARefusalOfTheChannelIsWhatTheNextRequestSaysThenItConnectsAgain) {
    const std::string why = std::string("the server closed the secure connection: ") +
                            q7proto::RefusalText(q7proto::LAN_REFUSED_BROKEN);
    Behaviour refuses;
    refuses.refuse = true;
    enum class Then { Request, Looked, KeptAlive } ways[] = {Then::Request, Then::Looked, Then::KeptAlive};
    for (Then then : ways) {
        const bool looked = then == Then::Looked;
        SCOPED_TRACE(looked                    ? "the flow looked at the connection and connected again"
                     : then == Then::KeptAlive ? "keepalives went into the closed connection first"
                                               : "straight to a request");
        RawServer server({refuses, Behaviour{}});
        q7fe::LanSession session(Timing(5s, then == Then::KeptAlive ? 50ms : 10s));
        std::string error;
        ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
        ASSERT_TRUE(server.WaitFor([](const RawServer::Counts &c) { return c.refusals == 1; }));
        if (looked) {
            std::string reason;
            bool alive = true;
            for (int i = 0; i < 2000 && alive; ++i) {
                alive = session.Alive(&reason);
                if (alive) std::this_thread::sleep_for(10ms);
            }
            ASSERT_FALSE(alive);
            EXPECT_EQ(reason, why);
            // As the screen flow does before the next screen.
            ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
        }
        if (then == Then::KeptAlive) std::this_thread::sleep_for(500ms);
        q7fe::Outcome refused = session.Create("Beacon", "");
        EXPECT_FALSE(refused.done);
        EXPECT_EQ(refused.error, why);

        q7fe::Outcome again = session.Create("Beacon", "");
        EXPECT_TRUE(again.done) << again.error;
        EXPECT_EQ(again.status, q7proto::LAN_OK);
        RawServer::Counts counts = server.Get();
        EXPECT_EQ(counts.connections, 2);
        EXPECT_EQ(counts.requests, 1) << "the refused connection carried a request, or the new one none";
        EXPECT_FALSE(counts.brokenSeal);
    }
}

// A joining front end hashes the password only with what a LAN server may
// ask: too little makes a recorded proof cheap to test guesses against
// offline, too much makes this machine spend seconds or its memory. Either
// way the join is not sent.
TEST(LanSession, AJoinRefusesAChallengeHashedTooWeaklyOrTooCostly) {
    struct Case {
        const char *what;
        q7proto::HashParams params;
        const char *said;
    } cases[] = {
        {"one pass", {1, q7proto::kMinHashParams.memKiB}, "weaker than front ends accept (1 passes, 19456 KiB"},
        {"8 KiB", {2, 8}, "weaker than front ends accept (2 passes, 8 KiB"},
        {"past the memory bound", {2, q7proto::kMaxMemKiB + 1}, "far past what a LAN server needs"},
        {"past the passes bound", {q7proto::kMaxOpsLimit + 1, q7proto::kMinHashParams.memKiB}, "far past"},
    };
    for (const auto &c : cases) {
        Behaviour asks;
        asks.challenge = c.params;
        RawServer server({asks});
        q7fe::LanSession session(Timing(5s, 10s));
        std::string error;
        ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
        q7fe::Outcome out = session.Join(7, "Beacon", "Sesame");
        EXPECT_FALSE(out.done) << c.what;
        EXPECT_NE(out.error.find(c.said), std::string::npos) << c.what << ": " << out.error;
        EXPECT_EQ(out.error.find("Sesame"), std::string::npos) << c.what;
        EXPECT_EQ(server.Get().requests, 0) << c.what << ": the join went out";
    }
    // At the floor the join goes out.
    Behaviour floor;
    floor.challenge = q7proto::kMinHashParams;
    RawServer server({floor});
    q7fe::LanSession session(Timing(5s, 10s));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    EXPECT_TRUE(session.Join(7, "Beacon", "Sesame").done);
    EXPECT_EQ(server.Get().requests, 1);
}

// Against the real server: the creating front end derives the key, and the
// game takes exactly the password its creator typed, to its last byte.
TEST(LanSession, ACreatedGameTakesItsWholePasswordAndNoOther) {
    q7lan::Server server{[](std::string_view) {}};
    std::string error;
    std::optional<uint16_t> port = server.Start(QuietServer(), {}, &error);
    ASSERT_TRUE(port) << error;
    const std::string full = "fifteen-bytes!!";  // as much as the field holds
    ASSERT_EQ(full.size(), 15u);

    q7fe::LanSession creator(Timing(5s, 10s));
    ASSERT_TRUE(creator.Connect("127.0.0.1", *port, kPlayer, &error)) << error;
    q7fe::Outcome created = creator.Create("Vault", full);
    ASSERT_TRUE(created.done) << created.error;
    ASSERT_EQ(created.status, q7proto::LAN_OK);
    ASSERT_EQ(server.Games().size(), 1u);
    EXPECT_TRUE(server.Games()[0].passwordProtected);

    q7fe::LanSession joiner(Timing(5s, 10s));
    ASSERT_TRUE(joiner.Connect("127.0.0.1", *port, q7fe::Player{"Bo", 2, 3}, &error)) << error;
    struct Case {
        std::string password;
        uint8_t status;
    } cases[] = {
        {"", q7proto::LAN_WRONG_PASSWORD},
        {full.substr(0, 14), q7proto::LAN_WRONG_PASSWORD},
        {full.substr(0, 14) + "?", q7proto::LAN_WRONG_PASSWORD},
        {full, q7proto::LAN_OK},
    };
    for (const auto &c : cases) {
        q7fe::Outcome out = joiner.Join(created.gameId, "Vault", c.password);
        ASSERT_TRUE(out.done) << "'" << c.password.size() << " bytes': " << out.error;
        EXPECT_EQ(out.status, c.status) << c.password.size() << " bytes";
    }
    server.Stop();
}

// A server that vanished without closing the connection (its machine off
// the LAN, a cable pulled) answers no keepalive: the front end notices, and
// says why.
TEST(LanSession, AServerThatLeavesKeepalivesUnansweredCountsAsLost) {
    Behaviour vanishes;
    vanishes.answerKeepalives = false;
    RawServer server({vanishes});
    q7fe::SessionTiming timing = Timing(5s, 50ms);
    timing.keepaliveAnswer = 300ms;
    q7fe::LanSession session(timing);
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    std::string reason;
    bool alive = true;
    for (int i = 0; i < 2000 && alive; ++i) {
        alive = session.Alive(&reason);
        if (alive) std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(alive);
    EXPECT_EQ(reason, "the server left a keepalive unanswered for 300 ms");
    EXPECT_GE(server.Get().keepalives, 1);
    EXPECT_EQ(server.Get().closedBySilence, 0) << "the connection was closed by the server, not given up";

    // One that answers stays alive however long it is watched.
    RawServer answering({Behaviour{}});
    q7fe::LanSession kept(timing);
    ASSERT_TRUE(kept.Connect("127.0.0.1", answering.Port(), kPlayer, &error)) << error;
    ASSERT_TRUE(answering.WaitFor([](const RawServer::Counts &c) { return c.keepalives >= 20; }));
    EXPECT_TRUE(kept.Alive(&reason)) << reason;
}

// What a server sends between requests is taken in and dropped as it comes:
// a server that floods an idle front end makes it read, not grow.
TEST(LanSession, WhatComesBetweenRequestsDoesNotPileUp) {
    constexpr size_t kFlood = 64 * 1024 * 1024;
    Behaviour floods;
    floods.floodBytes = kFlood;
    RawServer server({floods});
    q7fe::LanSession session(Timing(5s, 10s));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    std::optional<size_t> before = q7lantest::ResidentBytes();
    size_t peak = 0;
    std::string reason;
    for (int i = 0; i < 200000 && server.Get().flooded == 0; ++i) {
        ASSERT_TRUE(session.Alive(&reason)) << reason;
        if (before) peak = std::max(peak, q7lantest::ResidentBytes().value_or(0));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(server.Get().flooded, kFlood) << "the front end stopped taking in what the server sent";
    // AddressSanitizer keeps what was freed in its quarantine: only the plain
    // builds say how much the front end holds.
#if !defined(__SANITIZE_ADDRESS__)
    if (before) {
        EXPECT_LT(peak, *before + kFlood / 4) << "grew from " << *before / 1024 << " KiB to " << peak / 1024 << " KiB";
    }
#endif
    q7fe::Outcome out = session.Create("Beacon", "");
    EXPECT_TRUE(out.done) << out.error;
}

// A player's games follow them to another server. A name already taken there
// gets a number, cut so that name and number fit the field; a protected game
// keeps its password without the front end having kept it.
TEST(GameKeeper, GamesGoAlongToTheNextServerAndATakenNameGetsANumberWithinTheField) {
    std::string error;
    q7lan::Server first{[](std::string_view) {}}, next{[](std::string_view) {}};
    std::optional<uint16_t> firstPort = first.Start(QuietServer(), {}, &error);
    ASSERT_TRUE(firstPort) << error;
    std::optional<uint16_t> nextPort =
        next.Start(QuietServer(), {{"Attic", "", "", {}}, {"Attic of Granny", "", "", {}}}, &error);
    ASSERT_TRUE(nextPort) << error;

    struct Case {
        std::string name, password, there;
    } cases[] = {
        {"Attic", "", "Attic 2"},
        {"Attic of Granny", "owl", "Attic of Gran 2"},  // 15 bytes, the whole field
        {"Cellar", "bat", "Cellar"},
    };
    q7fe::LanSession session(Timing(5s, 10s));
    ASSERT_TRUE(session.Connect("127.0.0.1", *firstPort, kPlayer, &error)) << error;
    q7fe::GameKeeper keeper;
    for (const Case &c : cases) {
        std::optional<q7fe::OwnGame> game = q7fe::NewOwnGame(c.name, c.password, &error);
        ASSERT_TRUE(game) << error;
        q7fe::Outcome out = session.Create(*game);
        ASSERT_TRUE(out.done && out.status == q7proto::LAN_OK) << c.name << ": " << out.error;
        keeper.Keep(*game, session.Connections());
    }
    EXPECT_EQ(keeper.RegisterAgain(session), "") << "nothing to do on the same connection";

    ASSERT_TRUE(session.Connect("127.0.0.1", *nextPort, kPlayer, &error)) << error;
    const std::string said = keeper.RegisterAgain(session);
    EXPECT_NE(said.find("\"Attic of Granny\" as \"Attic of Gran 2\""), std::string::npos) << said;
    q7fe::LanSession joiner(Timing(5s, 10s));
    ASSERT_TRUE(joiner.Connect("127.0.0.1", *nextPort, q7fe::Player{"Bo", 2, 3}, &error)) << error;
    for (const Case &c : cases) {
        std::vector<q7lan::GameInfo> games = next.Games();
        auto it = std::find_if(games.begin(), games.end(), [&c](const q7lan::GameInfo &g) { return g.name == c.there; });
        ASSERT_NE(it, games.end()) << c.there << " is not on the next server";
        ASSERT_FALSE(it->players.empty()) << c.there;
        EXPECT_EQ(it->players[0].name, kPlayer.name) << c.there;
        EXPECT_EQ(it->passwordProtected, !c.password.empty()) << c.there;
        if (c.password.empty()) continue;
        EXPECT_EQ(joiner.Join(it->id, c.there, "").status, q7proto::LAN_WRONG_PASSWORD) << c.there;
        EXPECT_EQ(joiner.Join(it->id, c.there, c.password).status, q7proto::LAN_OK) << c.there;
    }
    EXPECT_EQ(keeper.RegisterAgain(session), "") << "registered twice";
    EXPECT_EQ(next.Games().size(), 5u);
}

// A connection that ended inside a frame leaves nothing behind: the next
// connection starts with its own first byte.
TEST(LanSession, AConnectionLostInsideAFrameLeavesNothingForTheNext) {
    Behaviour cut;
    cut.halfAnswer = true;
    RawServer server({cut, Behaviour{}});
    q7fe::LanSession session(Timing(5s, 10s));
    std::string error;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    q7fe::Outcome lost = session.Create("Attic", "");
    EXPECT_FALSE(lost.done) << "half an answer was taken for one";

    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), kPlayer, &error)) << error;
    q7fe::Outcome out = session.Create("Attic", "");
    ASSERT_TRUE(out.done) << out.error;
    EXPECT_EQ(out.status, q7proto::LAN_OK);
    EXPECT_FALSE(server.Get().brokenSeal);
    EXPECT_EQ(server.Get().connections, 2);
}

// A fixed server that went away is tried again until it is back; then the
// watcher leaves the connection alone: connecting again would replace it,
// and the server would drop the player's games with the old one.
TEST(LanWatch, AFixedServerIsConnectedAgainOnceItIsBackAndThenLeftAlone) {
    std::string error;
    std::optional<uint16_t> port;
    {
        q7lan::Server gone{[](std::string_view) {}};
        port = gone.Start(QuietServer(), {}, &error);
        ASSERT_TRUE(port) << error;
    }
    q7fe::LanSession session(Timing(5s, 10s));
    q7fe::LanWatch watch(session, kPlayer, q7fe::Destination{"127.0.0.1", *port, "", false});
    watch.WatchForReturn();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(watch.Returned()) << "nothing to return to yet";

    q7lan::Server back{[](std::string_view) {}};
    ASSERT_TRUE(back.Start(QuietServer(*port), {}, &error)) << error;
    bool returned = false;
    for (int i = 0; i < 100 && !returned; ++i) {
        std::this_thread::sleep_for(50ms);
        returned = watch.Returned();
    }
    ASSERT_TRUE(returned) << "not connected again within 5 s of the server's return";
    const uint64_t connection = session.Connections();
    q7fe::Outcome out = session.Create("Attic", "");
    ASSERT_TRUE(out.done && out.status == q7proto::LAN_OK) << out.error;

    std::this_thread::sleep_for(2500ms);  // past two of the watcher's retries
    EXPECT_EQ(session.Connections(), connection) << "connected again although the server was back";
    EXPECT_EQ(back.Connections(), 1u);
    EXPECT_EQ(back.Games().size(), 1u) << "the player's game went with a replaced connection";
    EXPECT_FALSE(watch.Returned());
}

}  // namespace
