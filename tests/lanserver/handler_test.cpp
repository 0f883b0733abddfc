// The request handler without sockets: creates, joins, leaving, the list, details, malformed input.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "handler_party.h"
#include "lan_records.h"
#include "lanserver/log.h"
#include "lanserver/request_handler.h"
#include "secure_front_end.h"
#include "link/server_messages.h"
#include "test_client.h"

namespace {

using namespace q7lantest;
using q7lan::ConnectionId;
using q7lan::Reply;
using q7proto::LanResult;

// GoogleTest builds a new fixture for each test, so every test starts with its own party: a
// handler and a clock that moves when the test changes now. The type of the record given to Send
// picks the route: a create or a join goes through the front end of its connection, and other
// records go in as raw bytes. State builds up within a test, so the order of its requests matters:
// ids, places and names taken by one step decide the answers to later ones.
class HandlerTest : public ::testing::Test {
protected:
    // Anything else goes in the clear, and the reply is the handler's own.
    template <class Record>
    Reply Send(ConnectionId connection, const Record &record) {
        // A create or join request fits this template as well as it fits its own overload, and C++
        // then prefers the function that is not a template. Without those overloads such a request
        // would silently land here.
        return party.Plain(connection, ToBytes(record));
    }
    // Creates go through the connection's secure channel; the reply holds
    // the opened answer and every log line of the exchange. The creator's
    // front end answers its game's joins from then on.
    Reply Send(ConnectionId connection, const CreateRequest &create) {
        // Only the messages and the log are filled in. The other members keep their initial
        // values, so a test cannot learn from this reply whether the handler wanted to close the
        // connection.
        Reply reply;
        reply.messages = party.Front(connection).RequestCreate(create);
        // Taken after the request has run, so the lines written while it was handled are in it.
        reply.log = party.TakeLog();
        return reply;
    }
    // A whole join, its owner answering on its own connection.
    struct Joined {
        q7proto::JoinAttempt::Outcome outcome;
        std::vector<std::string> log;
    };
    Joined Send(ConnectionId connection, const JoinRequest &join) {
        // The join runs to its end in this initializer; the log starts empty and is filled in
        // afterwards, since its lines do not exist until the join is over.
        Joined joined{party.Front(connection).RequestJoin(join), {}};
        joined.log = party.TakeLog();
        return joined;
    }
    // Drops the log lines of the join; a test that checks them calls Send and reads both members.
    uint8_t JoinStatus(ConnectionId connection, const JoinRequest &join) { return Send(connection, join).outcome.status; }
    // The connection goes, and with it its secure channel.
    std::vector<std::string> Leave(ConnectionId connection, std::string_view why) { return party.Leave(connection, why); }

    // The one result record a create answers with.
    static LanResult ResultOf(const Reply &reply, uint8_t type) {
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // here and the next line returns by hand. Going on would index an empty vector or read a
        // record from the wrong number of bytes.
        EXPECT_EQ(reply.messages.size(), 1u);
        if (reply.messages.size() != 1 || reply.messages[0].size() != sizeof(LanResult)) return {0, 0xFF, 0};
        auto result = FromBytes<LanResult>(reply.messages[0]);
        EXPECT_EQ(result.bType, type);
        return result;
    }

    // Creates a game that the test needs as a starting point and returns its id. A refusal is
    // recorded as a failure but does not stop the test, which goes on with the id from the
    // refusal.
    uint16_t CreateOk(ConnectionId connection, const std::string &name, const std::string &password = "") {
        auto result = ResultOf(Send(connection, Create(name, password)), q7proto::LAN_CREATE_RESULT);
        EXPECT_EQ(result.bStatus, q7proto::LAN_OK) << name;
        return result.wGameId;
    }

    // The list answer comes framed, as it goes on the wire.
    std::vector<Q7NETSRVTCPJOINENTRY> List(ConnectionId connection) {
        // The end marker is returned as an entry like the others, so a server with 1000 games
        // gives 1001 entries and callers must count one more than the games.
        std::vector<Q7NETSRVTCPJOINENTRY> entries;
        Reply reply = handler.Handle(connection, Bytes{CLTMSG_LISTREQUEST});
        EXPECT_TRUE(reply.messages.empty());
        EXPECT_TRUE(reply.introduces);
        if (!reply.list) {
            // The failure is not fatal and the result is empty, so callers assert the size before
            // they index into it.
            ADD_FAILURE() << "no list answer";
            return entries;
        }
        q7proto::FrameDecoder decoder;
        EXPECT_TRUE(decoder.Feed(reply.list->data(), reply.list->size()));
        // The whole answer was fed in at once; Next hands out one complete message at a time and
        // the loop stops when there is none left. Bytes of a frame cut short would stay behind in
        // the decoder, which the check of Partial after the loop catches.
        while (auto message = decoder.Next()) {
            EXPECT_EQ(message->size(), sizeof(Q7NETSRVTCPJOINENTRY));
            entries.push_back(FromBytes<Q7NETSRVTCPJOINENTRY>(*message));
        }
        EXPECT_EQ(decoder.Partial(), 0u) << "the answer ends on a whole frame";
        return entries;
    }

