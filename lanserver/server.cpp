// Listening, accepting within the clients caps, housekeeping, and the I/O threads.
#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#endif

#include "cli/host_port.h"
#include "discovery_responder.h"
#include "peer_address.h"
#include "request_handler.h"
#include "session.h"

namespace q7lan {
namespace {

HandlerLimits LimitsOf(const Options &options) {
    HandlerLimits limits;
    limits.maxGamesPerClient = options.maxGamesPerClient;
    limits.passwordDelay = options.passwordDelay;
    limits.wrongPasswords = options.wrongPasswords;
    limits.logPeriod = options.logPeriod;
    limits.clientLogLines = options.clientLogLines;
    return limits;
}

// Hands memory that bursts of clients left behind back to the system. The
// C library keeps freed blocks for reuse, which after a thousand clients
// have come and gone is most of the peak.
void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#elif defined(_WIN32)
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
#endif
}

// Binding to an address that no interface of this machine has.
// Asio's socket errors are in its own category, which std::errc does not match.
bool NoSuchAddress(const std::error_code &ec) {
#if defined(_WIN32)
    constexpr int kNoSuchAddress = WSAEADDRNOTAVAIL;
#else
    constexpr int kNoSuchAddress = EADDRNOTAVAIL;
#endif
    return ec == std::error_code(kNoSuchAddress, asio::error::get_system_category());
}

}  // namespace

struct Server::Impl {
    Impl(const Options &options, const LogSink &sink)
        : options(options), log(sink, EffectiveLogLevel(options)), handler(LimitsOf(options)),
          context{handler, log, this->options, [this](ConnectionId id) { Closed(id); }} {
        // A join passes messages between two connections' sessions.
        handler.SetWake([this](ConnectionId id) { Wake(id); });
    }

    void Accept();
    void Admit(asio::ip::tcp::socket socket);
    void Closed(ConnectionId id);
    void Wake(ConnectionId id);
    void CloseAll();
    void Housekeeping();
    void Run();

    struct Entry {
        std::shared_ptr<Session> session;
        std::string address;  // PeerKey
    };
    // When every slot is taken: the connection to close so that one from
    // address may come in, with why; none when nobody holds more than it.
    std::shared_ptr<Session> MakeRoom(const std::string &address, std::string *why);

    Options options;
    Log log;
    RequestHandler handler;
    SessionContext context;
    asio::io_context io;
    // The acceptor, its retry and the housekeeping timer run here; each session on a strand of its own.
    asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
    asio::ip::tcp::acceptor acceptor{strand};
    asio::steady_timer acceptRetry{strand};
    asio::steady_timer housekeeping{strand};

    mutable std::mutex lock;  // sessions, perAddress, closedSinceTrim: sessions close on their own strands
    std::map<ConnectionId, Entry> sessions;
    std::map<std::string, size_t> perAddress;
    bool closedSinceTrim = false;
    // Refusals are logged one per period, then as a count, so that a peer
    // knocking past the caps cannot flood the log (acceptor's strand only).
    bool refusalLogged = false;
    size_t refusalsUnlogged = 0;
    std::atomic<size_t> connections{0};
    std::atomic<bool> closing{false};  // a lobby whose host is leaving
    ConnectionId nextId = 1;  // acceptor's strand only
    // On the acceptor's strand: its handlers and the sessions' run on several threads.
    std::unique_ptr<DiscoveryResponder> discovery;
    std::vector<std::thread> threads;
};

// What a discovery answer tells of the games and the front ends.
DiscoveryResponder::Counts CountGames(const RequestHandler &handler, bool lobby, bool closing) {
    DiscoveryResponder::Counts counts;
    counts.members = static_cast<uint16_t>(std::min<size_t>(handler.FrontEnds(), 0xFFFF));
    counts.flags = static_cast<uint8_t>((lobby ? q7proto::DISCOVERY_FLAG_LOBBY : 0) |
                                        (closing ? q7proto::DISCOVERY_FLAG_CLOSING : 0));
    size_t players = 0;
    std::vector<GameInfo> games = handler.Games();
    for (const GameInfo &game : games) players += game.players.size();
    counts.games = static_cast<uint16_t>(std::min<size_t>(games.size(), 0xFFFF));
    counts.players = static_cast<uint16_t>(std::min<size_t>(players, 0xFFFF));
    return counts;
}

void Server::Impl::Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](std::error_code ec, asio::ip::tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            log.Write(LogLevel::Warn, "accept failed: " + ec.message() + "; trying again");
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](std::error_code waitError) {
                if (!waitError) Accept();
            });
            return;
        }
        Admit(std::move(socket));
        Accept();
    });
}

