// The request handler without sockets, with a front end per connection and a
// clock the test moves: what one connection's message leaves for another is
// carried to it as the server's sessions would carry it, owners answer their
// asks, and a join's rechecks move the clock when nothing else is left to do.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lanserver/request_handler.h"
#include "secure_front_end.h"

namespace q7lantest {

class HandlerParty {
public:
    using Clock = q7lan::RequestHandler::Clock;
    using ConnectionId = q7lan::ConnectionId;

    explicit HandlerParty(q7lan::HandlerLimits limits = {}) : handler(limits, [this] { return now; }) {
        handler.SetWake([this](ConnectionId connection) { woken_.insert(connection); });
    }

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    q7lan::RequestHandler handler;

    // The connection's front end, its channel open; the channel's own log
    // line is not kept.
    SecureFrontEnd &Front(ConnectionId connection) {
        auto &front = fronts_[connection];
        if (!front) {
            front = std::make_unique<SecureFrontEnd>(TransportOf(connection));
            EXPECT_TRUE(front->Open()) << connection;
            log_.clear();
        }
        return *front;
    }
    bool Has(ConnectionId connection) const { return fronts_.count(connection) > 0; }

    // A message in the clear, and the reply as the handler gives it.
    q7lan::Reply Plain(ConnectionId connection, const Bytes &message) { return handler.Handle(connection, message); }

    // The log lines since the last call.
    std::vector<std::string> TakeLog() {
        std::vector<std::string> taken;
        taken.swap(log_);
        return taken;
    }
    // The connection goes; what it had not read goes with it.
    std::vector<std::string> Leave(ConnectionId connection, std::string_view why) {
        fronts_.erase(connection);
        inbox_.erase(connection);
        rechecks_.erase(connection);
        auto log = handler.Disconnect(connection, why);
        RunUntil(now);
        return log;
    }
    // Why the handler closed the connection, if it did.
    std::optional<std::string> Dropped(ConnectionId connection) const {
        auto it = drops_.find(connection);
        if (it == drops_.end()) return std::nullopt;
        return it->second;
    }

    // Carries out what is due up to `until`, the clock moving to each
    // recheck in turn, and leaves the clock at `until`.
    void RunUntil(Clock::time_point until) {
        while (Step(until)) {
        }
        now = std::max(now, until);
    }
    // Runs action when the clock reaches `when`, as a recheck runs.
    void At(Clock::time_point when, std::function<void()> action) { actions_.emplace(when, std::move(action)); }
    // The connection's front end reads nothing until Unmute: an owner fallen silent.
    void Mute(ConnectionId connection) { muted_.insert(connection); }
    void Unmute(ConnectionId connection) { muted_.erase(connection); }

    // When the next recheck is due, if any.
    std::optional<Clock::time_point> NextRecheck() const {
        std::optional<Clock::time_point> next;
        for (const auto &[connection, at] : rechecks_)
            if (!next || at < *next) next = at;
        return next;
    }

private:
    SecureFrontEnd::Transport TransportOf(ConnectionId connection) {
        SecureFrontEnd::Transport transport;
        transport.send = [this, connection](const Bytes &wire) {
            if (drops_.count(connection)) return false;
            Deliver(connection, handler.Handle(connection, wire));
            return true;
        };
        transport.receive = [this, connection]() -> std::optional<Bytes> {
            ConnectionId outer = receiving_;
            receiving_ = connection;
            std::optional<Bytes> got;
            for (;;) {
                auto &box = inbox_[connection];
                if (!box.empty()) {
                    got = std::move(box.front());
                    box.pop_front();
                    break;
                }
                if (!Step(std::nullopt)) break;
            }
            receiving_ = outer;
            return got;
        };
        transport.now = [this] { return now; };
        return transport;
    }

    void Deliver(ConnectionId connection, q7lan::Reply reply) {
        log_.insert(log_.end(), reply.log.begin(), reply.log.end());
        auto &box = inbox_[connection];
        for (Bytes &message : reply.messages) box.push_back(std::move(message));
        // A reply without one says the connection has no join waiting.
        if (reply.recheck) rechecks_[connection] = now + *reply.recheck;
        else rechecks_.erase(connection);
        if (!reply.drop.empty() && !drops_.count(connection)) {
            drops_[connection] = reply.drop;
            rechecks_.erase(connection);
            auto lines = handler.Disconnect(connection, reply.drop);
            log_.insert(log_.end(), lines.begin(), lines.end());
        }
    }

    // One thing to do, in the order a server's sessions would get to them:
    // messages left for a connection, then owners reading theirs, then the
    // earliest recheck no later than `limit`. False when nothing is left.
    bool Step(std::optional<Clock::time_point> limit) {
        if (!woken_.empty()) {
            ConnectionId connection = *woken_.begin();
            woken_.erase(woken_.begin());
            if (!drops_.count(connection)) Deliver(connection, handler.Pending(connection));
            return true;
        }
        for (auto &[connection, box] : inbox_) {
            if (box.empty() || connection == receiving_ || !fronts_.count(connection) || muted_.count(connection)) continue;
            ConnectionId serving = connection;
            fronts_[serving]->ReadArrived([this, serving]() -> std::optional<Bytes> {
                auto &pending = inbox_[serving];
                if (pending.empty()) return std::nullopt;
                Bytes message = std::move(pending.front());
                pending.pop_front();
                return message;
            });
            return true;
        }
        auto next = rechecks_.end();
        for (auto it = rechecks_.begin(); it != rechecks_.end(); ++it)
            if (next == rechecks_.end() || it->second < next->second) next = it;
        if (!actions_.empty() && (next == rechecks_.end() || actions_.begin()->first <= next->second)) {
            auto action = actions_.begin();
            if (limit && action->first > *limit) return false;
            now = std::max(now, action->first);
            auto run = std::move(action->second);
            actions_.erase(action);
            run();
            return true;
        }
        if (next == rechecks_.end() || (limit && next->second > *limit)) return false;
        ConnectionId connection = next->first;
        now = std::max(now, next->second);
        rechecks_.erase(next);
        if (!drops_.count(connection)) Deliver(connection, handler.Pending(connection));
        return true;
    }

    std::map<ConnectionId, std::unique_ptr<SecureFrontEnd>> fronts_;
    std::map<ConnectionId, std::deque<Bytes>> inbox_;
    std::map<ConnectionId, Clock::time_point> rechecks_;
    std::set<ConnectionId> woken_;
    std::map<ConnectionId, std::string> drops_;
    std::multimap<Clock::time_point, std::function<void()>> actions_;
    std::set<ConnectionId> muted_;
    std::vector<std::string> log_;
    ConnectionId receiving_ = 0;
};

}  // namespace q7lantest
