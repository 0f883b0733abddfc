// The server's side of discovery: probes in, rate-limited answers out.
#include "discovery_responder.h"

#include <algorithm>
#include <random>

#include "cli/host_port.h"

namespace q7lan {
namespace {

// Datagrams that are not probes are counted, and the count is logged at most this often.
constexpr auto kReportInterval = std::chrono::seconds(10);
// Any receive that succeeds sets the count back to zero, so only an unbroken run of errors leads
// to the pause.
constexpr int kErrorsBeforePause = 64;
// Includes the answer being sent, which stays at the front of the queue until its send completes.
constexpr size_t kMaxQueuedAnswers = 64;

// An IPv4 address fills the first 4 bytes and leaves the other 12 zero. The port is not part of
// the key, so a sender that changes ports keeps the same bucket.
SenderRateLimit::Key KeyOf(const asio::ip::address &address) {
    SenderRateLimit::Key key{};
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), key.begin());
    } else {
        auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), key.begin());
    }
    return key;
}

}  // namespace

// Buckets fill only when they are looked at, so no timer is needed. At 4 tokens a second an empty
// bucket looked at after 0.5 s holds 2, and it never rises above burst. A time that is not later
// changes nothing, so last cannot move backwards.
void SenderRateLimit::Refill(Bucket &bucket, Clock::time_point now, double burst, double perSecond) {
    if (now > bucket.last) {
        double seconds = std::chrono::duration<double>(now - bucket.last).count();
        bucket.tokens = std::min(burst, bucket.tokens + seconds * perSecond);
        bucket.last = now;
    }
}

void SenderRateLimit::Forget(Clock::time_point now) {
    // The time an empty bucket needs to fill: 8 / 4 = 2 s with the default limits. Past that a
    // sender would have a full bucket anyway, so forgetting it and starting it anew gives it no
    // extra answers. perSecond must be above zero.
    auto idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.burst / limits_.perSecond));
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        if (now - it->second.last >= idle) it = buckets_.erase(it);
        else ++it;
    }
}

bool SenderRateLimit::Allow(const Key &sender, Clock::time_point now) {
    // The bucket is built full but with no real time in it, so refilling is measured from the
    // first call.
    if (!globalStarted_) {
        global_.last = now;
        globalStarted_ = true;
    }
    Refill(global_, now, limits_.globalBurst, limits_.globalPerSecond);

    auto it = buckets_.find(sender);
    if (it == buckets_.end()) {
        // A scan of the whole table at most ten times a second, so a flood of
        // new addresses cannot make every datagram cost one.
        if (buckets_.size() >= limits_.maxSenders && (!forgotOnce_ || now - lastForget_ >= std::chrono::milliseconds(100))) {
            Forget(now);
            lastForget_ = now;
            forgotOnce_ = true;
        }
        // Still full after forgetting: the sender is refused before a token is spent, and Handle
        // can then only answer it through AllowFresh.
        if (buckets_.size() >= limits_.maxSenders) return false;
        it = buckets_.emplace(sender, Bucket{limits_.burst, now}).first;
    }
    Bucket &bucket = it->second;
    Refill(bucket, now, limits_.burst, limits_.perSecond);
    // Both buckets are checked before either is charged, so a refusal by one never costs a token
    // of the other.
    if (bucket.tokens < 1 || global_.tokens < 1) return false;
    bucket.tokens -= 1;
    global_.tokens -= 1;
    return true;
}

// The set and the queue must change together. A repeated nonce is not moved to the back, so it is
// forgotten by when it was first seen: with 4096 remembered, the 4097th new one pushes out the
// oldest.
bool SenderRateLimit::NewNonce(const std::array<uint8_t, 8> &nonce) {
    if (!seen_.insert(nonce).second) return false;
    seenOrder_.push_back(nonce);
    if (seenOrder_.size() > limits_.nonces) {
        seen_.erase(seenOrder_.front());
        seenOrder_.pop_front();
    }
    return true;
}

bool SenderRateLimit::AllowFresh(Clock::time_point now) {
    if (!freshStarted_) {
        fresh_.last = now;
        freshStarted_ = true;
    }
    // This bucket is separate from global_, so with the default limits the two together allow at
    // most 600 answers a second once their bursts are spent.
    Refill(fresh_, now, limits_.freshBurst, limits_.freshPerSecond);
    if (fresh_.tokens < 1) return false;
    fresh_.tokens -= 1;
    return true;
}

DiscoveryResponder::DiscoveryResponder(asio::any_io_executor executor, Log &log, std::string name,
                                       CountsSource counts, SenderRateLimit::Limits limits)
    : socket_(executor), pause_(executor), log_(log), name_(std::move(name)), counts_(std::move(counts)), limit_(limits) {
    // Drawn once per object and copied into every answer, so it stays the same for as long as this
    // responder lives.
    std::random_device random;
    for (auto &byte : instance_) byte = static_cast<uint8_t>(random());
}

