// q7lanload: holds a LAN server under load and prints what it saw.
//
// It starts q7lanserver with a generated games file (or loads a running
// server), opens many clients at once, and has each ask for the game list on
// a fixed period, reading everything that comes back. Every answer must be the
// whole list in the server's order, closed by the end marker. It counts the
// answers, the bad ones, the ones never given, the clients the server
// dropped, the time from a request to its end marker, and samples the
// server's resident memory. Every phase is bounded in time; it stops by itself.
// With --data and --series it also writes the figures and the samples as
// tab-separated files, which bench/charts.py draws.
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "arguments.h"
#include "attack.h"
#include "link/server_messages.h"
#include "spawned_server.h"

namespace {

using q7load::LoopbackServer;
using q7load::NumberOption;

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Record = std::array<uint8_t, sizeof(Q7NETSRVTCPJOINENTRY)>;

constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kSampleEvery = std::chrono::milliseconds(200);
constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kMaxFrame = 512;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool external = false;
    long serverPid = 0;
    std::string lanserver;
    long games = 1000;
    long clients = 200;
    long intervalMs = 100;
    long seconds = 30;
    long drainS = 10;
    long threads = 4;
    long stalled = 0;
    long serverThreads = 0;  // 0: the server's own default
    long settleS = 0;
    std::string dataFile, seriesFile, label;
};

const char *kUsage = R"(usage: q7lanload [options]

Holds a LAN server under load on loopback and prints the figures: answers,
entries checked, failures, dropped clients, latency percentiles, the server's
resident memory. Without --server it starts q7lanserver with a games file of
its own and stops it at the end.

  --server ADDR:PORT   load a running server on this machine (a loopback
                       address) instead of starting one
  --server-pid PID     with --server: the process whose memory to sample
  --lanserver PATH     the server program to start (default: q7lanserver
                       beside this program)
  --games N            games in the generated file, 1 to 1000 (default 1000)
  --clients N          clients at once, 1 to 5000 (default 200)
  --interval-ms MS     each client asks for the list every MS ms (default 100)
  --seconds S          how long the clients ask, 1 to 600 (default 30)
  --drain-s S          how long answers still due may take after that
                       (default 10)
  --threads N          I/O threads, 1 to 64 (default 4)
  --server-threads N   the started server's I/O threads (default: its own)
  --settle-s S         sample the server's memory once more S seconds after
                       the clients have gone (default 0: not at all); the
                       server gives memory back once per log period (10 s)
  --stalled N          besides those, N clients that ask on the same period
                       and never read (default 0): the server should drop
                       them and its memory stay bounded
  --data FILE          append this run's figures to FILE as one tab-separated
                       row (a header line first when FILE is new or empty)
  --series FILE        append the samples to FILE, one row per 200 ms: time,
                       phase (load, drain, settle), answers so far, server
                       RSS, clients dropped so far
  --label TEXT         the run's name in both files (default: the clients)

With --attack creates|guess|squat|churn it holds the server under an attack
from many loopback addresses instead, with an honest player beside it; see
q7lanload --attack creates --help.

Exit status: 0 when every answer was complete and in order and no client
was dropped, 1 otherwise, 2 for a bad command line or a server that would
not start.
)";

