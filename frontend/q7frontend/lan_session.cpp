// A blocking client for the front end's requests, each under one deadline,
// and the thread that keeps the connection alive between them.
//
// One mutex guards the connection and its secure channel: a request holds it
// from its first byte sent to its answer, the keepalive thread while it seals
// and writes its frame. So a keepalive never lands inside a request's frame,
// and the channel's message counters never move on two threads at once. Only
// the holder runs the io_context.
#include "lan_session.h"

#include <asio.hpp>
#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "protocol/frame_codec.h"
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"
#include "protocol/server_endpoints.h"

namespace q7fe {
namespace {

using Clock = std::chrono::steady_clock;

std::string Within(const char *what, std::chrono::milliseconds limit) {
    return std::string(what) + " (" + std::to_string(limit.count()) + " ms)";
}

bool IsRefusal(const q7proto::Bytes &m) {
    return !m.empty() && m[0] == q7proto::LAN_SECURE_REFUSED && m.size() == sizeof(q7proto::LanSecureRefused);
}

std::string Refusal(const q7proto::Bytes &m) {
    q7proto::LanSecureRefused refused;
    std::memcpy(&refused, m.data(), sizeof refused);
    return q7proto::RefusalMessage(refused);
}

// Why a join's challenge is refused: too weak a hash makes a recorded proof
// cheap to test guesses against; too costly a one is a server's way to
// make this machine spend seconds or its memory.
std::string WeakOrCostly(const q7proto::HashParams &params) {
    std::string asked = std::to_string(params.opsLimit) + " passes, " + std::to_string(params.memKiB) + " KiB";
    if (params.opsLimit < q7proto::kMinHashParams.opsLimit || params.memKiB < q7proto::kMinHashParams.memKiB)
        return "the server asked for password hashing weaker than front ends accept (" + asked + "; at least " +
               std::to_string(q7proto::kMinHashParams.opsLimit) + " passes and " +
               std::to_string(q7proto::kMinHashParams.memKiB) + " KiB): refused, the password was not used";
    return "the server asked for password hashing far past what a LAN server needs (" + asked + "): refused";
}

}  // namespace

struct LanSession::Impl {
    explicit Impl(SessionTiming t) : timing(t) {}

    const SessionTiming timing;

    std::mutex lock;
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    q7proto::FrameDecoder decoder;
    std::optional<q7proto::SecureChannel> channel;
    // The server's reason for refusing the last channel, read where no
    // request could report it; the next request does.
    std::string refusal;
    bool timedOut = false;  // the last failed operation ran out of time
    std::string host;
    uint16_t port = 0;
    Player player;
    Clock::time_point lastSent = Clock::now();

    std::condition_variable wake;  // the keepalive thread's: the end, or a new connection
    bool stopping = false;
    std::thread keepalive;

    void Close() {
        std::error_code ignored;
        socket.close(ignored);
        decoder = q7proto::FrameDecoder{};
        channel.reset();
    }

    // What has already arrived, without waiting. Once the connection has
    // ended, a refusal among its last messages is kept as the reason.
    void TakeLastWords() {
        std::error_code ec;
        socket.non_blocking(true, ec);
        for (;;) {
            uint8_t buffer[1024];
            size_t got = socket.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            decoder.Feed(buffer, got);
        }
        while (std::optional<q7proto::Bytes> m = decoder.Next())
            if (IsRefusal(*m)) refusal = Refusal(*m);
    }

    // Runs the context until done() or the deadline; false on the deadline.
    // Then the connection is closed, which aborts the operation, and its
    // handler is run before returning: every handler here refers to its
    // caller's stack.
    template <typename Done>
    bool RunUntil(Clock::time_point deadline, Done done) {
        io.restart();
        while (!done()) {
            if (Clock::now() >= deadline || io.stopped()) {
                Close();
                while (!done()) {
                    io.restart();
                    if (io.run_one() == 0) break;
                }
                timedOut = true;
                return false;
            }
            io.run_one_until(deadline);
        }
        return true;
    }

