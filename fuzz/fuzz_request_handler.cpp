// The LAN server's request handling without sockets: connections come and go
// and send whatever messages they like, and the target plays the front ends
// around them: each connection's secure channel, the owner of the games it
// created, and the joiner of the joins it asks for.
//
// An input is a run of steps. A step's first byte tells what happens (its low
// two bits) and to which of 64 client slots (the rest):
//   0  the slot connects, as a new connection, unless it is connected
//   1  the slot sends a message: a 2-byte little-endian length (cut to 512
//      and to what the input holds), then the message
//   2  the slot's connection goes away
//   3  the slot sends a message with a 1-byte length
// A slot that sends while not connected connects first, from one of sixteen
// addresses (127.0.0.1 to 127.0.0.16, by slot modulo 16). Two games are seeded before
// the first step: "Night Watch" (id 1), whose password a join matches with
// any one byte followed by "lantern" (see the marking below), and "Open
// Field" (id 2) with none.
//
// The messages of a create, a join, an owner and a leave (types
// LAN_CREATE_GAME to LAN_LEAVE_GAME) and keepalives go through the slot's
// secure channel, the rest in the clear. A join start of id 0 asks for its
// game by name. A create followed by 16 bytes more names its password
// there: the slot keeps it as the game's owner and answers the game's asks;
// only the record goes to the server. A join start followed by 16 bytes more
// names the player's password: the target carries out the whole join as a
// front end would, the clock moving to each turn the server gives it, and
// checks its outcome against the games as they were. Anything else is sent as
// it stands, forged offers and verdicts among them.
//
// Passwords are marked so that a leak shows: before a create or a join is
// handled, a password that is not empty gets a mark as its first byte, and
// every other text field of the message has its marks replaced. No log line
// and no text the server sends may then hold a mark. Besides, every outcome
// must agree with the games the handler then holds, and no join of a game
// with a password is accepted without its password unless the game's owner
// forged a verdict.
#include <sodium.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lanserver/request_handler.h"
#include "lanserver/text_check.h"
#include "link/server_messages.h"
#include "protocol/join_pake.h"
#include "protocol/lan_messages.h"
#include "protocol/secure_channel.h"

