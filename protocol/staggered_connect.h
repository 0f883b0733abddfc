// Connecting over a LAN that loses frames: a TCP connect whose first SYN (or
// its answer) is lost waits a whole second for the system's first retry.
// StaggeredConnect does not wait it out: while no attempt has connected, it
// starts another one every stagger, up to a few in all, and the first that
// connects is the connection; the others are closed. On a LAN that loses
// nothing the first attempt connects within a millisecond and no other is
// made.
#pragma once
#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace q7proto {

class StaggeredConnect : public std::enable_shared_from_this<StaggeredConnect> {
public:
    using Done = std::function<void(const std::error_code &)>;
    static constexpr std::chrono::milliseconds kStagger{300};
    static constexpr int kAttempts = 4;

    // Connects *target (closed) to one of endpoints; done runs once, on the
    // socket's executor, with the result. The caller keeps target alive
    // until then.
    static std::shared_ptr<StaggeredConnect> Start(asio::ip::tcp::socket &target,
                                                   std::vector<asio::ip::tcp::endpoint> endpoints, Done done) {
        auto c = std::shared_ptr<StaggeredConnect>(new StaggeredConnect(target, std::move(endpoints), std::move(done)));
        c->Attempt();
        return c;
    }
    // Attempts made so far.
    size_t Attempts() const { return attempts_.size(); }
    // Closes every attempt; done runs with operation_aborted unless it ran.
    void Cancel() {
        timer_.cancel();
        for (auto &socket : attempts_) {
            std::error_code ignored;
            socket->close(ignored);
        }
    }

private:
    StaggeredConnect(asio::ip::tcp::socket &target, std::vector<asio::ip::tcp::endpoint> endpoints, Done done)
        : target_(target), endpoints_(std::move(endpoints)), done_(std::move(done)), timer_(target.get_executor()) {}

    void Attempt() {
        auto socket = std::make_shared<asio::ip::tcp::socket>(target_.get_executor());
        attempts_.push_back(socket);
        asio::async_connect(*socket, endpoints_, [self = shared_from_this(), socket](const std::error_code &ec,
                                                                                    const asio::ip::tcp::endpoint &) {
            self->Finished(socket, ec);
        });
        if (static_cast<int>(attempts_.size()) < kAttempts) {
            timer_.expires_after(kStagger);
            timer_.async_wait([self = shared_from_this()](const std::error_code &ec) {
                if (!ec && !self->finished_) self->Attempt();
            });
        }
    }

    // The first attempt to end decides: connected, or refused or unreachable,
    // which is the answer for all of them. An attempt whose SYN was lost
    // never ends by itself before another connects.
    void Finished(const std::shared_ptr<asio::ip::tcp::socket> &socket, const std::error_code &ec) {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        if (!ec) target_ = std::move(*socket);
        for (auto &other : attempts_) {
            std::error_code ignored;
            if (other != socket || ec) other->close(ignored);
        }
        done_(ec);
    }

    asio::ip::tcp::socket &target_;
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    Done done_;
    asio::steady_timer timer_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> attempts_;
    bool finished_ = false;
};

}  // namespace q7proto