// A full server still takes a connection from an address holding fewer
// than another: the address holding the most, at least two more than the
// newcomer's would, gives up one connection, so that however many slots
// squatters take, a newcomer (a front end needs two) always gets in.
std::shared_ptr<Session> Server::Impl::MakeRoom(const std::string &address, std::string *why) {
    size_t mine = perAddress.count(address) ? perAddress[address] : 0;
    auto most = perAddress.end();
    for (auto it = perAddress.begin(); it != perAddress.end(); ++it)
        if (it->first != address && (most == perAddress.end() || it->second > most->second)) most = it;
    if (most == perAddress.end() || most->second < mine + 2) return nullptr;
    std::vector<ConnectionId> theirs;
    for (const auto &[id, entry] : sessions)
        if (entry.address == most->first) theirs.push_back(id);
    std::optional<ConnectionId> victim = handler.Evictable(theirs);
    if (!victim) return nullptr;
    auto it = sessions.find(*victim);
    std::shared_ptr<Session> session = it->second.session;
    *why = "closed to make room for a connection from " + address + ": every client slot was taken and " +
           most->first + " held the most of them (" + std::to_string(most->second) + ")";
    sessions.erase(it);
    if (--most->second == 0) perAddress.erase(most);
    closedSinceTrim = true;
    return session;
}

void Server::Impl::Admit(asio::ip::tcp::socket socket) {
    ConnectionId id = nextId++;
    std::error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    std::string address = PeerKey(peer.address().to_string());
    std::string refusal, evictedWhy;
    std::shared_ptr<Session> session, evicted;
    {
        std::lock_guard guard(lock);
        size_t mine = perAddress.count(address) ? perAddress[address] : 0;
        if (mine >= options.maxPerAddress) {
            refusal = std::to_string(mine) + " connections from that address already, the --max-per-address cap";
        } else if (sessions.size() >= options.maxClients) {
            evicted = MakeRoom(address, &evictedWhy);
            if (!evicted)
                refusal = "already serving " + std::to_string(sessions.size()) +
                          " clients, the --max-clients cap, and no address holds two more of them than " + address;
        }
        if (refusal.empty()) {
            session = std::make_shared<Session>(std::move(socket), id, context);
            sessions.emplace(id, Entry{session, address});
            ++perAddress[address];
        }
        connections = sessions.size();
    }
    if (evicted) evicted->Close(evictedWhy);
    if (session) {
        session->Start();
        return;
    }
    // Logged before the close, so that whoever sees the close finds the line.
    if (refusalLogged) {
        ++refusalsUnlogged;
    } else {
        refusalLogged = true;
        log.Write(LogLevel::Warn, "refuse #" + std::to_string(id) + " from " + q7cli::HostPort(peer.address().to_string(), peer.port()) +
                                      ": " + refusal + "; more refusals this period are counted, not logged");
    }
    socket.close(ignored);
}

void Server::Impl::Closed(ConnectionId id) {
    std::lock_guard guard(lock);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto at = perAddress.find(it->second.address);
    if (at != perAddress.end() && --at->second == 0) perAddress.erase(at);
    sessions.erase(it);
    connections = sessions.size();
    closedSinceTrim = true;
}

void Server::Impl::Wake(ConnectionId id) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(lock);
        auto it = sessions.find(id);
        if (it != sessions.end()) session = it->second.session;
    }
    if (session) session->Deliver();
}

void Server::Impl::CloseAll() {
    std::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    housekeeping.cancel();
    if (discovery) discovery->Close();
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard guard(lock);
        for (auto &[id, entry] : sessions) open.push_back(entry.session);
    }
    for (auto &session : open) session->Close("the server is stopping");
}

// Once per log period: the wrong-password counts, and memory back after clients left.
void Server::Impl::Housekeeping() {
    housekeeping.expires_after(options.logPeriod);
    housekeeping.async_wait([this](std::error_code ec) {
        if (ec || !acceptor.is_open()) return;
        for (const auto &line : handler.Tick()) log.Line(line);
        if (refusalsUnlogged > 0)
            log.Write(LogLevel::Warn, std::to_string(refusalsUnlogged) + " more connections refused in the last " +
                     std::to_string(options.logPeriod.count()) + " ms, past --max-clients or --max-per-address");
        refusalLogged = false;
        refusalsUnlogged = 0;
        bool trim;
        {
            std::lock_guard guard(lock);
            trim = closedSinceTrim;
            closedSinceTrim = false;
        }
        if (trim) ReturnFreeMemory();
        Housekeeping();
    });
}

void Server::Impl::Run() {
    // Runs until Stop has closed everything; a throwing handler is logged and
    // the others go on being served.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &e) {
            log.Write(LogLevel::Error, std::string("internal error: ") + e.what());
        }
    }
}

