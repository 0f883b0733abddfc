// Decoding of client messages, the answers, and the log lines they make.
#include "request_handler.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "link/server_messages.h"
#include "handler_records.h"
#include "log.h"
#include "peer_address.h"

namespace q7lan {
namespace {

using namespace records;

// Turns one client message into a Reply of answers, log lines and flags for the caller to act on,
// and keeps the per-connection records behind them. Handle runs Dispatch, which picks a method by
// the message's first byte and checks its length, and then FlushWakes. One lock guards the
// registry and the connection maps, so connections to wake are gathered in woken_ and called only
// after it is released. Connect comes first for a connection and Disconnect last, which removes
// its games and its entries.
q7proto::Bytes Result(uint8_t type, uint8_t status, uint16_t id) {
    return ToBytes(q7proto::LanResult{type, status, id});
}

bool IsKeepalive(const uint8_t *message, size_t length) { return length == 1 && message[0] == q7proto::LAN_KEEPALIVE; }

}  // namespace

// fileOwner_ reads identity_ and throttle_, so both must stay declared before it in the class:
// members are initialised in declaration order, whatever this list says. With the default delay of
// 250 ms its interval is 500 ms.
RequestHandler::RequestHandler(HandlerLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits),
      identity_(limits.identity ? limits.identity
                                : std::make_shared<const q7proto::IdentityKey>(q7proto::IdentityKey::Generate())),
      now_(std::move(now)), throttle_({limits.passwordDelay, limits.wrongPasswords}),
      clientLog_({limits.clientLogLines, std::max<size_t>(250, limits.clientLogLines)}),
      // As the server's owner of its file's games, at the rate of its own turns.
      fileOwner_(identity_->Public(), q7proto::GameOwner::Limits{.interval = throttle_.GameInterval()}) {}

// An unknown connection gets an empty record here, so its peer reads as an empty string. The
// reference holds until that record is erased, since other inserts do not move a map's nodes.
const std::string &RequestHandler::PeerOf(ConnectionId connection) { return connections_[connection].peer; }

void RequestHandler::Note(ConnectionId connection, ClientLog::Kind kind, std::string line,
                          std::vector<std::string> &log) {
    if (clientLog_.Admit(PeerOf(connection), kind, Now())) log.push_back(std::move(line));
}

std::string RequestHandler::Seed(const GameSeed &seed) {
    // The key is derived before the lock is taken, because Argon2id is slow on purpose and would
    // hold up every other connection.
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
    Reply reply = Dispatch(connection, message, length);
    FlushWakes();
    return reply;
}

// Swaps the list out under the lock and calls wake_ without it, since the callback may come back
// into the handler and the mutex is not recursive. Sorting lets unique drop repeats: 7, 3, 7 wakes
// 3 and 7 once each.
void RequestHandler::FlushWakes() {
    std::vector<ConnectionId> woken;
    {
        std::lock_guard guard(lock_);
        woken.swap(woken_);
    }
    std::sort(woken.begin(), woken.end());
    woken.erase(std::unique(woken.begin(), woken.end()), woken.end());
    if (wake_)
        for (ConnectionId connection : woken) wake_(connection);
}

Reply RequestHandler::Dispatch(ConnectionId connection, const uint8_t *message, size_t length) {
    Reply reply;
    if (length == 0) return reply;
    // The front end's secure channel takes the lock itself.
    if (message[0] == q7proto::LAN_SECURE_HELLO) return SecureHello(connection, message, length);
    if (message[0] == q7proto::LAN_SEALED) return Sealed(connection, message, length);
    std::lock_guard guard(lock_);
    if (superseded_.count(connection)) return reply;
    // A keepalive leaves lastRequest as it was, so a connection that merely stays alive keeps
    // ageing and becomes a likelier choice for FirstEvictable.
    if (!IsKeepalive(message, length)) connections_[connection].lastRequest = Now();
    // Each case acts only on a message of an expected size, so the structs decoded further on are
    // whole. A wrong size or an unknown type leaves the reply empty.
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
    // of the old protocol, whose create would have shown its password, or
    // from one that skipped the channel.
    case q7proto::LAN_CREATE:
        if (length == sizeof(q7proto::LanCreate) || length == q7proto::kVersion2CreateSize)
            RefusePlain(connection, "create", reply);
        break;
    case q7proto::LAN_CREATE_GAME:
        if (length == sizeof(q7proto::LanCreateGame)) RefusePlain(connection, "create", reply);
        break;
    case q7proto::LAN_JOIN:
        if (length == sizeof(q7proto::LanJoin) || length == q7proto::kVersion1JoinSize)
            RefusePlain(connection, "join", reply);
        break;
    case q7proto::LAN_JOIN_START:
        if (length == sizeof(q7proto::LanJoinStart)) RefusePlain(connection, "join", reply);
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
    std::vector<std::string> log;
    {
        std::lock_guard guard(lock_);
        Note(connection, ClientLog::Kind::kDisconnect, "disconnect " + Tag(connection) + " (" + std::string(why) + ")",
             log);
        DropJoin(connection);
        for (const Game &game : registry_.Leave(connection))
            Note(connection, ClientLog::Kind::kGameRemoved,
                 "remove " + GameLabel(game) + ": its creator " + Tag(connection) + " left", log);
        Reply none;
        // Nobody reads this reply, so the caller is kNoConnection: what the waiting joiners are
        // told goes to their outboxes, and the FlushWakes below lets them know.
        EndJoinsOwnedBy(connection, kNoConnection, none);
        hellos_.erase(connection);
        // Must come after the notes above: PeerOf looks the peer up in this map, and would charge
        // the line to an empty peer and leave a new record behind for a connection that is gone.
        connections_.erase(connection);
        channels_.erase(connection);
        identities_.erase(connection);
        superseded_.erase(connection);
        outboxes_.erase(connection);
        throttle_.Forget(connection);
        paced_.erase(connection);
    }
    FlushWakes();
    return log;
}

size_t RequestHandler::FrontEnds() const {
    std::lock_guard guard(lock_);
    return channels_.size();
}

std::vector<RequestHandler::FrontEndInfo> RequestHandler::FrontEndList() const {
    std::lock_guard guard(lock_);
    std::vector<FrontEndInfo> list;
    // An entry in channels_ is what makes a connection a front end. The other maps may have
    // nothing for it, and the field then keeps its default.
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
    // An empty result counts as a failed seal, and the caller sees the same as for a channel that
    // is not open.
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
    // The null test covers the first request, when listVersion_ is still 0 and might equal the
    // registry's version. A rebuild makes a new buffer and leaves the old one alone, because
    // replies not yet sent may still share it.
    if (!listAnswer_ || listVersion_ != registry_.Version()) {
        constexpr size_t kFramed = q7proto::kHeaderSize + sizeof(Q7NETSRVTCPJOINENTRY);
        auto answer = std::make_shared<q7proto::Bytes>();
        // The extra one is for the end marker, which is appended even when there are no games.
        answer->reserve((registry_.Games().size() + 1) * kFramed);
        auto append = [&](const Q7NETSRVTCPJOINENTRY &entry) {
            const auto *bytes = reinterpret_cast<const uint8_t *>(&entry);
            // The frame's length goes low byte first and leaves out the header itself: an entry of
            // 300 bytes would start with 2C 01.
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
        // The hello's kind and level come with its name and replace the ones passed in. Without a
        // hello the player keeps an empty name.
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
    // A refused hello also takes away the name an earlier one set, so later requests with an empty
    // player field do not fall back on it.
    hellos_.erase(connection);
    Note(connection, ClientLog::Kind::kHelloRefused,
         "hello refused " + Tag(connection) + " " + Quoted(name.value_or("")) + ": the player's name " + problem +
             "; its requests name their player themselves",
         reply.log);
}

// Counts over all connections of the address, so opening another connection does not make it a
// newcomer again. Seeded games have no creator and count for nobody.
size_t RequestHandler::GamesHeldBy(const std::string &peer) const {
    size_t held = 0;
    for (const Game &game : registry_.Games()) {
        if (game.creator == kNoConnection) continue;
        auto it = connections_.find(game.creator);
        if (it != connections_.end() && it->second.peer == peer) ++held;
    }
    return held;
}

// The creator keeps the password and checks the joins itself: the server
// keeps only the name and whether the game has one.
void RequestHandler::CreateGame(ConnectionId connection, const uint8_t *message, Reply &reply) {
    auto create = FromBytes<q7proto::LanCreateGame>(message);
    auto name = FieldText(create.szName);
    auto player = FieldText(create.szPlayer);
    // This status stands when the fields are malformed or their text breaks a rule; problem then
    // holds the reason in the second case and stays empty in the first. The id stays 0 unless the
    // registry is asked.
    uint8_t status = q7proto::LAN_BAD_REQUEST;
    uint16_t id = 0;
    bool wellFormed = name && player && !name->empty() && create.bProtected <= 1;
    std::string problem = wellFormed ? NetworkTextProblem(*name, *player) : "";
    if (wellFormed && problem.empty()) {
        const std::string &peer = PeerOf(connection);
        if (registry_.CreatedBy(connection) >= limits_.maxGamesPerClient) {
            status = q7proto::LAN_TOO_MANY_GAMES;
            problem = "it has " + std::to_string(limits_.maxGamesPerClient) +
                      " games already, the --max-games-per-client cap";
        } else if (registry_.Games().size() >= kMaxGames - kGamesKeptForNewcomers && GamesHeldBy(peer) > 0) {
            // The reserve starts once kMaxGames - 100 games exist, seeded ones included. From then
            // on an address with even one game is refused, though this connection may be under its
            // own cap, while an address with none can still create.
            status = q7proto::LAN_TOO_MANY_GAMES;
            problem = "the last " + std::to_string(kGamesKeptForNewcomers) + " of the " + std::to_string(kMaxGames) +
                      " places are kept for addresses that hold no game, and " +
                      (peer.empty() ? std::string("its address") : peer) + " holds some";
        } else {
            PasswordVerifier verifier = create.bProtected ? PasswordVerifier::HeldByCreator() : PasswordVerifier();
            auto result = registry_.Create(*name, std::move(verifier), "", connection,
                                           {PlayerOf(connection, *player, create.wKind, create.wLevel)});
            status = result.status;
            id = result.id;
        }
    }
    reply.messages.push_back(Result(q7proto::LAN_CREATE_RESULT, status, id));
    std::string shownName = Quoted(name.value_or(""));
    if (status == q7proto::LAN_OK) {
        // Relies on the registry putting a new game at the end; the lock, held since Create, keeps
        // another from landing behind it. The player's name is read from the game because PlayerOf
        // may have taken it from the hello.
        const Game &game = registry_.Games().back();
        Note(connection, ClientLog::Kind::kCreate,
             "create " + Tag(connection) + ": " + GameLabel(game) + " by " + Quoted(game.players.front().name) +
                 (game.verifier.Protected() ? ", with a password its creator checks" : ""),
             reply.log);
    } else {
        Note(connection, ClientLog::Kind::kCreateRefused,
             "create refused " + Tag(connection) + " " + shownName + ": " + q7proto::StatusText(status) +
                 (problem.empty() ? "" : " (" + problem + ")"),
             reply.log);
    }
}

// Goes through the peers in order and, for each, sets aside the connections that games or front
// end pairs need, then picks the one with the oldest request. A later peer is looked at only when
// the earlier ones gave nobody.
std::optional<ConnectionId> RequestHandler::FirstEvictable(const std::vector<std::vector<ConnectionId>> &peers) const {
    std::lock_guard guard(lock_);
    std::vector<ConnectionId> needed;
    for (const Game &game : registry_.Games()) {
        // Seeded games add kNoConnection here, which is 0 and matches no real connection, as their
        // ids start at 1.
        needed.push_back(game.creator);
        needed.insert(needed.end(), game.playerOwners.begin(), game.playerOwners.end());
    }
    std::sort(needed.begin(), needed.end());
    // A front end's pair: its own connection (secure) and its screen's
    // (plain), from one peer and introduced with one name.
    struct Introduced {
        // The views point into connections_ and hellos_, so they are good only while the lock is
        // held and those maps are unchanged.
        std::string_view peer, name;
        bool secure;
        ConnectionId connection;
        // Compares in the order the fields are declared: peer, name, secure, connection. The
        // grouping below depends on that order, with false sorting before true.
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
            // A plain first and a secure last mean the group has both kinds, and then all of it is
            // spared. Plain 4 and secure 9 under one peer and name are both kept; plain 4 and
            // plain 5 alone are not.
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
            // A connection without a record gets the clock's zero time, so it counts as the oldest
            // and goes ahead of those that have made a request.
            Clock::time_point last = record == connections_.end() ? Clock::time_point{} : record->second.lastRequest;
            // The strict comparison keeps the first one listed when two last requests are equal.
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
    // The keys of games the file no longer has go from memory.
    for (uint16_t id : fileOwner_.Games()) {
        auto game = std::find_if(registry_.Games().begin(), registry_.Games().end(),
                                 [&](const Game &g) { return g.id == id; });
        // A key also goes when its id now belongs to a game whose joins are checked by its
        // creator, since this server no longer answers for it.
        if (game == registry_.Games().end() || !game->verifier.OwnedHere()) fileOwner_.Remove(id);
    }
    return clientLog_.EndPeriod(limits_.logPeriod);
}

void RequestHandler::DescribeGame(const uint8_t *message, Reply &reply) const {
    auto request = FromBytes<Q7NETCLTDETAILREQUEST>(message);
    auto name = FieldText(request.szGameName);
    // A name without its terminating zero, like a name no game has, gets no answer at all.
    if (!name) return;
    const Game *game = registry_.FindByName(*name);
    if (!game) return;

    Q7HUBGAMELIST details{};
    details.bMsgType = SYSMSG_GAMEDETAILS;
    // The client's own value goes back unchanged, so that it can match the answer to its request.
    details.wEcho = request.wEcho;
    // The same capped count goes into nPlayers and bounds the loop, so the number sent agrees with
    // the rows filled. Rows past it stay zero from the initialisation above.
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
