// q7faultserver: a LAN server that misbehaves on purpose, so the front end's
// behaviour under each fault can be seen end to end. It greets every
// connection with the attachment and answers list requests after its --mode.
// With --churn it is a client instead: it connects to a real server and drops
// the connection, over and over.
//
// It logs one line per event to standard output: what it received (type and
// length only, never a message's body: a create carries a password), what it
// answered and how it failed. It always ends by itself (--run-for).
#include <asio.hpp>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault.h"
#include "link/server_messages.h"
#include "protocol/frame_codec.h"
#include "protocol/secure_channel.h"
#include "protocol/lan_messages.h"

namespace q7fault {

void Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ParseNumber(const std::string &text, long low, long high, long *value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long n = std::stol(text);
    if (n < low || n > high) return false;
    *value = n;
    return true;
}

bool ParseHostPort(const std::string &text, bool allowZero, std::string *host, uint16_t *port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    long n = 0;
    if (!ParseNumber(text.substr(colon + 1), allowZero ? 0 : 1, 65535, &n)) return false;
    // Faults are made on this machine only.
    std::error_code ec;
    asio::ip::address address = asio::ip::make_address(text.substr(0, colon), ec);
    if (ec || !address.is_loopback()) return false;
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(n);
    return true;
}

}  // namespace q7fault

namespace {

// The fake server's identity, made once for the whole run.
const q7proto::IdentityKey &Identity() {
    static const q7proto::IdentityKey key = q7proto::IdentityKey::Generate();
    return key;
}

using asio::ip::tcp;
using q7fault::Log;
using q7proto::Bytes;

enum class Mode { Normal, DieMidList, NoEndMarker, Flood, Split, Garbage, Silent, Drip };

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    Mode mode = Mode::Normal;
    long games = 3;
    long full = -1;  // complete answers before the fault; -1: the mode's own default
    bool dieExits = true;
    bool dieOnce = false;  // --die close-once: only the first answer past --full is cut
    long flood = 100000;
    bool floodEntries = false;
    long floodAt = 2;
    long wave = 10000;
    long pauseUs = 1000;
    long dripMs = 3000;
    long runForS = 90;
    bool churn = false;
    q7fault::ChurnOptions churnOptions;
};

const char *kUsage = R"(usage: q7faultserver [options]
       q7faultserver --churn ADDR:PORT [--count N] [--pause-ms MS] [--run-for S]

A LAN server for fault tests. It greets each connection with the attachment
and answers list requests (the byte 3) after --mode; the byte 7 closes the
connection. Game i of a complete answer is named "Game i", with the list
number and id i * 257, so both bytes of each 16-bit field are set.

  --listen ADDR:PORT   where to listen, a loopback address (default
                       127.0.0.1:0, any free port)
  --mode MODE          one of:
      normal           every answer complete
      die-mid-list     after --full complete answers (default 2), half an
                       answer and half a frame, then the server dies (--die)
      no-end-marker    after --full complete answers (default 0), answers of
                       other games with no end marker
      flood            answer --flood-at (default 2) is followed by --flood N
                       messages, as fast as the socket takes them
      split            every byte written on its own, --pause-us apart
      garbage          not a LAN server: a line of text, then it closes
      silent           accepts, reads, and never writes
      drip             answers lists as normal does, never a create or a
                       join, and sends every connection a message of a type
                       nobody asked for every --drip-ms
  --games N            games in a complete answer, 1 to 254 (default 3)
  --full N             complete answers before the fault
  --die exit|close|close-once
                       die-mid-list: end the program (default), close only
                       the connection that asked, or that once and then answer
                       every request after it completely
  --flood N            messages in the flood, 1 to 10000000 (default 100000)
  --flood-kind junk|entries
                       junk: messages of types the screen drops, 1 to 512
                       bytes (default); entries: game entries, no end marker
  --flood-at N         which list request the flood follows (default 2)
  --wave N             every N messages of the flood, the game "Wave k" and an
                       end marker (default 10000; 0: none)
  --pause-us N         split: microseconds between bytes (default 1000)
  --drip-ms N          drip: milliseconds between messages (default 3000)
  --run-for S          end by itself after S seconds (default 90)
  --churn ADDR:PORT    be a client of the server there (on loopback): connect
                       and drop the connection --count times (default 200),
                       --pause-ms (default 10) apart, in rude ways by turns
)";

