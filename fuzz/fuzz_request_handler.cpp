// The LAN server's request handling without sockets: connections come and go
// and send whatever messages they like.
//
// An input is a run of steps. A step's first byte tells what happens (its low
// two bits) and to which of 64 client slots (the rest):
//   0  the slot connects, as a new connection, unless it is connected
//   1  the slot sends a message: a 2-byte little-endian length (cut to 512
//      and to what the input holds), then the message
//   2  the slot's connection goes away
//   3  the slot sends a message with a 1-byte length
// A slot that sends while not connected connects first. Two games are seeded
// before the first step: "Night Watch" (id 1), whose password a join matches
// with any one byte followed by "lantern" (see the marking below), and
// "Open Field" (id 2) with none.
//
// A create or a join in the input names its password where the record holds
// its key or proof (the first 16 bytes of abKey or abProof); the target
// makes the key or proof from it, as a front end would. A created game's key
// is a plain keyed hash of the password and salt here: the server cannot tell,
// and Argon2id at the cost a server demands would slow fuzzing a
// hundredfold.
//
// Passwords are marked so that a leak shows: before a create or a join is
// handled, a password that is not empty gets a mark as its first byte, and
// every other text field of the message has its marks replaced.
// No log line and no text the server sends may then hold a mark.
// Besides, the answers must agree with the games the handler then holds.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lanserver/request_handler.h"
#include "lanserver/text_check.h"
#include "protocol/join_proof.h"
#include "protocol/secure_channel.h"
#include "link/server_messages.h"
#include "protocol/lan_messages.h"

