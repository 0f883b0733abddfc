// Decoding of client messages, the answers, and the log lines they make.
#include "request_handler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <set>

#include <sodium.h>

#include "link/server_messages.h"
#include "log.h"
#include "peer_address.h"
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

std::string Milliseconds(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

std::chrono::milliseconds Until(RequestHandler::Clock::time_point at, RequestHandler::Clock::time_point now) {
    // Rounded up, so that a held answer never goes out before its time.
    return at > now ? std::chrono::ceil<std::chrono::milliseconds>(at - now) : std::chrono::milliseconds(0);
}

bool IsKeepalive(const uint8_t *message, size_t length) { return length == 1 && message[0] == q7proto::LAN_KEEPALIVE; }

// The same rule as the games file's, for the texts a create or join carries.
// Returns what is wrong, naming the field, or empty.
std::string NetworkTextProblem(const std::string &name, const std::string &player) {
    if (std::string problem = TextProblem(name); !problem.empty()) return "the name " + problem;
    if (std::string problem = TextProblem(player); !problem.empty()) return "the player's name " + problem;
    return {};
}

}  // namespace

RequestHandler::RequestHandler(HandlerLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits),
      identity_(limits.identity ? limits.identity
                                : std::make_shared<const q7proto::IdentityKey>(q7proto::IdentityKey::Generate())),
      now_(std::move(now)), throttle_({limits.passwordDelay, limits.wrongPasswords}),
      clientLog_({limits.clientLogLines, std::max<size_t>(250, limits.clientLogLines)}) {}

const std::string &RequestHandler::PeerOf(ConnectionId connection) { return connections_[connection].peer; }

void RequestHandler::Note(ConnectionId connection, ClientLog::Kind kind, std::string line,
                          std::vector<std::string> &log) {
    if (clientLog_.Admit(PeerOf(connection), kind, Now())) log.push_back(std::move(line));
}

std::string RequestHandler::Seed(const GameSeed &seed) {
    PasswordVerifier verifier = PasswordVerifier::FromPassword(seed.password, limits_.hashParams);
    std::lock_guard guard(lock_);
    auto result = registry_.Create(seed.name, std::move(verifier), seed.description, kNoConnection, seed.players);
    if (result.status == q7proto::LAN_OK) return {};
    return "cannot seed game " + Quoted(seed.name) + ": " + q7proto::StatusText(result.status);
}

Reply RequestHandler::Connect(ConnectionId connection, std::string_view peer) {
    Reply reply;
    std::lock_guard guard(lock_);
    ConnectionRecord &record = connections_[connection];
    record.peer = PeerKey(AddressOf(peer));
    record.address = std::string(peer);
    record.lastRequest = Now();
    reply.messages.push_back({q7proto::MSG_ATTACHED});
    Note(connection, ClientLog::Kind::kConnect, "connect " + Tag(connection) + " from " + std::string(peer), reply.log);
    return reply;
}

Reply RequestHandler::Handle(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    if (length == 0) return reply;
    // The front end's secure channel takes the lock itself.
    if (message[0] == q7proto::LAN_SECURE_HELLO) return SecureHello(connection, message, length);
    if (message[0] == q7proto::LAN_SEALED) return Sealed(connection, message, length);
    std::lock_guard guard(lock_);
    if (superseded_.count(connection)) return reply;
    if (!IsKeepalive(message, length)) connections_[connection].lastRequest = Now();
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
            Hello(connection, message, reply);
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
    std::vector<std::string> log;
    Note(connection, ClientLog::Kind::kDisconnect, "disconnect " + Tag(connection) + " (" + std::string(why) + ")", log);
    for (const Game &game : registry_.Leave(connection))
        Note(connection, ClientLog::Kind::kGameRemoved,
             "remove " + GameLabel(game) + ": its creator " + Tag(connection) + " left", log);
    hellos_.erase(connection);
    connections_.erase(connection);
    channels_.erase(connection);
    identities_.erase(connection);
    superseded_.erase(connection);
    throttle_.Forget(connection);
    return log;
}