    // Must stay above the two references below: members are initialized in the order they are
    // declared, and both references bind to parts of this object.
    HandlerParty party{q7lan::HandlerLimits{.hashParams = kTestHashParams}};
    q7lan::RequestHandler &handler = party.handler;
    // A reference to the party's own clock, so adding to it in a test moves the time the party
    // works with.
    q7lan::RequestHandler::Clock::time_point &now = party.now;
};

// All creates come from one connection, so a name is refused as taken even when the same
// connection holds it. Each row builds on the ones before: the second "Raid" fails because the
// first one is there.
TEST_F(HandlerTest, CreateRefusesTakenAndEmptyNamesComparingExactly) {
    struct Case {
        std::string name;
        uint8_t status;
    } cases[] = {
        {"Raid", q7proto::LAN_OK},
        {"Raid", q7proto::LAN_NAME_TAKEN},
        {"raid", q7proto::LAN_OK},  // case-sensitive, like the screen
        {"Raid ", q7proto::LAN_OK},
        {"", q7proto::LAN_BAD_REQUEST},
        {"fifteen-bytes-x", q7proto::LAN_OK},
    };
    // Collects the ids handed out; insert reports false in its second member when an id was
    // already in the set.
    std::set<uint16_t> ids;
    for (const auto &c : cases) {
        auto result = ResultOf(Send(7, Create(c.name, "pw")), q7proto::LAN_CREATE_RESULT);
        EXPECT_EQ(result.bStatus, c.status) << '"' << c.name << '"';
        if (c.status == q7proto::LAN_OK) {
            EXPECT_TRUE(ids.insert(Field(result.wGameId)).second) << "id reused: " << result.wGameId;
        } else {
            EXPECT_EQ(Field(result.wGameId), 0) << "a refusal carries no id";
        }
    }
    // The four accepted names are "Raid", "raid", "Raid " and the one of fifteen bytes. The two
    // refusals left nothing behind.
    EXPECT_EQ(handler.Games().size(), 4u);
}

// Filling a whole field with one letter leaves no room for its terminating zero, so the handler
// has to refuse the text instead of reading on into the next field.
TEST_F(HandlerTest, CreateWithAnUnterminatedFieldIsABadRequest) {
    auto create = Create("Open", "");
    std::memset(create.record.szName, 'N', sizeof(create.record.szName));
    EXPECT_EQ(ResultOf(Send(1, create), q7proto::LAN_CREATE_RESULT).bStatus, q7proto::LAN_BAD_REQUEST);
    // Built anew so that the name is good again and the player field is the one thing wrong in the
    // second request.
    create = Create("Open", "");
    std::memset(create.record.szPlayer, 'p', sizeof(create.record.szPlayer));
    EXPECT_EQ(ResultOf(Send(1, create), q7proto::LAN_CREATE_RESULT).bStatus, q7proto::LAN_BAD_REQUEST);
    EXPECT_TRUE(handler.Games().empty());
}

// A create says only whether the game has a password: its creator keeps the
// password, and the server has nothing of it to keep.
TEST_F(HandlerTest, ACreateCarriesOnlyWhetherTheGameHasAPassword) {
    struct Case {
        const char *what;
        uint8_t protectedFlag;
        uint8_t status;
    } cases[] = {
        {"with a password", 1, q7proto::LAN_OK},
        {"open", 0, q7proto::LAN_OK},
        {"a protected flag of 2", 2, q7proto::LAN_BAD_REQUEST},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The number in the name keeps the creates from colliding, so a refusal can come from the
        // flag and not from a name already taken.
        auto create = Create("Game " + std::to_string(n++), c.protectedFlag ? "Sesame" : "");
        // Set after Create has built the record, which is how the value 2 gets in: any flag but 0
        // gives a password above, and this line then puts the row's exact value in the record.
        create.record.bProtected = c.protectedFlag;
        EXPECT_EQ(ResultOf(Send(1, create), q7proto::LAN_CREATE_RESULT).bStatus, c.status) << c.what;
    }
    // "Game 0" and "Game 1" were made and "Game 2" was refused. The assertion also guards the
    // indexing below.
    ASSERT_EQ(handler.Games().size(), 2u);
    EXPECT_TRUE(handler.Games()[0].passwordProtected);
    EXPECT_EQ(handler.Games()[0].passwordLength, 0u) << "the server never learns a created game's password";
    EXPECT_FALSE(handler.Games()[1].passwordProtected);
}

TEST_F(HandlerTest, JoinChecksIdNameAndPasswordExactly) {
    uint16_t locked = CreateOk(1, "Locked", "Sesame");
    uint16_t open = CreateOk(1, "Open");
    // A connection is in one game at most: each game's joins come from one of their own.
    struct Case {
        const char *what;
        ConnectionId joiner;
        uint16_t id;
        std::string name, password;
        uint8_t status;
    } cases[] = {
        {"wrong password", 2, locked, "Locked", "sesame", q7proto::LAN_WRONG_PASSWORD},
        {"empty password for a locked game", 2, locked, "Locked", "", q7proto::LAN_WRONG_PASSWORD},
        {"password with a trailing space", 2, locked, "Locked", "Sesame ", q7proto::LAN_WRONG_PASSWORD},
        {"id of another game", 2, open, "Locked", "Sesame", q7proto::LAN_NO_SUCH_GAME},
        {"id of no game", 2, 0x1234, "Locked", "Sesame", q7proto::LAN_NO_SUCH_GAME},
        {"name in another case", 2, locked, "locked", "Sesame", q7proto::LAN_NO_SUCH_GAME},
        {"empty name", 2, locked, "", "Sesame", q7proto::LAN_BAD_REQUEST},
        {"password given for an open game", 3, open, "Open", "x", q7proto::LAN_WRONG_PASSWORD},
        {"right password", 2, locked, "Locked", "Sesame", q7proto::LAN_OK},
        {"open game", 3, open, "Open", "", q7proto::LAN_OK},
    };
    // The two joins that succeed are the last rows, so connections 2 and 3 hold no place while the
    // refusals are tried, and no refusal can be explained by a place already taken.
    for (const auto &c : cases) {
        now += std::chrono::seconds(1);  // each on a game nobody is guessing at
        auto outcome = Send(c.joiner, Join(c.id, c.name, c.password)).outcome;
        EXPECT_EQ(outcome.status, c.status) << c.what;
        // A refused join reports game id 0, and an accepted one the id that was asked for.
        EXPECT_EQ(outcome.gameId, c.status == q7proto::LAN_OK ? c.id : 0) << c.what;
    }
    // Each game has its creator and one joiner: connection 2 in "Locked" and connection 3 in
    // "Open".
    for (const auto &game : handler.Games()) EXPECT_EQ(game.players.size(), 2u) << game.name;
    // Two wrong guesses and the right one; a join that gives no password makes no guess.
    EXPECT_EQ(party.Front(1).Verdicts(), 3u) << "the creator judged every guess at its game, and nothing else";
}

TEST_F(HandlerTest, GameTakesSixteenPlayersAndARetriedJoinCountsOnce) {
    uint16_t id = CreateOk(1, "Crowd");
    // The creator takes the first place and connections 2 to 16 the other fifteen, which makes
    // sixteen. Connection 17 is then one too many.
    for (ConnectionId joiner = 2; joiner <= 16; ++joiner)
        EXPECT_EQ(JoinStatus(joiner, Join(id, "Crowd", "")), q7proto::LAN_OK);
    EXPECT_EQ(JoinStatus(17, Join(id, "Crowd", "")), q7proto::LAN_GAME_FULL);
    // The game is full at this point, so the answer shows that a player already inside is
    // recognized before the limit is applied. Otherwise a client that repeats its join would be
    // told the game is full.
    auto again = Send(5, Join(id, "Crowd", "")).outcome;
    EXPECT_EQ(again.status, q7proto::LAN_OK);
    EXPECT_EQ(again.gameId, id);
    ASSERT_EQ(handler.Games().size(), 1u);
    EXPECT_EQ(handler.Games()[0].players.size(), 16u);

    // One departure frees one place, and the connection refused before gets it.
    Leave(9, "test");
    EXPECT_EQ(JoinStatus(17, Join(id, "Crowd", "")), q7proto::LAN_OK);
}

// A connection is in one game at most: its next join leaves the one before,
// though never a game it created. The connections of one address hold two
// places of a game at most, its creator's among them.
TEST_F(HandlerTest, AConnectionIsInOneGameAndAnAddressHoldsTwoPlacesOfOne) {
    handler.Connect(1, "10.0.0.1:4001");
    uint16_t first = CreateOk(1, "First");
    uint16_t second = CreateOk(1, "Second");
    for (ConnectionId c = 2; c <= 4; ++c) handler.Connect(c, "10.0.0.2:" + std::to_string(4000 + c));
    handler.Connect(5, "10.0.0.1:4005");
    handler.Connect(6, "10.0.0.1:4006");
    // Looks the game up anew on each call, so the count is the present one. A game that is gone
    // counts as 0 players.
    auto players = [&](uint16_t id) {
        for (const auto &game : handler.Games())
            if (game.id == id) return game.players.size();
        return size_t{0};
    };
    struct Step {
        const char *what;
        ConnectionId joiner;
        uint16_t game;
        uint8_t status;
        size_t first, second;  // players of each game afterwards
    } steps[] = {
        {"into the first", 2, first, q7proto::LAN_OK, 2, 1},
        {"then into the second, leaving the first", 2, second, q7proto::LAN_OK, 1, 2},
        {"a second connection of the address", 3, second, q7proto::LAN_OK, 1, 3},
        {"a third of the address", 4, second, q7proto::LAN_PLACES_TAKEN, 1, 3},
        {"but the address's third into another game", 4, first, q7proto::LAN_OK, 2, 3},
        {"the creator's address: its creator holds one", 5, second, q7proto::LAN_OK, 2, 4},
        {"and no more", 6, second, q7proto::LAN_PLACES_TAKEN, 2, 4},
        {"a creator joining another game keeps its own", 1, first, q7proto::LAN_OK, 2, 4},
    };
    for (const auto &step : steps) {
        std::string name = step.game == first ? "First" : "Second";
        auto joined = Send(step.joiner, Join(step.game, name, ""));
        EXPECT_EQ(joined.outcome.status, step.status) << step.what;
        // This is the one row in which a joiner gives up a place in another game. The move has to
        // appear in the same log line as the join, with the id of the game left behind.
        if (step.joiner == 2 && step.game == second) {
            ASSERT_EQ(joined.log.size(), 1u);
            EXPECT_NE(joined.log[0].find(", leaving game " + std::to_string(first)), std::string::npos) << joined.log[0];
        }
        EXPECT_EQ(players(first), step.first) << step.what;
        EXPECT_EQ(players(second), step.second) << step.what;
    }
    Leave(3, "test");
    EXPECT_EQ(JoinStatus(4, Join(second, "Second", "")), q7proto::LAN_OK) << "a place of the address came free";
    EXPECT_EQ(players(first), 1u) << "and it left the first game for it";
}

// A join of id 0 is for the game of its name, whatever its id (a player
// taking its place again in a game its creator registered here anew), with
// the password proved as for any join; LAN_LEAVE_GAME gives the place back,
// and a creator's own games stay.
TEST_F(HandlerTest, AJoinByNameFindsTheGameOfThatNameAndLeavingGivesThePlaceBack) {
    CreateOk(1, "Attic");
    const uint16_t vault = CreateOk(1, "Vault", "Sesame42");
    auto players = [&](uint16_t id) {
        for (const auto &game : handler.Games())
            if (game.id == id) return game.players.size();
        return size_t{0};
    };
    struct Case {
        const char *what;
        std::string name, password;
        uint8_t status;
    } cases[] = {
        {"a wrong password", "Vault", "Sesame41", q7proto::LAN_WRONG_PASSWORD},
        {"no game of that name", "Cellar", "", q7proto::LAN_NO_SUCH_GAME},
        {"its name and password", "Vault", "Sesame42", q7proto::LAN_OK},
    };
    for (const Case &c : cases) {
        // The id is 0 in every row, so the name alone picks the game; the outcome then carries the
        // game's real id, which the joiner did not know.
        auto joined = Send(2, Join(0, c.name, c.password));
        EXPECT_EQ(joined.outcome.status, c.status) << c.what;
        EXPECT_EQ(joined.outcome.gameId, c.status == q7proto::LAN_OK ? vault : 0) << c.what;
    }
    EXPECT_EQ(players(vault), 2u);
    const uint8_t leave = q7proto::LAN_LEAVE_GAME;
    EXPECT_TRUE(party.Front(2).Send(Bytes{leave}));
    // Sending the leave waits for no answer, so the party has to run before the player count says
    // anything about it.
    party.RunUntil(now);
    EXPECT_EQ(players(vault), 1u) << "the place stayed";
    EXPECT_TRUE(party.Front(1).Send(Bytes{leave}));
    party.RunUntil(now);
    // A creator's leave changes neither the player count nor the number of games; both games are
    // still there at the end.
    EXPECT_EQ(players(vault), 1u) << "the creator left its own game";
    EXPECT_EQ(handler.Games().size(), 2u);
}

// A join told to try later that starts again before the time it was given
// is not looked at before then: held, unanswered, and taken at that time;
// one that keeps starting sooner is closed. The game's queue is full: one
// try has its turn (its joiner never proves) and four wait behind it.
TEST_F(HandlerTest, AStartBeforeItsTryLaterTimeIsHeldUntilThenAndOneThatKeepsComingIsClosed) {
    const uint16_t vault = CreateOk(1, "Vault", "Sesame42");
    // Each connection has an address of its own, so the limit of two places for one address has no
    // part in what follows.
    for (ConnectionId c = 2; c <= 8; ++c) handler.Connect(c, "10.0.9." + std::to_string(c) + ":4000");
    const auto start = StartOf(Join(vault, "Vault", "guess"));
    // Five starts fill the game's queue: the first has its turn and the other four wait. These
    // front ends send the bare start record and never go on with the proof, so the turn is not
    // given up early.
    for (ConnectionId c = 2; c <= 6; ++c) ASSERT_TRUE(party.Front(c).SendRecord(start));
    party.RunUntil(now);
    // Returns empty bytes when no message came, which is why a result must be checked before its
    // first byte is read.
    auto next = [&](ConnectionId c) {
        std::optional<Bytes> message = party.Front(c).Next();
        return message ? *message : Bytes{};
    };
    // Reads the waiting time out of a refusal. The field counts milliseconds.
    auto retryOf = [](const Bytes &message) {
        EXPECT_EQ(message.size(), sizeof(q7proto::LanJoinOutcome));
        auto outcome = FromBytes<q7proto::LanJoinOutcome>(message);
        EXPECT_EQ(outcome.bStatus, q7proto::LAN_TRY_LATER);
        return std::chrono::milliseconds(outcome.wRetryMs);
    };
    for (ConnectionId c : {7, 8}) ASSERT_TRUE(party.Front(c).SendRecord(start));
    // The time is noted before the answers are read, because waiting for a message can move the
    // clock. The promised moment is this time plus the retry time.
    const auto told = now;
    const auto retry = retryOf(next(7));
    ASSERT_GT(retry.count(), 0);
    // Both were refused at the same time with the same queue, so they are given the same wait.
    EXPECT_EQ(retryOf(next(8)), retry);

    // The test does not move the clock in this loop, so each of these starts comes before its
    // time. The allowed number must leave the connection open, and the one sent after the loop
    // must close it.
    for (size_t early = 1; early <= q7lan::RequestHandler::kEarlyStartsAllowed; ++early)
        ASSERT_TRUE(party.Front(8).SendRecord(start));
    party.RunUntil(now);
    EXPECT_FALSE(party.Dropped(8)) << "closed for as many early starts as are allowed";
    ASSERT_TRUE(party.Front(8).SendRecord(start));
    party.RunUntil(now);
    // Has to be fatal, since the next line reads the reason through this result.
    ASSERT_TRUE(party.Dropped(8)) << "kept starting sooner and stayed";
    EXPECT_NE(party.Dropped(8)->find("before the time its \"try later\" gave"), std::string::npos) << *party.Dropped(8);

    // Half way there: held, and answered once the clock reaches the time it was given.
    now += retry / 2;
    ASSERT_TRUE(party.Front(7).SendRecord(start));
    const Bytes held = next(7);
    // Only half the wait was added by hand; the other half passed while Next was waiting for the
    // answer. An answer sent at once would leave the clock short of this time.
    EXPECT_GE(now, told + retry) << "answered before its time";
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0], q7proto::LAN_JOIN_OFFER) << "the queue went on meanwhile, and the held start had its turn";
    EXPECT_FALSE(party.Dropped(7));
}