namespace {

using q7lan::ConnectionId;
using q7proto::Bytes;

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
// A join in the input names its password in the first 16 bytes of abProof;
// the target makes the real proof from it, as the front end would.
constexpr size_t kJoinPassword = offsetof(q7proto::LanJoin, abProof);
constexpr size_t kCreatePassword = offsetof(q7proto::LanCreate, abKey);

void Unmark(uint8_t *field, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (field[i] == kPasswordMark) field[i] = '}';
}

void MarkPassword(uint8_t *field, size_t size) {
    Unmark(field, size);
    if (field[0] != 0) field[0] = kPasswordMark;
}

void MarkMessage(Bytes &m) {
    if (m.empty()) return;
    uint8_t *p = m.data();
    if (m[0] == q7proto::LAN_CREATE && m.size() == sizeof(q7proto::LanCreate)) {
        Unmark(p + offsetof(q7proto::LanCreate, szName), 16);
        MarkPassword(p + kCreatePassword, 16);
        Unmark(p + offsetof(q7proto::LanCreate, szPlayer), 16);
    } else if (m[0] == q7proto::LAN_JOIN && m.size() == sizeof(q7proto::LanJoin)) {
        Unmark(p + offsetof(q7proto::LanJoin, szName), 16);
        MarkPassword(p + kJoinPassword, 16);
        Unmark(p + offsetof(q7proto::LanJoin, szPlayer), 16);
    } else if (m[0] == q7proto::LAN_HELLO && m.size() == sizeof(q7proto::LanHello)) {
        Unmark(p + offsetof(q7proto::LanHello, szPlayer), 16);
    } else if (m[0] == q7proto::LAN_DETAILS_REQUEST && m.size() == sizeof(Q7NETCLTDETAILREQUEST)) {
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

// The key the target gives a created game in place of Argon2id's.
q7proto::GameKey CreatedKey(const std::string &password, const uint8_t *salt) {
    q7proto::GameKey key{};
    crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char *>(password.data()),
                       password.size(), salt, 16);
    return key;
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

struct Run {
    // The smallest Argon2id cost: the same rules at fuzzing speed.
    q7lan::RequestHandler handler{q7proto::HashParams{1, 8}};
    std::map<ConnectionId, q7proto::SecureChannel> channels;
    ConnectionId slots[kSlots] = {};
    ConnectionId nextId = 1;
    std::map<uint16_t, ConnectionId> creators;  // games created by connections, by id
    std::map<uint16_t, std::string> passwords;  // every game's password as marked, by id
    // Every game's players: those it was seeded with, and one for each
    // connection that created or joined it and is still there.
    std::map<uint16_t, size_t> seededPlayers;
    std::map<uint16_t, std::set<ConnectionId>> members;
    // The handler's games as the last step left them: the next step's "before".
    std::vector<q7lan::GameInfo> games;

    void Refresh() { games = handler.Games(); }

    // The games as the last Refresh took them, against the model.
    void CheckGames() {
        Q7_CHECK(games.size() <= q7lan::kMaxGames, games.size());
        std::set<uint16_t> ids;
        std::set<std::string> names;
        for (const auto &g : games) {
            Q7_CHECK(g.id >= q7lan::kFirstGameId && g.id <= q7lan::kLastGameId, g.id);
            Q7_CHECK(ids.insert(g.id).second, g.id);
            Q7_CHECK(!g.name.empty() && g.name.size() <= q7lan::kMaxNameBytes, g.name.size());
            Q7_CHECK(names.insert(g.name).second, g.id);
            Q7_CHECK(g.passwordLength <= q7lan::kMaxPasswordBytes, g.passwordLength);
            Q7_CHECK(g.description.size() <= q7lan::kMaxDescriptionBytes, g.description.size());
            Q7_CHECK(g.players.size() <= q7lan::kMaxPlayers, g.players.size());
            Q7_CHECK(g.seeded == !creators.count(g.id), g.id);
            Q7_CHECK(g.players.size() == seededPlayers[g.id] + members[g.id].size(), g.players.size());
        }
    }

    ConnectionId Connect(int slot) {
        if (slots[slot]) return slots[slot];
        ConnectionId id = nextId++;
        slots[slot] = id;
        q7lan::Reply reply = handler.Connect(id, "127.0.0.1:50000");
        Q7_CHECK(reply.messages.size() == 1 && reply.messages[0] == Bytes{SYSMSG_ATTACHED}, reply.messages.size());
        Q7_CHECK(!reply.close, id);
        CheckLog(reply.log);
        return id;
    }

    void Disconnect(int slot) {
        ConnectionId id = slots[slot];
        if (!id) return;
        slots[slot] = 0;
        channels.erase(id);
        CheckLog(handler.Disconnect(id, "fuzz"));
        for (auto it = creators.begin(); it != creators.end();) {
            if (it->second != id) {
                ++it;
                continue;
            }
            members.erase(it->first);
            it = creators.erase(it);
        }
        for (auto &[game, connections] : members) connections.erase(id);
        Refresh();
        for (const auto &g : games) Q7_CHECK(g.seeded || creators.count(g.id), g.id);
        CheckGames();
    }

    // Through the connection's secure channel, opened on first use: the
    // answers come back unsealed.
    q7lan::Reply Sealed(ConnectionId id, const Bytes &inner) {
        auto it = channels.find(id);
        if (it == channels.end()) {
            it = channels.emplace(id, q7proto::SecureChannel::Client()).first;
            q7lan::Reply welcome = handler.Handle(id, it->second.Hello());
            std::string error;
            Q7_CHECK(welcome.messages.size() == 1 &&
                         it->second.Accept(welcome.messages[0].data(), welcome.messages[0].size(), &error),
                     welcome.messages.size());
        }
        q7lan::Reply reply = handler.Handle(id, it->second.Seal(inner));
        // A verdict the throttle holds comes once its wait is over: here at once.
        if (reply.resume) {
            Q7_CHECK(reply.messages.empty() && reply.delay.count() > 0, reply.messages.size());
            q7lan::Reply answer = handler.Resume(id);
            reply.log.insert(reply.log.end(), answer.log.begin(), answer.log.end());
            reply.messages = std::move(answer.messages);
            reply.drop = std::move(answer.drop);
        }
        // A sealed request is never refused; the only close it may bring is the
        // wrong-password throttle's, which comes with its answer.
        bool refused = reply.drop.rfind("refused: ", 0) == 0;
        Q7_CHECK(!refused, reply.drop.size());
        for (Bytes &m : reply.messages) {
            auto opened = it->second.Unseal(m.data(), m.size());
            Q7_CHECK(opened.has_value(), m.size());
            m = std::move(*opened);
        }
        return reply;
    }

    q7lan::Reply Route(ConnectionId id, const Bytes &message) {
        if (message.size() == sizeof(q7proto::LanCreate) && message[0] == q7proto::LAN_CREATE) {
            Bytes create = message;
            std::string password = FieldText(message.data() + kCreatePassword, 16);
            q7proto::GameKey key = CreatedKey(password, message.data() + offsetof(q7proto::LanCreate, abSalt));
            std::memcpy(create.data() + offsetof(q7proto::LanCreate, abKey), key.data(), key.size());
            return Sealed(id, create);
        }
        if (message.size() != sizeof(q7proto::LanJoin) || message[0] != q7proto::LAN_JOIN) return handler.Handle(id, message);
        q7proto::LanJoin join;
        std::memcpy(&join, message.data(), sizeof join);
        std::string password = FieldText(message.data() + kJoinPassword, 16);
        std::memset(join.abProof, 0, sizeof join.abProof);
        join.bWithPassword = password.empty() ? 0 : 1;
        q7proto::LanJoinBegin begin{q7proto::LAN_JOIN_BEGIN, join.wGameId, {}};
        std::memcpy(begin.szName, join.szName, sizeof begin.szName);
        q7lan::Reply asked = Sealed(id, Bytes(reinterpret_cast<uint8_t *>(&begin), reinterpret_cast<uint8_t *>(&begin + 1)));
        Q7_CHECK(asked.messages.size() == 1 && asked.messages[0].size() == sizeof(q7proto::LanJoinChallenge), 0);
        q7proto::LanJoinChallenge challenge;
        std::memcpy(&challenge, asked.messages[0].data(), sizeof challenge);
        if (challenge.bProtected && !password.empty()) {
            q7proto::Salt salt;
            std::memcpy(salt.data(), challenge.abSalt, salt.size());
            q7proto::GameKey key{};
            if (creators.count(uint16_t{join.wGameId}))
                key = CreatedKey(password, challenge.abSalt);
            else
                Q7_CHECK(q7proto::DeriveGameKey(password, salt, {challenge.dwOpsLimit, challenge.dwMemKiB}, &key), 0);
            auto proof = q7proto::MakeJoinProof(key, channels.at(id).Binding(), join.wGameId, join.szName);
            std::memcpy(join.abProof, proof.data(), proof.size());
        }
        q7lan::Reply reply = Sealed(id, Bytes(reinterpret_cast<uint8_t *>(&join), reinterpret_cast<uint8_t *>(&join + 1)));
        reply.log.insert(reply.log.begin(), asked.log.begin(), asked.log.end());
        return reply;
    }

    void Send(int slot, Bytes message) {
        ConnectionId id = Connect(slot);
        MarkMessage(message);
        const std::vector<q7lan::GameInfo> before = std::move(games);
        q7lan::Reply reply = Route(id, message);
        Refresh();
        const std::vector<q7lan::GameInfo> &after = games;
        CheckLog(reply.log);
        for (const Bytes &m : reply.messages) CheckSentTexts(m);
        Q7_CHECK(reply.close == (message == Bytes{q7proto::MSG_FORCE_DISCONNECT}), reply.close);

        const uint8_t type = message.empty() ? 0 : message[0];
        if (message == Bytes{q7proto::MSG_LIST_REQUEST}) {
            CheckList(reply, after);
        } else if (type == q7proto::LAN_CREATE && message.size() == sizeof(q7proto::LanCreate)) {
            CheckCreate(id, message, reply, before, after);
        } else if (type == q7proto::LAN_JOIN && message.size() == sizeof(q7proto::LanJoin)) {
            CheckJoin(id, message, reply, before, after);
        } else if (type == q7proto::LAN_DETAILS_REQUEST && message.size() == sizeof(Q7NETCLTDETAILREQUEST)) {
            CheckDetails(message, reply, after);
        } else if (type == q7proto::LAN_SECURE_HELLO || type == q7proto::LAN_SEALED ||
                   (type == q7proto::LAN_JOIN && message.size() == q7proto::kVersion1JoinSize) ||
                   (type == q7proto::LAN_CREATE && message.size() == q7proto::kVersion2CreateSize)) {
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
        CheckGames();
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

    void CheckJoin(ConnectionId connection, const Bytes &message, const q7lan::Reply &reply, const std::vector<q7lan::GameInfo> &before,
                   const std::vector<q7lan::GameInfo> &after) {
        Q7_CHECK(reply.messages.size() == 1 && reply.messages[0].size() == sizeof(q7proto::LanResult), 0);
        q7proto::LanResult r;
        std::memcpy(&r, reply.messages[0].data(), sizeof r);
        Q7_CHECK(r.bType == q7proto::LAN_JOIN_RESULT, r.bType);
        Q7_CHECK(after.size() == before.size(), after.size());

        const uint8_t *p = message.data();
        uint16_t id = uint16_t(p[offsetof(q7proto::LanJoin, wGameId)] | p[offsetof(q7proto::LanJoin, wGameId) + 1] << 8);
        const uint8_t *name = p + offsetof(q7proto::LanJoin, szName);
        const uint8_t *password = p + kJoinPassword;
        const uint8_t *player = p + offsetof(q7proto::LanJoin, szPlayer);
        uint8_t expected;
        const q7lan::GameInfo *game = nullptr;
        for (const auto &g : before)
            if (g.id == id && g.name == FieldText(name, 16)) game = &g;
        // An unterminated password field stands for no password (Route).
        if (!Holds(name, 16, 0) || !Holds(player, 16, 0) || name[0] == 0)
            expected = q7proto::LAN_BAD_REQUEST;
        // The join carries a proof, not the password: only the name and the
        // player's name are checked as text; a password no create could have
        // set simply never matches.
        else if (!q7lan::TextProblem(FieldText(name, 16)).empty() || !q7lan::TextProblem(FieldText(player, 16)).empty())
            expected = q7proto::LAN_BAD_REQUEST;
        else if (!game)
            expected = q7proto::LAN_NO_SUCH_GAME;
        else if (passwords.at(id) != FieldText(password, 16))
            expected = q7proto::LAN_WRONG_PASSWORD;
        else
            expected = r.bStatus == q7proto::LAN_GAME_FULL && game->players.size() >= q7lan::kMaxPlayers
                           ? q7proto::LAN_GAME_FULL
                           : q7proto::LAN_OK;
        // A game with a password that is guessed at gives no more verdicts
        // than its queue holds: past that, none, and nothing changes.
        if (r.bStatus == q7proto::LAN_TRY_LATER) {
            bool verdict = expected == q7proto::LAN_OK || expected == q7proto::LAN_WRONG_PASSWORD ||
                           expected == q7proto::LAN_GAME_FULL;
            Q7_CHECK(verdict && !passwords.at(id).empty() && r.wGameId == 0, expected);
            for (size_t i = 0; i < after.size(); ++i) Q7_CHECK(after[i].players.size() == before[i].players.size(), i);
            return;
        }
        Q7_CHECK(r.bStatus == expected, r.bStatus);
        Q7_CHECK(r.wGameId == (expected == q7proto::LAN_OK ? id : 0), r.wGameId);
        if (expected == q7proto::LAN_OK) members[id].insert(connection);
    }

    void CheckCreate(ConnectionId id, const Bytes &message, const q7lan::Reply &reply,
                     const std::vector<q7lan::GameInfo> &before, const std::vector<q7lan::GameInfo> &after) {
        Q7_CHECK(reply.messages.size() == 1 && reply.messages[0].size() == sizeof(q7proto::LanResult), 0);
        q7proto::LanResult r;
        std::memcpy(&r, reply.messages[0].data(), sizeof r);
        Q7_CHECK(r.bType == q7proto::LAN_CREATE_RESULT, r.bType);
        for (size_t field : {offsetof(q7proto::LanCreate, szName), offsetof(q7proto::LanCreate, szPlayer)})
            if (!q7lan::TextProblem(FieldText(message.data() + field, 16)).empty())
                Q7_CHECK(r.bStatus == q7proto::LAN_BAD_REQUEST, r.bStatus);
        q7proto::LanCreate create;
        std::memcpy(&create, message.data(), sizeof create);
        if (create.bProtected > 1 ||
            (create.bProtected && !q7proto::HashParamsAcceptable({create.dwOpsLimit, create.dwMemKiB})))
            Q7_CHECK(r.bStatus == q7proto::LAN_BAD_REQUEST, r.bStatus);
        if (r.bStatus != q7proto::LAN_OK) {
            Q7_CHECK(r.wGameId == 0 && after.size() == before.size(), r.wGameId);
            return;
        }
        Q7_CHECK(after.size() == before.size() + 1, after.size());
        const q7lan::GameInfo &game = after.back();
        Q7_CHECK(game.id == r.wGameId && !game.seeded && game.players.size() == 1, game.id);
        std::string name = FieldText(message.data() + offsetof(q7proto::LanCreate, szName), 16);
        // The server never learns a created game's password, only whether it has one.
        std::string password = create.bProtected ? FieldText(message.data() + kCreatePassword, 16) : "";
        Q7_CHECK(game.name == name && game.passwordLength == 0 && game.passwordProtected == (create.bProtected == 1),
                 game.id);
        creators[game.id] = id;
        passwords[game.id] = password;
        seededPlayers[game.id] = 0;
        members[game.id] = {id};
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