bool DiscoveryResponder::Open(const asio::ip::address &address, uint16_t port, std::string *error) {
    asio::ip::udp::endpoint endpoint(address, port);
    std::error_code ec;
    socket_.open(endpoint.protocol(), ec);
    if (!ec) socket_.bind(endpoint, ec);
    if (ec) {
        // Closing after a failed bind leaves the socket unopened, so Close will not log a report
        // for it.
        std::error_code ignored;
        socket_.close(ignored);
        if (error)
            *error = "cannot answer discovery probes on UDP " + q7cli::HostPort(address.to_string(), port) + ": " +
                     ec.message();
        return false;
    }
    port_ = port;
    // Bound to every interface, there is no single address to announce, so address_ keeps its zero
    // bytes.
    if (address.is_unspecified()) {
        family_ = q7proto::DISCOVERY_FAMILY_SENDER;
    } else if (address.is_v4()) {
        family_ = q7proto::DISCOVERY_FAMILY_IPV4;
        auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), address_.begin());
    } else {
        family_ = q7proto::DISCOVERY_FAMILY_IPV6;
        auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), address_.begin());
    }
    // Set before the first receive; otherwise the first datagram would find the report interval
    // long over and log at once.
    lastReport_ = SenderRateLimit::Clock::now();
    Receive();
    return true;
}

// The flag goes up first because cancelled handlers still run later with an error, and they check
// it before they touch the queue or start another receive. Those handlers hold this, so the object
// must outlive them.
void DiscoveryResponder::Close() {
    closing_ = true;
    pause_.cancel();
    std::error_code ignored;
    // The check keeps a responder that was never opened, or is closed already, from logging.
    if (socket_.is_open()) ReportIgnored();
    socket_.close(ignored);
}

// One receive is outstanding at a time because buffer_ and sender_ are shared. Handle must be done
// with both before Receive is called again, as the next datagram overwrites them.
void DiscoveryResponder::Receive() {
    socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](std::error_code ec, size_t length) {
        // Only Close ends the loop: some platforms report a port-unreachable
        // answer to an earlier datagram, or a datagram cut short, as an error of
        // their own choosing, and each such error concerns one datagram only.
        if (closing_) return;
        if (!ec) {
            errorsInARow_ = 0;
            Handle(length);
            Receive();
            return;
        }
        ++ignored_;
        if (++errorsInARow_ < kErrorsBeforePause) {
            Receive();
            return;
        }
        // A socket failing on every receive would spin: give it a moment.
        errorsInARow_ = 0;
        // The wait handler restarts the loop. It checks closing_ as well as the error, since the
        // timer may have run out just before Close cancelled it.
        pause_.expires_after(std::chrono::milliseconds(50));
        pause_.async_wait([this](std::error_code waitError) {
            if (!waitError && !closing_) Receive();
        });
    });
}

void DiscoveryResponder::Handle(size_t length) {
    auto now = SenderRateLimit::Clock::now();
    // For a valid probe NewNonce runs before Allow, so the nonce is remembered even when the
    // sender's own bucket pays for the answer. A later copy of it then cannot draw on the fresh
    // bucket.
    std::optional<q7proto::Nonce> nonce = q7proto::ReadProbe(buffer_.data(), length);
    if (!nonce) {
        ++ignored_;
    } else if (bool fresh = limit_.NewNonce(*nonce);
               !limit_.Allow(KeyOf(sender_.address()), now) && !(fresh && limit_.AllowFresh(now))) {
        ++limited_;
    } else {
        q7proto::ServerAnnouncement a;
        a.name = name_;
        a.port = port_;
        Counts counts = counts_ ? counts_() : Counts{};
        a.games = counts.games;
        a.players = counts.players;
        a.members = counts.members;
        a.flags = counts.flags;
        a.family = family_;
        a.address = address_;
        a.nonce = *nonce;
        a.instance = instance_;
        // The token is already spent here, so a dropped answer still counts against the sender's
        // rate.
        if (outbox_.size() >= kMaxQueuedAnswers) {
            // The network is not taking answers as fast as they are allowed:
            // drop this one, as a full link would, and its sender probes again.
            ++limited_;
        } else {
            outbox_.push_back({q7proto::MakeAnswer(a), sender_});
            // A size of 1 means that nothing was being sent. Otherwise the completion handler of
            // the current send reaches this answer, so sends never overlap.
            if (outbox_.size() == 1) SendNext();
        }
    }
    // No timer drives the report: counts wait for the next datagram received without error, or for
    // Close.
    if (now - lastReport_ >= kReportInterval) ReportIgnored();
}

void DiscoveryResponder::SendNext() {
    // The send reads straight from the queue's front entry. Adding to the back of a deque leaves
    // that entry in place, and only the handler removes it. A failed send is dropped without a
    // retry and is not counted as answered.
    const Outgoing &next = outbox_.front();
    socket_.async_send_to(asio::buffer(&next.answer, sizeof next.answer), next.to, [this](std::error_code ec, size_t) {
        if (closing_) return;
        if (!ec) ++answered_;
        outbox_.pop_front();
        if (!outbox_.empty()) SendNext();
    });
}

void DiscoveryResponder::ReportIgnored() {
    // The totals are never reset, because the accessors return them; each report gives the
    // difference from what was logged before.
    uint64_t ignored = ignored_ - reportedIgnored_, limited = limited_ - reportedLimited_;
    lastReport_ = SenderRateLimit::Clock::now();
    if (ignored == 0 && limited == 0) return;
    log_.Line("discovery: ignored " + std::to_string(ignored) + " datagrams that were not probes and held back " +
              std::to_string(limited) + " answers to senders over their rate");
    reportedIgnored_ += ignored;
    reportedLimited_ += limited;
}

}  // namespace q7lan
