// Connecting, the secure channel's opening, and sealed requests, each step
// under its caller's deadline.
#include "secure_connection.h"

#include <cstring>

#include "lan_session.h"
#include "protocol/server_endpoints.h"
#include "protocol/staggered_connect.h"

namespace q7fe {
namespace {

// The empty test must come before m[0] is read. The exact size test is what lets RefusalOf copy a
// whole struct without reading past the end, so a refusal of another length is not taken as one.
bool IsRefusal(const q7proto::Bytes &m) {
    return !m.empty() && m[0] == q7proto::LAN_SECURE_REFUSED && m.size() == sizeof(q7proto::LanSecureRefused);
}

// Call only on a message that passed IsRefusal: nothing here checks the length again. The bytes
// are copied into a real struct because a byte buffer promises no alignment for one.
std::string RefusalOf(const q7proto::Bytes &m) {
    q7proto::LanSecureRefused refused;
    std::memcpy(&refused, m.data(), sizeof refused);
    return q7proto::RefusalMessage(refused);
}

}  // namespace

SecureConnection::SecureConnection(std::chrono::milliseconds requestDeadline, const q7proto::FrontEndIdentity &identity)
    : requestDeadline_(requestDeadline), identity_(identity) {}

// Gives the configured limit, not the time left until a deadline: with 5000 ms the text ends in
// "(5000 ms)" even if earlier steps had used up part of it.
std::string SecureConnection::Within(const char *what) const {
    return std::string(what) + " (" + std::to_string(requestDeadline_.count()) + " ms)";
}

// Leaves refusal_, timedOut_ and pending_ alone, so callers can close first and report the reason
// afterwards. The fresh decoder keeps half a frame from this connection from being joined to the
// first bytes of the next.
void SecureConnection::Close() {
    if (connector_) connector_->Cancel();
    std::error_code ignored;
    socket_.close(ignored);
    decoder_ = q7proto::FrameDecoder{};
    channel_.reset();
}

std::string SecureConnection::TakeRefusal() {
    std::string r = std::move(refusal_);
    // A moved-from string may hold anything, so it is cleared explicitly; a second call then
    // returns an empty string.
    refusal_.clear();
    return r;
}

// What has already arrived, without waiting. Once the connection has
// ended, a refusal among its last messages is kept as the reason.
void SecureConnection::TakeLastWords() {
    std::error_code ec;
    // The socket is left non-blocking: both callers close it straight afterwards.
    socket_.non_blocking(true, ec);
    for (size_t taken = 0; taken < kConsumeCap;) {
        uint8_t buffer[1024];
        size_t got = socket_.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        decoder_.Feed(buffer, got);
        taken += got;
        while (std::optional<q7proto::Bytes> m = decoder_.Next())
            if (IsRefusal(*m)) refusal_ = RefusalOf(*m);
    }
}

// Runs the context until done() or the deadline; false on the deadline.
// Then the connection is closed, which aborts the operation, and its
// handler is run before returning: every handler here refers to its
// caller's stack.
template <typename Done>
bool SecureConnection::RunUntil(Clock::time_point deadline, Done done) {
    // An io_context that ran out of work stays stopped, and its run calls return at once until it
    // is restarted.
    io_.restart();
    while (!done()) {
        // A stopped context with done() still false has no work left that could finish the
        // operation, so it is treated like a passed deadline instead of looping forever. done() is
        // tested first, so an operation whose handler was the last work still counts as finished.
        if (Clock::now() >= deadline || io_.stopped()) {
            Close();
            while (!done()) {
                io_.restart();
                if (io_.run_one() == 0) break;
            }
            timedOut_ = true;
            return false;
        }
        // At most one handler runs per turn, and it need not be the awaited one: the early hello's
        // write can complete here while Open waits for the greeting.
        io_.run_one_until(deadline);
    }
    return true;
}

// The frame is only referred to by the write, not copied, so it has to live until the handler has
// run; RunUntil sees to that on success and on timeout.
bool SecureConnection::Write(const q7proto::Bytes &frame, Clock::time_point deadline, std::string *error) {
    timedOut_ = false;
    if (frame.empty()) {  // Seal gives nothing when the channel is not open
        *error = "not connected";
        return false;
    }
    bool done = false;
    std::error_code result;
    asio::async_write(socket_, asio::buffer(frame), [&](const std::error_code &ec, size_t) {
        result = ec;
        done = true;
    });
    if (!RunUntil(deadline, [&] { return done; })) {
        *error = Within("the server did not take the request in time");
        return false;
    }
    if (result) {
        // The server may have refused the channel and closed before this
        // frame: its reason may be waiting to be read.
        TakeLastWords();
        *error = "sending to the server failed: " + result.message();
        // Has to follow TakeLastWords, which needs the open socket and the current decoder. A
        // refusal found there stays in refusal_: Exchange puts it in place of this error, other
        // callers fetch it with TakeRefusal.
        Close();
        return false;
    }
    lastSent_ = Clock::now();
    return true;
}

std::optional<q7proto::Bytes> SecureConnection::ReadMessage(Clock::time_point deadline, std::string *error) {
    timedOut_ = false;
    for (;;) {
        // Buffered messages come before the socket, since one read may bring several: if the
        // greeting and the next message arrive together, the second call returns without reading.
        // lastHeard_ moves on whole messages, not on loose bytes.
        if (auto message = decoder_.Next()) {
            lastHeard_ = Clock::now();
            return message;
        }
        if (decoder_.Failed()) {
            Close();
            *error = "the server sent a broken frame";
            return std::nullopt;
        }
        uint8_t buffer[1024];
        bool done = false;
        std::error_code result;
        size_t got = 0;
        socket_.async_read_some(asio::buffer(buffer), [&](const std::error_code &ec, size_t n) {
            result = ec;
            got = n;
            done = true;
        });
        if (!RunUntil(deadline, [&] { return done; })) {
            *error = Within("the server did not answer in time");
            return std::nullopt;
        }
        if (result) {
            if (result == asio::error::eof)
                *error = decoder_.Partial() ? "the connection ended inside a message (cut short)"
                                            : "the server closed the connection";
            else
                *error = result.message();
            // The decoder is asked for a partial frame before this, because Close replaces it with
            // an empty one.
            Close();
            return std::nullopt;
        }
        decoder_.Feed(buffer, got);
    }
}

// Closing aborts what is still under way; its handlers run before the
// next connection begins, so they cannot touch the next one.
void SecureConnection::AbandonPending() {
    Close();
    // Both flags are watched because a connect handler that reports success starts the hello's
    // write, which then has its own handler to run. pending_ may be reset only after both, as they
    // write into it.
    while (pending_.connecting || pending_.helloWriting) {
        io_.restart();
        if (io_.run_one() == 0) break;
    }
    pending_ = Pending{};
}

// Leaves one of three states for Open: still writing, failed (helloResult), or sent. If sodium is
// not ready none of them is set, and Open sends the hello itself. The frame is kept in pending_
// because this returns before the write ends.
void SecureConnection::SendHelloEarly() {
    std::string ignored;
    if (!q7proto::SodiumReady(&ignored)) return;  // Open says why
    channel_ = q7proto::SecureChannel::Client();
    pending_.hello = q7proto::EncodeFrame(channel_->Hello());
    pending_.helloWriting = true;
    asio::async_write(socket_, asio::buffer(pending_.hello), [this](const std::error_code &e, size_t) {
        pending_.helloWriting = false;
        pending_.helloResult = e;
        pending_.helloSent = !e;
    });
}

// Reports no failure itself: an address that cannot be resolved is stored in pending_.error, and
// Open returns it.
void SecureConnection::Begin(const std::string &host, uint16_t port, Clock::time_point deadline) {
    AbandonPending();
    host_ = host;
    port_ = port;
    pending_.begun = true;
    pending_.deadline = deadline;
    std::error_code ec;
    auto endpoints = q7proto::ServerEndpoints(io_, host, port, ec);
    if (ec) {
        pending_.error = "cannot resolve " + host + ": " + ec.message();
        return;
    }
    pending_.connecting = true;
    connector_ = q7proto::StaggeredConnect::Start(socket_, endpoints, [this](const std::error_code &e) {
        pending_.connecting = false;
        pending_.result = e;
        pending_.connected = true;
        if (!e) {
            std::error_code ignored;
            // Small frames go out at once instead of waiting to be merged; a failure costs only
            // speed and is ignored.
            socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
            SendHelloEarly();
        }
    });
    // Over loopback or a LAN the connection often stands already; this
    // waits for nothing.
    io_.restart();
    io_.poll();
}

bool SecureConnection::Open(const std::string &host, uint16_t port, const Player &player, Clock::time_point deadline,
                            std::string *error) {
    // A connection begun to the same server is carried on, under the
    // deadline it began with; one to another server is given up.
    if (!pending_.begun || host != host_ || port != port_) Begin(host, port, deadline);
    // The earlier deadline holds even if the caller now offers a later one: begun with 5 s and
    // opened 2 s later with a fresh 5 s, 3 s remain.
    deadline = pending_.deadline;
    // Cleared before any step can fail, so a retry after a failed Open begins a new connection.
    pending_.begun = false;
    if (!pending_.error.empty()) {
        *error = pending_.error;
        return false;
    }
    // connected means the attempt is over, failed or not; pending_.result tells which.
    if (!RunUntil(deadline, [&] { return pending_.connected; })) {
        *error = Within("no answer to the connection in time");
        return false;
    }
    if (pending_.result) {
        Close();
        *error = pending_.result.message();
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
    if (pending_.helloWriting && !RunUntil(deadline, [&] { return !pending_.helloWriting; })) {
        *error = Within("the server did not take the request in time");
        return false;
    }
    if (pending_.helloResult) {
        TakeLastWords();
        *error = "sending to the server failed: " + pending_.helloResult.message();
        Close();
        return false;
    }
    if (!pending_.helloSent) {
        channel_ = q7proto::SecureChannel::Client();
        if (!Write(q7proto::EncodeFrame(channel_->Hello()), deadline, error)) return false;
    }
    std::optional<q7proto::Bytes> welcome = ReadMessage(deadline, error);
    if (!welcome) {
        // Only a timeout gets this wording; a closed connection or broken frame keeps the message
        // from ReadMessage.
        if (timedOut_)
            *error = Within("the server did not answer the secure hello in time") + ": it may be of an older version";
        return false;
    }
    if (!channel_->Accept(welcome->data(), welcome->size(), error)) {
        Close();
        return false;
    }
    q7proto::LanProvenHello message = identity_.Hello(channel_->Binding(), player.name, player.kind, player.level);
    // No reply is awaited, so true means the introduction was sent, not accepted. A refusal of it
    // turns up in a later Exchange or Consume.
    if (!Write(q7proto::EncodeFrame(channel_->Seal(&message, sizeof message)), deadline, error)) return false;
    lastHeard_ = Clock::now();
    return true;
}

bool SecureConnection::Send(const void *message, size_t length, Clock::time_point deadline, std::string *error) {
    if (!IsOpen()) {
        *error = "not connected";
        return false;
    }
    return Write(q7proto::EncodeFrame(channel_->Seal(message, length)), deadline, error);
}

std::optional<q7proto::Bytes> SecureConnection::Exchange(const void *message, size_t length, uint8_t answerType,
                                                         size_t answerSize, Clock::time_point deadline,
                                                         std::string *error) {
    // channel_ must hold a value here, so Open has to have succeeded with no Close since.
    if (!Write(q7proto::EncodeFrame(channel_->Seal(message, length)), deadline, error)) {
        if (!refusal_.empty()) *error = TakeRefusal();
        return std::nullopt;
    }
    for (;;) {
        std::optional<q7proto::Bytes> answer = ReadMessage(deadline, error);
        if (!answer) return std::nullopt;
        const q7proto::Bytes &m = *answer;
        if (IsRefusal(m)) {
            *error = RefusalOf(m);
        } else if (m[0] == q7proto::LAN_SEALED_ANSWER) {
            std::optional<q7proto::Bytes> inner = channel_->Unseal(m.data(), m.size());
            if (!inner) {
                *error = "a message from the server failed its check (tampered, replayed, reordered or cut): "
                         "the connection is closed";
            } else if ((*inner)[0] == answerType && inner->size() == answerSize) {
                return inner;
            } else {
                continue;  // a keepalive's answer, say
            }
        } else {
            continue;  // nothing else belongs on this connection; it is not trusted either
        }
        // Reached only after a refusal or a failed check; passed-over messages loop again under
        // the same deadline.
        Close();
        return std::nullopt;
    }
}

// True means the connection still stands, including when nothing had arrived.
bool SecureConnection::Consume(std::string *reason) {
    if (!socket_.is_open()) {
        *reason = "not connected";
        return false;
    }
    std::error_code ec;
    socket_.non_blocking(true, ec);
    bool ended = false;
    // The cap is tested before each read, so the last one may pass it by up to 1023 bytes.
    for (size_t taken = 0; taken < kConsumeCap;) {
        uint8_t buffer[1024];
        size_t got = socket_.read_some(asio::buffer(buffer), ec);
        if (ec) {
            // would_block and try_again only say that the socket is empty for now.
            ended = ec != asio::error::would_block && ec != asio::error::try_again;
            break;
        }
        decoder_.Feed(buffer, got);
        taken += got;
        // Taken as it comes, so that nothing piles up between requests.
        while (std::optional<q7proto::Bytes> m = decoder_.Next()) {
            lastHeard_ = Clock::now();
            if (IsRefusal(*m)) {
                refusal_ = RefusalOf(*m);
                ended = true;
            } else if ((*m)[0] == q7proto::LAN_SEALED_ANSWER && channel_ && !channel_->Unseal(m->data(), m->size())) {
                *reason = "a message from the server failed its check (tampered, replayed, reordered or cut)";
                Close();
                return false;
            }
        }
        if (decoder_.Failed()) {
            *reason = "the server sent a broken frame";
            Close();
            return false;
        }
        if (ended) break;
    }
    std::error_code ignored;
    socket_.non_blocking(false, ignored);
    if (!ended) return true;
    // When a refusal ended the loop ec holds no error, so the refusal has to be looked at first.
    // It is copied, not taken, and stays for TakeRefusal.
    if (!refusal_.empty()) *reason = refusal_;
    else *reason = ec == asio::error::eof ? "the server closed the connection" : ec.message();
    Close();
    return false;
}

}  // namespace q7fe
