// q7relay: a recording, tampering relay between front ends and a LAN server on
// loopback, for the secure channel's end-to-end tests.
//
//   q7relay UPSTREAM_PORT RECORD_DIR MODE
//
// Listens on 127.0.0.1 (an ephemeral port, printed as "relaying on
// 127.0.0.1:PORT"), connects each client to 127.0.0.1:UPSTREAM_PORT, and
// appends every byte each way to RECORD_DIR/N.up and RECORD_DIR/N.down (N
// counts connections from 1). It forwards whole frames, so MODE can change
// the front end's connection (the one that opens with LAN_SECURE_HELLO):
//
// K counts a connection's frames one way, keepalives and their answers aside.
//
//   pass            forwards everything unchanged
//   flip-up:K       flips the last byte of the front end's Kth frame to the server
//   flip-down:K     the same for the server's Kth frame to the front end
//   repeat-up:K     sends the front end's Kth frame twice
//   cut-up:K        sends only the first half of the front end's Kth frame's body
//   version-up:V    rewrites the version of the front end's hello to V
//   version-down:V  rewrites the version of the server's welcome to V
//   replay          a later front end's frames after its hello are replaced by
//                   the first front end's recorded frames after its hello
#include <asio.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/lan_messages.h"

namespace {

using q7proto::Bytes;

struct Mode {
    std::string kind = "pass";
    long value = 0;
};

std::mutex gLock;
std::vector<Bytes> gRecordedFrames;  // the first front end's frames after its hello
bool gRecorded = false;

class Link : public std::enable_shared_from_this<Link> {
public:
    Link(asio::ip::tcp::socket client, asio::io_context &io, int number, const std::string &dir, const Mode &mode)
        : client_(std::move(client)), server_(io), number_(number), mode_(mode),
          up_(dir + "/" + std::to_string(number) + ".up", std::ios::binary),
          down_(dir + "/" + std::to_string(number) + ".down", std::ios::binary) {}

    void Start(uint16_t upstream) {
        std::error_code ec;
        server_.connect({asio::ip::address_v4::loopback(), upstream}, ec);
        if (ec) return Close();
        Pump(true);
        Pump(false);
    }

private:
    // up: front end to server.
    void Pump(bool up) {
        auto self = shared_from_this();
        auto &from = up ? client_ : server_;
        auto *buffer = up ? upBuffer_ : downBuffer_;
        from.async_read_some(asio::buffer(buffer, sizeof upBuffer_), [this, self, up, buffer](std::error_code ec, size_t n) {
            // The front end is done sending: pass the end on, keep what the server still sends.
            if (ec && up) {
                std::error_code ignored;
                server_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                return;
            }
            if (ec) return Close();
            auto &decoder = up ? upDecoder_ : downDecoder_;
            decoder.Feed(buffer, n);
            while (auto frame = decoder.Next()) Forward(up, std::move(*frame));
            if (decoder.Failed()) return Close();
            Pump(up);
        });
    }

    void Forward(bool up, Bytes message) {
        long &count = up ? upFrames_ : downFrames_;
        // Keepalives and their answers (sealed one-byte messages) come at any
        // time: K counts the other frames, so it names the same message every run.
        const bool keepalive = message.size() == 1 + 1 + 16 &&
                               (message[0] == q7proto::LAN_SEALED || message[0] == q7proto::LAN_SEALED_ANSWER);
        if (!keepalive) ++count;
        if (up && count == 1) secure_ = !message.empty() && message[0] == q7proto::LAN_SECURE_HELLO;
        std::vector<Bytes> out{message};
        if (secure_) out = Tamper(up, keepalive ? 0 : count, std::move(message));
        for (const Bytes &m : out) Send(up, m.empty() ? Bytes{} : q7proto::EncodeFrame(m), m);
    }