namespace {

using q7lan::ConnectionId;
using q7proto::Bytes;
using Clock = q7lan::RequestHandler::Clock;

[[noreturn]] void Fail(const char *what, long detail) {
    std::fprintf(stderr, "fuzz_request_handler: %s (%ld)\n", what, detail);
    std::abort();
}
#define Q7_CHECK(condition, detail) \
    do {                            \
        if (!(condition)) Fail(#condition, (long)(detail)); \
    } while (0)

// A printable mark, so that marked passwords still pass the server's text
// check; every other field has it replaced before the message is sent.
constexpr uint8_t kPasswordMark = '~';
constexpr int kSlots = 64;
constexpr size_t kPasswordField = 16;
constexpr q7proto::HashParams kCheap{1, 8};
bool AnyParams(const q7proto::HashParams &) { return true; }

void Unmark(uint8_t *field, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (field[i] == kPasswordMark) field[i] = '}';
}

void MarkPassword(uint8_t *field, size_t size) {
    Unmark(field, size);
    if (field[0] != 0) field[0] = kPasswordMark;
}

bool Named(const Bytes &m, uint8_t type, size_t size) { return !m.empty() && m[0] == type && m.size() == size; }

void MarkMessage(Bytes &m) {
    if (m.empty()) return;
    uint8_t *p = m.data();
    bool withPassword = m.size() == sizeof(q7proto::LanCreateGame) + kPasswordField ||
                        m.size() == sizeof(q7proto::LanJoinStart) + kPasswordField;
    if (Named(m, q7proto::LAN_CREATE_GAME, sizeof(q7proto::LanCreateGame)) ||
        Named(m, q7proto::LAN_CREATE_GAME, sizeof(q7proto::LanCreateGame) + kPasswordField)) {
        Unmark(p + offsetof(q7proto::LanCreateGame, szName), 16);
        Unmark(p + offsetof(q7proto::LanCreateGame, szPlayer), 16);
        if (withPassword) MarkPassword(p + sizeof(q7proto::LanCreateGame), kPasswordField);
    } else if (Named(m, q7proto::LAN_JOIN_START, sizeof(q7proto::LanJoinStart)) ||
               Named(m, q7proto::LAN_JOIN_START, sizeof(q7proto::LanJoinStart) + kPasswordField)) {
        Unmark(p + offsetof(q7proto::LanJoinStart, szName), 16);
        Unmark(p + offsetof(q7proto::LanJoinStart, szPlayer), 16);
        if (withPassword) MarkPassword(p + sizeof(q7proto::LanJoinStart), kPasswordField);
    } else if (Named(m, q7proto::LAN_HELLO, sizeof(q7proto::LanHello))) {
        Unmark(p + offsetof(q7proto::LanHello, szPlayer), 16);
    } else if (Named(m, q7proto::LAN_DETAILS_REQUEST, sizeof(Q7NETCLTDETAILREQUEST))) {
        Unmark(p + offsetof(Q7NETCLTDETAILREQUEST, szGameName), 16);
    }
}

bool Holds(const uint8_t *bytes, size_t size, uint8_t value) { return std::memchr(bytes, value, size) != nullptr; }

void CheckLog(const std::vector<std::string> &log) {
    for (const std::string &line : log) Q7_CHECK(line.find(char(kPasswordMark)) == std::string::npos, line.size());
}

std::string FieldText(const uint8_t *field, size_t size) {
    const void *zero = std::memchr(field, 0, size);
    return zero ? std::string(reinterpret_cast<const char *>(field), static_cast<const uint8_t *>(zero) - field)
                : std::string();
}

// The texts the server sends out hold no password, and every name in them
// keeps the text rule, whichever message brought it in.
void CheckSentTexts(const Bytes &m) {
    Q7_CHECK(!m.empty() && m.size() <= q7proto::kMaxMessage, m.size());
    if (m[0] == SYSMSG_JOINENTRY && m.size() == sizeof(Q7NETSRVTCPJOINENTRY)) {
        Q7_CHECK(!Holds(m.data() + offsetof(Q7NETSRVTCPJOINENTRY, szGameName), 48, kPasswordMark), 0);
        Q7_CHECK(q7lan::TextProblem(FieldText(m.data() + offsetof(Q7NETSRVTCPJOINENTRY, szGameName), 16)).empty(), 0);
    } else if (m[0] == SYSMSG_GAMEDETAILS && m.size() == sizeof(Q7HUBGAMELIST)) {
        Q7_CHECK(!Holds(m.data() + offsetof(Q7HUBGAMELIST, szDescription), 32, kPasswordMark), 0);
        Q7_CHECK(!Holds(m.data() + offsetof(Q7HUBGAMELIST, aszPlayer), 256, kPasswordMark), 0);
        for (size_t i = 0; i < DETAIL_MAX_PLAYERS; ++i)
            Q7_CHECK(q7lan::TextProblem(FieldText(m.data() + offsetof(Q7HUBGAMELIST, aszPlayer) + 16 * i, 16)).empty(), i);
    }
}

// What a connection's front end holds: its channel, the games it answers
// for, and the join it carries out, if any.
struct Front {
    q7proto::SecureChannel channel = q7proto::SecureChannel::Client();
    std::optional<q7proto::GameOwner> owner;  // once the channel is open
    std::unique_ptr<q7proto::JoinAttempt> joining;
    std::string password;  // the join's
    bool forged = false;   // it sent owner messages of its own making
};

struct Run {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    // The smallest Argon2id cost: the same rules at fuzzing speed.
    q7lan::RequestHandler handler{q7lan::HandlerLimits{.hashParams = kCheap}, [this] { return now; }};
    std::map<ConnectionId, Front> fronts;
    std::map<ConnectionId, std::string> addresses;
    ConnectionId slots[kSlots] = {};
    ConnectionId nextId = 1;
    std::set<ConnectionId> woken;
    std::map<ConnectionId, Clock::time_point> rechecks;
    std::set<ConnectionId> dropped;
    std::map<uint16_t, ConnectionId> creators;  // games created by connections, by id
    std::map<uint16_t, std::string> passwords;  // every game's password as marked, by id
    std::set<uint16_t> guarded;                 // games with a password
    // Every game's players: those it was seeded with, and one for each
    // connection that created or joined it and is still there.
    std::map<uint16_t, size_t> seededPlayers;
    std::map<uint16_t, std::set<ConnectionId>> members;
    // The handler's games as the last step left them: the next step's "before".
    std::vector<q7lan::GameInfo> games;

    Run() {
        handler.SetWake([this](ConnectionId id) { woken.insert(id); });
    }

    void Refresh() { games = handler.Games(); }

    // The games as the last Refresh took them, against the model.
    void CheckGames() {
        Q7_CHECK(games.size() <= q7lan::kMaxGames, games.size());
        std::set<uint16_t> ids;
        std::set<std::string> names;
        std::set<ConnectionId> joined;
        for (const auto &g : games) {
            Q7_CHECK(g.id >= q7lan::kFirstGameId && g.id <= q7lan::kLastGameId, g.id);
            Q7_CHECK(ids.insert(g.id).second, g.id);
            Q7_CHECK(!g.name.empty() && g.name.size() <= q7lan::kMaxNameBytes, g.name.size());
            Q7_CHECK(names.insert(g.name).second, g.id);
            Q7_CHECK(g.passwordLength <= q7lan::kMaxPasswordBytes, g.passwordLength);
            Q7_CHECK(g.description.size() <= q7lan::kMaxDescriptionBytes, g.description.size());
            Q7_CHECK(g.players.size() <= q7lan::kMaxPlayers, g.players.size());
            Q7_CHECK(g.seeded == !creators.count(g.id), g.id);
            Q7_CHECK(g.passwordProtected == guarded.count(g.id) > 0, g.id);
            Q7_CHECK(g.players.size() == seededPlayers[g.id] + members[g.id].size(), g.players.size());
            for (ConnectionId c : members[g.id]) {
                if (creators.count(g.id) && creators.at(g.id) == c) continue;
                // A connection is in one game at most, besides those it created.
                Q7_CHECK(joined.insert(c).second, c);
            }
        }
    }

    ConnectionId Connect(int slot) {
        if (slots[slot]) return slots[slot];
        ConnectionId id = nextId++;
        slots[slot] = id;
        addresses[id] = "127.0.0." + std::to_string(1 + slot % 16);
        q7lan::Reply reply = handler.Connect(id, addresses[id] + ":50000");
        Q7_CHECK(reply.messages.size() == 1 && reply.messages[0] == Bytes{SYSMSG_ATTACHED}, reply.messages.size());
        Q7_CHECK(!reply.close, id);
        CheckLog(reply.log);
        return id;
    }

    void Gone(ConnectionId id) {
        fronts.erase(id);
        rechecks.erase(id);
        for (auto it = creators.begin(); it != creators.end();) {
            if (it->second != id) {
                ++it;
                continue;
            }
            members.erase(it->first);
            passwords.erase(it->first);
            guarded.erase(it->first);
            it = creators.erase(it);
        }
        for (auto &[game, connections] : members) connections.erase(id);
    }

    void Disconnect(int slot) {
        ConnectionId id = slots[slot];
        if (!id) return;
        slots[slot] = 0;
        if (!dropped.count(id)) CheckLog(handler.Disconnect(id, "fuzz"));
        Gone(id);
        Pump();
        Refresh();
        for (const auto &g : games) Q7_CHECK(g.seeded || creators.count(g.id), g.id);
        CheckGames();
    }

    // The connection's front end, its channel opened on first use.
    Front &FrontOf(ConnectionId id) {
        auto it = fronts.find(id);
        if (it != fronts.end()) return it->second;
        Front &front = fronts[id];
        q7lan::Reply welcome = handler.Handle(id, front.channel.Hello());
        std::string error;
        Q7_CHECK(welcome.messages.size() == 1 &&
                     front.channel.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error),
                 welcome.messages.size());
        front.owner.emplace(front.channel.ServerIdentity());
        return front;
    }

    // A sealed request and what it brings about, as a session carries it out;
    // the answers to the connection itself come back opened.
    std::vector<Bytes> Sealed(ConnectionId id, const Bytes &inner) {
        Front &front = FrontOf(id);
        std::vector<Bytes> opened;
        Take(id, handler.Handle(id, front.channel.Seal(inner)), &opened);
        return opened;
    }

    // A reply for a connection: its log checked, its messages opened and
    // acted on as that connection's front end acts, its recheck kept.
    void Take(ConnectionId id, q7lan::Reply reply, std::vector<Bytes> *opened = nullptr) {
        CheckLog(reply.log);
        if (dropped.count(id)) return;
        // A sealed request is never refused; the only close it may bring is the
        // wrong-password throttle's, which comes with its answer.
        Q7_CHECK(reply.drop.rfind("refused: ", 0) != 0, reply.drop.size());
        if (reply.recheck) rechecks[id] = now + *reply.recheck;
        else rechecks.erase(id);
        auto front = fronts.find(id);
        Q7_CHECK(front != fronts.end() || reply.messages.empty(), id);
        for (const Bytes &m : reply.messages) {
            auto inner = front->second.channel.Unseal(m.data(), m.size());
            Q7_CHECK(inner.has_value(), m.size());
            CheckSentTexts(*inner);
            Act(id, *inner);
            if (opened) opened->push_back(*inner);
        }
        if (!reply.drop.empty()) {
            dropped.insert(id);
            CheckLog(handler.Disconnect(id, reply.drop));
            Gone(id);
            for (ConnectionId &slot : slots)
                if (slot == id) slot = 0;
        }
    }

    void Act(ConnectionId id, const Bytes &inner) {
        Front &front = fronts.at(id);
        if (inner[0] == q7proto::LAN_OWNER_ASK || inner[0] == q7proto::LAN_OWNER_PROOF) {
            Bytes answer = front.owner->Take(inner.data(), inner.size(), now);
            if (!answer.empty()) Later(id, answer);
            return;
        }
        if (inner[0] == q7proto::LAN_JOIN_OUTCOME && inner.size() == sizeof(q7proto::LanJoinOutcome)) Admitted(id, inner);
        if (!front.joining || front.joining->Finished()) return;
        auto step = front.joining->Take(inner.data(), inner.size(), now);
        if (step != q7proto::JoinAttempt::Step::kDeriveKey) return;
        q7proto::PasswordKey key{};
        Q7_CHECK(q7proto::DerivePasswordKey(front.password, front.joining->OfferedSalt(), front.joining->OfferedParams(),
                                            &key),
                 0);
        Bytes proof = front.joining->Prove(key);
        if (!proof.empty()) Later(id, proof);
    }

    // What a front end sends while reading waits until the read is done, as
    // it would on its own thread.
    std::deque<std::pair<ConnectionId, Bytes>> outgoing;
    void Later(ConnectionId id, Bytes inner) { outgoing.emplace_back(id, std::move(inner)); }

    // An accepted join, as the server told it: the model follows.
    void Admitted(ConnectionId id, const Bytes &inner) {
        q7proto::LanJoinOutcome outcome;
        std::memcpy(&outcome, inner.data(), sizeof outcome);
        Q7_CHECK(outcome.wGameId == 0 || outcome.bStatus == q7proto::LAN_OK, outcome.wGameId);
        if (outcome.bStatus != q7proto::LAN_OK) return;
        uint16_t game = outcome.wGameId;
        Q7_CHECK(members.count(game) || seededPlayers.count(game), game);
        if (guarded.count(game)) {
            const Front &front = fronts.at(id);
            bool proved = front.joining && front.password == passwords[game];
            bool ownerForged = creators.count(game) && fronts.count(creators.at(game)) && fronts.at(creators.at(game)).forged;
            Q7_CHECK(proved || ownerForged, game);
        }
        // A connection in the game already stays as it is, in the other game it may be in too.
        if (members[game].count(id)) return;
        for (auto &[other, connections] : members)
            if (other != game && !(creators.count(other) && creators.at(other) == id)) connections.erase(id);
        members[game].insert(id);
    }

    // Carries out what waits: messages for other connections, the front
    // ends' answers, and, when until is set, the rechecks due by then.
    void Pump(std::optional<Clock::time_point> until = std::nullopt) {
        for (int rounds = 0; rounds < 10000; ++rounds) {
            if (!outgoing.empty()) {
                auto [id, inner] = std::move(outgoing.front());
                outgoing.pop_front();
                if (fronts.count(id) && !dropped.count(id)) Sealed(id, inner);
                continue;
            }
            if (!woken.empty()) {
                ConnectionId id = *woken.begin();
                woken.erase(woken.begin());
                if (fronts.count(id) && !dropped.count(id)) Take(id, handler.Pending(id));
                continue;
            }
            if (!until || rechecks.empty()) return;
            auto next = rechecks.begin();
            for (auto it = rechecks.begin(); it != rechecks.end(); ++it)
                if (it->second < next->second) next = it;
            if (next->second > *until) return;
            ConnectionId id = next->first;
            now = std::max(now, next->second);
            rechecks.erase(next);
            Take(id, handler.Pending(id));
        }
        Fail("the handler kept its connections busy", 0);
    }

    void Send(int slot, Bytes message) {
        ConnectionId id = Connect(slot);
        MarkMessage(message);
        const std::vector<q7lan::GameInfo> before = std::move(games);
        const uint8_t type = message.empty() ? 0 : message[0];
        bool sealed = type == q7proto::LAN_KEEPALIVE || (type >= q7proto::LAN_CREATE_GAME && type <= q7proto::LAN_LEAVE_GAME);
        if (Named(message, q7proto::LAN_CREATE_GAME, sizeof(q7proto::LanCreateGame) + kPasswordField)) {
            Create(id, message, before);
        } else if (Named(message, q7proto::LAN_JOIN_START, sizeof(q7proto::LanJoinStart) + kPasswordField)) {
            Join(id, message, before);
        } else if (sealed) {
            if (type == q7proto::LAN_OWNER_OFFER || type == q7proto::LAN_OWNER_VERDICT) FrontOf(id).forged = true;
            // Leaving: the connection's places in others' games go; its own games stay.
            if (message == Bytes{q7proto::LAN_LEAVE_GAME})
                for (auto &[game, in] : members)
                    if (!creators.count(game) || creators.at(game) != id) in.erase(id);
            auto answers = Sealed(id, message);
            Pump();
            Refresh();
            if (Named(message, q7proto::LAN_CREATE_GAME, sizeof(q7proto::LanCreateGame)))
                CheckCreate(id, message, "", answers, before);
        } else {
            Plain(slot, id, message, before);
            return;
        }
        CheckGames();
    }

    void Plain(int slot, ConnectionId id, const Bytes &message, const std::vector<q7lan::GameInfo> &before) {
        q7lan::Reply reply = handler.Handle(id, message);
        Refresh();
        const std::vector<q7lan::GameInfo> &after = games;
        CheckLog(reply.log);
        for (const Bytes &m : reply.messages) CheckSentTexts(m);
        Q7_CHECK(reply.close == (message == Bytes{q7proto::MSG_FORCE_DISCONNECT}), reply.close);
        const uint8_t type = message.empty() ? 0 : message[0];
        if (message == Bytes{q7proto::MSG_LIST_REQUEST}) {
            CheckList(reply, after);
        } else if (type == q7proto::LAN_DETAILS_REQUEST && message.size() == sizeof(Q7NETCLTDETAILREQUEST)) {
            CheckDetails(message, reply, after);
        } else if (type == q7proto::LAN_SECURE_HELLO || type == q7proto::LAN_SEALED ||
                   (type == q7proto::LAN_JOIN && (message.size() == q7proto::kVersion1JoinSize ||
                                                  message.size() == sizeof(q7proto::LanJoin))) ||
                   (type == q7proto::LAN_CREATE && (message.size() == q7proto::kVersion2CreateSize ||
                                                    message.size() == sizeof(q7proto::LanCreate)))) {
            // Raw channel messages and old creates and joins: a welcome, or a refusal that closes.
            Q7_CHECK(after.size() == before.size(), after.size());
            bool welcomed = reply.drop.empty() && reply.messages.size() == 1 &&
                            reply.messages[0][0] == q7proto::LAN_SECURE_WELCOME;
            bool refused = !reply.drop.empty() && !reply.messages.empty() &&
                           reply.messages.back().size() == sizeof(q7proto::LanSecureRefused) &&
                           reply.messages.back()[0] == q7proto::LAN_SECURE_REFUSED;
            Q7_CHECK(welcomed || refused, reply.messages.size());
            // The session closes a refused connection; a welcomed one holds keys
            // the target does not have. Either way this connection is done.
            CheckGames();
            return Disconnect(slot);
        } else {
            Q7_CHECK(reply.messages.empty(), type);
            Q7_CHECK(after.size() == before.size(), after.size());
        }
        Pump();
        Refresh();
        CheckGames();
    }

    void Create(ConnectionId id, const Bytes &message, const std::vector<q7lan::GameInfo> &before) {
        Bytes record(message.begin(), message.begin() + sizeof(q7proto::LanCreateGame));
        std::string password = FieldText(message.data() + sizeof(q7proto::LanCreateGame), kPasswordField);
        auto answers = Sealed(id, record);
        Pump();
        Refresh();
        CheckCreate(id, record, password, answers, before);
    }

    void CheckCreate(ConnectionId id, const Bytes &record, const std::string &password, const std::vector<Bytes> &answers,
                     const std::vector<q7lan::GameInfo> &before) {
        if (dropped.count(id)) return;
        Q7_CHECK(answers.size() == 1 && answers[0].size() == sizeof(q7proto::LanResult), answers.size());
        q7proto::LanResult r;
        std::memcpy(&r, answers[0].data(), sizeof r);
        Q7_CHECK(r.bType == q7proto::LAN_CREATE_RESULT, r.bType);
        const std::vector<q7lan::GameInfo> &after = games;
        for (size_t field : {offsetof(q7proto::LanCreateGame, szName), offsetof(q7proto::LanCreateGame, szPlayer)})
            if (!q7lan::TextProblem(FieldText(record.data() + field, 16)).empty())
                Q7_CHECK(r.bStatus == q7proto::LAN_BAD_REQUEST, r.bStatus);
        q7proto::LanCreateGame create;
        std::memcpy(&create, record.data(), sizeof create);
        if (create.bProtected > 1) Q7_CHECK(r.bStatus == q7proto::LAN_BAD_REQUEST, r.bStatus);
        if (r.bStatus != q7proto::LAN_OK) {
            Q7_CHECK(r.wGameId == 0 && after.size() == before.size(), r.wGameId);
            return;
        }
        Q7_CHECK(after.size() == before.size() + 1, after.size());
        const q7lan::GameInfo &game = after.back();
        Q7_CHECK(game.id == r.wGameId && !game.seeded && game.players.size() == 1, game.id);
        std::string name = FieldText(record.data() + offsetof(q7proto::LanCreateGame, szName), 16);
        // The server never learns a created game's password, only whether it has one.
        Q7_CHECK(game.name == name && game.passwordLength == 0 && game.passwordProtected == (create.bProtected == 1),
                 game.id);
        creators[game.id] = id;
        seededPlayers[game.id] = 0;
        members[game.id] = {id};
        if (create.bProtected) {
            guarded.insert(game.id);
            // A create without a password of the input's leaves the game with no owner's answer.
            passwords[game.id] = password.empty() ? std::string(1, char(kPasswordMark)) + "unknown" : password;
            if (!password.empty()) {
                auto secret = q7proto::OwnerSecret::FromPassword(password, kCheap);
                Q7_CHECK(secret.has_value(), 0);
                fronts.at(id).owner->Add(game.id, name, *secret);
            }
        } else {
            passwords[game.id] = "";
        }
    }

    // A whole join: the outcome as the games were before it, unless the
    // game's turns say to try later.
    void Join(ConnectionId id, const Bytes &message, const std::vector<q7lan::GameInfo> &before) {
        q7proto::LanJoinStart start;
        std::memcpy(&start, message.data(), sizeof start);
        std::string password = FieldText(message.data() + sizeof start, kPasswordField);
        q7proto::JoinAttempt::Request request{start.wGameId, FieldText(reinterpret_cast<const uint8_t *>(start.szName), 16),
                                              !password.empty(),
                                              FieldText(reinterpret_cast<const uint8_t *>(start.szPlayer), 16),
                                              start.wKind, start.wLevel};
        Front &front = FrontOf(id);
        front.password = password;
        front.joining = std::make_unique<q7proto::JoinAttempt>(request, front.channel.Binding(),
                                                               front.channel.ServerIdentity(), now, AnyParams);
        // The attempt's own start, but with the input's fields as they are
        // (a name may be unterminated there).
        q7proto::LanJoinStart sent;
        std::memcpy(&sent, front.joining->Start().data(), sizeof sent);
        std::memcpy(sent.szName, start.szName, sizeof sent.szName);
        std::memcpy(sent.szPlayer, start.szPlayer, sizeof sent.szPlayer);
        Sealed(id, Bytes(reinterpret_cast<uint8_t *>(&sent), reinterpret_cast<uint8_t *>(&sent + 1)));
        // Its turn, the owner's answers and its patience all come in moved time.
        Pump(now + std::chrono::minutes(2));
        Refresh();
        if (dropped.count(id)) return;
        Q7_CHECK(front.joining->Finished(), id);
        uint8_t status = front.joining->Result().status;
        front.joining.reset();

        const uint8_t *name = reinterpret_cast<const uint8_t *>(start.szName);
        const uint8_t *player = reinterpret_cast<const uint8_t *>(start.szPlayer);
        // Id 0 asks for the game of that name.
        const q7lan::GameInfo *game = nullptr;
        for (const auto &g : before)
            if ((start.wGameId == 0 || g.id == start.wGameId) && g.name == FieldText(name, 16)) game = &g;
        if (!Holds(name, 16, 0) || !Holds(player, 16, 0) || name[0] == 0 ||
            !q7lan::TextProblem(FieldText(name, 16)).empty() || !q7lan::TextProblem(FieldText(player, 16)).empty()) {
            Q7_CHECK(status == q7proto::LAN_BAD_REQUEST, status);
            return;
        }
        if (!game) {
            Q7_CHECK(status == q7proto::LAN_NO_SUCH_GAME, status);
            return;
        }
        const std::set<ConnectionId> &in = members[game->id];
        bool already = in.count(id) > 0;
        size_t fromHere = 0;
        for (ConnectionId c : in) fromHere += addresses[c] == addresses[id];
        if (!already && game->players.size() >= q7lan::kMaxPlayers) {
            Q7_CHECK(status == q7proto::LAN_GAME_FULL, status);
            return;
        }
        if (!already && fromHere >= 2) {
            Q7_CHECK(status == q7proto::LAN_PLACES_TAKEN, status);
            return;
        }
        bool guardedGame = guarded.count(game->id) > 0;
        if (password.empty() == guardedGame) {
            Q7_CHECK(status == q7proto::LAN_WRONG_PASSWORD, status);
            return;
        }
        if (!guardedGame) {
            Q7_CHECK(status == q7proto::LAN_OK, status);
            return;
        }
        // A guarded game: its queue may be full of other tries; its owner may
        // have forged answers, or have none for a game of an input without its password.
        if (status == q7proto::LAN_TRY_LATER) return;
        bool forgedOwner = creators.count(game->id) && fronts.count(creators.at(game->id)) &&
                           fronts.at(creators.at(game->id)).forged;
        if (forgedOwner) return;
        if (creators.count(game->id) && !fronts.at(creators.at(game->id)).owner->Answers(game->id)) {
            Q7_CHECK(status == q7proto::LAN_NO_SUCH_GAME, status);
            return;
        }
        Q7_CHECK(status == (password == passwords.at(game->id) ? q7proto::LAN_OK : q7proto::LAN_WRONG_PASSWORD), status);
    }

    void CheckList(const q7lan::Reply &reply, const std::vector<q7lan::GameInfo> &games) {
        Q7_CHECK(reply.messages.empty() && reply.list, reply.messages.size());
        Q7_CHECK(reply.list->size() == (games.size() + 1) * (2 + sizeof(Q7NETSRVTCPJOINENTRY)), reply.list->size());
        const uint8_t *framed = reply.list->data();
        for (size_t i = 0; i <= games.size(); ++i, framed += 2 + sizeof(Q7NETSRVTCPJOINENTRY)) {
            Q7_CHECK(framed[0] == sizeof(Q7NETSRVTCPJOINENTRY) && framed[1] == 0, i);
            Q7NETSRVTCPJOINENTRY e;
            std::memcpy(&e, framed + 2, sizeof e);
            Q7_CHECK(e.bMsgType == SYSMSG_JOINENTRY, i);
            if (i == games.size()) {
                Q7_CHECK(e.wGameId == GAME_ID_END_MARKER && e.szGameName[0] == 0, i);
                break;
            }
            Q7_CHECK(e.wGameId == games[i].id, i);
            Q7_CHECK(FieldText(reinterpret_cast<const uint8_t *>(e.szGameName), 16) == games[i].name, i);
            Q7_CHECK(e.wListNumber == games[i].players.size(), i);
        }
    }

    void CheckDetails(const Bytes &message, const q7lan::Reply &reply, const std::vector<q7lan::GameInfo> &games) {
        Q7NETCLTDETAILREQUEST request;
        std::memcpy(&request, message.data(), sizeof request);
        std::string name = FieldText(reinterpret_cast<const uint8_t *>(request.szGameName), 16);
        const q7lan::GameInfo *game = nullptr;
        for (const auto &g : games)
            if (!name.empty() && g.name == name) game = &g;
        if (!game) {
            Q7_CHECK(reply.messages.empty(), reply.messages.size());
            return;
        }
        Q7_CHECK(reply.messages.size() == 1 && reply.messages[0].size() == sizeof(Q7HUBGAMELIST), 0);
        Q7HUBGAMELIST d;
        std::memcpy(&d, reply.messages[0].data(), sizeof d);
        Q7_CHECK(d.bMsgType == SYSMSG_GAMEDETAILS && d.wEcho == request.wEcho, d.wEcho);
        Q7_CHECK(d.nPlayers == (int32_t)game->players.size(), d.nPlayers);
        for (int32_t i = 0; i < d.nPlayers; ++i)
            Q7_CHECK(FieldText(reinterpret_cast<const uint8_t *>(d.aszPlayer[i]), 16) == game->players[i].name, i);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Run run;
    const std::string marked = std::string(1, char(kPasswordMark)) + "lantern";
    Q7_CHECK(run.handler.Seed({"Night Watch", marked, "by the old mill", {{"Ada", 1, 12}, {"Brix", 3, 4}}}).empty(), 0);
    Q7_CHECK(run.handler.Seed({"Open Field", "", "", {{"Cole", 0, 1}}}).empty(), 0);
    run.passwords = {{1, marked}, {2, ""}};
    run.guarded = {1};
    run.seededPlayers = {{1, 2}, {2, 1}};
    run.Refresh();
    run.CheckGames();

    size_t pos = 0;
    while (pos < size) {
        uint8_t step = data[pos++];
        int slot = step >> 2;
        switch (step & 3) {
        case 0:
            run.Connect(slot);
            break;
        case 2:
            run.Disconnect(slot);
            break;
        case 1:
        case 3: {
            size_t n;
            if ((step & 3) == 1) {
                if (size - pos < 2) return 0;
                n = data[pos] | (size_t(data[pos + 1]) << 8);
                pos += 2;
            } else {
                if (size - pos < 1) return 0;
                n = data[pos++];
            }
            if (n > q7proto::kMaxMessage) n = q7proto::kMaxMessage;
            if (n > size - pos) n = size - pos;
            run.Send(slot, Bytes(data + pos, data + pos + n));
            pos += n;
            break;
        }
        }
    }
    for (int slot = 0; slot < kSlots; ++slot) run.Disconnect(slot);
    run.Refresh();
    for (const auto &g : run.games) Q7_CHECK(g.seeded, g.id);
    return 0;
}
