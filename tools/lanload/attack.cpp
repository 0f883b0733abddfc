// The attack loads: refused creates, password guessing, squatting and
// connection churn, each from many loopback addresses, with an honest player
// (127.0.0.250) measured beside them.
#include "attack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "lan_client.h"
#include "link/server_messages.h"
#include "protocol/join_proof.h"
#include "protocol/lan_messages.h"
#include "spawned_server.h"

namespace q7load {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr auto kSampleEvery = 200ms;
constexpr const char *kHonest = "127.0.0.250";
constexpr const char *kPassword = "Sesame42";
// The games a started server holds; a running one must hold them too.
constexpr const char *kGames = "Open||an open game|\nVault|Sesame42|a game with a password|\n";

const char *kUsage = R"(usage: q7lanload --attack creates|guess|squat|churn [options]

Holds a LAN server under one attack, from loopback addresses 127.0.0.2 and
up, with an honest player at 127.0.0.250 beside it, and prints what it cost.
Without --server it starts q7lanserver with its default limits and two games,
"Open" and "Vault" (password Sesame42), and stops it at the end.

  creates   --attackers connections (default 16) from 127.0.0.1 send creates
            the server refuses (taken names with and without a password, key
            parameters past the bound, a name the text rule refuses), 16 at a
            time; the honest player lists every 100 ms and joins "Open" every
            250 ms
  guess     --attackers addresses (default 64), --per-address connections each
            (default 1), send joins of "Vault" with wrong proofs as fast as
            they are answered; the honest player joins "Open" meanwhile, and
            "Vault" with its password once the guessers stop
  squat     --attackers addresses (default 64) connect until the server takes
            no more, each connection creates games until refused, and keeps
            trying for more; after 2 s a new front end (the honest player)
            connects, lists, creates and joins
  churn     --attackers addresses (default 16) connect, send a create in the
            clear (refused and closed) and connect again, as fast as they can;
            the honest player lists and joins as with creates

  --seconds S          how long the attack lasts (default 10)
  --attackers N        1 to 200
  --per-address N      guess: connections from each address, 1 to 16 (default 1)
  --server ADDR:PORT   attack a running server on a loopback address instead
  --server-pid PID     with --server: the process whose memory and time to read
  --server-log FILE    with --server: its log, to see how fast it grows
  --lanserver PATH     the server program to start (default: beside this one)
  --data FILE          append the figures to FILE as one tab-separated row
  --label TEXT         the run's name in the data file (default: the attack)

Exit status: 0 when the honest player was served (every list whole, every
join accepted, the newcomer in), 1 otherwise, 2 for a bad command line or a
server that would not start.
)";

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

bool Number(const std::string &text, long low, long high, long *out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long n = std::stol(text);
    if (n < low || n > high) return false;
    *out = n;
    return true;
}

std::string Parse(int argc, char **argv, Options &o, bool *help) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *help = true;
            return {};
        }
        if (i + 1 >= argc) return a + " needs a value; see --help";
        std::string v = argv[++i];
        auto number = [&](long low, long high, long *out) -> std::string {
            if (Number(v, low, high, out)) return {};
            return a + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" + v +
                   "'";
        };
        std::string error;
        if (a == "--attack") {
            if (v != "creates" && v != "guess" && v != "squat" && v != "churn")
                return "--attack takes creates, guess, squat or churn, not '" + v + "'";
            o.attack = v;
        } else if (a == "--attackers") {
            error = number(1, 200, &o.attackers);
        } else if (a == "--per-address") {
            error = number(1, 16, &o.perAddress);
        } else if (a == "--seconds") {
            error = number(1, 600, &o.seconds);
        } else if (a == "--server") {
            size_t colon = v.rfind(':');
            long port = 0;
            std::error_code ec;
            asio::ip::address address;
            if (colon != std::string::npos) address = asio::ip::make_address(v.substr(0, colon), ec);
            if (colon == std::string::npos || ec || !address.is_loopback() ||
                !Number(v.substr(colon + 1), 1, 65535, &port))
                return "--server takes a loopback ADDR:PORT such as 127.0.0.1:39217, not '" + v + "'";
            o.host = v.substr(0, colon);
            o.port = static_cast<uint16_t>(port);
            o.external = true;
        } else if (a == "--server-pid") {
            error = number(1, 999999999, &o.serverPid);
        } else if (a == "--server-log") {
            o.serverLog = v;
        } else if (a == "--lanserver") {
            o.lanserver = v;
        } else if (a == "--data") {
            o.dataFile = v;
        } else if (a == "--label") {
            o.label = v;
        } else {
            error = "unknown option '" + a + "'; see --help";
        }
        if (!error.empty()) return error;
    }
    if (o.attack.empty()) return "--attack needs creates, guess, squat or churn";
    if ((o.serverPid || !o.serverLog.empty()) && !o.external) return "--server-pid and --server-log go with --server";
    if (!o.attackers) o.attackers = o.attack == "guess" || o.attack == "squat" ? 64 : 16;
    if (o.label.empty()) o.label = o.attack;
    return {};
}