    // count: the frame's place, 0 for a keepalive or its answer.
    std::vector<Bytes> Tamper(bool up, long count, Bytes message) {
        const std::string &k = mode_.kind;
        if (up && count != 1 && frontEnd_ == 1) {
            std::lock_guard guard(gLock);
            gRecordedFrames.push_back(message);
        }
        // Only the front end's own connection opens with the secure hello; the
        // screen's connections pass untouched.
        if (up && count == 1 && frontEnd_ == 0 && !message.empty() && message[0] == q7proto::LAN_SECURE_HELLO) {
            std::lock_guard guard(gLock);
            frontEnd_ = gRecorded ? 2 : 1;
            gRecorded = true;
        }
        if (k == "flip-up" && up && count == mode_.value) message.back() ^= 0x01;
        if (k == "flip-down" && !up && count == mode_.value) message.back() ^= 0x01;
        if (k == "repeat-up" && up && count == mode_.value) return {message, message};
        if (k == "cut-up" && up && count == mode_.value) message.resize(1 + (message.size() - 1) / 2);
        if (k == "version-up" && up && count == 1 && message.size() >= 3) {
            message[1] = static_cast<uint8_t>(mode_.value & 0xFF);
            message[2] = static_cast<uint8_t>(mode_.value >> 8);
        }
        if (k == "version-down" && !up && message.size() >= 3 && message[0] == q7proto::LAN_SECURE_WELCOME) {
            message[1] = static_cast<uint8_t>(mode_.value & 0xFF);
            message[2] = static_cast<uint8_t>(mode_.value >> 8);
        }
        if (k == "replay" && up && count != 1 && frontEnd_ == 2) {
            std::lock_guard guard(gLock);
            std::vector<Bytes> recorded = std::move(gRecordedFrames);
            gRecordedFrames.clear();
            return recorded;  // once: later frames of this front end are dropped
        }
        return {message};
    }

    void Send(bool up, const Bytes &frame, const Bytes &) {
        if (frame.empty() || (up && upShut_)) return;
        (up ? up_ : down_).write(reinterpret_cast<const char *>(frame.data()), static_cast<std::streamsize>(frame.size()));
        (up ? up_ : down_).flush();
        std::error_code ec;
        asio::write(up ? server_ : client_, asio::buffer(frame), ec);
        // A server that refused and closed may still have its reason on the
        // way down: only the way up stops.
        if (ec && up) upShut_ = true;
        else if (ec) Close();
    }

    void Close() {
        std::error_code ignored;
        client_.close(ignored);
        server_.close(ignored);
    }

    asio::ip::tcp::socket client_, server_;
    int number_;
    Mode mode_;
    std::ofstream up_, down_;
    q7proto::FrameDecoder upDecoder_, downDecoder_;
    uint8_t upBuffer_[4096], downBuffer_[4096];
    long upFrames_ = 0, downFrames_ = 0;
    bool secure_ = false;
    bool upShut_ = false;
    int frontEnd_ = 0;  // 1: the first front end (recorded), 2: a later one
};

void Accept(asio::ip::tcp::acceptor &acceptor, asio::io_context &io, uint16_t upstream, const std::string &dir,
            const Mode &mode, int &count) {
    acceptor.async_accept([&acceptor, &io, upstream, &dir, &mode, &count](std::error_code ec, asio::ip::tcp::socket socket) {
        if (!ec) std::make_shared<Link>(std::move(socket), io, ++count, dir, mode)->Start(upstream);
        Accept(acceptor, io, upstream, dir, mode, count);
    });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: q7relay UPSTREAM_PORT RECORD_DIR MODE\n");
        return 2;
    }
    uint16_t upstream = static_cast<uint16_t>(std::stoi(argv[1]));
    Mode mode;
    std::string m = argv[3];
    if (auto colon = m.find(':'); colon != std::string::npos) {
        mode.kind = m.substr(0, colon);
        mode.value = std::stol(m.substr(colon + 1));
    } else {
        mode.kind = m;
    }
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::printf("relaying on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    int count = 0;
    const std::string dir = argv[2];  // outlives every accept
    Accept(acceptor, io, upstream, dir, mode, count);
    // Started in the background by a script, where SIGINT may be ignored.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](std::error_code, int) { io.stop(); });
    io.run();
}