std::string ParseOptions(int argc, char **argv, Options &o, bool *help) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *help = true;
            return {};
        }
        if (i + 1 >= argc) return a + " needs a value; see --help";
        std::string v = argv[++i];
        auto number = [&](long low, long high, long *out) { return NumberOption(a, v, low, high, out); };
        std::string error;
        if (a == "--server") {
            error = LoopbackServer(v, &o.host, &o.port);
            o.external = true;
        } else if (a == "--server-pid") {
            error = number(1, 999999999, &o.serverPid);
        } else if (a == "--lanserver") {
            o.lanserver = v;
        } else if (a == "--games") {
            error = number(1, 1000, &o.games);
        } else if (a == "--clients") {
            error = number(1, 5000, &o.clients);
        } else if (a == "--interval-ms") {
            error = number(1, 60000, &o.intervalMs);
        } else if (a == "--seconds") {
            error = number(1, 600, &o.seconds);
        } else if (a == "--drain-s") {
            error = number(1, 600, &o.drainS);
        } else if (a == "--threads") {
            error = number(1, 64, &o.threads);
        } else if (a == "--settle-s") {
            error = number(0, 120, &o.settleS);
        } else if (a == "--server-threads") {
            error = number(1, 64, &o.serverThreads);
        } else if (a == "--stalled") {
            error = number(0, 1000, &o.stalled);
        } else if (a == "--data") {
            o.dataFile = v;
        } else if (a == "--series") {
            o.seriesFile = v;
        } else if (a == "--label") {
            o.label = v;
        } else {
            error = "unknown option '" + a + "'; see --help";
        }
        if (!error.empty()) return error;
    }
    if (o.serverPid && !o.external) return "--server-pid goes with --server";
    return {};
}

// The generated games are Load 0001 to Load 1000.
std::string GameName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "Load %04ld", i);
    return name;
}

// Game i has i % 4 players, so the list numbers vary.
std::string GeneratedGames(long games) {
    std::ostringstream out;
    for (long i = 1; i <= games; ++i) {
        out << GameName(i) << "||load game " << i << "|";
        for (long p = 0; p < i % 4; ++p) out << (p ? "," : "") << "P" << p << ":" << p << ":" << i % 100;
        out << "\n";
    }
    return out.str();
}

std::string ServerProgram(const Options &o) {
    return o.lanserver.empty() ? q7load::ProgramFolder() + "/q7lanserver" : o.lanserver;
}

// All the load comes from one address, so the per-address cap is raised with
// the clients cap, and so is the log's share per address, since the drops are
// counted from the log.
std::vector<std::string> ServerArgs(const Options &o) {
    std::string maxClients = std::to_string(o.clients + o.stalled + 16);
    std::vector<std::string> args = {"--max-clients", maxClients, "--max-per-address", maxClients,
                                     "--client-log-lines", "100000"};
    if (o.serverThreads) args.insert(args.end(), {"--threads", std::to_string(o.serverThreads)});
    return args;
}

struct Shared {
    std::vector<Record> reference;  // one answer, in order, without its end marker
    Clock::time_point stopAsking;
    std::chrono::milliseconds interval{100};
    std::atomic<uint64_t> answers{0};
    std::atomic<long> finished{0};
    std::atomic<long> dropped{0}, stalledDropped{0};  // so far, for the samples
};

bool IsEndMarker(const uint8_t *m, size_t n) {
    if (n != sizeof(Q7NETSRVTCPJOINENTRY)) return false;
    Q7NETSRVTCPJOINENTRY e;
    std::memcpy(&e, m, sizeof e);
    return e.bMsgType == SYSMSG_JOINENTRY && e.szGameName[0] == '\0' && e.wGameId == GAME_ID_END_MARKER;
}

// One client: asks on its period, reads all, checks each answer against the reference.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context &io, Shared &shared)
        : strand_(asio::make_strand(io)), socket_(strand_), timer_(strand_), shared_(shared), buffer_(kReadBuffer) {}

    void Start(const tcp::endpoint &endpoint, Clock::time_point firstAsk) {
        nextAsk_ = firstAsk;
        auto self = shared_from_this();
        asio::post(strand_, [self, endpoint] {
            self->socket_.async_connect(endpoint, [self](const std::error_code &ec) {
                if (ec) {
                    self->connectFailed = true;
                    return self->Finish();
                }
                std::error_code ignored;
                self->socket_.set_option(tcp::no_delay(true), ignored);
                self->connected = true;
                self->Read();
                self->Schedule();
            });
        });
    }

    // Ends the client from outside once the drain time is over.
    void Abandon() {
        asio::post(strand_, [self = shared_from_this()] {
            if (self->done_) return;
            self->missing += self->sent_.size();
            self->Finish();
        });
    }

    // Figures, read after the I/O threads have ended.
    bool connected = false, connectFailed = false, dropped = false, badGreeting = false;
    uint64_t requests = 0, complete = 0, bad = 0, missing = 0, entries = 0, strayFrames = 0, bytes = 0;
    size_t maxOutstanding = 0;
    std::vector<uint32_t> latencyUs;
    std::optional<Clock::time_point> lastAnswer;
    std::string dropReason;

