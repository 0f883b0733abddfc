// The attacks themselves and the honest player beside them, each run on
// threads of its own against one server, and the figures they gather.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lan_requests.h"

namespace q7load {

using Clock = std::chrono::steady_clock;

// The honest player's address; the attackers' are 127.0.0.2 and up. The
// rightful player of "Vault" joins it from an address of its own.
inline constexpr const char *kHonest = "127.0.0.250";
inline constexpr const char *kRightful = "127.0.0.251";
inline constexpr const char *kVaultPassword = "Sesame42";
std::string Attacker(long n);
double Ms(Clock::duration span);

// The command line of q7lanload --attack.
struct Options {
    std::string attack;
    long attackers = 0;
    long perAddress = 1;
    long seconds = 10;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool external = false;
    long serverPid = 0;
    std::string serverLog, lanserver, dataFile, label;
};

// Latencies in ms, and their percentiles.
struct Latencies {
    std::vector<double> ms;
    size_t failed = 0;
    double At(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(at, ms.size() - 1)];
    }
};

// The honest player during an attack: its screen's connection lists every
// 100 ms, its own joins "Open" every 250 ms.
class Honest {
public:
    Honest(const asio::ip::tcp::endpoint &server, Game open) : server_(server), open_(std::move(open)) {}
    void Start() {
        lister_ = std::thread([this] { Lists(); });
        joiner_ = std::thread([this] { Joins(); });
    }
    void Stop() {
        running_ = false;
        if (lister_.joinable()) lister_.join();
        if (joiner_.joinable()) joiner_.join();
    }
    Latencies lists, joins;

private:
    void Lists();
    void Joins();

    asio::ip::tcp::endpoint server_;
    Game open_;
    std::atomic<bool> running_{true};
    std::thread lister_, joiner_;
};

// The figures of one run, as printed and as the data file's row.
struct Figures {
    size_t requests = 0, accepted = 0;               // the attackers' requests answered, and accepted
    size_t verdicts = 0, verdictsMax1s = 0, tryLater = 0;
    double verdictRate = 0;                          // a second, from the first verdict to the last
    std::optional<double> closestMs;                 // the two verdicts that came closest together
    std::optional<double> afterMs;                   // guess: the game's player in after the guessers stopped
    size_t afterAttempts = 0;
    std::optional<bool> newcomerOk;                  // squat
    std::string newcomerFailed;
    double newcomerMs = 0;
    size_t squatConnections = 0, squatGames = 0;
    Latencies lists, joins;
    // guess: the game's player joining it with its password meanwhile, once a
    // second, trying again by itself when told to try later, each join's time
    // from its first start to its acceptance; its tries in all.
    Latencies rightful;
    size_t rightfulTries = 0;
    std::optional<double> rightfulFromS;  // when it began, into the attack; none: the guessers never all had one
    std::optional<long> logBytes, logMax1s, rssMax;
    std::optional<double> cpuPercent;
    double seconds = 0;
};

class Attack {
public:
    Attack(const Options &o, const asio::ip::tcp::endpoint &server, std::vector<Game> games)
        : o_(o), server_(server), games_(std::move(games)) {}
    Game Named(const std::string &name) const {
        for (const Game &g : games_)
            if (g.name == name) return g;
        return {};
    }

    void Creates(Figures &f);
    void Guess(Figures &f);
    void Squat(Figures &f);
    void Churn(Figures &f);

    // Runs attacker(i) on a thread each until the attack's time is over.
    void Threads(long count, const std::function<void(long)> &attacker) {
        std::vector<std::thread> threads;
        for (long i = 0; i < count; ++i) threads.emplace_back(attacker, i);
        std::this_thread::sleep_until(end_);
        running_ = false;
        for (auto &t : threads) t.join();
    }
    bool Running() const { return running_ && Clock::now() < end_; }
    void SetEnd(Clock::time_point end) { end_ = end; }

private:
    const Options &o_;
    asio::ip::tcp::endpoint server_;
    std::vector<Game> games_;
    std::atomic<bool> running_{true};
    Clock::time_point end_;
    std::mutex lock_;
};

}  // namespace q7load
