// Starting the LAN server inside the front end, on a free loopback port.
#include "embedded_server.h"

#include "frontend/q7host/q7host.h"
#include "cli/log_line.h"
#include "lanserver/server.h"

#include <asio/ip/address.hpp>

#include <algorithm>

namespace q7fe {
namespace {

// Every bad line on the log, as the server names them.
bool GamesFileUsable(const std::string &file, const q7lan::GamesFile &games, std::string *error) {
    if (games.errors.empty()) return true;
    // The log gets each bad line, while *error only names the file to fix.
    for (const std::string &line : games.errors) q7cli::Log(q7cli::LogLevel::Error, "q7frontend: " + line);
    *error = "the embedded server is not started: fix the games file " + file;
    return false;
}

}  // namespace

// The embedded server's lines are the front end's debug lines.
struct EmbeddedServer::Impl {
    q7lan::Server server{[](std::string_view line) {
        q7cli::Log(q7cli::LogLevel::Debug, "embedded server: " + std::string(line));
    }};
};

// Defined here, where Impl is a complete type, as the owning pointer needs that to delete it.
EmbeddedServer::EmbeddedServer() = default;
EmbeddedServer::~EmbeddedServer() = default;

// An empty gamesFile falls back to sample_games.txt in the program's folder. The file is checked
// before impl_ is replaced, so a bad one leaves a server that is already held as it was.
bool EmbeddedServer::Start(const std::string &gamesFile, uint16_t *port, std::string *error,
                           std::function<bool()> abandoned) {
    std::string file = gamesFile.empty() ? q7host::JoinPath(q7host::ProgramFolder(), "sample_games.txt") : gamesFile;
    q7lan::GamesFile games = q7lan::LoadGamesFile(file);
    if (!GamesFileUsable(file, games, error)) return false;
    q7lan::Options options;
    options.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the one it bound is handed back through *port,
    // which is written only on success.
    options.port = 0;
    options.logLevel = q7cli::CurrentLogLevel();
    options.discovery = false;  // nothing on loopback looks for it
    options.abandoned = std::move(abandoned);
    // The assignment destroys any server held before. If the start then fails impl_ stays set, so
    // a non-null impl_ does not mean that a server is running.
    impl_ = std::make_unique<Impl>();
    std::optional<uint16_t> bound = impl_->server.Start(options, games.games, error);
    if (!bound) {
        *error = "cannot start the embedded LAN server: " + *error;
        return false;
    }
    *port = *bound;
    return true;
}

// Unlike in Start, an empty gamesFile means no games rather than the sample ones. The server
// listens on every IPv4 interface, at the port the caller names.
bool EmbeddedServer::Host(const std::string &gamesFile, uint16_t port, const std::string &name,
                          std::shared_ptr<const q7proto::IdentityKey> identity, std::string *error,
                          std::function<bool()> abandoned) {
    q7lan::GamesFile games;
    if (!gamesFile.empty()) {
        games = q7lan::LoadGamesFile(gamesFile);
        if (!GamesFileUsable(gamesFile, games, error)) return false;
    }
    q7lan::Options options;
    options.address = "0.0.0.0";
    options.port = port;
    options.logLevel = q7cli::CurrentLogLevel();
    options.name = name;
    options.lobby = true;
    options.identity = std::move(identity);
    options.abandoned = std::move(abandoned);
    impl_ = std::make_unique<Impl>();
    if (!impl_->server.Start(options, games.games, error)) {
        *error = "cannot host a LAN server: " + *error;
        return false;
    }
    return true;
}

void EmbeddedServer::SetClosing() {
    if (impl_) impl_->server.SetClosing();
}

namespace {

// Where to go, as a lobby's move carries it; no address: nowhere.
q7lan::LobbyMove MoveTo(const std::string &host, uint16_t port) {
    q7lan::LobbyMove move;
    std::error_code ec;
    asio::ip::address address = asio::ip::make_address(host, ec);
    // An empty host, or text that is not a numeric address, returns the move untouched, which
    // means nowhere. Host names are not resolved here.
    if (host.empty() || ec) return move;
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        // An IPv4 address fills the first 4 bytes of the field and an IPv6 one 16; family tells
        // the two apart.
        std::copy(bytes.begin(), bytes.end(), move.address.begin());
        move.family = 4;
    } else {
        auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), move.address.begin());
        move.family = 6;
    }
    move.port = port;
    return move;
}

// "HOST:PORT", or "[IPV6]:PORT": the host alone.
std::string HostOf(const std::string &hostPort) {
    // Cut at the last colon, because an IPv6 host has colons of its own. The brackets go next,
    // which leaves text that MoveTo can parse.
    std::string host = hostPort.substr(0, hostPort.rfind(':'));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

void EmbeddedServer::AnnounceMove(const std::string &host, uint16_t port) {
    if (impl_) impl_->server.AnnounceMove(MoveTo(host, port));
}

// Copies the server's entries with the port cut from each address; without a server the list is
// empty.
std::vector<EmbeddedServer::FrontEnd> EmbeddedServer::FrontEndList() const {
    std::vector<FrontEnd> out;
    if (!impl_) return out;
    for (const auto &f : impl_->server.FrontEndList()) {
        FrontEnd e;
        e.connection = f.connection;
        e.host = HostOf(f.address);
        e.identity = f.identity;
        out.push_back(std::move(e));
    }
    return out;
}

bool EmbeddedServer::TellSuccessor(uint64_t connection, const std::string &host, uint16_t port) {
    // False when there is no server. A host that is not an address is still passed on, as a move
    // to nowhere.
    return impl_ && impl_->server.TellSuccessor(MoveTo(host, port), connection);
}

// Zero without a server, so this can be asked before Start or Host.
size_t EmbeddedServer::FrontEnds() const { return impl_ ? impl_->server.FrontEnds() : 0; }

q7proto::Nonce EmbeddedServer::Instance() const { return impl_ ? impl_->server.Instance() : q7proto::Nonce{}; }

}  // namespace q7fe