    bool Write(const q7proto::Bytes &frame, Clock::time_point deadline, std::string *error) {
        timedOut = false;
        if (frame.empty()) {  // Seal gives nothing when the channel is not open
            *error = "not connected";
            return false;
        }
        bool done = false;
        std::error_code result;
        asio::async_write(socket, asio::buffer(frame), [&](const std::error_code &ec, size_t) {
            result = ec;
            done = true;
        });
        if (!RunUntil(deadline, [&] { return done; })) {
            *error = Within("the server did not take the request in time", timing.requestDeadline);
            return false;
        }
        if (result) {
            // The server may have refused the channel and closed before this
            // frame: its reason may be waiting to be read.
            TakeLastWords();
            *error = "sending to the server failed: " + result.message();
            Close();
            return false;
        }
        lastSent = Clock::now();
        return true;
    }

    std::optional<q7proto::Bytes> ReadMessage(Clock::time_point deadline, std::string *error) {
        timedOut = false;
        for (;;) {
            if (auto message = decoder.Next()) return message;
            if (decoder.Failed()) {
                Close();
                *error = "the server sent a broken frame";
                return std::nullopt;
            }
            uint8_t buffer[1024];
            bool done = false;
            std::error_code result;
            size_t got = 0;
            socket.async_read_some(asio::buffer(buffer), [&](const std::error_code &ec, size_t n) {
                result = ec;
                got = n;
                done = true;
            });
            if (!RunUntil(deadline, [&] { return done; })) {
                *error = Within("the server did not answer in time", timing.requestDeadline);
                return std::nullopt;
            }
            if (result) {
                if (result == asio::error::eof)
                    *error = decoder.Partial() ? "the connection ended inside a message (cut short)"
                                               : "the server closed the connection";
                else
                    *error = result.message();
                Close();
                return std::nullopt;
            }
            decoder.Feed(buffer, got);
        }
    }

    // A connection begun and not yet taken up by Open: the connect is under
    // way while the program does other work, and once it stands the secure
    // hello goes out at once, ahead of the server's greeting, so the server's
    // answer is on its way too. Its handlers refer only to these members.
    struct Pending {
        bool begun = false;
        bool connecting = false;
        bool connected = false;
        std::error_code result;
        std::string error;  // set when it could not even begin
        Clock::time_point deadline;
        q7proto::Bytes hello;  // the secure hello's frame while it is written
        bool helloWriting = false;
        bool helloSent = false;
        std::error_code helloResult;
    } pending;

    // Closing aborts what is still under way; its handlers run before the
    // next connection begins, so they cannot touch the next one.
    void AbandonPending() {
        Close();
        while (pending.connecting || pending.helloWriting) {
            io.restart();
            if (io.run_one() == 0) break;
        }
        pending = Pending{};
    }

    void SendHelloEarly() {
        std::string ignored;
        if (!q7proto::SodiumReady(&ignored)) return;  // Open says why
        channel = q7proto::SecureChannel::Client();
        pending.hello = q7proto::EncodeFrame(channel->Hello());
        pending.helloWriting = true;
        asio::async_write(socket, asio::buffer(pending.hello), [this](const std::error_code &e, size_t) {
            pending.helloWriting = false;
            pending.helloResult = e;
            pending.helloSent = !e;
        });
    }

    void Begin(Clock::time_point deadline) {
        AbandonPending();
        pending.begun = true;
        pending.deadline = deadline;
        std::error_code ec;
        auto endpoints = q7proto::ServerEndpoints(io, host, port, ec);
        if (ec) {
            pending.error = "cannot resolve " + host + ": " + ec.message();
            return;
        }
        pending.connecting = true;
        asio::async_connect(socket, endpoints, [this](const std::error_code &e, const asio::ip::tcp::endpoint &) {
            pending.connecting = false;
            pending.result = e;
            pending.connected = true;
            if (!e) SendHelloEarly();
        });
        // Over loopback or a LAN the connection often stands already; this
        // waits for nothing.
        io.restart();
        io.poll();
    }