// Before anyone leaves, Alpha holds connections 1 and 3, Beta holds 2, 4 and 1, and Gamma holds 1.
// Connection 1 is both a creator and a joiner, so its departure exercises both rules at once.
TEST_F(HandlerTest, LeavingRemovesTheCreatorsGamesAndOnlyTheJoinersPlayer) {
    uint16_t alpha = CreateOk(1, "Alpha");
    uint16_t beta = CreateOk(2, "Beta");
    CreateOk(1, "Gamma");
    Send(3, Join(alpha, "Alpha", "", "Cid"));
    Send(4, Join(beta, "Beta", "", "Dan"));
    Send(1, Join(beta, "Beta", "", "Ana"));

    auto log = Leave(3, "closed by the client");
    auto games = handler.Games();
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].players.size(), 1u);
    EXPECT_EQ(games[1].players.size(), 3u);  // Beta's creator, Dan and Ana stay
    EXPECT_EQ(games[1].players[2].name, "Ana");
    EXPECT_EQ(log.size(), 1u) << "a joiner leaving removes no game";

    // Alpha and Gamma go with their creator and Beta keeps 2 and 4. The three log lines are the
    // disconnect and the two removals.
    log = Leave(1, "closed by the client");
    games = handler.Games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].name, "Beta");
    EXPECT_EQ(games[0].players.size(), 2u) << "the creator of Alpha also leaves Beta";
    EXPECT_EQ(log.size(), 3u) << "the disconnect, then one line per removed game";
    // The id of a removed game no longer leads anywhere, even together with the right name.
    EXPECT_EQ(JoinStatus(5, Join(alpha, "Alpha", "")), q7proto::LAN_NO_SUCH_GAME);
}

