// q7lanfloor: the floor the server's list answers are measured against. It
// reads a games file as the server does, frames the list answer once, and
// then does nothing but write those bytes for every list request, on one
// thread: no request handling, no locking, no timeouts. q7lanload starts it
// in place of the server with --lanserver; the difference between the two is
// what the server's own work costs.
#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include <asio.hpp>

#include "lanserver/games_file.h"
#include "lanserver/request_handler.h"

namespace {

using asio::ip::tcp;
using Answer = std::shared_ptr<const q7proto::Bytes>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Answer answer) : socket_(std::move(socket)), answer_(std::move(answer)) {}

    void Start() {
        std::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        greetingDue_ = true;
        Write();
        Read();
    }

private:
    void Read() {
        socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](std::error_code ec, size_t n) {
            if (ec) return;
            self->decoder_.Feed(self->in_.data(), n);
            while (auto message = self->decoder_.Next())
                if (*message == q7proto::Bytes{CLTMSG_LISTREQUEST}) ++self->due_;
            if (self->decoder_.Failed()) return;
            self->Write();
            // Bounded as the server is: past 64 answers due, reading waits.
            if (self->due_ < 64) self->Read();
            else self->paused_ = true;
        });
    }

    void Write() {
        if (writing_ || (due_ == 0 && !greetingDue_)) return;
        static const q7proto::Bytes kAttached{1, 0, 0};
        std::array<asio::const_buffer, 16> buffers{};
        size_t count = 0, answers = 0;
        if (greetingDue_) buffers[count++] = asio::buffer(kAttached);
        for (; count < buffers.size() && answers < due_; ++answers) buffers[count++] = asio::buffer(*answer_);
        writing_ = true;
        asio::async_write(socket_, buffers, [self = shared_from_this(), answers](std::error_code ec, size_t) {
            self->writing_ = false;
            if (ec) return;
            self->greetingDue_ = false;
            self->due_ -= answers;
            self->Write();
            if (self->paused_ && self->due_ < 32) {
                self->paused_ = false;
                self->Read();
            }
        });
    }

    tcp::socket socket_;
    Answer answer_;
    q7proto::FrameDecoder decoder_;
    std::array<uint8_t, 4096> in_{};
    size_t due_ = 0;
    bool greetingDue_ = false, writing_ = false, paused_ = false;
};

void Accept(tcp::acceptor &acceptor, const Answer &answer) {
    acceptor.async_accept([&acceptor, answer](std::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<Connection>(std::move(socket), answer)->Start();
        Accept(acceptor, answer);
    });
}

}  // namespace

int main(int argc, char **argv) {
    std::string games;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--games") games = argv[i + 1];
    if (games.empty()) {
        std::fprintf(stderr, "usage: q7lanfloor --games FILE [the server's other options, ignored]\n");
        return 2;
    }
    q7lan::GamesFile file = q7lan::LoadGamesFile(games);
    if (!file.errors.empty()) {
        std::fprintf(stderr, "%s\n", file.errors.front().c_str());
        return 2;
    }
    q7lan::HandlerLimits limits;
    q7lan::RequestHandler handler(limits);
    for (const auto &seed : file.games) handler.Seed(seed);
    Answer answer = handler.Handle(1, q7proto::Bytes{CLTMSG_LISTREQUEST}).list;

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::printf("listening on 127.0.0.1:%u with %zu seeded games, a prebuilt answer of %zu bytes\n",
                acceptor.local_endpoint().port(), file.games.size(), answer->size());
    std::fflush(stdout);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code, int) { io.stop(); });
    Accept(acceptor, answer);
    io.run();
    return 0;
}