    // Connects, reads the greeting, opens the secure channel and introduces
    // the player, all before the deadline.
    // A connection begun by Begin goes on under the deadline it began with.
    bool Open(Clock::time_point deadline, std::string *error) {
        if (!pending.begun) Begin(deadline);
        deadline = pending.deadline;
        pending.begun = false;
        if (!pending.error.empty()) {
            *error = pending.error;
            return false;
        }
        if (!RunUntil(deadline, [&] { return pending.connected; })) {
            *error = Within("no answer to the connection in time", timing.requestDeadline);
            return false;
        }
        if (pending.result) {
            Close();
            *error = pending.result.message();
            return false;
        }
        // The server greets every connection with its attachment.
        std::optional<q7proto::Bytes> hello = ReadMessage(deadline, error);
        if (!hello) return false;
        if ((*hello)[0] != q7proto::MSG_ATTACHED) {
            Close();
            *error = "the server did not greet the connection as a LAN server does";
            return false;
        }
        if (!q7proto::SodiumReady(error)) {
            Close();
            return false;
        }
        if (pending.helloWriting && !RunUntil(deadline, [&] { return !pending.helloWriting; })) {
            *error = Within("the server did not take the request in time", timing.requestDeadline);
            return false;
        }
        if (pending.helloResult) {
            TakeLastWords();
            *error = "sending to the server failed: " + pending.helloResult.message();
            Close();
            return false;
        }
        if (!pending.helloSent) {
            channel = q7proto::SecureChannel::Client();
            if (!Write(q7proto::EncodeFrame(channel->Hello()), deadline, error)) return false;
        }
        std::optional<q7proto::Bytes> welcome = ReadMessage(deadline, error);
        if (!welcome) {
            if (timedOut)
                *error = Within("the server did not answer the secure hello in time", timing.requestDeadline) +
                         ": it may be of an older version";
            return false;
        }
        if (!channel->Accept(welcome->data(), welcome->size(), error)) {
            Close();
            return false;
        }
        q7proto::LanHello message{};
        message.bType = q7proto::LAN_HELLO;
        q7proto::CopyField(message.szPlayer, player.name.c_str());
        message.wKind = player.kind;
        message.wLevel = player.level;
        if (!Write(q7proto::EncodeFrame(channel->Seal(&message, sizeof message)), deadline, error)) return false;
        wake.notify_all();
        return true;
    }

    // Before a request: a refusal not yet reported is reported now, and a
    // connection that ended is made again.
    bool Ready(Clock::time_point deadline, std::string *error) {
        if (!refusal.empty()) {
            *error = refusal;
            refusal.clear();
            return false;
        }
        if (socket.is_open() && channel && channel->Open()) return true;
        if (Open(deadline, error)) return true;
        *error = "cannot connect again: " + *error;
        return false;
    }

    // One sealed request and its sealed answer of answerType and answerSize.
    // Whatever else the server sends meanwhile is passed over, within the same deadline.
    std::optional<q7proto::Bytes> Exchange(const void *message, size_t length, uint8_t answerType, size_t answerSize,
                                           Clock::time_point deadline, std::string *error) {
        if (!Write(q7proto::EncodeFrame(channel->Seal(message, length)), deadline, error)) {
            if (!refusal.empty()) {
                *error = refusal;
                refusal.clear();
            }
            return std::nullopt;
        }
        for (;;) {
            std::optional<q7proto::Bytes> answer = ReadMessage(deadline, error);
            if (!answer) return std::nullopt;
            const q7proto::Bytes &m = *answer;
            if (IsRefusal(m)) {
                *error = Refusal(m);
            } else if (m[0] == q7proto::LAN_SEALED_ANSWER) {
                std::optional<q7proto::Bytes> inner = channel->Unseal(m.data(), m.size());
                if (!inner) {
                    *error = "a message from the server failed its check (tampered, replayed, reordered or cut): "
                             "the connection is closed";
                } else if ((*inner)[0] == answerType && inner->size() == answerSize) {
                    return inner;
                } else {
                    continue;
                }
            } else {
                continue;  // nothing else belongs on this connection; it is not trusted either
            }
            Close();
            return std::nullopt;
        }
    }

