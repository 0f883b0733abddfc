// Listening, accepting within the clients caps, housekeeping, and the I/O threads.
#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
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
    limits.identity = options.identity;
    return limits;
}

#if !defined(_WIN32)
// Each client takes a descriptor, and many systems start a process with
// 1024: the soft limit is raised towards the hard one, never lowered. The
// reason when it stays short of what the clients cap needs, or empty.
std::string RaiseDescriptorLimit(size_t clients) {
    constexpr rlim_t kBeside = 64;  // the listener, discovery, the log, the I/O threads' own
    const rlim_t wanted = static_cast<rlim_t>(clients) + kBeside;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return {};
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
    if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur >= wanted) return {};
    return "this process may open " + std::to_string(limit.rlim_cur) + " files, fewer than the " +
           std::to_string(wanted) + " that --max-clients " + std::to_string(clients) +
           " needs: past that, connections wait unaccepted. Raise the limit (ulimit -n, or LimitNOFILE= for a "
           "service) or lower --max-clients";
}
#endif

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

// An address as discovery answers carry it, as text.
std::string AddressText(uint8_t family, const std::array<uint8_t, 16> &bytes) {
    if (family == q7proto::DISCOVERY_FAMILY_IPV4) {
        asio::ip::address_v4::bytes_type v4;
        std::memcpy(v4.data(), bytes.data(), v4.size());
        return asio::ip::address_v4(v4).to_string();
    }
    return asio::ip::address_v6(bytes).to_string();
}

}  // namespace

struct Server::Impl {
    Impl(const Options &options, const LogSink &sink)
        : options(options), log(sink, EffectiveLogLevel(options)), handler(LimitsOf(options)),
          context{handler, log, this->options, [this](ConnectionId id) { Closed(id); },
                  [this](ConnectionId id, std::string why) { CloseOne(id, std::move(why)); }} {
        // A join passes messages between two connections' sessions.
        handler.SetWake([this](ConnectionId id) { Wake(id); });
    }

    void Accept();
    void Admit(asio::ip::tcp::socket socket);
    void Closed(ConnectionId id);
    void CloseOne(ConnectionId id, std::string why);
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