constexpr size_t kFloodChunk = 64 * 1024;
const uint8_t kJunkTypes[] = {2, 4, 6, 7, 0x40, 0x60, 0x7F, 0x80, 0xC8, 0xFF};

Bytes EntryFrame(const std::string &name, uint16_t listNumber, uint16_t id) {
    Q7NETSRVTCPJOINENTRY entry{};
    entry.bMsgType = SYSMSG_JOINENTRY;
    q7proto::CopyField(entry.szGameName, name.c_str());
    q7proto::CopyField(entry.szGameDesc, "fault server");
    entry.wListNumber = listNumber;
    entry.wGameId = id;
    return q7proto::EncodeFrame(reinterpret_cast<const uint8_t *>(&entry), sizeof entry);
}

Bytes EndMarkerFrame() {
    Q7NETSRVTCPJOINENTRY end{};
    end.bMsgType = SYSMSG_JOINENTRY;
    end.wGameId = GAME_ID_END_MARKER;
    return q7proto::EncodeFrame(reinterpret_cast<const uint8_t *>(&end), sizeof end);
}

void Append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// Games named PREFIX 1 to PREFIX n; ids start at firstId * 257.
Bytes Games(const char *prefix, long n, long firstId, bool withEnd) {
    Bytes out;
    for (long i = 1; i <= n; ++i) {
        auto number = static_cast<uint16_t>((firstId + i - 1) * 257);
        Append(out, EntryFrame(std::string(prefix) + " " + std::to_string(i), number, number));
    }
    if (withEnd) Append(out, EndMarkerFrame());
    return out;
}

// The flood's next piece, up to about kFloodChunk bytes of whole frames. After
// every wave messages comes a wave: the game "Wave k" and an end marker, which
// makes the screen publish its list in the middle of the flood.
Bytes FloodChunk(long &sent, long total, bool entries, long wave) {
    Bytes out;
    while (sent < total && out.size() < kFloodChunk) {
        long i = sent++;
        if (entries) {
            auto id = static_cast<uint16_t>(1000 + i % 50000);
            Append(out, EntryFrame("Flood " + std::to_string(i), static_cast<uint16_t>(i & 0xFFFF), id));
        } else {
            Bytes message(static_cast<size_t>(1 + (i * 37) % q7proto::kMaxMessage), static_cast<uint8_t>(i));
            message[0] = kJunkTypes[i % (sizeof kJunkTypes)];
            Append(out, q7proto::EncodeFrame(message));
        }
        if (wave > 0 && sent % wave == 0) {
            long k = sent / wave;
            auto id = static_cast<uint16_t>(60000 + k % 5000);
            Append(out, EntryFrame("Wave " + std::to_string(k), static_cast<uint16_t>(k), id));
            Append(out, EndMarkerFrame());
        }
    }
    return out;
}

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server &server, tcp::socket socket, int id)
        : server_(server), socket_(std::move(socket)), pause_(socket_.get_executor()), drip_(socket_.get_executor()),
          id_(id) {}

    void Start();
    void Close(const char *why);
    int Id() const { return id_; }

private:
    // A piece of the stream: bytes, or a flood still to be made; then what to do once written.
    struct Item {
        Bytes bytes;
        long floodTotal = 0;
        long floodSent = 0;
        std::function<void()> after;
    };

    void Read();
    void Handle(const Bytes &message);
    void Answer(long request);
    void Queue(Item item);
    void QueueBytes(Bytes bytes) {
        Item item;
        item.bytes = std::move(bytes);
        Queue(std::move(item));
    }
    void Pump();
    void Drip();
    void Written(const std::error_code &ec, size_t n);

    Server &server_;
    tcp::socket socket_;
    asio::steady_timer pause_;
    asio::steady_timer drip_;
    long drips_ = 0;
    int id_;
    q7proto::FrameDecoder decoder_;
    std::optional<q7proto::SecureChannel> channel_;
    uint8_t buffer_[4096];
    std::deque<Item> out_;
    size_t splitAt_ = 0;
    bool writing_ = false;
    bool closed_ = false;
};

