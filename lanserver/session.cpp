// Client connection: reading frames, handing them to the request handler, queued writes.
#include "session.h"

#include <asio/write.hpp>

namespace q7lan {

Session::Session(asio::ip::tcp::socket socket, ConnectionId id, SessionContext &context)
    : socket_(std::move(socket)), stallTimer_(socket_.get_executor()), id_(id), context_(context) {}

void Session::Start() {
    std::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    auto peer = socket_.remote_endpoint(ec);
    std::string from = ec ? std::string("an unknown address")
                          : peer.address().to_string() + ":" + std::to_string(peer.port());
    Reply greeting = context_.handler.Connect(id_, from);
    for (const auto &line : greeting.log) context_.log.Line(line);
    Send(greeting);
    Read();
}

void Session::Close(std::string_view why) {
    if (closed_) return;
    closed_ = true;
    ++stallGeneration_;
    stallTimer_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    for (const auto &line : context_.handler.Disconnect(id_, why)) context_.log.Line(line);
    if (context_.closed) context_.closed(id_);
}

void Session::Read() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](std::error_code ec, size_t length) {
                                if (self->closed_) return;
                                if (ec == asio::error::eof) return self->Close("closed by the client");
                                if (ec) return self->Close("connection lost: " + ec.message());
                                self->Received(length);
                            });
}

void Session::Received(size_t length) {
    decoder_.Feed(readBuffer_.data(), length);
    bool frameCompleted = false;
    while (auto message = decoder_.Next()) {
        frameCompleted = true;
        Reply reply = context_.handler.Handle(id_, *message);
        for (const auto &line : reply.log) context_.log.Line(line);
        if (reply.close) return Close("the client asked to disconnect");
        Send(reply);
        if (closed_) return;
        // A refused secure channel: its refusal goes out first, nothing more is read.
        if (!reply.closeWhy.empty()) {
            closeWhenSent_ = reply.closeWhy;
            if (writing_.empty() && pending_.empty()) Close(closeWhenSent_);
            return;
        }
    }
    if (decoder_.Failed()) return Close("a frame length of 0 or more than 512 bytes");
    WatchForStall(frameCompleted);
    Read();
}

void Session::Send(const Reply &reply) {
    for (const auto &message : reply.messages) {
        auto frame = q7proto::EncodeFrame(message);
        pending_.insert(pending_.end(), frame.begin(), frame.end());
    }
    size_t unsent = writing_.size() + pending_.size();
    if (unsent > context_.options.sendCap)
        return Close("it stopped reading: " + std::to_string(unsent) + " bytes unsent, past the cap of " +
                     std::to_string(context_.options.sendCap));
    Write();
}

void Session::Write() {
    if (!writing_.empty() || pending_.empty()) return;
    writing_.swap(pending_);
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](std::error_code ec, size_t) {
        if (self->closed_) return;
        if (ec) return self->Close("sending failed: " + ec.message());
        self->writing_.clear();
        if (!self->closeWhenSent_.empty() && self->pending_.empty()) return self->Close(self->closeWhenSent_);
        self->Write();
    });
}

// The clock runs from the first byte of a frame and restarts only when a frame
// completes, so trickling one byte at a time cannot hold a connection open.
void Session::WatchForStall(bool frameCompleted) {
    if (decoder_.Partial() == 0) {
        if (stallWatched_) {
            stallWatched_ = false;
            ++stallGeneration_;
            stallTimer_.cancel();
        }
        return;
    }
    if (stallWatched_ && !frameCompleted) return;
    stallWatched_ = true;
    uint64_t generation = ++stallGeneration_;
    stallTimer_.expires_after(context_.options.stallTimeout);
    stallTimer_.async_wait([self = shared_from_this(), generation](std::error_code ec) {
        if (ec || self->closed_ || generation != self->stallGeneration_) return;
        self->Close("it sent part of a message and then nothing for " +
                    std::to_string(self->context_.options.stallTimeout.count()) + " ms");
    });
}

}  // namespace q7lan