    mutable std::mutex lock;  // sessions, perAddress, lastSearch, closedSinceTrim: sessions close on their own strands
    std::map<ConnectionId, Entry> sessions;
    std::map<std::string, std::vector<ConnectionId>> perAddress;  // each address's connections
    // A search for a connection to close that found none: the most
    // connections an address held that had one to spare (0: no address
    // had). Until a connection comes or goes, or for a second, a newcomer
    // that would need an address holding more finds none either, so a flood
    // of newcomers into a table of players costs one search, not one each.
    struct Search {
        size_t richestWithSpare;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Search> lastSearch;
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
// than another: of the addresses holding at least two more than the
// newcomer's would, the one holding the most that has a connection no
// player needs (RequestHandler::Evictable) gives one up. So however many
// slots squatters take, they end with no more than a newcomer, while a
// connection that holds a game, or a front end's pair, is never closed for
// one.
std::shared_ptr<Session> Server::Impl::MakeRoom(const std::string &address, std::string *why) {
    auto found = perAddress.find(address);
    const size_t mine = found == perAddress.end() ? 0 : found->second.size();
    const auto now = std::chrono::steady_clock::now();
    if (lastSearch && now - lastSearch->at < std::chrono::seconds(1) && lastSearch->richestWithSpare < mine + 2)
        return nullptr;
    // Every other address, the one holding the most first.
    std::vector<const std::pair<const std::string, std::vector<ConnectionId>> *> others;
    for (const auto &held : perAddress)
        if (held.first != address) others.push_back(&held);
    std::stable_sort(others.begin(), others.end(),
                     [](const auto *a, const auto *b) { return a->second.size() > b->second.size(); });
    std::vector<std::vector<ConnectionId>> groups;
    groups.reserve(others.size());
    for (const auto *held : others) groups.push_back(held->second);
    std::optional<ConnectionId> spare = handler.FirstEvictable(groups);
    auto it = spare ? sessions.find(*spare) : sessions.end();
    if (it == sessions.end() || perAddress[it->second.address].size() < mine + 2) {
        lastSearch = Search{it == sessions.end() ? 0 : perAddress[it->second.address].size(), now};
        return nullptr;
    }
    std::shared_ptr<Session> session = it->second.session;
    std::vector<ConnectionId> &theirs = perAddress[it->second.address];
    *why = "closed to make room for a connection from " + address + ": every client slot was taken and " +
           it->second.address + " held " + std::to_string(theirs.size()) + " of them";
    std::erase(theirs, it->first);
    if (theirs.empty()) perAddress.erase(it->second.address);
    sessions.erase(it);
    lastSearch.reset();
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
        auto found = perAddress.find(address);
        size_t mine = found == perAddress.end() ? 0 : found->second.size();
        if (mine >= options.maxPerAddress) {
            refusal = std::to_string(mine) + " connections from that address already, the --max-per-address cap";
        } else if (sessions.size() >= options.maxClients) {
            evicted = MakeRoom(address, &evictedWhy);
            if (!evicted)
                refusal = "already serving " + std::to_string(sessions.size()) +
                          " clients, the --max-clients cap, and no address holding two more of them than " + address +
                          " has one that no player needs";
        }
        if (refusal.empty()) {
            session = std::make_shared<Session>(std::move(socket), id, context);
            sessions.emplace(id, Entry{session, address});
            perAddress[address].push_back(id);
            lastSearch.reset();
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
    if (at != perAddress.end()) {
        std::erase(at->second, id);
        if (at->second.empty()) perAddress.erase(at);
    }
    lastSearch.reset();
    sessions.erase(it);
    connections = sessions.size();
    closedSinceTrim = true;
}

void Server::Impl::CloseOne(ConnectionId id, std::string why) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(lock);
        if (auto it = sessions.find(id); it != sessions.end()) session = it->second.session;
    }
    if (session) session->Close(std::move(why));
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
    for (const GameSeed &seed : seeds) {
        if (options.abandoned && options.abandoned()) {
            impl_->log.Always("start given up before its games were all seeded: the program ends");
            return fail("given up: the program ends");
        }
        if (std::string why = impl_->handler.Seed(seed); !why.empty()) return fail(why);
    }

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
#if !defined(_WIN32)
    if (std::string why = RaiseDescriptorLimit(options.maxClients); !why.empty()) impl_->log.Write(LogLevel::Warn, why);
#endif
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
    {
        // A removed game's players may now be closed for a newcomer.
        std::lock_guard guard(impl_->lock);
        impl_->lastSearch.reset();
    }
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

namespace {

q7proto::LanLobbyMoving MoveRecord(const LobbyMove &move) {
    q7proto::LanLobbyMoving record{};
    record.bType = q7proto::LAN_LOBBY_MOVING;
    bool moving = move.family == q7proto::DISCOVERY_FAMILY_IPV4 || move.family == q7proto::DISCOVERY_FAMILY_IPV6;
    record.bFlags = moving ? q7proto::LOBBY_MOVE_TO : q7proto::LOBBY_MOVE_CLOSING;
    if (moving) {
        record.bFamily = move.family;
        std::memcpy(record.abAddress, move.address.data(), sizeof record.abAddress);
        record.wPort = move.port;
    }
    std::memcpy(record.abServerIdentity, move.serverIdentity.data(), sizeof record.abServerIdentity);
    return record;
}

}  // namespace

bool Server::TellSuccessor(const LobbyMove &move, ConnectionId successor) {
    if (!Running()) return false;
    q7proto::LanLobbyMoving record = MoveRecord(move);
    record.bFlags |= q7proto::LOBBY_MOVE_SUCCESSOR;
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(impl_->lock);
        if (auto it = impl_->sessions.find(successor); it != impl_->sessions.end()) session = it->second.session;
    }
    if (!session) return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    session->Announce(q7proto::Bytes(bytes, bytes + sizeof record));
    impl_->log.Line("lobby handed over: #" + std::to_string(successor) + " told to host it next");
    return true;
}

size_t Server::AnnounceMove(const LobbyMove &move, std::optional<ConnectionId> successor) {
    if (!Running()) return 0;
    q7proto::LanLobbyMoving record{};
    record.bType = q7proto::LAN_LOBBY_MOVING;
    bool moving = move.family == q7proto::DISCOVERY_FAMILY_IPV4 || move.family == q7proto::DISCOVERY_FAMILY_IPV6;
    record.bFlags = moving ? q7proto::LOBBY_MOVE_TO : q7proto::LOBBY_MOVE_CLOSING;
    std::string where = "closing with nowhere to go";
    if (moving) {
        record.bFamily = move.family;
        std::memcpy(record.abAddress, move.address.data(), sizeof record.abAddress);
        record.wPort = move.port;
        where = "moving to " + q7cli::HostPort(AddressText(move.family, move.address), move.port);
    }
    std::memcpy(record.abServerIdentity, move.serverIdentity.data(), sizeof record.abServerIdentity);
    {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
        impl_->handler.SetStandingMove(q7proto::Bytes(bytes, bytes + sizeof record));
    }
    std::vector<std::pair<ConnectionId, std::shared_ptr<Session>>> told;
    std::vector<RequestHandler::FrontEndInfo> frontEnds = impl_->handler.FrontEndList();
    {
        std::lock_guard guard(impl_->lock);
        for (const auto &frontEnd : frontEnds)
            if (auto it = impl_->sessions.find(frontEnd.connection); it != impl_->sessions.end())
                told.emplace_back(frontEnd.connection, it->second.session);
    }
    for (auto &[id, session] : told) {
        q7proto::LanLobbyMoving own = record;
        if (successor && id == *successor) own.bFlags |= q7proto::LOBBY_MOVE_SUCCESSOR;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&own);
        session->Announce(q7proto::Bytes(bytes, bytes + sizeof own));
    }
    impl_->log.Line("lobby " + where + ": told " + std::to_string(told.size()) + " front ends" +
                    (successor ? ", #" + std::to_string(*successor) + " to host it next" : ""));
    return told.size();
}

std::vector<RequestHandler::FrontEndInfo> Server::FrontEndList() const {
    return impl_ ? impl_->handler.FrontEndList() : std::vector<RequestHandler::FrontEndInfo>{};
}

void Server::LogLine(LogLevel level, const std::string &line) {
    if (impl_) impl_->log.Write(level, line);
}

bool Server::Running() const { return impl_ && !impl_->threads.empty(); }

std::vector<GameInfo> Server::Games() const { return impl_ ? impl_->handler.Games() : std::vector<GameInfo>{}; }

size_t Server::Connections() const { return impl_ ? impl_->connections.load() : 0; }

size_t Server::FrontEnds() const { return impl_ ? impl_->handler.FrontEnds() : 0; }

q7proto::Identity Server::PublicIdentity() const { return impl_ ? impl_->handler.PublicIdentity() : q7proto::Identity{}; }

q7proto::Nonce Server::Instance() const {
    return impl_ && impl_->discovery ? impl_->discovery->Instance() : q7proto::Nonce{};
}

}  // namespace q7lan