    Outcome Result(std::optional<q7proto::Bytes> answer, std::string error) {
        Outcome out;
        out.error = std::move(error);
        if (!answer) return out;
        q7proto::LanResult result;
        std::memcpy(&result, answer->data(), sizeof result);
        out.done = true;
        out.status = result.bStatus;
        out.gameId = result.wGameId;
        return out;
    }

    bool SendKeepalive(Clock::time_point deadline, std::string *error) {
        if (!socket.is_open() || !channel || !channel->Open()) {
            *error = "not connected";
            return false;
        }
        const uint8_t type = q7proto::LAN_KEEPALIVE;
        return Write(q7proto::EncodeFrame(channel->Seal(&type, 1)), deadline, error);
    }

    // Sends a keepalive whenever the connection has said nothing for an
    // interval; sleeps while there is no connection to keep.
    void KeepAlive() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (!socket.is_open() || !channel || !channel->Open()) {
                wake.wait(guard);
                continue;
            }
            Clock::time_point due = lastSent + timing.keepaliveInterval;
            if (Clock::now() < due) {
                wake.wait_until(guard, due);
                continue;
            }
            std::string error;
            // A failure closes the connection; the next request opens a new one.
            SendKeepalive(Clock::now() + timing.requestDeadline, &error);
        }
    }
};

LanSession::LanSession(SessionTiming timing) : impl_(std::make_unique<Impl>(timing)) {}

LanSession::~LanSession() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->keepalive.joinable()) impl_->keepalive.join();
}

void LanSession::BeginConnect(const std::string &host, uint16_t port, const Player &player) {
    std::lock_guard guard(impl_->lock);
    impl_->host = host;
    impl_->port = port;
    impl_->player = player;
    impl_->Begin(Clock::now() + impl_->timing.requestDeadline);
}

bool LanSession::Connect(const std::string &host, uint16_t port, const Player &player, std::string *error) {
    {
        std::lock_guard guard(impl_->lock);
        Impl &s = *impl_;
        // A connection begun to the same server is carried on, under the
        // deadline it began with; one to another server is given up by Begin.
        if (s.host != host || s.port != port) s.pending.begun = false;
        s.host = host;
        s.port = port;
        s.player = player;
        if (!s.Open(Clock::now() + s.timing.requestDeadline, error)) return false;
    }
    if (!impl_->keepalive.joinable()) impl_->keepalive = std::thread([this] { impl_->KeepAlive(); });
    return true;
}

bool LanSession::Keepalive(std::string *error) {
    std::lock_guard guard(impl_->lock);
    return impl_->SendKeepalive(Clock::now() + impl_->timing.requestDeadline, error);
}

bool LanSession::Alive(std::string *reason) {
    std::lock_guard guard(impl_->lock);
    Impl &s = *impl_;
    if (!s.refusal.empty()) {
        *reason = s.refusal;
        return false;
    }
    if (!s.socket.is_open()) {
        *reason = "not connected";
        return false;
    }
    std::error_code ec;
    s.socket.non_blocking(true, ec);
    for (;;) {
        uint8_t buffer[1024];
        size_t got = s.socket.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        // While the connection stands, what the server said stays for the next request's reads.
        s.decoder.Feed(buffer, got);
    }
    std::error_code ignored;
    s.socket.non_blocking(false, ignored);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    // It ended: a refusal among its last messages is why, and the next request reports it.
    while (std::optional<q7proto::Bytes> m = s.decoder.Next())
        if (IsRefusal(*m)) s.refusal = Refusal(*m);
    s.Close();
    if (!s.refusal.empty()) *reason = s.refusal;
    else *reason = ec == asio::error::eof ? "the server closed the connection" : ec.message();
    return false;
}

