// A blocking LAN client for the attack loads: connects from a chosen local
// address, frames messages out and in with a deadline on every wait, and
// speaks the front end's secure channel.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/frame_codec.h"
#include "protocol/secure_channel.h"

namespace q7load {

using Bytes = std::vector<uint8_t>;

class LanClient {
public:
    // local empty: the system chooses; otherwise an address of this machine
    // (any of 127.0.0.0/8 on Linux) to connect from.
    LanClient(const asio::ip::tcp::endpoint &server, const std::string &local, std::chrono::milliseconds timeout);
    bool Connected() const { return connected_; }
    bool Closed() const { return closed_; }

    bool SendRaw(const Bytes &bytes);
    bool Send(const Bytes &message) { return SendRaw(q7proto::EncodeFrame(message)); }
    // The next whole message; none on timeout or when the connection ends.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout);
    // The server's SYSMSG_ATTACHED.
    bool Greeted(std::chrono::milliseconds timeout);
    // Reads and drops everything until the server closes; false on timeout.
    bool WaitClosed(std::chrono::milliseconds timeout);

    // The secure channel: its hello and the server's welcome.
    bool OpenChannel(std::chrono::milliseconds timeout);
    // A message sealed and framed, to send now or in a burst of several.
    Bytes Sealed(const Bytes &inner) { return q7proto::EncodeFrame(channel_.Seal(inner)); }
    bool SendSealed(const Bytes &inner) { return SendRaw(Sealed(inner)); }
    std::optional<Bytes> ReceiveSealed(std::chrono::milliseconds timeout);
    const q7proto::ChannelBinding &Binding() const { return channel_.Binding(); }
    const q7proto::Identity &ServerIdentity() const { return channel_.ServerIdentity(); }

    void Close();

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    q7proto::FrameDecoder decoder_;
    uint8_t buffer_[8192];
    bool connected_ = false;
    bool closed_ = false;
    q7proto::SecureChannel channel_ = q7proto::SecureChannel::Client();
};

}  // namespace q7load