TEST_F(HandlerTest, ListAnswersEveryGameInOrderThenTheEndMarker) {
    // Seed returns an empty text on success and a message otherwise, so empty means the game was
    // taken.
    ASSERT_TRUE(handler.Seed({"Seeded", "", "from the file", {{"Ana", 1, 2}, {"Bo", 3, 4}}}).empty());
    uint16_t first = CreateOk(1, "First");
    // Created between two games that stay and removed before the list is asked for, to show that a
    // removal leaves neither a gap nor a change of order.
    CreateOk(2, "Gone");
    uint16_t last = CreateOk(1, "Last");
    Send(3, Join(first, "First", ""));
    Leave(2, "test");

    auto entries = List(5);
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        std::string name, description;
        uint16_t players;
    } expected[] = {{"Seeded", "from the file", 2}, {"First", "", 2}, {"Last", "", 1}};
    std::set<uint16_t> ids;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].bMsgType, SYSMSG_JOINENTRY);
        EXPECT_EQ(std::string(entries[i].szGameName), expected[i].name);
        EXPECT_EQ(std::string(entries[i].szGameDesc), expected[i].description);
        // The field named wListNumber carries the number of players: 2 for "First", its creator
        // and connection 3.
        EXPECT_EQ(Field(entries[i].wListNumber), expected[i].players) << expected[i].name;
        // Neither value may be given to a real game. A client takes the marker for the end of the
        // list, and 0 stands for no game in a refusal and for a search by name in a join.
        EXPECT_NE(Field(entries[i].wGameId), GAME_ID_END_MARKER);
        EXPECT_NE(Field(entries[i].wGameId), 0);
        ids.insert(Field(entries[i].wGameId));
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(Field(entries[1].wGameId), first);
    EXPECT_EQ(Field(entries[2].wGameId), last);
    EXPECT_EQ(entries[3].bMsgType, SYSMSG_JOINENTRY);
    EXPECT_EQ(Field(entries[3].wGameId), GAME_ID_END_MARKER);
    EXPECT_EQ(entries[3].szGameName[0], 0);

    // Takes "First" and "Last" away with their creator. The seeded game belongs to no connection,
    // so it stays.
    Leave(1, "test");
    entries = List(5);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::string(entries[0].szGameName), "Seeded");
    EXPECT_EQ(Field(entries[1].wGameId), GAME_ID_END_MARKER);
}