private:
    void Schedule() {
        timer_.expires_at(nextAsk_);
        timer_.async_wait([self = shared_from_this()](const std::error_code &ec) {
            if (ec || self->done_) return;
            if (Clock::now() >= self->shared_.stopAsking) {
                self->asking_ = false;
                if (self->sent_.empty()) self->Finish();
                return;
            }
            self->Ask();
            self->nextAsk_ += self->shared_.interval;
            self->Schedule();
        });
    }

    void Ask() {
        sent_.push_back(Clock::now());
        ++requests;
        maxOutstanding = std::max(maxOutstanding, sent_.size());
        ++unwritten_;
        Write();
    }

    void Write() {
        if (writing_ || unwritten_ == 0) return;
        out_.clear();
        for (; unwritten_ > 0; --unwritten_) out_.insert(out_.end(), {1, 0, CLTMSG_LISTREQUEST});
        writing_ = true;
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const std::error_code &ec, size_t) {
            self->writing_ = false;
            if (self->done_) return;
            if (ec) return self->Drop("sending failed: " + ec.message());
            self->Write();
        });
    }

    void Read() {
        socket_.async_read_some(asio::buffer(buffer_.data() + have_, buffer_.size() - have_),
                                [self = shared_from_this()](const std::error_code &ec, size_t n) {
                                    if (self->done_) return;
                                    if (ec)
                                        return self->Drop(ec == asio::error::eof ? "closed by the server"
                                                                                 : ec.message());
                                    self->bytes += n;
                                    self->have_ += n;
                                    if (!self->Parse()) return;
                                    self->Read();
                                });
    }

    // Takes the whole frames out of the buffer; false once the stream is broken.
    bool Parse() {
        size_t at = 0;
        while (have_ - at >= 2) {
            size_t n = buffer_[at] | (size_t(buffer_[at + 1]) << 8);
            if (n == 0 || n > kMaxFrame) {
                ++strayFrames;
                Drop("a frame length of " + std::to_string(n));
                return false;
            }
            if (have_ - at < 2 + n) break;
            Message(buffer_.data() + at + 2, n);
            at += 2 + n;
        }
        std::memmove(buffer_.data(), buffer_.data() + at, have_ - at);
        have_ -= at;
        return true;
    }

    void Message(const uint8_t *m, size_t n) {
        if (!greeted_) {
            greeted_ = true;
            if (n != 1 || m[0] != SYSMSG_ATTACHED) badGreeting = true;
            return;
        }
        if (n != sizeof(Q7NETSRVTCPJOINENTRY) || m[0] != SYSMSG_JOINENTRY) {
            ++strayFrames;
            return;
        }
        if (sent_.empty()) {
            ++strayFrames;  // an entry nobody asked for
            return;
        }
        if (IsEndMarker(m, n)) {
            if (position_ == shared_.reference.size() && !answerBad_) {
                ++complete;
                lastAnswer = Clock::now();
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(*lastAnswer - sent_.front());
                latencyUs.push_back(static_cast<uint32_t>(std::min<int64_t>(us.count(), UINT32_MAX)));
                shared_.answers.fetch_add(1, std::memory_order_relaxed);
            } else {
                ++bad;
            }
            sent_.pop_front();
            position_ = 0;
            answerBad_ = false;
            if (!asking_ && sent_.empty()) Finish();
            return;
        }
        ++entries;
        if (position_ >= shared_.reference.size() ||
            std::memcmp(shared_.reference[position_].data(), m, sizeof(Record)) != 0)
            answerBad_ = true;
        ++position_;
    }

    void Drop(const std::string &why) {
        if (done_) return;
        dropped = true;
        shared_.dropped.fetch_add(1, std::memory_order_relaxed);
        dropReason = why;
        missing += sent_.size();
        Finish();
    }

    void Finish() {
        if (done_) return;
        done_ = true;
        std::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        shared_.finished.fetch_add(1);
    }

    asio::strand<asio::io_context::executor_type> strand_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Shared &shared_;
    std::vector<uint8_t> buffer_;
    size_t have_ = 0;
    std::vector<uint8_t> out_;
    size_t unwritten_ = 0;
    bool writing_ = false;
    std::deque<Clock::time_point> sent_;
    Clock::time_point nextAsk_;
    size_t position_ = 0;
    bool answerBad_ = false;
    bool greeted_ = false;
    bool asking_ = true;
    bool done_ = false;
};

