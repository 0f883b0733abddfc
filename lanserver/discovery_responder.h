// Answering discovery probes over UDP on the server's port number, with a
// per-sender rate limit, so front ends on the LAN find the server by themselves.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "log.h"
#include "protocol/discovery.h"

namespace q7lan {

// Token buckets per sender address, and one for all senders together: a sender
// gets a burst of answers and then a few a second; a flood from spoofed
// addresses still gets no more than the global rate. The table of senders is
// bounded: when it is full, senders idle long enough to have a full bucket are
// forgotten, and a new sender past that is refused until room frees up.
//
// A sender's source address can be forged, so its bucket can be spent by
// someone else: a probe over its sender's rate is still answered when its
// nonce was not seen lately, from a global bucket of its own (AllowFresh). A
// front end makes a new nonce for every round of probes, so its own probes
// get answers however many forged ones came before; a forger who repeats a
// nonce gets nothing from this bucket, and one who makes new ones spends a
// budget shared by everybody and no more than the global rate.
class SenderRateLimit {
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::array<uint8_t, 16>;

    struct Limits {
        double burst = 8;         // answers a new sender may get at once
        double perSecond = 4;     // then this many a second
        double globalBurst = 500;
        double globalPerSecond = 500;
        size_t maxSenders = 4096;
        double freshBurst = 100;      // probes over their sender's rate, with a nonce not seen lately
        double freshPerSecond = 100;
        size_t nonces = 4096;         // how many of the latest nonces are remembered
    };
    SenderRateLimit() : SenderRateLimit(Limits{}) {}
    explicit SenderRateLimit(Limits limits)
        : limits_(limits), global_{limits.globalBurst, {}}, fresh_{limits.freshBurst, {}} {}

    // Takes a token for this sender if it and the global bucket have one.
    bool Allow(const Key &sender, Clock::time_point now);
    // Remembers the nonce of a probe; true when it is not one of the latest seen.
    bool NewNonce(const std::array<uint8_t, 8> &nonce);
    // For a probe with a new nonce that Allow refused: a token of the bucket
    // that new nonces share.
    bool AllowFresh(Clock::time_point now);
    size_t Senders() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    static void Refill(Bucket &bucket, Clock::time_point now, double burst, double perSecond);
    void Forget(Clock::time_point now);

    Limits limits_;
    Bucket global_;
    bool globalStarted_ = false;
    Bucket fresh_;
    bool freshStarted_ = false;
    std::set<std::array<uint8_t, 8>> seen_;        // the latest nonces, for lookup
    std::deque<std::array<uint8_t, 8>> seenOrder_;  // the same, oldest first, for forgetting
    std::map<Key, Bucket> buckets_;
    Clock::time_point lastForget_{};
    bool forgotOnce_ = false;
};

class DiscoveryResponder {
public:
    // What an answer tells besides the name: filled in for every answer.
    struct Counts {
        uint16_t games = 0;
        uint16_t players = 0;
        uint16_t members = 0;
        uint8_t flags = 0;  // DISCOVERY_FLAG_*
    };
    using CountsSource = std::function<Counts()>;

    // name: announced as it stands (cut to what the answer holds).
    // Its handlers run on executor: give it a strand where the context has
    // several threads, since nothing here is locked.
    DiscoveryResponder(asio::any_io_executor executor, Log &log, std::string name, CountsSource counts,
                       SenderRateLimit::Limits limits = {});
    DiscoveryResponder(asio::io_context &io, Log &log, std::string name, CountsSource counts,
                       SenderRateLimit::Limits limits = {})
        : DiscoveryResponder(io.get_executor(), log, std::move(name), std::move(counts), limits) {}
    // Binds UDP on address:port and starts answering. False with *error when the port is taken.
    bool Open(const asio::ip::address &address, uint16_t port, std::string *error);
    // On the I/O thread. Logs what was ignored since the last report.
    void Close();

    // Readable from any thread, for tests and the log.
    uint64_t Answered() const { return answered_; }
    uint64_t Ignored() const { return ignored_; }   // not a well-formed probe
    uint64_t Limited() const { return limited_; }   // a probe over its sender's rate
    const q7proto::Nonce &Instance() const { return instance_; }

private:
    void Receive();
    void Handle(size_t length);
    void SendNext();
    void ReportIgnored();

    asio::ip::udp::socket socket_;
    asio::steady_timer pause_;  // after many receive errors in a row
    bool closing_ = false;
    int errorsInARow_ = 0;
    Log &log_;
    std::string name_;
    CountsSource counts_;
    SenderRateLimit limit_;
    q7proto::Nonce instance_{};
    uint8_t family_ = q7proto::DISCOVERY_FAMILY_SENDER;
    std::array<uint8_t, 16> address_{};
    uint16_t port_ = 0;
    asio::ip::udp::endpoint sender_;
    std::array<uint8_t, q7proto::kReceiveBuffer> buffer_{};
    struct Outgoing {
        q7proto::DiscoveryAnswer answer;
        asio::ip::udp::endpoint to;
    };
    std::deque<Outgoing> outbox_;  // the front one is being sent
    std::atomic<uint64_t> answered_{0}, ignored_{0}, limited_{0};
    uint64_t reportedIgnored_ = 0, reportedLimited_ = 0;
    SenderRateLimit::Clock::time_point lastReport_{};
};

}  // namespace q7lan