std::string Attacker(long n) { return "127.0.0." + std::to_string(2 + n); }

template <class Record>
Bytes Of(const Record &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

template <class Record>
std::optional<Record> As(const std::optional<Bytes> &message) {
    if (!message || message->size() != sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, message->data(), sizeof record);
    return record;
}

double Ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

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

struct Game {
    uint16_t id = 0;
    std::string name;
};

// The list over a connection that has had its greeting; none when it did not come whole.
std::optional<std::vector<Game>> List(LanClient &client) {
    if (!client.Send({CLTMSG_LISTREQUEST})) return std::nullopt;
    std::vector<Game> games;
    for (;;) {
        auto entry = As<Q7NETSRVTCPJOINENTRY>(client.Receive(kPatience));
        if (!entry || entry->bMsgType != SYSMSG_JOINENTRY) return std::nullopt;
        if (entry->wGameId == GAME_ID_END_MARKER && entry->szGameName[0] == 0) return games;
        games.push_back({entry->wGameId, std::string(entry->szGameName, strnlen(entry->szGameName, 16))});
    }
}

q7proto::LanCreate CreateRecord(const std::string &name, const std::optional<q7proto::GameKey> &key,
                                const q7proto::Salt &salt, const std::string &player) {
    q7proto::LanCreate create{};
    create.bType = q7proto::LAN_CREATE;
    q7proto::CopyField(create.szName, name.c_str());
    if (key) {
        create.bProtected = 1;
        std::memcpy(create.abSalt, salt.data(), salt.size());
        create.dwOpsLimit = q7proto::kMinHashParams.opsLimit;
        create.dwMemKiB = q7proto::kMinHashParams.memKiB;
        std::memcpy(create.abKey, key->data(), key->size());
    }
    q7proto::CopyField(create.szPlayer, player.c_str());
    create.wKind = 1;
    create.wLevel = 1;
    return create;
}

q7proto::LanJoin JoinRecord(const Game &game, const std::string &player) {
    q7proto::LanJoin join{};
    join.bType = q7proto::LAN_JOIN;
    join.wGameId = game.id;
    q7proto::CopyField(join.szName, game.name.c_str());
    q7proto::CopyField(join.szPlayer, player.c_str());
    join.wKind = 2;
    join.wLevel = 3;
    return join;
}

std::optional<uint8_t> ResultOf(const std::optional<Bytes> &inner, uint8_t type) {
    auto result = As<q7proto::LanResult>(inner);
    if (!result || result->bType != type) return std::nullopt;
    return result->bStatus;
}

// A join in the front end's two steps: the game's challenge, then the proof
// made with key (none for an open game). The result's status, or none when
// the connection failed.
std::optional<uint8_t> JoinGame(LanClient &client, const Game &game, const std::optional<q7proto::GameKey> &key,
                                const std::string &player) {
    q7proto::LanJoinBegin begin{};
    begin.bType = q7proto::LAN_JOIN_BEGIN;
    begin.wGameId = game.id;
    q7proto::CopyField(begin.szName, game.name.c_str());
    if (!client.SendSealed(Of(begin))) return std::nullopt;
    auto challenge = As<q7proto::LanJoinChallenge>(client.ReceiveSealed(kPatience));
    if (!challenge) return std::nullopt;
    if (challenge->bStatus != q7proto::LAN_OK) return challenge->bStatus;
    q7proto::LanJoin join = JoinRecord(game, player);
    if (challenge->bProtected && key) {
        join.bWithPassword = 1;
        auto proof = q7proto::MakeJoinProof(*key, client.Binding(), join.wGameId, join.szName);
        std::memcpy(join.abProof, proof.data(), proof.size());
    }
    if (!client.SendSealed(Of(join))) return std::nullopt;
    return ResultOf(client.ReceiveSealed(kPatience), q7proto::LAN_JOIN_RESULT);
}

// What the sampler reads every 200 ms.
struct Sample {
    Clock::time_point at;
    std::optional<long> logBytes, rssKiB;
};

std::optional<long> FileSize(const std::string &path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<long>(info.st_size);
}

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
    void Lists() {
        LanClient screen(server_, kHonest, kPatience);
        if (!screen.Greeted(kPatience)) {
            ++lists.failed;
            return;
        }
        while (running_) {
            auto asked = Clock::now();
            auto games = List(screen);
            if (!games) {
                ++lists.failed;
                return;
            }
            lists.ms.push_back(Ms(Clock::now() - asked));
            std::this_thread::sleep_until(asked + 100ms);
        }
    }
    void Joins() {
        LanClient own(server_, kHonest, kPatience);
        if (!own.Greeted(kPatience) || !own.OpenChannel(kPatience)) {
            ++joins.failed;
            return;
        }
        while (running_) {
            auto asked = Clock::now();
            auto status = JoinGame(own, open_, std::nullopt, "Honest");
            if (status != q7proto::LAN_OK) {
                ++joins.failed;
                if (!status) return;
            } else {
                joins.ms.push_back(Ms(Clock::now() - asked));
            }
            std::this_thread::sleep_until(asked + 250ms);
        }
    }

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

void Attack::Creates(Figures &f) {
    q7proto::Salt salt = q7proto::NewSalt();
    q7proto::GameKey key{};
    q7proto::DeriveGameKey(q7proto::FieldPassword("a password"), salt, q7proto::kMinHashParams, &key);
    q7proto::LanCreate beyond = CreateRecord("Beyond", key, salt, "Flood");
    beyond.dwOpsLimit = q7proto::kMaxOpsLimit + 1;
    const Bytes refused[] = {Of(CreateRecord("Vault", key, salt, "Flood")), Of(CreateRecord("Open", {}, salt, "Flood")),
                             Of(beyond), Of(CreateRecord("bad\x1b[2J", key, salt, "Flood"))};
    std::atomic<size_t> requests{0}, accepted{0};
    Threads(o_.attackers, [&](long i) {
        LanClient client(server_, "127.0.0.1", kPatience);
        if (!client.Greeted(kPatience) || !client.OpenChannel(kPatience)) return;
        while (Running()) {
            Bytes burst;
            for (size_t k = 0; k < 16; ++k) {
                Bytes frame = client.Sealed(refused[(static_cast<size_t>(i) + k) % std::size(refused)]);
                burst.insert(burst.end(), frame.begin(), frame.end());
            }
            if (!client.SendRaw(burst)) return;
            for (int k = 0; k < 16; ++k) {
                auto status = ResultOf(client.ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT);
                if (!status) return;
                ++requests;
                if (*status == q7proto::LAN_OK) ++accepted;
            }
        }
    });
    f.requests = requests;
    f.accepted = accepted;
}

// A join with a proof of random bytes: a wrong password's verdict, at no cost to the guesser.
void Attack::Guess(Figures &f) {
    const Game vault = Named("Vault");
    std::vector<Clock::time_point> verdicts;
    std::atomic<size_t> tryLater{0}, requests{0};
    Threads(o_.attackers * o_.perAddress, [&](long i) {
        std::string local = Attacker(i / o_.perAddress);
        while (Running()) {
            // The server closes a connection after a few wrong passwords in a row: connect again.
            LanClient client(server_, local, kPatience);
            if (!client.Greeted(kPatience) || !client.OpenChannel(kPatience)) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            q7proto::LanJoin guess = JoinRecord(vault, "Guesser");
            guess.bWithPassword = 1;
            for (size_t b = 0; b < sizeof guess.abProof; ++b) guess.abProof[b] = static_cast<uint8_t>(b * 37 + i);
            while (Running()) {
                if (!client.SendSealed(Of(guess))) break;
                auto status = ResultOf(client.ReceiveSealed(kPatience), q7proto::LAN_JOIN_RESULT);
                if (!status) break;
                ++requests;
                if (*status == q7proto::LAN_TRY_LATER) {
                    ++tryLater;
                } else {
                    std::lock_guard guard(lock_);
                    verdicts.push_back(Clock::now());
                }
            }
        }
    });
    f.requests = requests;
    f.tryLater = tryLater;
    f.verdicts = verdicts.size();
    std::sort(verdicts.begin(), verdicts.end());
    for (size_t a = 0, b = 0; b < verdicts.size(); ++b) {
        while (verdicts[b] - verdicts[a] >= 1s) ++a;
        f.verdictsMax1s = std::max(f.verdictsMax1s, b - a + 1);
        if (b > 0) f.closestMs = std::min(f.closestMs.value_or(1e9), Ms(verdicts[b] - verdicts[b - 1]));
    }
    if (verdicts.size() > 1)
        f.verdictRate = static_cast<double>(verdicts.size() - 1) /
                        std::chrono::duration<double>(verdicts.back() - verdicts.front()).count();
}

void Attack::Squat(Figures &f) {
    struct Squatter {
        std::unique_ptr<LanClient> client;
        long address;
    };
    std::vector<Squatter> squatters;
    size_t names = 0;
    // One more connection from address a, with every game it may create; false when refused.
    auto squat = [&](long a) {
        auto client = std::make_unique<LanClient>(server_, Attacker(a), kPatience);
        if (!client->Greeted(2s) || !client->OpenChannel(kPatience)) return false;
        Bytes burst;
        for (int g = 0; g < 5; ++g) {
            Bytes frame = client->Sealed(Of(CreateRecord("sq" + std::to_string(names++), {}, {}, "Squatter")));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        client->SendRaw(burst);
        for (int g = 0; g < 5; ++g)
            if (ResultOf(client->ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT) == q7proto::LAN_OK) ++f.squatGames;
        squatters.push_back({std::move(client), a});
        return true;
    };
    for (bool took = true; took && Running();) {
        took = false;
        for (long a = 0; a < o_.attackers; ++a) took = squat(a) || took;
    }
    f.squatConnections = squatters.size();

    // The newcomer, with its own key derived before it starts.
    q7proto::Salt salt = q7proto::NewSalt();
    q7proto::GameKey key{};
    q7proto::DeriveGameKey(q7proto::FieldPassword("newcomer"), salt, q7proto::kMinHashParams, &key);
    std::thread newcomer([&] {
        std::this_thread::sleep_for(2s);
        auto started = Clock::now();
        auto fail = [&](const char *step) {
            f.newcomerOk = false;
            f.newcomerFailed = step;
        };
        LanClient screen(server_, kHonest, kPatience);
        if (!screen.Greeted(kPatience)) return fail("its screen's connection was not let in");
        if (!List(screen)) return fail("the list did not come whole");
        LanClient own(server_, kHonest, kPatience);
        if (!own.Greeted(kPatience)) return fail("its own connection was not let in");
        if (!own.OpenChannel(kPatience)) return fail("its secure channel did not open");
        if (!own.SendSealed(Of(CreateRecord("Newcomer", key, salt, "Newcomer"))) ||
            ResultOf(own.ReceiveSealed(kPatience), q7proto::LAN_CREATE_RESULT) != q7proto::LAN_OK)
            return fail("its create was refused");
        if (JoinGame(own, Named("Open"), std::nullopt, "Newcomer") != q7proto::LAN_OK)
            return fail("its join was refused");
        f.newcomerMs = Ms(Clock::now() - started);
        f.newcomerOk = true;
        // Held until the attack ends, as a player would stay.
        while (Running()) {
            std::this_thread::sleep_for(200ms);
            if (!screen.Send({q7proto::LAN_KEEPALIVE})) break;
        }
    });
    // The squatters keep asking for more, and keep what they hold alive.
    auto lastKeepalive = Clock::now();
    while (Running()) {
        for (long a = 0; a < o_.attackers && Running(); ++a) squat(a);
        if (Clock::now() - lastKeepalive > 20s) {
            for (auto &s : squatters) s.client->SendSealed({q7proto::LAN_KEEPALIVE});
            lastKeepalive = Clock::now();
        }
        std::this_thread::sleep_for(500ms);
    }
    newcomer.join();
}

void Attack::Churn(Figures &f) {
    q7proto::LanCreate plain = CreateRecord("Plain", {}, {}, "Churn");
    std::atomic<size_t> cycles{0};
    Threads(o_.attackers, [&](long i) {
        while (Running()) {
            LanClient client(server_, Attacker(i), kPatience);
            if (client.Greeted(kPatience)) {
                client.Send(Of(plain));
                client.WaitClosed(kPatience);
                ++cycles;
            }
        }
    });
    f.requests = cycles;
}

void Print(const Options &o, Figures &f) {
    std::printf("attack               %s, %ld %s for %.1f s\n", o.attack.c_str(), o.attackers,
                o.attack == "creates" ? "connections" : "addresses", f.seconds);
    if (o.attack == "creates")
        std::printf("refused creates      %zu (%.0f a second), %zu accepted\n", f.requests,
                    static_cast<double>(f.requests) / f.seconds, f.accepted);
    if (o.attack == "churn")
        std::printf("connections          %zu came and went (%.0f a second)\n", f.requests,
                    static_cast<double>(f.requests) / f.seconds);
    if (o.attack == "guess") {
        std::printf("verdicts             %zu (%.2f a second from the first to the last, at most %zu in one second, "
                    "the closest two %.0f ms apart), %zu told to try later\n",
                    f.verdicts, f.verdictRate, f.verdictsMax1s, f.closestMs.value_or(0), f.tryLater);
        if (f.afterMs)
            std::printf("after the attack     the game's player got in %.0f ms after the guessers stopped (%zu tries)\n",
                        *f.afterMs, f.afterAttempts);
        else
            std::printf("after the attack     the game's player did NOT get in (%zu tries)\n", f.afterAttempts);
    }
    if (o.attack == "squat") {
        std::printf("squatters            %zu connections, %zu games\n", f.squatConnections, f.squatGames);
        if (f.newcomerOk.value_or(false))
            std::printf("newcomer             connected, listed, created and joined in %.1f ms\n", f.newcomerMs);
        else
            std::printf("newcomer             FAILED: %s\n", f.newcomerFailed.c_str());
    }
    if (o.attack != "squat") {
        std::printf("honest list ms       p50 %.2f  p99 %.2f  max %.2f  (%zu lists, %zu failed)\n", f.lists.At(50),
                    f.lists.At(99), f.lists.At(100), f.lists.ms.size(), f.lists.failed);
        std::printf("honest join ms       p50 %.2f  p99 %.2f  max %.2f  (%zu joins, %zu failed)\n", f.joins.At(50),
                    f.joins.At(99), f.joins.At(100), f.joins.ms.size(), f.joins.failed);
    }
    if (f.cpuPercent) std::printf("server CPU           %.0f %% of one core\n", *f.cpuPercent);
    if (f.rssMax) std::printf("server RSS           at most %ld KiB\n", *f.rssMax);
    if (f.logBytes)
        std::printf("server log           %ld bytes (%.1f KB a second, at most %.1f KB in one second)\n", *f.logBytes,
                    static_cast<double>(*f.logBytes) / 1000.0 / f.seconds, static_cast<double>(f.logMax1s.value_or(0)) / 1000.0);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Row(const Options &o, const std::string &server, Figures &f, const std::string &loadBefore,
         const std::string &loadAfter, bool served) {
    if (o.dataFile.empty()) return;
    bool fresh;
    {
        std::ifstream in(o.dataFile, std::ios::ate);
        fresh = !in || in.tellg() <= 0;
    }
    std::ofstream out(o.dataFile, std::ios::app);
    auto opt = [](const auto &value, int decimals) {
        return value ? Fixed(static_cast<double>(*value), decimals) : std::string();
    };
    std::vector<std::pair<const char *, std::string>> row = {
        {"label", o.label},
        {"attack", o.attack},
        {"server", server},
        {"attackers", std::to_string(o.attackers)},
        {"per_address", std::to_string(o.perAddress)},
        {"seconds", Fixed(f.seconds, 2)},
        {"requests", std::to_string(f.requests)},
        {"accepted", std::to_string(f.accepted)},
        {"verdicts", std::to_string(f.verdicts)},
        {"verdicts_per_s", Fixed(f.verdictRate, 3)},
        {"verdicts_max_1s", std::to_string(f.verdictsMax1s)},
        {"verdicts_closest_ms", opt(f.closestMs, 1)},
        {"try_later", std::to_string(f.tryLater)},
        {"after_ms", opt(f.afterMs, 1)},
        {"newcomer_ok", f.newcomerOk ? (*f.newcomerOk ? "1" : "0") : ""},
        {"newcomer_ms", f.newcomerOk.value_or(false) ? Fixed(f.newcomerMs, 1) : ""},
        {"squat_connections", std::to_string(f.squatConnections)},
        {"squat_games", std::to_string(f.squatGames)},
        {"lists", std::to_string(f.lists.ms.size())},
        {"list_p50_ms", Fixed(f.lists.At(50), 3)},
        {"list_p99_ms", Fixed(f.lists.At(99), 3)},
        {"list_max_ms", Fixed(f.lists.At(100), 3)},
        {"joins", std::to_string(f.joins.ms.size())},
        {"join_p50_ms", Fixed(f.joins.At(50), 3)},
        {"join_p99_ms", Fixed(f.joins.At(99), 3)},
        {"join_max_ms", Fixed(f.joins.At(100), 3)},
        {"honest_failed", std::to_string(f.lists.failed + f.joins.failed)},
        {"cpu_percent", opt(f.cpuPercent, 1)},
        {"rss_max_kib", opt(f.rssMax, 0)},
        {"log_bytes", opt(f.logBytes, 0)},
        {"log_kb_per_s", f.logBytes ? Fixed(static_cast<double>(*f.logBytes) / 1000.0 / f.seconds, 2) : ""},
        {"log_max_kb_1s", f.logMax1s ? Fixed(static_cast<double>(*f.logMax1s) / 1000.0, 2) : ""},
        {"load1_before", loadBefore},
        {"load1_after", loadAfter},
        {"served", served ? "1" : "0"},
    };
    auto line = [&](bool header) {
        for (size_t i = 0; i < row.size(); ++i) {
            std::string field = header ? row[i].first : row[i].second;
            for (char &c : field)
                if (c == '\t' || c == '\n') c = ' ';
            out << (i ? "\t" : "") << field;
        }
        out << '\n';
    };
    if (fresh) line(true);
    line(false);
}

}  // namespace

int RunAttack(int argc, char **argv) {
    Options o;
    bool help = false;
    if (std::string error = Parse(argc, argv, o, &help); !error.empty()) {
        std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string loadBefore = LoadAverage();
    SpawnedServer spawned;
    long pid = o.serverPid;
    std::string log = o.serverLog;
    if (!o.external) {
        std::string error;
        std::string program = o.lanserver.empty() ? ProgramFolder() + "/q7lanserver" : o.lanserver;
        if (!spawned.Start(program, kGames, {}, &o.port, &error)) {
            std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
            return 2;
        }
        pid = spawned.Pid();
        log = spawned.LogPath();
    }
    asio::ip::tcp::endpoint server(asio::ip::make_address(o.host), o.port);
    std::vector<Game> games;
    {
        LanClient probe(server, kHonest, kPatience);
        auto listed = probe.Greeted(kPatience) ? List(probe) : std::nullopt;
        if (listed) games = *listed;
    }
    Attack attack(o, server, games);
    if (!attack.Named("Open").id || !attack.Named("Vault").id) {
        std::fprintf(stderr, "q7lanload: %s:%u does not list the games \"Open\" and \"Vault\"; start it with a games file "
                             "of\n%s", o.host.c_str(), o.port, kGames);
        return 2;
    }
    std::printf("q7lanload: --attack %s against %s:%u%s\n", o.attack.c_str(), o.host.c_str(), o.port,
                o.external ? "" : " (started by this tool)");
    std::fflush(stdout);

    // The sampler: the log's size and the server's memory every 200 ms.
    std::vector<Sample> samples;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        for (auto next = Clock::now(); sampling; next += kSampleEvery) {
            samples.push_back({Clock::now(), FileSize(log), pid ? RssKiB(pid) : std::nullopt});
            std::this_thread::sleep_until(next + kSampleEvery);
        }
    });
    std::this_thread::sleep_for(2 * kSampleEvery);

    Figures f;
    Honest honest(server, attack.Named("Open"));
    if (o.attack != "squat") honest.Start();
    std::optional<double> cpuBefore = pid ? CpuSeconds(pid) : std::nullopt;
    auto started = Clock::now();
    attack.SetEnd(started + std::chrono::seconds(o.seconds));
    if (o.attack == "creates") attack.Creates(f);
    if (o.attack == "guess") attack.Guess(f);
    if (o.attack == "squat") attack.Squat(f);
    if (o.attack == "churn") attack.Churn(f);
    auto stopped = Clock::now();
    std::optional<double> cpuAfter = pid ? CpuSeconds(pid) : std::nullopt;
    honest.Stop();
    f.lists = honest.lists;
    f.joins = honest.joins;
    f.seconds = std::chrono::duration<double>(stopped - started).count();
    if (cpuBefore && cpuAfter) f.cpuPercent = (*cpuAfter - *cpuBefore) / f.seconds * 100.0;

    if (o.attack == "guess") {
        // The game's player, once the guessers have gone: it tries again
        // whenever it is told to, as its player would on the notice.
        q7proto::GameKey key{};
        LanClient own(server, kHonest, kPatience);
        if (own.Greeted(kPatience) && own.OpenChannel(kPatience)) {
            const Game vault = attack.Named("Vault");
            q7proto::LanJoinBegin begin{};
            begin.bType = q7proto::LAN_JOIN_BEGIN;
            begin.wGameId = vault.id;
            q7proto::CopyField(begin.szName, vault.name.c_str());
            own.SendSealed(Of(begin));
            if (auto challenge = As<q7proto::LanJoinChallenge>(own.ReceiveSealed(kPatience))) {
                q7proto::Salt salt;
                std::memcpy(salt.data(), challenge->abSalt, salt.size());
                q7proto::DeriveGameKey(q7proto::FieldPassword(kPassword), salt,
                                       {challenge->dwOpsLimit, challenge->dwMemKiB}, &key);
            }
            for (int attempt = 0; attempt < 600; ++attempt) {
                ++f.afterAttempts;
                auto status = JoinGame(own, vault, key, "Owner");
                if (status == q7proto::LAN_OK) {
                    // The key took its own time to derive; what counts is from the guessers' end.
                    f.afterMs = Ms(Clock::now() - stopped);
                    break;
                }
                if (status != q7proto::LAN_TRY_LATER) break;
                std::this_thread::sleep_for(100ms);
            }
        }
    }
    std::this_thread::sleep_for(2 * kSampleEvery);
    sampling = false;
    sampler.join();

    // The log's growth over the attack, and its most in any one second.
    std::optional<long> firstLog, lastLog;
    for (const Sample &s : samples) {
        if (s.rssKiB) f.rssMax = std::max(f.rssMax.value_or(0), *s.rssKiB);
        if (!s.logBytes || s.at < started || s.at > stopped) continue;
        if (!firstLog) firstLog = s.logBytes;
        lastLog = s.logBytes;
        for (const Sample &later : samples)
            if (later.logBytes && later.at > s.at && later.at - s.at <= 1s)
                f.logMax1s = std::max(f.logMax1s.value_or(0), *later.logBytes - *s.logBytes);
    }
    if (firstLog && lastLog) f.logBytes = *lastLog - *firstLog;

    Print(o, f);
    bool served = f.lists.failed == 0 && f.joins.failed == 0 && (o.attack == "squat" || !f.lists.ms.empty()) &&
                  (o.attack != "squat" || f.newcomerOk.value_or(false)) && (o.attack != "guess" || f.afterMs);
    std::string name = o.external ? o.host + ":" + std::to_string(o.port) : std::string("q7lanserver");
    Row(o, name, f, loadBefore, LoadAverage(), served);
    std::printf("result: %s\n", served ? "served: the honest player got every answer it asked for"
                                       : "NOT SERVED: see the figures above");
    return served ? 0 : 1;
}

}  // namespace q7load