class Server {
public:
    Server(asio::io_context &io, const Options &options) : io_(io), options_(options), acceptor_(io), stop_(io) {}

    bool Listen() {
        std::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address(options_.host, ec), options_.port);
        if (!ec) acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            std::fprintf(stderr, "q7faultserver: cannot listen on %s:%u: %s\n", options_.host.c_str(), options_.port,
                         ec.message().c_str());
            return false;
        }
        Log("listening on %s:%u", options_.host.c_str(), acceptor_.local_endpoint(ec).port());
        stop_.expires_after(std::chrono::seconds(options_.runForS));
        stop_.async_wait([this](const std::error_code &e) {
            if (e) return;
            Log("the --run-for limit of %ld s is reached", options_.runForS);
            Exit();
        });
        Accept();
        return true;
    }

    // Ends the program as a crash would end a server: every connection drops at once.
    void Exit() {
        if (exiting_) return;
        exiting_ = true;
        std::error_code ignored;
        acceptor_.close(ignored);
        stop_.cancel();
        auto open = connections_;
        for (auto &[id, weak] : open)
            if (auto c = weak.lock()) c->Close("the server exits");
        io_.stop();
        Log("exiting");
    }

    void Forget(int id) { connections_.erase(id); }
    long NextListRequest() { return ++listRequests_; }
    const Options &options() const { return options_; }

private:
    void Accept() {
        acceptor_.async_accept([this](const std::error_code &ec, tcp::socket socket) {
            if (exiting_) return;
            if (ec) {
                Log("accept failed: %s; no more connections are taken", ec.message().c_str());
                return;
            }
            std::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto c = std::make_shared<Connection>(*this, std::move(socket), nextId_++);
            connections_[c->Id()] = c;
            Log("connect #%d", c->Id());
            c->Start();
            Accept();
        });
    }

    asio::io_context &io_;
    Options options_;
    tcp::acceptor acceptor_;
    asio::steady_timer stop_;
    std::map<int, std::weak_ptr<Connection>> connections_;
    long listRequests_ = 0;
    int nextId_ = 1;
    bool exiting_ = false;
};

void Connection::Start() {
    Mode mode = server_.options().mode;
    if (mode == Mode::Garbage) {
        static const char kText[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
        Item item;
        item.bytes.assign(kText, kText + sizeof kText - 1);
        item.after = [this] { Close("it is told this is no LAN server"); };
        Queue(std::move(item));
    } else if (mode != Mode::Silent) {
        uint8_t attached = SYSMSG_ATTACHED;
        QueueBytes(q7proto::EncodeFrame(&attached, 1));
    }
    if (mode == Mode::Drip) Drip();
    Read();
}

void Connection::Close(const char *why) {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    pause_.cancel();
    drip_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    Log("#%d closed: %s", id_, why);
    server_.Forget(id_);
}

void Connection::Read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code &ec, size_t n) {
        if (self->closed_) return;
        if (ec) return self->Close(ec == asio::error::eof ? "by the client" : "the connection was lost");
        self->decoder_.Feed(self->buffer_, n);
        while (auto message = self->decoder_.Next()) {
            self->Handle(*message);
            if (self->closed_) return;
        }
        if (self->decoder_.Failed()) return self->Close("a frame of length 0 or more than 512 bytes");
        self->Read();
    });
}

void Connection::Handle(const Bytes &message) {
    Log("#%d got type %u, %zu bytes", id_, message[0], message.size());
    // The front end's own connection opens its secure channel first; the
    // faults here are all on the screen's connection, so the channel only
    // opens and answers keepalives, as a server of this version does.
    if (message[0] == q7proto::LAN_SECURE_HELLO) {
        if (server_.options().mode == Mode::Silent) return;  // not even the channel's answer
        Bytes welcome;
        std::string error;
        channel_ = q7proto::SecureChannel::Server(message.data(), message.size(), Identity(), &welcome, &error);
        if (channel_) Log("#%d secure channel open", id_);
        QueueBytes(q7proto::EncodeFrame(welcome));
        return;
    }
    if (message[0] == q7proto::LAN_SEALED && channel_) {
        std::optional<Bytes> inner = channel_->Unseal(message.data(), message.size());
        if (inner && *inner == Bytes{q7proto::LAN_KEEPALIVE}) {
            const uint8_t answer = q7proto::LAN_KEEPALIVE_ANSWER;
            QueueBytes(q7proto::EncodeFrame(channel_->Seal(&answer, 1)));
        }
        return;
    }
    if (message.size() != 1) return;
    if (message[0] == CLTMSG_FORCEDISCONNECT) {
        Log("#%d force disconnect", id_);
        Close("it asked to disconnect");
    } else if (message[0] == CLTMSG_LISTREQUEST) {
        long request = server_.NextListRequest();
        Log("#%d list request %ld", id_, request);
        Answer(request);
    }
}