// A thousand games at most, and the last hundred places go only to addresses
// that hold no game, so a newcomer finds room however many games others hold.
TEST_F(HandlerTest, GamesCapIsAThousandAndTheLastHundredAreForNewcomers) {
    auto connect = [&](ConnectionId connection, const std::string &address) {
        handler.Connect(connection, address + ":5000");
    };
    for (ConnectionId c = 1; c <= 225; ++c) {
        connect(c, "10.0." + std::to_string(c / 200) + "." + std::to_string(c % 200));
        for (int g = 0; g < 4; ++g) CreateOk(c, "g" + std::to_string(c) + "-" + std::to_string(g));
    }
    handler.Tick();  // a new log period: 900 creates passed the log's share
    // A new connection from the address of connection 1. It has created nothing itself, so a
    // refusal shows that games are counted by address and not by connection.
    connect(300, "10.0.0.1");
    Reply kept = Send(300, Create("kept", ""));
    EXPECT_EQ(ResultOf(kept, q7proto::LAN_CREATE_RESULT).bStatus, q7proto::LAN_TOO_MANY_GAMES)
        << "10.0.0.1 holds games already";
    ASSERT_EQ(kept.log.size(), 1u);
    EXPECT_NE(kept.log[0].find("the last 100 of the 1000 places are kept for addresses that hold no game, and 10.0.0.1 "
                               "holds some"),
              std::string::npos)
        << kept.log[0];

    for (ConnectionId c = 400; c < 500; ++c) {
        connect(c, "10.9.0." + std::to_string(c - 400));
        CreateOk(c, "n" + std::to_string(c));
        if (c == 400) {
            EXPECT_EQ(ResultOf(Send(c, Create("second", "")), q7proto::LAN_CREATE_RESULT).bStatus,
                      q7proto::LAN_TOO_MANY_GAMES)
                << "one each";
        }
    }
    // This address holds no game, so its refusal comes from the full thousand and not from the
    // rule for the last hundred.
    connect(900, "10.9.1.1");
    auto refused = ResultOf(Send(900, Create("one more", "")), q7proto::LAN_CREATE_RESULT);
    EXPECT_EQ(refused.bStatus, q7proto::LAN_TOO_MANY_GAMES);
    EXPECT_EQ(Field(refused.wGameId), 0);
    // The server is still full, yet the answer is that the name is taken: the name is checked
    // before the number of games. Connection 5 made "g5-1" in the first loop.
    EXPECT_EQ(ResultOf(Send(900, Create("g5-1", "")), q7proto::LAN_CREATE_RESULT).bStatus, q7proto::LAN_NAME_TAKEN);
    EXPECT_EQ(List(900).size(), 1001u);

    // Connection 2 takes its four games with it, 1000 becomes 996, and the newcomer refused above
    // now finds room.
    Leave(2, "test");
    EXPECT_EQ(handler.Games().size(), 996u);
    CreateOk(900, "one more");
}

