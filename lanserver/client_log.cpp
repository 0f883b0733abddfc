// Counting the client lines the log does not write.
#include "client_log.h"

#include <algorithm>
#include <numeric>

namespace q7lan {
namespace {

// What each kind is called in a count, as "12 connects".
const char *const kPlural[] = {
    "connects",        "disconnects",    "games removed with their creator", "secure channels opened or refused",
    "refused hellos",  "creates",        "refused creates",                  "joins",
    "refused joins",   "wrong passwords",
};
// Admit and EndPeriod index by the number behind Kind, so the entries must keep the enum's order.
// The assert catches a missing or extra entry, not two that are swapped.
static_assert(std::size(kPlural) == static_cast<size_t>(ClientLog::Kind::kCount));

std::string Shown(const std::string &peer) { return peer.empty() ? std::string("an unknown address") : peer; }

}  // namespace

// Sums every kind, wrong passwords included; EndPeriod subtracts those again because it gives them
// a line of their own.
size_t ClientLog::Peer::Unwritten() const { return std::accumulate(unwritten.begin(), unwritten.end(), size_t{0}); }

bool ClientLog::Admit(const std::string &peer, Kind kind, std::chrono::steady_clock::time_point now) {
    if (now - second_ >= std::chrono::seconds(1)) {
        second_ = now;
        writtenThisSecond_ = 0;
    }
    // Creates the record on a peer's first line, so a peer is in the map even when nothing about
    // it was refused.
    Peer &record = peers_[peer];
    bool wrongPassword = kind == Kind::kWrongPassword;
    // A wrong password is measured against its own flag, not perPeer. With the default limits, a
    // peer's 21st ordinary line in a period is refused, yet its first wrong password is still
    // written if the second has room.
    bool room = writtenThisSecond_ < limits_.perSecond &&
                (wrongPassword ? !record.wrongPasswordWritten : record.written < limits_.perPeer);
    if (!room) {
        // A refused line spends neither limit; it only raises the count that EndPeriod reports.
        ++record.unwritten[static_cast<size_t>(kind)];
        return false;
    }
    ++writtenThisSecond_;
    if (wrongPassword) record.wrongPasswordWritten = true;
    else ++record.written;
    return true;
}

// This total is printed only beside unwritten wrong passwords, so a peer without any of those gets
// no mention of its closed connections.
void ClientLog::ClosedForWrongPasswords(const std::string &peer) { ++peers_[peer].closed; }

std::vector<std::string> ClientLog::EndPeriod(std::chrono::milliseconds period) {
    const std::string last = " in the last " + std::to_string(period.count()) + " ms";
    // Points into the nodes of peers_ to avoid copying records. The pointers hold only while the
    // map is left alone, which is why it is cleared at the very end.
    std::vector<const std::pair<const std::string, Peer> *> counted;
    for (const auto &entry : peers_)
        if (entry.second.Unwritten() > 0) counted.push_back(&entry);
    // The peers that caused the most are named; a flood from many is one more line.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto *a, const auto *b) { return a->second.Unwritten() > b->second.Unwritten(); });
    std::vector<std::string> lines;
    size_t otherPeers = 0, otherLines = 0;
    for (size_t i = 0; i < counted.size(); ++i) {
        const std::string &peer = counted[i]->first;
        const Peer &record = counted[i]->second;
        // Counted peers are sorted by now, so those past the limit are the ones with the fewest
        // unwritten lines. With 16 summaries and 20 counted peers, the last 4 are folded into one
        // line.
        if (i >= limits_.summaries) {
            ++otherPeers;
            otherLines += record.Unwritten();
            continue;
        }
        size_t wrong = record.unwritten[static_cast<size_t>(Kind::kWrongPassword)];
        if (wrong > 0)
            lines.push_back(std::to_string(wrong) + " more wrong passwords from " + Shown(peer) + last + "; " +
                            std::to_string(record.closed) + " connections closed for it");
        // With 7 unwritten lines of which 3 are wrong passwords, this leaves 4 for the second
        // line. One peer can therefore produce two lines but uses up one summary.
        size_t rest = record.Unwritten() - wrong;
        if (rest == 0) continue;
        std::string line = std::to_string(rest) + " more lines about " + Shown(peer) + last + " were not written:";
        const char *separator = " ";
        for (size_t kind = 0; kind < kKinds; ++kind) {
            if (kind == static_cast<size_t>(Kind::kWrongPassword) || record.unwritten[kind] == 0) continue;
            line += separator + std::to_string(record.unwritten[kind]) + " " + kPlural[kind];
            separator = ", ";
        }
        lines.push_back(line);
    }
    if (otherPeers > 0)
        lines.push_back(std::to_string(otherLines) + " more lines about " + std::to_string(otherPeers) +
                        " other addresses" + last + " were not written");
    peers_.clear();
    writtenThisSecond_ = 0;
    return lines;
}

}  // namespace q7lan