void Connection::Answer(long request) {
    const Options &o = server_.options();
    switch (o.mode) {
    case Mode::Garbage:
    case Mode::Silent:
        return;
    case Mode::Normal:
    case Mode::Split:
    case Mode::Drip:
        QueueBytes(Games("Game", o.games, 1, true));
        return;
    case Mode::Flood: {
        QueueBytes(Games("Game", o.games, 1, true));
        if (request != o.floodAt) return;
        Item flood;
        flood.floodTotal = o.flood;
        flood.after = [id = id_, n = o.flood] { Log("#%d flood: all %ld messages taken by the socket", id, n); };
        Queue(std::move(flood));
        Log("#%d flood of %ld %s begins", id_, o.flood, o.floodEntries ? "game entries" : "junk messages");
        return;
    }
    case Mode::NoEndMarker:
        if (request <= (o.full < 0 ? 0 : o.full)) {
            QueueBytes(Games("Game", o.games, 1, true));
        } else {
            QueueBytes(Games("Ghost", o.games, 100, false));
            Log("#%d answer %ld has no end marker", id_, request);
        }
        return;
    case Mode::DieMidList:
        if (request <= (o.full < 0 ? 2 : o.full) || (o.dieOnce && request > (o.full < 0 ? 2 : o.full) + 1)) {
            QueueBytes(Games("Game", o.games, 1, true));
            return;
        }
        // Half the answer's entries, then the first bytes of one more frame.
        long half = (o.games + 1) / 2;
        Bytes part = Games("Lost", half + 1, 200, false);
        part.resize(part.size() - 40);
        Item item;
        item.bytes = std::move(part);
        item.after = [this, half] {
            if (server_.options().dieExits) {
                Log("#%d dies after %ld entries and part of a frame: the program ends", id_, half);
                server_.Exit();
            } else {
                Log("#%d dies after %ld entries and part of a frame: the connection closes", id_, half);
                Close("the server dropped it mid-list");
            }
        };
        Queue(std::move(item));
        return;
    }
}

// A message no request asked for: a client waiting for an answer must pass it over.
void Connection::Drip() {
    drip_.expires_after(std::chrono::milliseconds(server_.options().dripMs));
    drip_.async_wait([self = shared_from_this()](const std::error_code &e) {
        if (e || self->closed_) return;
        const uint8_t junk[] = {0x7F, 0, 0, 0};
        self->QueueBytes(q7proto::EncodeFrame(junk, sizeof junk));
        Log("#%d drip %ld", self->id_, ++self->drips_);
        self->Drip();
    });
}

void Connection::Queue(Item item) {
    out_.push_back(std::move(item));
    Pump();
}