TEST_F(HandlerTest, DetailsListCreatorFirstThenJoinersWithTheEcho) {
    ASSERT_TRUE(handler.Seed({"Told", "x", "a described game", {{"Ana", 1, 10}}}).empty());
    // Seed does not return the id, so it is read back from the list of games.
    uint16_t id = handler.Games()[0].id;
    EXPECT_EQ(JoinStatus(2, Join(id, "Told", "x", "Bo", 2, 20)), q7proto::LAN_OK);
    now += std::chrono::seconds(1);
    EXPECT_EQ(JoinStatus(3, Join(id, "Told", "x", "Cy", 3, 30)), q7proto::LAN_OK);

    // Connection 4 is not in the game and gives no password, and still gets the details. The id
    // comes back unchanged as the echo, which lets a client match the answer to its request.
    Reply reply = Send(4, Details(0xBEEF, "Told"));
    ASSERT_EQ(reply.messages.size(), 1u);
    ASSERT_EQ(reply.messages[0].size(), sizeof(Q7HUBGAMELIST));
    auto details = FromBytes<Q7HUBGAMELIST>(reply.messages[0]);
    EXPECT_EQ(details.bMsgType, SYSMSG_GAMEDETAILS);
    EXPECT_EQ(Field(details.wEcho), 0xBEEF);
    EXPECT_EQ(std::string(details.szDescription), "a described game");
    ASSERT_EQ(Field(details.nPlayers), 3);
    const char *names[] = {"Ana", "Bo", "Cy"};
    // Kinds and levels were chosen to follow the index, so a mixed-up row shows at once: for i = 1
    // the player is Bo with kind 2 and level 20.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(details.aszPlayer[i]), names[i]);
        EXPECT_EQ(Field(details.awKind[i]), i + 1);
        EXPECT_EQ(Field(details.awLevel[i]), 10 * (i + 1));
    }
    // The slot after the last player must be empty and hold nothing left over.
    EXPECT_EQ(details.aszPlayer[3][0], 0);

    // The name is compared by case here too, and an unknown game gets silence, not an error
    // message.
    EXPECT_TRUE(Send(4, Details(1, "told")).messages.empty()) << "no game of that name";
    auto unterminated = Details(1, "Told");
    std::memset(unterminated.szGameName, 'T', sizeof(unterminated.szGameName));
    EXPECT_TRUE(Send(4, unterminated).messages.empty());
}

// A connection's hello is remembered and fills in for an empty player name in a later create or
// join. Each hello must therefore come before the request that relies on it.
TEST_F(HandlerTest, HelloNamesThePlayerWhenARequestLeavesItEmpty) {
    Send(1, Hello("Dee", 4, 44));
    auto created = ResultOf(Send(1, Create("Hers", "", "")), q7proto::LAN_CREATE_RESULT);
    ASSERT_EQ(created.bStatus, q7proto::LAN_OK);
    uint16_t id = created.wGameId;
    Send(2, Hello("Eve", 5, 55));
    Send(2, Join(id, "Hers", "", ""));
    Send(3, Hello("Ignored", 6, 66));
    // This join names its own player, so name, kind and level come from the join and the earlier
    // hello has no effect.
    Send(3, Join(id, "Hers", "", "Fay", 7, 77));

    auto players = handler.Games()[0].players;
    std::vector<q7lan::Player> expected{{"Dee", 4, 44}, {"Eve", 5, 55}, {"Fay", 7, 77}};
    EXPECT_EQ(players, expected);
}

TEST_F(HandlerTest, MalformedMessagesGetNoAnswerAndChangeNothing) {
    uint16_t id = CreateOk(1, "Stable");
    // Cuts a valid record short or pads it with zeroes. The contents stay good, so the length is
    // the one reason to ignore the message.
    auto sized = [](const auto &record, size_t size) {
        Bytes bytes = ToBytes(record);
        bytes.resize(size, 0);
        return bytes;
    };
    struct Case {
        const char *what;
        Bytes message;
    } cases[] = {
        {"list request with a body", {CLTMSG_LISTREQUEST, 0}},
        {"force disconnect with a body", {CLTMSG_FORCEDISCONNECT, 0}},
        {"short hello", sized(Hello("Zed", 1, 1), sizeof(q7proto::LanHello) - 1)},
        {"short create", sized(Create("New", "").record, sizeof(q7proto::LanCreateGame) - 1)},
        {"long create", sized(Create("New", "").record, sizeof(q7proto::LanCreateGame) + 1)},
        {"short join", sized(StartOf(Join(id, "Stable", "")), sizeof(q7proto::LanJoinStart) - 1)},
        {"long join", sized(StartOf(Join(id, "Stable", "")), sizeof(q7proto::LanJoinStart) + 1)},
        {"an owner's verdict of no ask", ToBytes(q7proto::LanOwnerVerdict{q7proto::LAN_OWNER_VERDICT, 1, 0, {}})},
        {"short details request", sized(Details(1, "Stable"), sizeof(Q7NETCLTDETAILREQUEST) - 1)},
        {"long details request", sized(Details(1, "Stable"), sizeof(Q7NETCLTDETAILREQUEST) + 1)},
        {"attached, a server code", {SYSMSG_ATTACHED}},
        {"game details, a server code", {SYSMSG_GAMEDETAILS}},
        {"create result, a server code", ToBytes(LanResult{q7proto::LAN_CREATE_RESULT, 0, 1})},
        {"unknown 0x44", {0x44}},
        {"unknown 0xFF", Bytes(512, 0xFF)},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        // Given straight to the handler, since a front end would build proper messages. Connection
        // 2 has made and joined nothing, so any change to the game would come from one of these
        // messages.
        Reply reply = handler.Handle(2, c.message);
        EXPECT_TRUE(reply.messages.empty()) << c.what;
        // A malformed message does not cost the sender its connection, and it writes no log line
        // either, so a client cannot fill the log this way.
        EXPECT_FALSE(reply.close) << c.what;
        EXPECT_TRUE(reply.log.empty()) << c.what;
    }
    auto games = handler.Games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].players.size(), 1u);
    EXPECT_EQ(games[0].players[0].name, "Host");
}