Server::Server(LogSink sink) : sink_(std::move(sink)) {}

Server::~Server() { Stop(); }

std::optional<uint16_t> Server::Start(const Options &options, const std::vector<GameSeed> &seeds,
                                      std::string *error) {
    auto fail = [&](std::string why) -> std::optional<uint16_t> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (Running()) return fail("the server is running already");
    impl_ = std::make_unique<Impl>(options, sink_);
    for (const GameSeed &seed : seeds)
        if (std::string why = impl_->handler.Seed(seed); !why.empty()) return fail(why);

    std::error_code ec;
    auto address = asio::ip::make_address(options.address, ec);
    if (ec) return fail("cannot listen on '" + options.address + "': not an IP address");
    asio::ip::tcp::endpoint endpoint(address, options.port);
    std::string where = q7cli::HostPort(options.address, options.port);
    auto &acceptor = impl_->acceptor;
    std::string name = options.name.empty() ? asio::ip::host_name(ec) : options.name;
    // Discovery answers on the TCP port's number. A free TCP port taken for
    // port 0 may be busy for UDP: then take another.
    for (int attempt = 0;; ++attempt) {
        ec.clear();
        acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
        // Lets a restarted server take its port back at once. On Windows the same
        // option would let two servers share a port, so it stays off there.
        if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (NoSuchAddress(ec)) {
            impl_.reset();
            return fail("cannot listen on " + where + ": this machine has no address " + options.address +
                        "; give --listen one of its own addresses, 127.0.0.1 or 0.0.0.0");
        }
        if (ec) {
            impl_.reset();
            return fail("cannot listen on " + where + ": " + ec.message() +
                        "; is another server using that port? Choose another with --listen");
        }
        if (!options.discovery) break;
        std::string why;
        impl_->discovery = std::make_unique<DiscoveryResponder>(
            impl_->strand, impl_->log, name, [impl = impl_.get()] { return CountGames(impl->handler, impl->options.lobby, impl->closing); });
        if (impl_->discovery->Open(address, acceptor.local_endpoint(ec).port(), &why)) break;
        impl_->discovery.reset();
        acceptor.close(ec);
        if (options.port != 0 || attempt >= 8) {
            impl_.reset();
            return fail(why + "; is another server using that port? Choose another with --listen, or use --no-discovery");
        }
    }
    uint16_t port = acceptor.local_endpoint(ec).port();
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    size_t threads = std::clamp<size_t>(options.threads, 1, cores);
    impl_->log.Always("listening on " + q7cli::HostPort(options.address, port) + " with " +
                    std::to_string(seeds.size()) + " seeded games, " + std::to_string(threads) +
                    (threads == 1 ? " I/O thread" : " I/O threads") +
                    (options.discovery ? ", answering discovery probes as " + Quoted(name) : ""));
    asio::post(impl_->strand, [impl = impl_.get()] {
        impl->Accept();
        impl->Housekeeping();
    });
    for (size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->Run(); });
    return port;
}

void Server::Stop() {
    if (!Running()) return;
    asio::post(impl_->strand, [impl = impl_.get()] { impl->CloseAll(); });
    for (auto &thread : impl_->threads) thread.join();
    impl_->threads.clear();
    impl_->log.Line("stopped");
}

RequestHandler::SeedChanges Server::ReloadSeeds(const std::vector<GameSeed> &seeds, const std::string &file) {
    if (!impl_) return {};
    RequestHandler::SeedChanges changes = impl_->handler.ReplaceSeeds(seeds);
    for (const std::string &why : changes.skipped)
        impl_->log.Write(LogLevel::Warn, "reload " + file + ": not added: " + why);
    impl_->log.Line("reload " + file + ": " + std::to_string(changes.added) + " added, " +
                    std::to_string(changes.removed) + " removed, " + std::to_string(changes.kept) + " kept (" +
                    std::to_string(changes.changed) + " of them changed); games that players created stay");
    return changes;
}

void Server::SetClosing() {
    if (impl_) impl_->closing = true;
}

void Server::LogLine(LogLevel level, const std::string &line) {
    if (impl_) impl_->log.Write(level, line);
}

bool Server::Running() const { return impl_ && !impl_->threads.empty(); }

std::vector<GameInfo> Server::Games() const { return impl_ ? impl_->handler.Games() : std::vector<GameInfo>{}; }

size_t Server::Connections() const { return impl_ ? impl_->connections.load() : 0; }

size_t Server::FrontEnds() const { return impl_ ? impl_->handler.FrontEnds() : 0; }

q7proto::Nonce Server::Instance() const {
    return impl_ && impl_->discovery ? impl_->discovery->Instance() : q7proto::Nonce{};
}

}  // namespace q7lan
