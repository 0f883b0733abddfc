// The front end's connection to a LAN server: the TCP stream, its frames and
// the secure channel over it, with every blocking step under a deadline.
// Not locked: LanSession serialises every call on it.
#pragma once
#include <asio.hpp>

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/frame_codec.h"
#include "protocol/front_end_identity.h"
#include "protocol/secure_channel.h"
#include "protocol/staggered_connect.h"

namespace q7fe {

struct Player;

class SecureConnection {
public:
    using Clock = std::chrono::steady_clock;

    // The most one Consume takes in: what a server sends between requests
    // (keepalive answers) is a few bytes; anything more waits in the socket.
    static constexpr size_t kConsumeCap = 64 * 1024;

    // requestDeadline: only for the messages, which say how long was waited.
    // identity: the front end's, proven in the hello; it outlives the connection.
    SecureConnection(std::chrono::milliseconds requestDeadline, const q7proto::FrontEndIdentity &identity);

    // Begins connecting without waiting; once the TCP connection stands the
    // secure hello goes out at once, ahead of the server's greeting.
    void Begin(const std::string &host, uint16_t port, Clock::time_point deadline);
    // Connects (going on from Begin to the same server, under its deadline),
    // reads the greeting, opens the secure channel and introduces the player.
    bool Open(const std::string &host, uint16_t port, const Player &player, Clock::time_point deadline,
              std::string *error);
    bool IsOpen() const { return socket_.is_open() && channel_ && channel_->Open(); }
    // Begun to this server and not yet opened.
    bool PendingTo(const std::string &host, uint16_t port) const {
        return pending_.begun && host == host_ && port == port_;
    }
    void Close();

    // One sealed request and its sealed answer of answerType and answerSize.
    // Whatever else the server sends meanwhile is passed over, within the same deadline.
    std::optional<q7proto::Bytes> Exchange(const void *message, size_t length, uint8_t answerType, size_t answerSize,
                                           Clock::time_point deadline, std::string *error);
    // One sealed message that has no answer.
    bool Send(const void *message, size_t length, Clock::time_point deadline, std::string *error);

    // What has arrived, without waiting, up to kConsumeCap bytes: keepalive
    // answers and anything else sealed are taken and dropped. False with
    // *reason once the connection ended, was refused or broke.
    bool Consume(std::string *reason);

    // The server's reason for refusing the last channel, read where no
    // request could report it; taken by the next request.
    std::string TakeRefusal();
    const std::string &Refusal() const { return refusal_; }
    bool TimedOut() const { return timedOut_; }
    const q7proto::ChannelBinding &Binding() const { return channel_->Binding(); }
    Clock::time_point LastSent() const { return lastSent_; }
    Clock::time_point LastHeard() const { return lastHeard_; }

private:
    template <typename Done>
    bool RunUntil(Clock::time_point deadline, Done done);
    bool Write(const q7proto::Bytes &frame, Clock::time_point deadline, std::string *error);
    std::optional<q7proto::Bytes> ReadMessage(Clock::time_point deadline, std::string *error);
    void TakeLastWords();
    void AbandonPending();
    void SendHelloEarly();
    std::string Within(const char *what) const;

    const std::chrono::milliseconds requestDeadline_;
    const q7proto::FrontEndIdentity &identity_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    q7proto::FrameDecoder decoder_;
    std::optional<q7proto::SecureChannel> channel_;
    std::string refusal_;
    bool timedOut_ = false;  // the last failed operation ran out of time
    std::string host_;
    uint16_t port_ = 0;
    Clock::time_point lastSent_ = Clock::now();
    Clock::time_point lastHeard_ = Clock::now();

    // A connection begun and not yet taken up by Open. Its handlers refer
    // only to these members.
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
    } pending_;
    std::shared_ptr<q7proto::StaggeredConnect> connector_;
};

}  // namespace q7fe