// A client that asks on the same period and never reads: its answers pile up
// at the server, which should drop it instead of holding them without end.
class StalledClient : public std::enable_shared_from_this<StalledClient> {
public:
    StalledClient(asio::io_context &io, Shared &shared)
        : strand_(asio::make_strand(io)), socket_(strand_), timer_(strand_), shared_(shared) {}

    void Start(const tcp::endpoint &endpoint, Clock::time_point firstAsk) {
        nextAsk_ = firstAsk;
        auto self = shared_from_this();
        asio::post(strand_, [self, endpoint] {
            std::error_code ec;
            self->socket_.open(endpoint.protocol(), ec);
            // A small window, so the server's queue, not the kernel's, takes the backlog.
            self->socket_.set_option(asio::socket_base::receive_buffer_size(4096), ec);
            self->socket_.async_connect(endpoint, [self](const std::error_code &e) {
                if (e) return self->Finish();
                self->Schedule();
            });
        });
    }

    void Abandon() {
        asio::post(strand_, [self = shared_from_this()] { self->Finish(); });
    }

    bool dropped = false;

private:
    void Schedule() {
        timer_.expires_at(nextAsk_);
        timer_.async_wait([self = shared_from_this()](const std::error_code &ec) {
            if (ec || self->done_ || Clock::now() >= self->shared_.stopAsking) return;
            self->nextAsk_ += self->shared_.interval;
            if (self->writing_) return self->Schedule();
            self->writing_ = true;
            asio::async_write(self->socket_, asio::buffer(kRequest),
                              [self](const std::error_code &e, size_t) {
                                  self->writing_ = false;
                                  if (e && !self->done_) {
                                      self->dropped = true;
                                      self->shared_.stalledDropped.fetch_add(1, std::memory_order_relaxed);
                                      self->Finish();
                                  }
                              });
            self->Schedule();
        });
    }

    void Finish() {
        if (done_) return;
        done_ = true;
        std::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    static constexpr uint8_t kRequest[3] = {1, 0, CLTMSG_LISTREQUEST};
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Shared &shared_;
    Clock::time_point nextAsk_;
    bool writing_ = false;
    bool done_ = false;
};

// One list from a connection of its own, before the load: the reference every answer must equal.
bool Probe(const tcp::endpoint &endpoint, std::vector<Record> *list, std::string *error) {
    asio::io_context io;
    tcp::socket socket(io);
    std::vector<uint8_t> stream;
    bool done = false, failed = false;
    std::error_code result;
    socket.async_connect(endpoint, [&](const std::error_code &ec) {
        result = ec;
        done = true;
    });
    io.run_for(kConnectLimit);
    if (!done || result) {
        *error = "cannot connect: " + (done ? result.message() : std::string("no answer within 10 s"));
        return false;
    }
    uint8_t request[3] = {1, 0, CLTMSG_LISTREQUEST};
    asio::write(socket, asio::buffer(request), result);
    uint8_t buffer[4096];
    auto deadline = Clock::now() + kConnectLimit;
    bool greeted = false;
    done = false;
    while (!done && !failed && Clock::now() < deadline) {
        bool got = false;
        size_t n = 0;
        io.restart();
        socket.async_read_some(asio::buffer(buffer), [&](const std::error_code &ec, size_t length) {
            result = ec;
            n = length;
            got = true;
        });
        io.run_for(deadline - Clock::now());
        if (!got || result) {
            failed = true;
            break;
        }
        stream.insert(stream.end(), buffer, buffer + n);
        size_t at = 0;
        while (stream.size() - at >= 2) {
            size_t len = stream[at] | (size_t(stream[at + 1]) << 8);
            if (len == 0 || len > kMaxFrame) {
                failed = true;
                break;
            }
            if (stream.size() - at < 2 + len) break;
            const uint8_t *m = stream.data() + at + 2;
            if (!greeted) {
                greeted = true;
            } else if (IsEndMarker(m, len)) {
                done = true;
                break;
            } else if (len == sizeof(Record) && m[0] == SYSMSG_JOINENTRY) {
                Record r;
                std::memcpy(r.data(), m, sizeof r);
                list->push_back(r);
            }
            at += 2 + len;
        }
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(at));
    }
    if (!done) *error = "the first list did not come whole within 10 s";
    return done;
}

