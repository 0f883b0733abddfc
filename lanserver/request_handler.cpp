// Decoding of client messages, the answers, and the log lines they make.
#include "request_handler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include <sodium.h>

#include "link/server_messages.h"
#include "log.h"
#include "text_check.h"

namespace q7lan {
namespace {

// The wire records are copied in and out as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the LAN records are little-endian");

template <class Record>
q7proto::Bytes ToBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return q7proto::Bytes(bytes, bytes + sizeof(Record));
}

template <class Record>
Record FromBytes(const uint8_t *message) {
    Record record;
    std::memcpy(&record, message, sizeof(Record));
    return record;
}

// The text of a fixed field; none when the field has no terminating zero.
template <size_t N>
std::optional<std::string> FieldText(const char (&field)[N]) {
    const void *zero = std::memchr(field, 0, N);
    if (!zero) return std::nullopt;
    return std::string(field, static_cast<const char *>(zero));
}

q7proto::Bytes Result(uint8_t type, uint8_t status, uint16_t id) {
    return ToBytes(q7proto::LanResult{type, status, id});
}

std::string Tag(ConnectionId connection) { return "#" + std::to_string(connection); }

std::string GameLabel(const Game &game) {
    return "game " + std::to_string(game.id) + " " + Quoted(game.name);
}

// The address part of "ADDR:PORT", which is what throttling counts by.
std::string AddressOf(std::string_view peer) {
    size_t colon = peer.rfind(':');
    return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

std::string Milliseconds(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

// The same rule as the games file's, for the texts a create or join carries.
// Returns what is wrong, naming the field, or empty.
std::string NetworkTextProblem(const std::string &name, const std::string &player) {
    if (std::string problem = TextProblem(name); !problem.empty()) return "the name " + problem;
    if (std::string problem = TextProblem(player); !problem.empty()) return "the player's name " + problem;
    return {};
}

}  // namespace

RequestHandler::RequestHandler(HandlerLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

std::string RequestHandler::Seed(const GameSeed &seed) {
    PasswordVerifier verifier = PasswordVerifier::FromPassword(seed.password, limits_.hashParams);
    std::lock_guard guard(lock_);
    auto result = registry_.Create(seed.name, std::move(verifier), seed.description, kNoConnection, seed.players);
    if (result.status == q7proto::LAN_OK) return {};
    return "cannot seed game " + Quoted(seed.name) + ": " + q7proto::StatusText(result.status);
}

Reply RequestHandler::Connect(ConnectionId connection, std::string_view peer) {
    {
        std::lock_guard guard(lock_);
        connections_[connection].address = AddressOf(peer);
    }
    Reply reply;
    reply.messages.push_back({q7proto::MSG_ATTACHED});
    reply.log.push_back("connect " + Tag(connection) + " from " + std::string(peer));
    return reply;
}

Reply RequestHandler::Handle(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    if (length == 0) return reply;
    // The front end's secure channel takes the lock itself.
    if (message[0] == q7proto::LAN_SECURE_HELLO) return SecureHello(connection, message, length);
    if (message[0] == q7proto::LAN_SEALED) return Sealed(connection, message, length);
    std::lock_guard guard(lock_);
    switch (message[0]) {
    case q7proto::MSG_LIST_REQUEST:
        if (length == 1) {
            ListGames(reply);
            reply.introduces = true;
        }
        break;
    case q7proto::MSG_FORCE_DISCONNECT:
        if (length == 1) reply.close = true;
        break;
    case q7proto::LAN_HELLO:
        if (length == sizeof(q7proto::LanHello)) {
            Hello(connection, message);
            reply.introduces = true;
        }
        break;
    // Only inside the secure channel; in the clear they come from a front end
    // of the old protocol, whose create would have shown its password.
    case q7proto::LAN_CREATE:
        if (length == sizeof(q7proto::LanCreate) || length == q7proto::kVersion2CreateSize)
            RefusePlain(connection, "create", reply);
        break;
    case q7proto::LAN_JOIN:
        if (length == sizeof(q7proto::LanJoin) || length == q7proto::kVersion1JoinSize)
            RefusePlain(connection, "join", reply);
        break;
    case q7proto::LAN_DETAILS_REQUEST:
        if (length == sizeof(Q7NETCLTDETAILREQUEST)) DescribeGame(message, reply);
        break;
    default:
        break;
    }
    return reply;
}

std::vector<std::string> RequestHandler::Disconnect(ConnectionId connection, std::string_view why) {
    std::lock_guard guard(lock_);
    hellos_.erase(connection);
    connections_.erase(connection);
    channels_.erase(connection);
    std::vector<std::string> log{"disconnect " + Tag(connection) + " (" + std::string(why) + ")"};
    for (const Game &game : registry_.Leave(connection))
        log.push_back("remove " + GameLabel(game) + ": its creator " + Tag(connection) + " left");
    return log;
}

size_t RequestHandler::FrontEnds() const {
    std::lock_guard guard(lock_);
    return channels_.size();
}

std::vector<GameInfo> RequestHandler::Games() const {
    std::lock_guard guard(lock_);
    return registry_.Snapshot();
}

// Every list request between two changes gets the same bytes, so they are
// framed once and shared: a busy server copies no list per request.
void RequestHandler::ListGames(Reply &reply) const {
    if (!listAnswer_ || listVersion_ != registry_.Version()) {
        constexpr size_t kFramed = q7proto::kHeaderSize + sizeof(Q7NETSRVTCPJOINENTRY);
        auto answer = std::make_shared<q7proto::Bytes>();
        answer->reserve((registry_.Games().size() + 1) * kFramed);
        auto append = [&](const Q7NETSRVTCPJOINENTRY &entry) {
            const auto *bytes = reinterpret_cast<const uint8_t *>(&entry);
            answer->push_back(static_cast<uint8_t>(sizeof entry & 0xFF));
            answer->push_back(static_cast<uint8_t>(sizeof entry >> 8));
            answer->insert(answer->end(), bytes, bytes + sizeof entry);
        };
        for (const Game &game : registry_.Games()) {
            Q7NETSRVTCPJOINENTRY entry{};
            entry.bMsgType = SYSMSG_JOINENTRY;
            q7proto::CopyField(entry.szGameName, game.name.c_str());
            q7proto::CopyField(entry.szGameDesc, game.description.c_str());
            entry.wListNumber = static_cast<uint16_t>(game.players.size());
            entry.wGameId = game.id;
            append(entry);
        }
        Q7NETSRVTCPJOINENTRY end{};
        end.bMsgType = SYSMSG_JOINENTRY;
        end.wGameId = GAME_ID_END_MARKER;
        append(end);
        listAnswer_ = std::move(answer);
        listVersion_ = registry_.Version();
    }
    reply.list = listAnswer_;
}

Player RequestHandler::PlayerOf(ConnectionId connection, std::string name, uint16_t kind, uint16_t level) const {
    // A message that names no player stands for the one the connection said hello as.
    if (name.empty()) {
        if (auto it = hellos_.find(connection); it != hellos_.end()) return it->second;
    }
    return {std::move(name), kind, level};
}

void RequestHandler::Hello(ConnectionId connection, const uint8_t *message) {
    auto hello = FromBytes<q7proto::LanHello>(message);
    if (auto name = FieldText(hello.szPlayer)) hellos_[connection] = {*name, hello.wKind, hello.wLevel};
}

// The creator derived the game's key: the server checks the parameters it
// was derived with and keeps salt, parameters and key as the verifier.
void RequestHandler::CreateGame(ConnectionId connection, const uint8_t *message, Reply &reply) {
    auto create = FromBytes<q7proto::LanCreate>(message);
    auto name = FieldText(create.szName);
    auto player = FieldText(create.szPlayer);
    uint8_t status = q7proto::LAN_BAD_REQUEST;
    uint16_t id = 0;
    bool wellFormed = name && player && !name->empty() && create.bProtected <= 1;
    std::string problem = wellFormed ? NetworkTextProblem(*name, *player) : "";
    const q7proto::HashParams params{create.dwOpsLimit, create.dwMemKiB};
    if (wellFormed && problem.empty() && create.bProtected && !q7proto::HashParamsAcceptable(params))
        problem = "its key was derived with " + std::to_string(params.opsLimit) + " passes and " +
                  std::to_string(params.memKiB) + " KiB, outside what front ends accept";
    if (wellFormed && problem.empty()) {
        if (registry_.CreatedBy(connection) >= limits_.maxGamesPerClient) {
            status = q7proto::LAN_TOO_MANY_GAMES;
            problem = "it has " + std::to_string(limits_.maxGamesPerClient) +
                      " games already, the --max-games-per-client cap";
        } else {
            PasswordVerifier verifier;
            if (create.bProtected) {
                q7proto::Salt salt;
                q7proto::GameKey key;
                std::memcpy(salt.data(), create.abSalt, salt.size());
                std::memcpy(key.data(), create.abKey, key.size());
                verifier = PasswordVerifier::FromKey(salt, params, key);
                sodium_memzero(key.data(), key.size());
            }
            auto result = registry_.Create(*name, std::move(verifier), "", connection,
                                           {PlayerOf(connection, *player, create.wKind, create.wLevel)});
            status = result.status;
            id = result.id;
        }
    }
    sodium_memzero(create.abKey, sizeof create.abKey);
    reply.messages.push_back(Result(q7proto::LAN_CREATE_RESULT, status, id));
    std::string shownName = Quoted(name.value_or(""));
    if (status == q7proto::LAN_OK) {
        const Game &game = registry_.Games().back();
        reply.log.push_back("create " + Tag(connection) + ": " + GameLabel(game) + " by " +
                            Quoted(game.players.front().name) + (game.verifier.Protected() ? ", with a password" : ""));
    } else {
        reply.log.push_back("create refused " + Tag(connection) + " " + shownName + ": " +
                            q7proto::StatusText(status) + (problem.empty() ? "" : " (" + problem + ")"));
    }
}

void RequestHandler::JoinGame(ConnectionId connection, const uint8_t *message,
                              const q7proto::ChannelBinding &binding, Reply &reply) {
    auto join = FromBytes<q7proto::LanJoin>(message);
    auto name = FieldText(join.szName);
    auto player = FieldText(join.szPlayer);
    std::string shown = "game " + std::to_string(join.wGameId) + " " + Quoted(name.value_or(""));
    std::string problem = name && player ? NetworkTextProblem(*name, *player) : "";
    if (!name || !player || name->empty() || join.bWithPassword > 1 || !problem.empty()) {
        reply.messages.push_back(Result(q7proto::LAN_JOIN_RESULT, q7proto::LAN_BAD_REQUEST, 0));
        reply.log.push_back("join refused " + Tag(connection) + " " + shown + ": " +
                            q7proto::StatusText(q7proto::LAN_BAD_REQUEST) + (problem.empty() ? "" : " (" + problem + ")"));
        return;
    }
    Player joiner = PlayerOf(connection, *player, join.wKind, join.wLevel);
    std::string joinerName = Quoted(joiner.name);
    // The join's one password check: the proof against the game's verifier.
    auto passwordMatches = [&](const PasswordVerifier &verifier) { return verifier.Accepts(join, binding); };
    auto result = registry_.Join(join.wGameId, *name, passwordMatches, connection, std::move(joiner));
    bool ok = result.status == q7proto::LAN_OK;
    reply.messages.push_back(Result(q7proto::LAN_JOIN_RESULT, result.status, ok ? join.wGameId : 0));
    if (ok) {
        connections_[connection].wrongInARow = 0;
        reply.log.push_back("join " + Tag(connection) + ": " + shown + " as " + joinerName +
                            (result.added ? "" : " (already in it)"));
    } else if (result.status == q7proto::LAN_WRONG_PASSWORD) {
        std::string line = "join refused " + Tag(connection) + " " + shown + " as " + joinerName + ": " +
                           q7proto::StatusText(result.status);
        // One line per address and period; Tick reports the rest as a count.
        if (auto note = ThrottleWrongPassword(connection, reply)) reply.log.push_back(line + *note);
    } else {
        reply.log.push_back("join refused " + Tag(connection) + " " + shown + " as " + joinerName + ": " +
                            q7proto::StatusText(result.status));
    }
}

// A growing delay per connection and per address: each wrong password in a
// row doubles it, and the address's answers are spaced out one after the
// other, so opening more connections buys a guesser no speed.
std::optional<std::string> RequestHandler::ThrottleWrongPassword(ConnectionId connection, Reply &reply) {
    Clock::time_point now = Now();
    ConnectionRecord &record = connections_[connection];
    AddressRecord &address = addresses_[record.address];
    const auto forget = limits_.passwordDelay * 64;
    if (address.wrongInARow > 0 && now - address.lastWrong > forget) address.wrongInARow = 0;
    ++record.wrongInARow;
    ++address.wrongInARow;
    address.lastWrong = now;

    size_t inARow = std::max(record.wrongInARow, address.wrongInARow);
    auto step = limits_.passwordDelay * (int64_t(1) << std::min<size_t>(inARow - 1, 5));
    address.notBefore = std::max(address.notBefore, now) + step;
    reply.delay = std::chrono::duration_cast<std::chrono::milliseconds>(address.notBefore - now);

    bool drop = record.wrongInARow >= limits_.wrongPasswords || address.wrongInARow >= limits_.wrongPasswords;
    if (drop) {
        reply.drop = std::to_string(inARow) + " wrong passwords in a row from " +
                     (record.address.empty() ? std::string("it") : record.address);
        ++address.closed;
    }
    if (address.loggedThisPeriod) {
        ++address.unlogged;
        return std::nullopt;
    }
    address.loggedThisPeriod = true;
    return " (answered after " + Milliseconds(reply.delay) + (drop ? ", then closed" : "") + "; more from " +
           (record.address.empty() ? std::string("this address") : record.address) +
           " this period are counted, not logged)";
}

std::vector<std::string> RequestHandler::Tick() {
    std::lock_guard guard(lock_);
    std::vector<std::string> log;
    Clock::time_point now = Now();
    const auto forget = limits_.passwordDelay * 64;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        AddressRecord &address = it->second;
        if (address.unlogged > 0)
            log.push_back(std::to_string(address.unlogged) + " more wrong passwords from " +
                          (it->first.empty() ? std::string("an unknown address") : it->first) + " in the last " +
                          Milliseconds(limits_.logPeriod) + "; " + std::to_string(address.closed) +
                          " connections closed for it");
        address.unlogged = 0;
        address.closed = 0;
        address.loggedThisPeriod = false;
        if (now - address.lastWrong > forget && now >= address.notBefore) it = addresses_.erase(it);
        else ++it;
    }
    return log;
}

void RequestHandler::DescribeGame(const uint8_t *message, Reply &reply) const {
    auto request = FromBytes<Q7NETCLTDETAILREQUEST>(message);
    auto name = FieldText(request.szGameName);
    if (!name) return;
    const Game *game = registry_.FindByName(*name);
    if (!game) return;

    Q7HUBGAMELIST details{};
    details.bMsgType = SYSMSG_GAMEDETAILS;
    details.wEcho = request.wEcho;
    size_t count = std::min(game->players.size(), kMaxPlayers);
    details.nPlayers = static_cast<int32_t>(count);
    q7proto::CopyField(details.szDescription, game->description.c_str());
    for (size_t i = 0; i < count; ++i) {
        details.awKind[i] = game->players[i].kind;
        details.awLevel[i] = game->players[i].level;
        q7proto::CopyField(details.aszPlayer[i], game->players[i].name.c_str());
    }
    reply.messages.push_back(ToBytes(details));
}

}  // namespace q7lan
