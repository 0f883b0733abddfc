// The lines that clients cause in the log (connects, disconnects, requests and
// their refusals), held to a share per peer in each log period and to a rate
// for all peers together; what is not written is counted and said once at the
// period's end, so no flood of connections or requests floods the log.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace q7lan {

class ClientLog {
public:
    enum class Kind : size_t {
        kConnect,
        kDisconnect,
        kGameRemoved,
        kChannel,         // a secure channel opened or refused
        kHelloRefused,
        kCreate,
        kCreateRefused,
        kJoin,
        kJoinRefused,     // for any reason but a wrong password
        kWrongPassword,
        kCount
    };
    struct Limits {
        size_t perPeer = 20;     // lines per period about one peer, besides its one wrong-password line
        size_t perSecond = 250;  // lines a second about all peers together
        size_t summaries = 16;   // peers whose counts a period's end names; the others share one line
    };

    ClientLog() = default;
    explicit ClientLog(Limits limits) : limits_(limits) {}

    // Whether a line of this kind about peer (a PeerKey) may be written now.
    // One that may not is counted for the period's end.
    bool Admit(const std::string &peer, Kind kind, std::chrono::steady_clock::time_point now);
    // A connection closed for wrong passwords, for the peer's count.
    void ClosedForWrongPasswords(const std::string &peer);
    // The counts of the period that ends, as log lines, and a new period.
    std::vector<std::string> EndPeriod(std::chrono::milliseconds period);

private:
    static constexpr size_t kKinds = static_cast<size_t>(Kind::kCount);
    struct Peer {
        size_t written = 0;
        bool wrongPasswordWritten = false;
        std::array<size_t, kKinds> unwritten{};
        size_t closed = 0;
        size_t Unwritten() const;
    };

    Limits limits_;
    std::map<std::string, Peer, std::less<>> peers_;
    std::chrono::steady_clock::time_point second_{};
    size_t writtenThisSecond_ = 0;
};

}  // namespace q7lan