// The reference must be the generated games, in the file's order.
std::string CheckGenerated(const std::vector<Record> &list, long games) {
    if (static_cast<long>(list.size()) != games)
        return "the server lists " + std::to_string(list.size()) + " games, not the " + std::to_string(games) +
               " of its games file";
    for (long i = 1; i <= games; ++i) {
        Q7NETSRVTCPJOINENTRY e;
        std::memcpy(&e, list[i - 1].data(), sizeof e);
        std::string name = GameName(i);
        if (std::strncmp(e.szGameName, name.c_str(), sizeof e.szGameName) != 0 || e.wListNumber != i % 4)
            return "entry " + std::to_string(i) + " of the list is not game " + name;
    }
    return {};
}

double Percentile(std::vector<uint32_t> &sorted, double p) {
    if (sorted.empty()) return 0;
    size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)] / 1000.0;
}

// Every client takes a descriptor here and one in the server, which inherits
// this limit: 3200 clients pass the usual soft limit of 1024, so the soft
// limit is raised as far as the hard one allows.
void RaiseDescriptorLimit(const Options &o) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = static_cast<rlim_t>(o.clients + o.stalled + 64);
    if (limit.rlim_cur >= wanted) return;
    rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        std::printf("q7lanload: raised the open-files limit from %llu to %llu\n",
                    static_cast<unsigned long long>(before), static_cast<unsigned long long>(limit.rlim_cur));
}