size_t RequestHandler::FrontEnds() const {
    std::lock_guard guard(lock_);
    return channels_.size();
}

std::vector<RequestHandler::FrontEndInfo> RequestHandler::FrontEndList() const {
    std::lock_guard guard(lock_);
    std::vector<FrontEndInfo> list;
    for (const auto &[connection, channel] : channels_) {
        FrontEndInfo info;
        info.connection = connection;
        if (auto it = connections_.find(connection); it != connections_.end()) info.address = it->second.address;
        if (auto it = identities_.find(connection); it != identities_.end()) info.identity = it->second;
        if (auto it = hellos_.find(connection); it != hellos_.end()) info.player = it->second.name;
        list.push_back(std::move(info));
    }
    return list;
}

std::optional<q7proto::Bytes> RequestHandler::SealFor(ConnectionId connection, const q7proto::Bytes &inner) {
    std::lock_guard guard(lock_);
    auto it = channels_.find(connection);
    if (it == channels_.end() || !it->second.Open()) return std::nullopt;
    q7proto::Bytes sealed = it->second.Seal(inner);
    if (sealed.empty()) return std::nullopt;
    return sealed;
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

// A hello's name stands in for a create's or join's empty player field, and
// so reaches the list, the details and the log: it passes the same rule as
// those fields, or the connection has no name.
void RequestHandler::Hello(ConnectionId connection, const uint8_t *message, Reply &reply) {
    auto hello = FromBytes<q7proto::LanHello>(message);
    auto name = FieldText(hello.szPlayer);
    std::string problem = name ? TextProblem(*name) : "has no terminating zero";
    if (problem.empty()) {
        hellos_[connection] = {*name, hello.wKind, hello.wLevel};
        return;
    }
    hellos_.erase(connection);
    Note(connection, ClientLog::Kind::kHelloRefused,
         "hello refused " + Tag(connection) + " " + Quoted(name.value_or("")) + ": the player's name " + problem +
             "; its requests name their player themselves",
         reply.log);
}

size_t RequestHandler::GamesHeldBy(const std::string &peer) const {
    size_t held = 0;
    for (const Game &game : registry_.Games()) {
        if (game.creator == kNoConnection) continue;
        auto it = connections_.find(game.creator);
        if (it != connections_.end() && it->second.peer == peer) ++held;
    }
    return held;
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
        const std::string &peer = PeerOf(connection);
        if (registry_.CreatedBy(connection) >= limits_.maxGamesPerClient) {
            status = q7proto::LAN_TOO_MANY_GAMES;
            problem = "it has " + std::to_string(limits_.maxGamesPerClient) +
                      " games already, the --max-games-per-client cap";
        } else if (registry_.Games().size() >= kMaxGames - kGamesKeptForNewcomers && GamesHeldBy(peer) > 0) {
            status = q7proto::LAN_TOO_MANY_GAMES;
            problem = "the last " + std::to_string(kGamesKeptForNewcomers) + " of the " + std::to_string(kMaxGames) +
                      " places are kept for addresses that hold no game, and " +
                      (peer.empty() ? std::string("its address") : peer) + " holds some";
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
        Note(connection, ClientLog::Kind::kCreate,
             "create " + Tag(connection) + ": " + GameLabel(game) + " by " + Quoted(game.players.front().name) +
                 (game.verifier.Protected() ? ", with a password" : ""),
             reply.log);
    } else {
        Note(connection, ClientLog::Kind::kCreateRefused,
             "create refused " + Tag(connection) + " " + shownName + ": " + q7proto::StatusText(status) +
                 (problem.empty() ? "" : " (" + problem + ")"),
             reply.log);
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
        Note(connection, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(connection) + " " + shown + ": " + q7proto::StatusText(q7proto::LAN_BAD_REQUEST) +
                 (problem.empty() ? "" : " (" + problem + ")"),
             reply.log);
        return;
    }
    Clock::time_point now = Now();
    const Game *game = nullptr;
    for (const Game &g : registry_.Games())
        if (g.id == join.wGameId && g.name == *name) game = &g;
    if (!game) {
        // No verdict: nothing about a password is learnt from it.
        return Verdict(connection, join, binding, {}, now, reply);
    }
    bool guarded = game->verifier.Protected();
    PasswordThrottle::Ask asked = throttle_.Before(connection, PeerOf(connection), game->id, guarded, now);
    switch (asked.turn) {
    case PasswordThrottle::Turn::kNow:
        return Verdict(connection, join, binding, asked, now, reply);
    case PasswordThrottle::Turn::kHeld:
        if (asked.at <= now) return Verdict(connection, join, binding, asked, now, reply);
        connections_[connection].held = HeldJoin{join, asked, now};
        reply.delay = Until(asked.at, now);
        reply.resume = true;
        return;
    case PasswordThrottle::Turn::kBusy:
        // Held a while too, so that a guesser's connections do not spin on it.
        reply.messages.push_back(Result(q7proto::LAN_JOIN_RESULT, q7proto::LAN_TRY_LATER, 0));
        reply.delay = throttle_.GameInterval();
        Note(connection, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(connection) + " " + shown + ": " + q7proto::StatusText(q7proto::LAN_TRY_LATER) +
                 " (its password verdicts are queued " +
                 std::to_string(PasswordThrottle::kGameQueue * throttle_.GameInterval().count()) + " ms ahead)",
             reply.log);
        return;
    }
}

void RequestHandler::Verdict(ConnectionId connection, const q7proto::LanJoin &join,
                             const q7proto::ChannelBinding &binding, const PasswordThrottle::Ask &asked,
                             Clock::time_point since, Reply &reply) {
    std::string name(join.szName);
    std::string shown = "game " + std::to_string(join.wGameId) + " " + Quoted(name);
    Player joiner = PlayerOf(connection, std::string(join.szPlayer), join.wKind, join.wLevel);
    std::string joinerName = Quoted(joiner.name);
    Clock::time_point now = Now();
    bool guarded = false;
    // The join's one password check: the proof against the game's verifier.
    auto passwordMatches = [&](const PasswordVerifier &verifier) {
        guarded = verifier.Protected();
        return verifier.Accepts(join, binding);
    };
    auto result = registry_.Join(join.wGameId, name, passwordMatches, connection, std::move(joiner));
    bool ok = result.status == q7proto::LAN_OK;
    reply.messages.push_back(Result(q7proto::LAN_JOIN_RESULT, result.status, ok ? join.wGameId : 0));
    std::string waited = now > since ? " (answered after " + Milliseconds(Until(now, since)) + ")" : "";
    if (!result.game) {
        Note(connection, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(connection) + " " + shown + " as " + joinerName + ": " +
                 q7proto::StatusText(result.status) + waited,
             reply.log);
        return;
    }
    const std::string &peer = PeerOf(connection);
    bool wrong = result.status == q7proto::LAN_WRONG_PASSWORD;
    PasswordThrottle::After after = throttle_.Record(connection, peer, join.wGameId, guarded, asked, wrong, now);
    if (ok) {
        Note(connection, ClientLog::Kind::kJoin,
             "join " + Tag(connection) + ": " + shown + " as " + joinerName + (result.added ? "" : " (already in it)") +
                 waited,
             reply.log);
    } else if (!wrong) {
        Note(connection, ClientLog::Kind::kJoinRefused,
             "join refused " + Tag(connection) + " " + shown + " as " + joinerName + ": " +
                 q7proto::StatusText(result.status) + waited,
             reply.log);
    } else {
        reply.delay = after.hold;
        if (after.drop) {
            reply.drop = std::to_string(after.inARow) + " wrong passwords in a row from " +
                         (peer.empty() ? std::string("it") : peer);
            clientLog_.ClosedForWrongPasswords(peer);
        }
        std::chrono::milliseconds answered = Until(now + after.hold, since);
        // One line per address and period; the period's end gives the rest as a count.
        Note(connection, ClientLog::Kind::kWrongPassword,
             "join refused " + Tag(connection) + " " + shown + " as " + joinerName + ": " +
                 q7proto::StatusText(result.status) + " (answered after " + Milliseconds(answered) +
                 (after.drop ? ", then closed" : "") + "; more from " +
                 (peer.empty() ? std::string("this address") : peer) + " this period are counted, not logged)",
             reply.log);
    }
}

Reply RequestHandler::Resume(ConnectionId connection) {
    std::lock_guard guard(lock_);
    Reply reply;
    auto record = connections_.find(connection);
    auto channel = channels_.find(connection);
    if (record == connections_.end() || !record->second.held || channel == channels_.end()) return reply;
    HeldJoin held = *record->second.held;
    sodium_memzero(record->second.held->record.abProof, sizeof held.record.abProof);
    record->second.held.reset();
    Reply inside;
    Verdict(connection, held.record, channel->second.Binding(), held.asked, held.since, inside);
    sodium_memzero(held.record.abProof, sizeof held.record.abProof);
    for (const auto &answer : inside.messages) reply.messages.push_back(channel->second.Seal(answer));
    reply.log = std::move(inside.log);
    // Its wait is over: a wrong answer decided now is not held again.
    reply.drop = std::move(inside.drop);
    return reply;
}

std::optional<ConnectionId> RequestHandler::FirstEvictable(const std::vector<std::vector<ConnectionId>> &peers) const {
    std::lock_guard guard(lock_);
    std::vector<ConnectionId> needed;
    for (const Game &game : registry_.Games()) {
        needed.push_back(game.creator);
        needed.insert(needed.end(), game.playerOwners.begin(), game.playerOwners.end());
    }
    std::sort(needed.begin(), needed.end());
    // A front end's pair: its own connection (secure) and its screen's
    // (plain), from one peer and introduced with one name.
    struct Introduced {
        std::string_view peer, name;
        bool secure;
        ConnectionId connection;
        auto operator<=>(const Introduced &) const = default;
    };
    std::vector<Introduced> introduced;
    std::vector<ConnectionId> paired;
    for (const std::vector<ConnectionId> &among : peers) {
        introduced.clear();
        paired.clear();
        for (ConnectionId c : among) {
            auto hello = hellos_.find(c);
            auto record = connections_.find(c);
            if (hello == hellos_.end() || record == connections_.end()) continue;
            introduced.push_back({record->second.peer, hello->second.name, channels_.count(c) > 0, c});
        }
        std::sort(introduced.begin(), introduced.end());
        // Sorted, the plain ones of a peer and name come just before its secure ones.
        for (size_t first = 0, last = 0; first < introduced.size(); first = last) {
            while (last < introduced.size() && introduced[last].peer == introduced[first].peer &&
                   introduced[last].name == introduced[first].name)
                ++last;
            if (!introduced[first].secure && introduced[last - 1].secure)
                for (size_t i = first; i < last; ++i) paired.push_back(introduced[i].connection);
        }
        std::sort(paired.begin(), paired.end());
        std::optional<ConnectionId> best;
        Clock::time_point bestRequest{};
        for (ConnectionId c : among) {
            if (std::binary_search(needed.begin(), needed.end(), c) ||
                std::binary_search(paired.begin(), paired.end(), c))
                continue;
            auto record = connections_.find(c);
            Clock::time_point last = record == connections_.end() ? Clock::time_point{} : record->second.lastRequest;
            if (!best || last < bestRequest) {
                best = c;
                bestRequest = last;
            }
        }
        if (best) return best;
    }
    return std::nullopt;
}

std::vector<std::string> RequestHandler::Tick() {
    std::lock_guard guard(lock_);
    throttle_.Tick(Now());
    return clientLog_.EndPeriod(limits_.logPeriod);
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