// Three passwords are used: the right one, one in a create refused for its name, and a wrong
// guess. Each takes a different path through the server, and none may show up in a log line.
TEST_F(HandlerTest, PasswordsNeverReachTheLogOrTheSnapshot) {
    std::vector<std::string> log;
    auto keep = [&](const Reply &reply) { log.insert(log.end(), reply.log.begin(), reply.log.end()); };
    keep(Send(1, Create("Vault", "Sesame42")));
    ASSERT_EQ(handler.Games().size(), 1u);
    EXPECT_TRUE(handler.Games()[0].passwordProtected);
    uint16_t id = handler.Games()[0].id;
    // Refused because the name is taken; it is here for the log line that the refusal writes.
    keep(Send(1, Create("Vault", "Other77")));
    auto keepJoin = [&](const Joined &joined) { log.insert(log.end(), joined.log.begin(), joined.log.end()); };
    keepJoin(Send(2, Join(id, "Vault", "Guess99")));
    keepJoin(Send(3, Join(id, "Vault", "Sesame42")));
    keepJoin(Send(4, Join(id, "Nope", "Sesame42")));
    // Leaving removes the game as well, so the lines about its removal are searched too.
    auto left = Leave(1, "test");
    log.insert(log.end(), left.begin(), left.end());

    ASSERT_GE(log.size(), 5u);
    for (const auto &line : log) {
        for (const char *secret : {"Sesame42", "Other77", "Guess99"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The index counts on one line for each of the first three requests: the create, the refused
    // create, and then the wrong guess.
    EXPECT_NE(log[2].find("wrong password"), std::string::npos) << log[2];
    EXPECT_TRUE(handler.Games().empty());
}

TEST_F(HandlerTest, ClientNamesCannotForgeLogLines) {
    // Written out unescaped, this name would break the line and let its second half pass for an
    // entry of its own. The request still gets one log line and one answer.
    Reply reply = Send(1, Create("Evil\nconnect", ""));
    ASSERT_EQ(reply.log.size(), 1u);
    EXPECT_EQ(reply.log[0].find('\n'), std::string::npos) << reply.log[0];
    EXPECT_EQ(reply.messages.size(), 1u);
    EXPECT_TRUE(handler.Games().empty()) << "a name the games file would refuse is refused";
}

TEST(LogQuoting, EscapesWhatCouldEndTheQuotesOrSteerATerminal) {
    // Quotes and backslashes get a backslash, while control bytes and bytes that are not valid
    // UTF-8 become \x and two capital hex digits. Valid letters such as é pass unchanged. The pair
    // C2 85 is valid UTF-8 but encodes a control character, so it is escaped; C0 AF is an overlong
    // form and counts as invalid.
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"plain", R"("plain")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(back\slash)", R"("back\\slash")"},
        {"two\nlines", R"("two\x0Alines")"},
        {"\x1b[31mred", R"("\x1B[31mred")"},
        {"del\x7f", R"("del\x7F")"},
        {"Café Zoë", R"("Café Zoë")"},
        {"bad\xff", R"("bad\xFF")"},
        {"cut\xc3", R"("cut\xC3")"},
        {"c1\xc2\x85", R"("c1\xC2\x85")"},
        {"overlong\xc0\xaf", R"("overlong\xC0\xAF")"},
    };
    for (const auto &c : cases) EXPECT_EQ(q7lan::Quoted(c.text), c.quoted) << c.quoted;
}

// When a full server must close one of an address's connections, it closes
// one holding no game, the one whose last request is oldest. Keepalives,
// clear or sealed, keep a connection open but are no requests: a front end
// that only keeps its connection alive goes before one that asks.
TEST_F(HandlerTest, AFullServerClosesTheConnectionHoldingNoGameThatAskedLongestAgo) {
    using std::chrono::seconds;
    for (ConnectionId c : {1, 2, 3, 4}) handler.Connect(c, "10.0.0.1:" + std::to_string(4000 + c));
    now += seconds(1);
    CreateOk(1, "Held");                                   // holds a game: never closed, whenever it asked
    party.Front(2).Request(Bytes{q7proto::LAN_KEEPALIVE});
    now += seconds(1);
    List(3);                                               // asked at 2 s
    now += seconds(1);
    party.Front(2).Request(Bytes{q7proto::LAN_KEEPALIVE});
    handler.Handle(4, Bytes{q7proto::LAN_KEEPALIVE});      // 4 asked nothing since it came
    now += seconds(1);
    party.Front(1).Request(Bytes{q7proto::LAN_KEEPALIVE});
    // Connection 4 sent its keepalive at 3 s, after the list request of connection 3 at 2 s. If a
    // clear keepalive counted as a request, 3 would be picked here.
    EXPECT_EQ(handler.Evictable({1, 2, 3, 4}), ConnectionId{4});
    // The same trap for sealed keepalives: the last one from 2 came at 3 s, later than the list
    // request of 3, and 2 must still go first.
    EXPECT_EQ(handler.Evictable({1, 2, 3}), ConnectionId{2}) << "its sealed keepalives counted as requests";
    EXPECT_EQ(handler.Evictable({1, 3}), ConnectionId{3});
    EXPECT_EQ(handler.Evictable({1}), std::nullopt) << "never one holding a game, even when there is nothing else";
}

}  // namespace

namespace {

// The games file read again: its games replace the seeded ones; what players
// created, and who joined a game that stays, are kept; a password that did not
// change keeps its verifier, a changed one takes only the new password.
TEST_F(HandlerTest, ReloadingTheGamesFileReplacesOnlyTheSeededGames) {
    auto seed = [](std::string name, std::string password, std::string description,
                   std::vector<q7lan::Player> players = {}) {
        return q7lan::GameSeed{std::move(name), std::move(password), std::move(description), std::move(players)};
    };
    // Returns a copy of the game as it is now, or nothing when no game has that name, so a result
    // kept from before a reload does not follow later changes.
    auto find = [&](const std::string &name) {
        for (const q7lan::GameInfo &game : handler.Games())
            if (game.name == name) return std::optional<q7lan::GameInfo>(game);
        return std::optional<q7lan::GameInfo>();
    };
    ASSERT_EQ(handler.Seed(seed("Keep", "sesame", "same", {{"Ana", 1, 2}})), "");
    ASSERT_EQ(handler.Seed(seed("Alter", "", "old text")), "");
    ASSERT_EQ(handler.Seed(seed("Drop", "", "gone soon")), "");
    CreateOk(5, "Mine");
    // Kept from before the reload, to check that a game that stays also keeps its id; its players
    // would otherwise hold a dead one.
    const uint16_t keep = find("Keep")->id;
    ASSERT_EQ(JoinStatus(6, Join(keep, "Keep", "sesame", "Bo")), q7proto::LAN_OK);

    // Each seed meets a different case: "Keep" is unchanged, "Alter" has a new description, "New"
    // is not there yet and "Mine" clashes with a game a player made. "Drop" is missing, which
    // removes it.
    auto changes = handler.ReplaceSeeds({seed("Keep", "sesame", "same", {{"Ana", 1, 2}}), seed("Alter", "", "new text"),
                                         seed("New", "", "fresh"), seed("Mine", "", "a clash")});
    EXPECT_EQ(changes.added, 1u);
    EXPECT_EQ(changes.removed, 1u);
    // Kept counts "Keep" and "Alter", so a changed game is counted here and again in changed.
    EXPECT_EQ(changes.kept, 2u);
    EXPECT_EQ(changes.changed, 1u);
    ASSERT_EQ(changes.skipped.size(), 1u);
    EXPECT_NE(changes.skipped[0].find("\"Mine\": a game a player created"), std::string::npos) << changes.skipped[0];
    EXPECT_FALSE(find("Drop"));
    ASSERT_TRUE(find("New") && find("Mine"));
    EXPECT_FALSE(find("Mine")->seeded);
    EXPECT_EQ(find("Alter")->description, "new text");
    ASSERT_TRUE(find("Keep"));
    EXPECT_EQ(find("Keep")->id, keep);
    std::vector<std::string> players;
    // Held in a variable because the loop runs over a member of it. Looping over
    // find("Keep")->players directly would, before C++23, destroy the copy before the first step.
    const std::optional<q7lan::GameInfo> kept = find("Keep");
    for (const q7lan::Player &player : kept->players) players.push_back(player.name);
    EXPECT_EQ(players, (std::vector<std::string>{"Ana", "Bo"}));
    now += std::chrono::seconds(1);
    EXPECT_EQ(JoinStatus(7, Join(keep, "Keep", "sesame", "Cy")), q7proto::LAN_OK);

    changes = handler.ReplaceSeeds({seed("Keep", "other", "same", {{"Ana", 1, 2}})});
    EXPECT_EQ(changes.kept, 1u);
    EXPECT_EQ(changes.changed, 1u);
    // "Alter" and "New" are no longer in the file. "Mine" is missing from it too but was never
    // seeded, so it is neither removed nor counted.
    EXPECT_EQ(changes.removed, 2u);
    EXPECT_TRUE(find("Mine"));
    // Ana comes from the file, and Bo and Cy joined under the old password. A new password applies
    // to later joins and puts nobody out.
    EXPECT_EQ(find("Keep")->players.size(), 3u) << "the joiners stay";
    now += std::chrono::seconds(1);
    EXPECT_EQ(JoinStatus(8, Join(keep, "Keep", "sesame", "Di")), q7proto::LAN_WRONG_PASSWORD);
    now += std::chrono::seconds(1);
    EXPECT_EQ(JoinStatus(9, Join(keep, "Keep", "other", "Ed")), q7proto::LAN_OK);
}

}  // namespace

namespace {

// Whether a game has a password at all is part of the password: a reload
// that changes it gives the game a new verifier and says it changed it.
TEST_F(HandlerTest, AReloadThatAddsOrTakesAwayAPasswordChangesTheGame) {
    struct Case {
        const char *what;
        std::string before, after;
        bool changed;
    } cases[] = {
        {"protected, now open", "sesame", "", true},
        {"open, now protected", "", "sesame", true},
        {"a new password", "sesame", "other", true},
        {"the same password", "sesame", "sesame", false},
        {"open as before", "", "", false},
    };
    std::vector<q7lan::GameSeed> before, after;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string name = "Game " + std::to_string(i);
        // The same name goes into both lists, so the reload sees five games that stay and compares
        // only their passwords.
        before.push_back({name, cases[i].before, "", {}});
        after.push_back({name, cases[i].after, "", {}});
        ASSERT_EQ(handler.Seed(before.back()), "");
    }
    size_t changes = 0;
    // Adds up the flags, each true counting as 1: three of the five rows change.
    for (const auto &c : cases) changes += c.changed;
    auto result = handler.ReplaceSeeds(after);
    EXPECT_EQ(result.kept, std::size(cases));
    EXPECT_EQ(result.changed, changes);
    // Goes up with every join, so each try comes from a connection that is in no game yet and
    // cannot pass as a repeated join.
    ConnectionId joiner = 10;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        // The index of the row finds the game, which relies on the games being seeded in row order
        // and on the reload keeping that order.
        const auto game = handler.Games()[i];
        EXPECT_EQ(game.passwordProtected, !c.after.empty()) << c.what;
        // What a join without a password must get: in if the game is now open, refused if it is
        // now protected.
        uint8_t bare = c.after.empty() ? q7proto::LAN_OK : q7proto::LAN_WRONG_PASSWORD;
        EXPECT_EQ(JoinStatus(joiner++, Join(game.id, game.name, "")), bare) << c.what << ": joined without a password";
        now += std::chrono::seconds(1);
        if (!c.after.empty()) {
            EXPECT_EQ(JoinStatus(joiner++, Join(game.id, game.name, c.after)), q7proto::LAN_OK)
                << c.what << ": the file's password";
        }
        now += std::chrono::seconds(1);
        // Applies to the first and third rows. In the first the game is now open, and giving the
        // old password is still refused, since an open game accepts no password.
        if (!c.before.empty() && c.before != c.after) {
            EXPECT_NE(JoinStatus(joiner++, Join(game.id, game.name, c.before)), q7proto::LAN_OK)
                << c.what << ": the old password";
        }
    }
}

}  // namespace