Outcome LanSession::Create(const OwnGame &game) {
    std::lock_guard guard(impl_->lock);
    Impl &s = *impl_;
    q7proto::LanCreate message = game.Record(s.player.name, s.player.kind, s.player.level);
    Clock::time_point deadline = Clock::now() + s.timing.requestDeadline;
    std::string error;
    std::optional<q7proto::Bytes> answer;
    if (s.Ready(deadline, &error))
        answer = s.Exchange(&message, sizeof message, q7proto::LAN_CREATE_RESULT, sizeof(q7proto::LanResult), deadline,
                            &error);
    sodium_memzero(&message, sizeof message);
    return s.Result(std::move(answer), std::move(error));
}

Outcome LanSession::Create(const std::string &name, const std::string &password) {
    Outcome out;
    std::optional<OwnGame> game = NewOwnGame(name, password, &out.error);
    if (!game) return out;
    return Create(*game);
}

// Two round trips on one connection: the game's salt and parameters, then the proof.
Outcome LanSession::Join(uint16_t gameId, const std::string &name, const std::string &password) {
    std::lock_guard guard(impl_->lock);
    Impl &s = *impl_;
    Outcome out;
    Clock::time_point deadline = Clock::now() + s.timing.requestDeadline;
    if (!s.Ready(deadline, &out.error)) return out;
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = gameId;
    q7proto::CopyField(begin.szName, name.c_str());
    std::optional<q7proto::Bytes> answer = s.Exchange(&begin, sizeof begin, q7proto::LAN_JOIN_CHALLENGE,
                                                      sizeof(q7proto::LanJoinChallenge), deadline, &out.error);
    if (!answer) return out;
    q7proto::LanJoinChallenge challenge;
    std::memcpy(&challenge, answer->data(), sizeof challenge);
    if (challenge.bStatus != q7proto::LAN_OK) {
        out.done = true;
        out.status = challenge.bStatus;
        return out;
    }

    q7proto::LanJoin message{};
    message.bType = q7proto::LAN_JOIN;
    message.wGameId = gameId;
    q7proto::CopyField(message.szName, name.c_str());
    std::string given = q7proto::FieldPassword(password);
    if (!given.empty()) {
        message.bWithPassword = 1;
        // An open game refuses any password: the proof's bytes do not matter then.
        if (challenge.bProtected) {
            q7proto::HashParams params{challenge.dwOpsLimit, challenge.dwMemKiB};
            if (!q7proto::HashParamsAcceptable(params)) {
                sodium_memzero(given.data(), given.size());
                out.error = WeakOrCostly(params);
                return out;
            }
            q7proto::Salt salt;
            std::memcpy(salt.data(), challenge.abSalt, salt.size());
            q7proto::GameKey key;
            // The hashing is this machine's work, not the server's delay: the
            // deadline moves on by as long as it takes.
            Clock::time_point hashing = Clock::now();
            bool derived = q7proto::DeriveGameKey(given, salt, params, &key);
            deadline += Clock::now() - hashing;
            if (!derived) {
                sodium_memzero(given.data(), given.size());
                out.error = "not enough memory to hash the password";
                return out;
            }
            q7proto::JoinProof proof = q7proto::MakeJoinProof(key, s.channel->Binding(), gameId, message.szName);
            std::memcpy(message.abProof, proof.data(), proof.size());
            sodium_memzero(key.data(), key.size());
        }
        sodium_memzero(given.data(), given.size());
    }
    q7proto::CopyField(message.szPlayer, s.player.name.c_str());
    message.wKind = s.player.kind;
    message.wLevel = s.player.level;
    answer = s.Exchange(&message, sizeof message, q7proto::LAN_JOIN_RESULT, sizeof(q7proto::LanResult), deadline,
                        &out.error);
    return s.Result(std::move(answer), std::move(out.error));
}

}  // namespace q7fe