void Connection::Pump() {
    if (writing_ || closed_ || out_.empty()) return;
    Item &item = out_.front();
    if (item.bytes.empty() && item.floodSent < item.floodTotal)
        item.bytes = FloodChunk(item.floodSent, item.floodTotal, server_.options().floodEntries, server_.options().wave);
    if (item.bytes.empty()) {
        std::function<void()> after = std::move(item.after);
        out_.pop_front();
        if (after) after();
        Pump();
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    if (server_.options().mode == Mode::Split) {
        asio::async_write(socket_, asio::buffer(&item.bytes[splitAt_], 1),
                          [self](const std::error_code &ec, size_t n) { self->Written(ec, n); });
    } else {
        asio::async_write(socket_, asio::buffer(item.bytes),
                          [self](const std::error_code &ec, size_t n) { self->Written(ec, n); });
    }
}

void Connection::Written(const std::error_code &ec, size_t n) {
    writing_ = false;
    if (closed_) return;
    if (ec) return Close("sending failed");
    Item &item = out_.front();
    bool split = server_.options().mode == Mode::Split;
    if (!split || ++splitAt_ >= item.bytes.size()) {
        splitAt_ = 0;
        item.bytes.clear();
    }
    if (!split) return Pump();
    pause_.expires_after(std::chrono::microseconds(server_.options().pauseUs));
    pause_.async_wait([self = shared_from_this()](const std::error_code &e) {
        if (!e) self->Pump();
    });
}

// Returns an error text, empty when the command line is good.
std::string Parse(int argc, char **argv, Options &o, bool *help) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *help = true;
            return {};
        }
        if (i + 1 >= argc) return a + " needs a value; see --help";
        std::string v = argv[++i];
        auto number = [&](long low, long high, long *out) {
            return q7fault::ParseNumber(v, low, high, out) ? std::string()
                                                           : a + " takes a number from " + std::to_string(low) +
                                                                 " to " + std::to_string(high) + ", not '" + v + "'";
        };
        std::string error;
        if (a == "--listen") {
            if (!q7fault::ParseHostPort(v, true, &o.host, &o.port))
                error = "--listen takes a loopback ADDR:PORT such as 127.0.0.1:0, not '" + v + "'";
        } else if (a == "--mode") {
            static const std::map<std::string, Mode> kModes = {{"normal", Mode::Normal},
                                                               {"die-mid-list", Mode::DieMidList},
                                                               {"no-end-marker", Mode::NoEndMarker},
                                                               {"flood", Mode::Flood},
                                                               {"split", Mode::Split},
                                                               {"garbage", Mode::Garbage},
                                                               {"silent", Mode::Silent},
                                                               {"drip", Mode::Drip}};
            auto it = kModes.find(v);
            if (it == kModes.end()) error = "unknown mode '" + v + "'; see --help";
            else o.mode = it->second;
        } else if (a == "--games") {
            error = number(1, 254, &o.games);
        } else if (a == "--full") {
            error = number(0, 1000000, &o.full);
        } else if (a == "--die") {
            if (v != "exit" && v != "close" && v != "close-once")
                error = "--die takes exit, close or close-once, not '" + v + "'";
            o.dieExits = v == "exit";
            o.dieOnce = v == "close-once";
        } else if (a == "--flood") {
            error = number(1, 10000000, &o.flood);
        } else if (a == "--flood-kind") {
            if (v != "junk" && v != "entries") error = "--flood-kind takes junk or entries, not '" + v + "'";
            o.floodEntries = v == "entries";
        } else if (a == "--wave") {
            error = number(0, 10000000, &o.wave);
        } else if (a == "--flood-at") {
            error = number(1, 1000000, &o.floodAt);
        } else if (a == "--drip-ms") {
            error = number(1, 60000, &o.dripMs);
        } else if (a == "--pause-us") {
            error = number(0, 1000000, &o.pauseUs);
        } else if (a == "--run-for") {
            error = number(1, 3600, &o.runForS);
            o.churnOptions.runForS = o.runForS;
        } else if (a == "--churn") {
            o.churn = true;
            if (!q7fault::ParseHostPort(v, false, &o.churnOptions.host, &o.churnOptions.port))
                error = "--churn takes the loopback ADDR:PORT of a LAN server, not '" + v + "'";
        } else if (a == "--count") {
            error = number(1, 100000, &o.churnOptions.count);
        } else if (a == "--pause-ms") {
            error = number(0, 10000, &o.churnOptions.pauseMs);
        } else {
            error = "unknown option '" + a + "'; see --help";
        }
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    bool help = false;
    if (std::string error = Parse(argc, argv, options, &help); !error.empty()) {
        std::fprintf(stderr, "q7faultserver: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.churn) return q7fault::RunChurn(options.churnOptions);

    asio::io_context io;
    Server server(io, options);
    if (!server.Listen()) return 1;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code &ec, int) {
        if (!ec) server.Exit();
    });
    io.run();
    return 0;
}
