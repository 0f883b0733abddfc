// Listening, accepting within the clients cap, and the I/O thread.
#include "server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "discovery_responder.h"
#include "request_handler.h"
#include "session.h"

namespace q7lan {

struct Server::Impl {
    Impl(const Options &options, const LogSink &sink)
        : options(options), log(sink, options.quiet),
          context{handler, log, this->options, [this](ConnectionId id) { Closed(id); }} {}

    void Accept();
    void Closed(ConnectionId id);
    void CloseAll();
    void Run();

    Options options;
    Log log;
    RequestHandler handler;
    SessionContext context;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    std::map<ConnectionId, std::shared_ptr<Session>> sessions;  // I/O thread only
    std::atomic<size_t> connections{0};
    ConnectionId nextId = 1;
    std::unique_ptr<DiscoveryResponder> discovery;  // I/O thread only, once started
    std::thread thread;
};

// What a discovery answer tells of the games.
DiscoveryResponder::Counts CountGames(const RequestHandler &handler) {
    DiscoveryResponder::Counts counts;
    size_t players = 0;
    std::vector<GameInfo> games = handler.Games();
    for (const GameInfo &game : games) players += game.players.size();
    counts.games = static_cast<uint16_t>(std::min<size_t>(games.size(), 0xFFFF));
    counts.players = static_cast<uint16_t>(std::min<size_t>(players, 0xFFFF));
    return counts;
}

void Server::Impl::Accept() {
    acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            log.Line("accept failed: " + ec.message() + "; trying again");
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](std::error_code waitError) {
                if (!waitError) Accept();
            });
            return;
        }
        ConnectionId id = nextId++;
        if (sessions.size() >= options.maxClients) {
            std::error_code ignored;
            auto peer = socket.remote_endpoint(ignored);
            log.Line("refuse #" + std::to_string(id) + " from " + peer.address().to_string() + ":" +
                     std::to_string(peer.port()) + ": already serving " + std::to_string(sessions.size()) +
                     " clients, the --max-clients cap");
            socket.close(ignored);
        } else {
            auto session = std::make_shared<Session>(std::move(socket), id, context);
            sessions.emplace(id, session);
            connections = sessions.size();
            session->Start();
        }
        Accept();
    });
}

void Server::Impl::Closed(ConnectionId id) {
    sessions.erase(id);
    connections = sessions.size();
}

void Server::Impl::CloseAll() {
    std::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    if (discovery) discovery->Close();
    auto open = sessions;
    for (auto &[id, session] : open) session->Close("the server is stopping");
}

void Server::Impl::Run() {
    // Runs until Stop has closed everything; a throwing handler is logged and
    // the others go on being served.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &e) {
            log.Line(std::string("internal error: ") + e.what());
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
    std::string where = options.address + ":" + std::to_string(options.port);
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
        if (ec) {
            impl_.reset();
            return fail("cannot listen on " + where + ": " + ec.message() +
                        "; is another server using that port? Choose another with --listen");
        }
        if (!options.discovery) break;
        std::string why;
        impl_->discovery = std::make_unique<DiscoveryResponder>(
            impl_->io, impl_->log, name, [impl = impl_.get()] { return CountGames(impl->handler); });
        if (impl_->discovery->Open(address, acceptor.local_endpoint(ec).port(), &why)) break;
        impl_->discovery.reset();
        acceptor.close(ec);
        if (options.port != 0 || attempt >= 8) {
            impl_.reset();
            return fail(why + "; is another server using that port? Choose another with --listen, or use --no-discovery");
        }
    }
    uint16_t port = acceptor.local_endpoint(ec).port();
    impl_->log.Line("listening on " + options.address + ":" + std::to_string(port) + " with " +
                    std::to_string(seeds.size()) + " seeded games" +
                    (options.discovery ? ", answering discovery probes as " + Quoted(name) : ""));
    impl_->Accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
    return port;
}

void Server::Stop() {
    if (!Running()) return;
    asio::post(impl_->io, [impl = impl_.get()] { impl->CloseAll(); });
    impl_->thread.join();
    impl_->log.Line("stopped");
}

bool Server::Running() const { return impl_ && impl_->thread.joinable(); }

std::vector<GameInfo> Server::Games() const { return impl_ ? impl_->handler.Games() : std::vector<GameInfo>{}; }

size_t Server::Connections() const { return impl_ ? impl_->connections.load() : 0; }

}  // namespace q7lan