// The data files are tab-separated, one record a line.
std::string Field(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string Field(const std::optional<long> &n) { return n ? std::to_string(*n) : std::string(); }

// Opened before the load, so a file that cannot be written fails at once, not after it.
class DataFile {
public:
    bool Open(const std::string &path) {
        if (path.empty()) return true;
        {
            std::ifstream in(path, std::ios::ate);
            fresh_ = !in || in.tellg() <= 0;
        }
        out_.open(path, std::ios::app);
        return static_cast<bool>(out_);
    }
    bool Wanted() const { return out_.is_open(); }
    // One row of fields; the header goes first into a file that held nothing.
    void Row(const std::vector<std::string> &header, const std::vector<std::string> &fields) {
        if (!Wanted()) return;
        if (fresh_) Line(header);
        fresh_ = false;
        Line(fields);
    }

private:
    void Line(const std::vector<std::string> &fields) {
        for (size_t i = 0; i < fields.size(); ++i) out_ << (i ? "\t" : "") << fields[i];
        out_ << '\n';
        out_.flush();
    }
    std::ofstream out_;
    bool fresh_ = true;
};

// One 200 ms sample, for the series file.
struct Sample {
    double seconds;  // since the clients' first request was due
    const char *phase;
    uint64_t answers;
    std::optional<long> rssKiB;
    long dropped, stalledDropped;
};

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--attack") return q7load::RunAttack(argc, argv);
    Options o;
    bool help = false;
    if (std::string error = ParseOptions(argc, argv, o, &help); !error.empty()) {
        std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    DataFile dataFile, seriesFile;
    for (auto [file, path] : {std::pair{&dataFile, &o.dataFile}, std::pair{&seriesFile, &o.seriesFile}}) {
        if (!file->Open(*path)) {
            std::fprintf(stderr, "q7lanload: cannot write %s\n", path->c_str());
            return 2;
        }
    }
    if (o.label.empty()) o.label = std::to_string(o.clients);
    std::string loadBefore = q7load::LoadAverage();
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit(o);

    q7load::SpawnedServer spawned;
    long pid = o.serverPid;
    if (!o.external) {
        std::string error;
        if (!spawned.Start(ServerProgram(o), GeneratedGames(o.games), ServerArgs(o), &o.port, &error)) {
            std::fprintf(stderr, "q7lanload: %s\n", error.c_str());
            return 2;
        }
        pid = spawned.Pid();
    }
    tcp::endpoint endpoint(asio::ip::make_address(o.host), o.port);

    Shared shared;
    shared.interval = std::chrono::milliseconds(o.intervalMs);
    std::string error;
    if (!Probe(endpoint, &shared.reference, &error)) {
        std::fprintf(stderr, "q7lanload: %s:%u: %s\n", o.host.c_str(), o.port, error.c_str());
        return 2;
    }
    if (!o.external) {
        if (std::string wrong = CheckGenerated(shared.reference, o.games); !wrong.empty()) {
            std::fprintf(stderr, "q7lanload: %s\n", wrong.c_str());
            return 1;
        }
    }
    std::printf("q7lanload: %ld clients, each asking for the list of %zu games every %ld ms for %ld s, "
                "server %s:%u%s\n",
                o.clients, shared.reference.size(), o.intervalMs, o.seconds, o.host.c_str(), o.port,
                o.external ? "" : " (started by this tool)");
    std::fflush(stdout);

    // Memory and progress, sampled on a thread of their own.
    std::vector<long> rss;
    std::vector<Sample> samples;
    std::optional<long> rssBefore = pid ? q7load::RssKiB(pid) : std::nullopt, rssAfterLoad, rssAfterDrain;
    std::mutex rssLock;
    std::atomic<bool> sampling{true};

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (long t = 0; t < o.threads; ++t) threads.emplace_back([&io] { io.run(); });

    auto start = Clock::now() + std::chrono::milliseconds(200);
    shared.stopAsking = start + std::chrono::seconds(o.seconds);
    std::vector<std::shared_ptr<Client>> clients;
    for (long c = 0; c < o.clients; ++c) {
        auto client = std::make_shared<Client>(io, shared);
        // Spread over one period, so the requests do not all come at once.
        client->Start(endpoint, start + std::chrono::microseconds(o.intervalMs * 1000 * c / o.clients));
        clients.push_back(client);
    }
    std::vector<std::shared_ptr<StalledClient>> stalled;
    for (long c = 0; c < o.stalled; ++c) {
        auto client = std::make_shared<StalledClient>(io, shared);
        client->Start(endpoint, start + std::chrono::microseconds(o.intervalMs * 1000 * c / o.stalled));
        stalled.push_back(client);
    }

    std::thread sampler([&] {
        auto next = Clock::now();
        auto nextReport = start + std::chrono::seconds(5);
        while (sampling) {
            std::optional<long> kib = pid ? q7load::RssKiB(pid) : std::nullopt;
            {
                auto now = Clock::now();
                std::lock_guard guard(rssLock);
                if (kib) rss.push_back(*kib);
                samples.push_back({std::chrono::duration<double>(now - start).count(),
                                   now < shared.stopAsking ? "load" : "drain", shared.answers.load(), kib,
                                   shared.dropped.load(), shared.stalledDropped.load()});
            }
            if (Clock::now() >= nextReport) {
                long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                std::lock_guard guard(rssLock);
                std::printf("  %3ld s: %" PRIu64 " answers, server RSS %ld KiB\n", secs, shared.answers.load(),
                            rss.empty() ? 0L : rss.back());
                std::fflush(stdout);
                nextReport += std::chrono::seconds(5);
            }
            next += kSampleEvery;
            std::this_thread::sleep_until(next);
        }
    });

    std::this_thread::sleep_until(shared.stopAsking);
    if (pid) rssAfterLoad = q7load::RssKiB(pid);
    auto drainEnd = shared.stopAsking + std::chrono::seconds(o.drainS);
    while (shared.finished.load() < o.clients && Clock::now() < drainEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto &client : clients) client->Abandon();
    for (auto &client : stalled) client->Abandon();
    work.reset();
    for (auto &t : threads) t.join();
    if (pid) rssAfterDrain = q7load::RssKiB(pid);
    sampling = false;
    sampler.join();
    std::optional<long> rssSettled;
    if (pid && o.settleS > 0) {
        auto settled = Clock::now() + std::chrono::seconds(o.settleS);
        auto sample = [&](std::optional<long> kib) {
            samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), "settle",
                               shared.answers.load(), kib, shared.dropped.load(), shared.stalledDropped.load()});
        };
        // Sampled on only for the series: the figures printed are the load's and the drain's.
        if (seriesFile.Wanted())
            for (auto next = Clock::now() + kSampleEvery; next < settled; next += kSampleEvery) {
                std::this_thread::sleep_until(next);
                sample(q7load::RssKiB(pid));
            }
        std::this_thread::sleep_until(settled);
        rssSettled = q7load::RssKiB(pid);
        sample(rssSettled);
    }
    std::string loadAfter = q7load::LoadAverage();

    uint64_t requests = 0, complete = 0, bad = 0, missing = 0, entries = 0, stray = 0, bytes = 0;
    long connectFailures = 0, dropped = 0, badGreetings = 0;
    size_t maxOutstanding = 0;
    std::vector<uint32_t> latency;
    std::string firstDrop;
    std::optional<Clock::time_point> lastAnswer;
    for (auto &c : clients) {
        if (c->lastAnswer && (!lastAnswer || *c->lastAnswer > *lastAnswer)) lastAnswer = c->lastAnswer;
        requests += c->requests;
        complete += c->complete;
        bad += c->bad;
        missing += c->missing;
        entries += c->entries;
        stray += c->strayFrames;
        bytes += c->bytes;
        connectFailures += c->connectFailed;
        badGreetings += c->badGreeting;
        maxOutstanding = std::max(maxOutstanding, c->maxOutstanding);
        if (c->dropped) {
            ++dropped;
            if (firstDrop.empty()) firstDrop = c->dropReason;
        }
        latency.insert(latency.end(), c->latencyUs.begin(), c->latencyUs.end());
    }
    std::sort(latency.begin(), latency.end());
    double seconds = static_cast<double>(o.seconds);

    std::printf("requests sent        %" PRIu64 "\n", requests);
    std::printf("answers complete     %" PRIu64 " (%.0f a second)\n", complete, static_cast<double>(complete) / seconds);
    std::printf("entries checked      %" PRIu64 "\n", entries);
    std::printf("received             %.1f MB (%.1f MB a second)\n", static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / 1e6 / seconds);
    std::printf("answers wrong        %" PRIu64 " (not the whole list in order)\n", bad);
    std::printf("answers never given  %" PRIu64 "\n", missing);
    std::printf("stray frames         %" PRIu64 "\n", stray);
    std::printf("clients dropped      %ld of %ld%s%s\n", dropped, o.clients, firstDrop.empty() ? "" : ", first: ",
                firstDrop.c_str());
    std::printf("connect failures     %ld, bad greetings %ld\n", connectFailures, badGreetings);
    long stalledDropped = 0;
    for (auto &c : stalled) stalledDropped += c->dropped;
    if (o.stalled) {
        std::printf("stalled clients      %ld asked and never read: the server dropped %ld\n", o.stalled,
                    stalledDropped);
    }
    std::printf("most answers due     %zu at once on one client\n", maxOutstanding);
    double p50 = Percentile(latency, 50), p90 = Percentile(latency, 90), p99 = Percentile(latency, 99),
           p999 = Percentile(latency, 99.9), worst = latency.empty() ? 0.0 : latency.back() / 1000.0;
    std::printf("latency ms           p50 %.2f  p90 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n", p50, p90, p99, p999, worst);
    long lo = rss.empty() ? 0 : *std::min_element(rss.begin(), rss.end());
    long hi = rss.empty() ? 0 : *std::max_element(rss.begin(), rss.end());
    if (pid) {
        std::printf("server RSS KiB       before %ld  min %ld  max %ld  at the end of the load %ld  after the drain %ld"
                    "  (%zu samples)\n",
                    rssBefore.value_or(0), lo, hi, rssAfterLoad.value_or(0), rssAfterDrain.value_or(0), rss.size());
        if (rssSettled)
            std::printf("server RSS KiB       %ld s after the clients left: %ld\n", o.settleS, *rssSettled);
    }
    std::optional<long> notReading;
    if (!o.external) {
        notReading = spawned.CountLog("stopped reading");
        std::printf("server log           %ld connects, %ld disconnects, %ld dropped for not reading\n",
                    spawned.CountLog("connect #") - spawned.CountLog("disconnect #"), spawned.CountLog("disconnect #"),
                    *notReading);
    }
    bool held = bad == 0 && missing == 0 && stray == 0 && dropped == 0 && connectFailures == 0 && badGreetings == 0 &&
                complete > 0;

    // The same figures as printed above, at the precision they were measured with.
    std::string server = o.external ? o.host + ":" + std::to_string(o.port)
                                    : (o.lanserver.empty() ? std::string("q7lanserver")
                                                           : o.lanserver.substr(o.lanserver.rfind('/') + 1));
    auto measured = [&](std::optional<long> n) { return pid ? Field(n) : std::string(); };
    dataFile.Row({"label", "server", "server_threads", "clients", "stalled", "interval_ms", "seconds", "drain_s",
                  "requests", "complete", "answers_per_s", "wrong", "never_given", "stray_frames", "dropped",
                  "stalled_dropped", "server_dropped_not_reading", "connect_failures", "bad_greetings", "most_due",
                  "latency_p50_ms", "latency_p90_ms", "latency_p99_ms", "latency_p999_ms", "latency_max_ms",
                  "rss_before_kib", "rss_min_kib", "rss_max_kib", "rss_end_kib", "rss_after_kib", "settle_s",
                  "rss_settled_kib", "rss_samples", "last_answer_s", "load1_before", "load1_after", "held"},
                 {Field(o.label), Field(server), std::to_string(o.serverThreads), std::to_string(o.clients),
                  std::to_string(o.stalled), std::to_string(o.intervalMs), std::to_string(o.seconds),
                  std::to_string(o.drainS), std::to_string(requests), std::to_string(complete),
                  Fixed(static_cast<double>(complete) / seconds, 1), std::to_string(bad), std::to_string(missing),
                  std::to_string(stray), std::to_string(dropped), std::to_string(stalledDropped), Field(notReading),
                  std::to_string(connectFailures), std::to_string(badGreetings), std::to_string(maxOutstanding),
                  Fixed(p50, 3), Fixed(p90, 3), Fixed(p99, 3), Fixed(p999, 3), Fixed(worst, 3), measured(rssBefore),
                  measured(rss.empty() ? std::nullopt : std::optional(lo)),
                  measured(rss.empty() ? std::nullopt : std::optional(hi)), measured(rssAfterLoad),
                  measured(rssAfterDrain), std::to_string(o.settleS), Field(rssSettled), std::to_string(rss.size()),
                  lastAnswer ? Fixed(std::chrono::duration<double>(*lastAnswer - start).count(), 3) : std::string(),
                  loadBefore, loadAfter, held ? "1" : "0"});
    for (const Sample &sample : samples)
        seriesFile.Row({"label", "seconds", "phase", "answers", "rss_kib", "dropped", "stalled_dropped"},
                       {Field(o.label), Fixed(sample.seconds, 2), sample.phase, std::to_string(sample.answers),
                        Field(sample.rssKiB), std::to_string(sample.dropped), std::to_string(sample.stalledDropped)});
    std::printf("result: %s\n", held ? "held: every answer complete and in order, no client dropped"
                                     : "NOT HELD: see the figures above");
    return held ? 0 : 1;
}
