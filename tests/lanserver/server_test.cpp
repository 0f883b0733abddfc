// The server over real loopback sockets: attach, games, caps, stalls, slow
// readers, a front end back on a new connection, and a lobby's move.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lan_records.h"
#include "protocol/front_end_identity.h"
#include "server_fixture.h"
#include "lanserver/server.h"
#include "link/server_messages.h"
#include "secure_front_end.h"
#include "test_client.h"

namespace {

using namespace q7lantest;
using q7proto::LanResult;

// One game's life seen from three connections: its creator's, a rival's that wants the same name,
// and a joiner's. The joiner's leaving takes one player out; the creator's leaving takes the game.
TEST_F(ServerTest, CreateJoinListAndAGameGoesWithItsCreator) {
    StartServer();
    auto creator = Attach();
    auto rival = Attach();
    auto joiner = Attach();

    // The creator's front end keeps the password and answers the game's joins.
    SecureFrontEnd owner(OverSocket(*creator));
    auto created = Created(owner, Create("Raid", "Sesame42", "Ana"));
    ASSERT_EQ(created.bStatus, q7proto::LAN_OK);
    EXPECT_EQ(Created(*rival, Create("Raid", "", "Bo")).bStatus, q7proto::LAN_NAME_TAKEN);

    // Reads the creator's connection while this thread waits in RequestJoin. A join to a game with
    // a password needs the creator's verdict, so with nobody reading there, neither join below
    // would get one.
    std::optional<OwnerService> answering(std::in_place, owner, *creator);
    SecureFrontEnd joining(OverSocket(*joiner));
    // The password differs from the right one only in the case of its first letter, so this also
    // shows that case counts. The second join goes over the same channel: a refusal does not use
    // it up.
    EXPECT_EQ(joining.RequestJoin(Join(created.wGameId, "Raid", "sesame42", "Cy")).status, q7proto::LAN_WRONG_PASSWORD);
    auto joined = joining.RequestJoin(Join(created.wGameId, "Raid", "Sesame42", "Cy"));
    EXPECT_EQ(joined.status, q7proto::LAN_OK);
    EXPECT_EQ(joined.gameId, Field(created.wGameId));
    // An IPv4 address in its IPv6-mapped form: ten zero bytes, two of 0xFF, then 127.0.0.1.
    EXPECT_EQ(joined.creator, (q7proto::CreatorAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}))
        << "where the game's creator is, as the server sees it";
    // Ends the service before this thread asks its front end for the count of verdicts.
    answering.reset();
    EXPECT_EQ(owner.Verdicts(), 2u) << "the creator gave both verdicts";

    Entries entries = RequestList(*rival);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::string(entries[0].szGameName), "Raid");
    // The creator and the one admitted joiner; the refused attempt added nobody.
    EXPECT_EQ(Field(entries[0].wListNumber), 2);
    EXPECT_EQ(Field(entries[0].wGameId), Field(created.wGameId));

    joiner->Close();
    // The server notices a closed socket in its own time, so the test polls. The creator must
    // still be connected here, or the game would vanish instead of dropping to one player.
    ASSERT_TRUE(WaitUntil([&] { return server.Games().size() == 1 && server.Games()[0].players.size() == 1; }));
    creator->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.Games().empty(); }));
    EXPECT_TRUE(RequestList(*rival).empty());

    EXPECT_TRUE(Logged("create refused"));
    EXPECT_TRUE(Logged("wrong password"));
    // Leaving out the first letter makes one search cover both the right password and the wrong
    // one that was tried.
    for (const auto &line : LogLines()) EXPECT_EQ(line.find("esame42"), std::string::npos) << line;
}

// The table holds a thousand games, and its last hundred are kept for
// addresses that hold none: one connection fills the first 900, newcomers the
// rest, one game each.
TEST_F(ServerTest, AThousandGamesListInOrderAndTheLastHundredAreKeptForNewcomers) {
    q7lan::Options options;
    // Raised to the table's size so that the refusal below comes from the places kept for
    // newcomers and not from the cap on one client's games.
    options.maxGamesPerClient = q7lan::kMaxGames;
    options.clientLogLines = 2 * q7lan::kMaxGames;  // a line for each create, to find the refusal's
    StartServer(options);
    // With the 1000 and 100 that the log line below names, this is 900.
    const size_t open = q7lan::kMaxGames - q7lan::kGamesKeptForNewcomers;
    auto creator = Attach();
    SecureFrontEnd front(OverSocket(*creator));
    ASSERT_TRUE(front.Open());
    Bytes burst;
    // Runs one past the open places: creates g0 to g899 fit, and g900 is the one to be refused.
    for (size_t i = 0; i <= open; ++i) {
        // Sealed in the order they will be sent, since the channel opens messages in their order.
        // Gathering them into one burst saves a round trip for each create.
        auto frame = q7proto::EncodeFrame(front.Channel().Seal(ToBytes(Create("g" + std::to_string(i), "").record)));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(creator->SendRaw(burst));
    // Opens the next answer on the same channel, so it has to be called once per message and in
    // order of arrival. A missing or unopenable answer becomes status 0xFF, as in the fixture's
    // helpers.
    auto next = [&] {
        auto message = creator->Receive();
        auto inner = message ? front.Channel().Unseal(message->data(), message->size()) : std::nullopt;
        return inner ? FromBytes<LanResult>(*inner) : LanResult{0, 0xFF, 0};
    };
    for (size_t i = 0; i < open; ++i) ASSERT_EQ(next().bStatus, q7proto::LAN_OK) << i;
    EXPECT_EQ(next().bStatus, q7proto::LAN_TOO_MANY_GAMES) << "its address holds games: the rest is kept";
    EXPECT_TRUE(Logged("the last 100 of the 1000 places are kept for addresses that hold no game"));

    // Holds the clients until the test ends: a game goes when its creator's connection closes, so
    // a client dropped here would free its place in the table.
    std::vector<std::unique_ptr<TestClient>> newcomers;
    for (size_t i = 0; i < q7lan::kGamesKeptForNewcomers; ++i) {
        newcomers.push_back(Attach("127.0.0." + std::to_string(2 + i)));
        EXPECT_EQ(Created(*newcomers.back(), Create("n" + std::to_string(i), "")).bStatus, q7proto::LAN_OK) << i;
    }
    // Outside the range used above, so this address holds no game either. It is refused only
    // because 900 and 100 games leave no place at all.
    auto late = Attach("127.0.0.200");
    EXPECT_EQ(Created(*late, Create("late", "")).bStatus, q7proto::LAN_TOO_MANY_GAMES) << "the table is full";

    auto reader = Attach();
    Entries entries = RequestList(*reader);
    ASSERT_EQ(entries.size(), q7lan::kMaxGames);
    std::set<uint16_t> ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The list keeps the order of creation: entry 899 is g899 and entry 900 is n0.
        std::string name = i < open ? "g" + std::to_string(i) : "n" + std::to_string(i - open);
        EXPECT_EQ(std::string(entries[i].szGameName), name);
        EXPECT_EQ(Field(entries[i].wListNumber), 1);
        ids.insert(Field(entries[i].wGameId));
    }
    // The set drops duplicates, so reaching the full count proves that no two games share an id.
    EXPECT_EQ(ids.size(), q7lan::kMaxGames);
    // This id, with an empty name, ends a list. A game that carried it could be taken for the end.
    EXPECT_EQ(ids.count(GAME_ID_END_MARKER), 0u);

    creator->Close();
    // One close takes all 900 of that connection's games and leaves the newcomers' 100.
    EXPECT_TRUE(WaitUntil([&] { return server.Games().size() == q7lan::kGamesKeptForNewcomers; }));
}

TEST_F(ServerTest, PastTheClientsCapAConnectionIsClosedAtOnce) {
    q7lan::Options options;
    options.maxClients = 2;
    StartServer(options);
    auto first = Attach();
    auto second = Attach();

    // Made directly, because Attach expects a greeting. The TCP connection itself still succeeds;
    // the cap shows in the close that follows without a message.
    TestClient third(port);
    ASSERT_TRUE(third.Connected());
    EXPECT_EQ(third.Receive(), std::nullopt) << "no greeting past the cap";
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(Logged("the --max-clients cap"));

    first->Close();
    // Without this wait the fourth client could arrive while the server still counts the first,
    // and be turned away as well.
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 1; }));
    auto fourth = Attach();
    EXPECT_EQ(RequestList(*fourth).size(), 0u);
    EXPECT_EQ(RequestList(*second).size(), 0u);
}

// A frame starts with a two-byte length, low byte first, so {0x01, 0x02} is 0x0201 = 513, one past
// the limit. A bad length closes the connection, while a well-framed message with bad contents is
// skipped and the connection goes on.
TEST_F(ServerTest, FrameLengthZeroOrPast512ClosesAndMalformedMessagesAreIgnored) {
    StartServer();
    struct Case {
        const char *what;
        Bytes bytes;
        bool closes;
    } cases[] = {
        {"length 0", {0, 0}, true},
        {"length 513", {0x01, 0x02}, true},
        {"length 65535", {0xFF, 0xFF}, true},
        {"a good frame, then length 0", {1, 0, CLTMSG_LISTREQUEST, 0, 0}, true},
        {"512 bytes of an unknown type", q7proto::EncodeFrame(Bytes(512, 0xEE)), false},
        {"a list request of the wrong length", q7proto::EncodeFrame(Bytes{CLTMSG_LISTREQUEST, 1}), false},
        {"a force disconnect of the wrong length", q7proto::EncodeFrame(Bytes{CLTMSG_FORCEDISCONNECT, 0}), false},
        {"a short create", q7proto::EncodeFrame(Bytes(sizeof(q7proto::LanCreateGame) - 1, q7proto::LAN_CREATE_GAME)), false},
        {"details for no game", q7proto::EncodeFrame(ToBytes(Details(1, "none"))), false},
    };
    // Keeps the five surviving connections open, so that the server's final count can be compared
    // with exactly those that should have stayed.
    std::vector<std::unique_ptr<TestClient>> stayed;
    for (const auto &c : cases) {
        auto client = Attach();
        ASSERT_TRUE(client->SendRaw(c.bytes)) << c.what;
        if (c.closes) {
            EXPECT_TRUE(client->WaitClosed()) << c.what;
            continue;
        }
        // Whatever came first would be an answer to the malformed message.
        ASSERT_TRUE(client->Send({CLTMSG_LISTREQUEST}));
        auto next = client->Receive();
        ASSERT_TRUE(next) << c.what << ": the connection closed";
        // No game exists, so the first answer to the list request is its end marker, which has the
        // size and type of an ordinary entry.
        EXPECT_EQ(next->size(), sizeof(Q7NETSRVTCPJOINENTRY)) << c.what;
        EXPECT_EQ((*next)[0], SYSMSG_JOINENTRY) << c.what;
        stayed.push_back(std::move(client));
    }
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() == stayed.size(); }));
}

TEST_F(ServerTest, AHalfFrameThatStallsIsClosedAfterTheTimeout) {
    q7lan::Options options;
    options.stallTimeout = std::chrono::milliseconds(200);
    StartServer(options);
    // The cases stop at different points of a frame: after one of the two length bytes, after
    // three bytes of a longer body, and one byte into a second frame. The last shows that a
    // complete message beforehand does not excuse the unfinished one.
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"half a header", {3}},
        {"a header and part of the body", {sizeof(q7proto::LanJoinStart), 0, q7proto::LAN_JOIN_START, 1, 0}},
        {"a whole frame and the next one begun", {1, 0, CLTMSG_LISTREQUEST, 1}},
    };
    for (const auto &c : cases) {
        auto client = Attach();
        ASSERT_TRUE(client->SendRaw(c.bytes)) << c.what;
        EXPECT_TRUE(client->WaitClosed()) << c.what;
    }
    EXPECT_TRUE(Logged("sent part of a message and then nothing for 200 ms"));

    // Between frames a client may wait as long as it likes.
    auto idle = Attach();
    // More than three times the 200 ms timeout, so a timer that also ran between frames would have
    // closed this connection.
    EXPECT_TRUE(idle->QuietFor(std::chrono::milliseconds(700)));
    EXPECT_TRUE(RequestList(*idle).empty());
}

// The stall timeout covers the frame as a whole and does not start again with each byte. With 50
// ms between bytes, a timer restarted by every byte would never reach 300 ms.
TEST_F(ServerTest, TricklingAFrameByteByByteDoesNotHoldTheConnection) {
    q7lan::Options options;
    options.stallTimeout = std::chrono::milliseconds(300);
    StartServer(options);
    auto client = Attach();
    Bytes frame = q7proto::EncodeFrame(ToBytes(StartOf(Join(1, "none", ""))));
    bool closedEarly = false;
    // Each gap is well inside the timeout; the whole frame takes far longer.
    for (uint8_t byte : frame) {
        // Once the server has closed, a send may fail here or may still be accepted locally for a
        // while. Hence the two ways to pass below: a failed send, or a close seen afterwards.
        if (!client->SendRaw({byte})) {
            closedEarly = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closedEarly || client->WaitClosed());
    EXPECT_TRUE(Logged("sent part of a message"));
}

// A client that asks and never reads makes its answers pile up in the server. The smallest send
// cap and a short send timeout let that end quickly, and the reader's two lists, before and after,
// show that others are not held up.
TEST_F(ServerTest, AClientThatNeverReadsIsDroppedWhileOthersAreServed) {
    std::vector<q7lan::GameSeed> seeds;
    for (int i = 0; i < 100; ++i) seeds.push_back({"seed" + std::to_string(i), "", "a seeded game", {}});
    q7lan::Options options;
    options.sendCap = q7lan::kMinSendCap;
    options.sendTimeout = std::chrono::milliseconds(500);
    StartServer(options, seeds);
    auto reader = Attach();
    auto sleeper = Attach();
    EXPECT_EQ(RequestList(*reader).size(), 100u);

    Bytes batch;
    // Fifty list requests of three bytes each; with 100 games, every one asks for 100 entries and
    // an end marker.
    for (int i = 0; i < 50; ++i) batch.insert(batch.end(), {1, 0, CLTMSG_LISTREQUEST});
    bool dropped = false;
    // Bounds the loop in time as well as in rounds, so a server that never drops the sleeper fails
    // the test instead of holding it up.
    auto deadline = std::chrono::steady_clock::now() + 2 * kPatience;
    // Each batch asks for about 280 KB of answers that are never read.
    for (int round = 0; round < 2000 && !dropped && std::chrono::steady_clock::now() < deadline; ++round) {
        // A failed send usually means that the server has just closed the connection. Its count
        // may lag behind, so the check after the loop waits for it once more.
        if (!sleeper->SendRaw(batch)) break;
        // One connection left means that only the reader remains. The short wait also gives the
        // server time to work between batches.
        dropped = WaitUntil([&] { return server.Connections() == 1; }, std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(dropped || WaitUntil([&] { return server.Connections() == 1; }));
    EXPECT_TRUE(Logged("it stopped reading"));
    EXPECT_EQ(RequestList(*reader).size(), 100u);
}

TEST_F(ServerTest, ForceDisconnectClosesAndRemovesTheClientsGame) {
    StartServer();
    auto client = Attach();
    EXPECT_EQ(Created(*client, Create("Brief", "")).bStatus, q7proto::LAN_OK);
    // Sent plain, outside the secure channel that carried the create on this same connection.
    ASSERT_TRUE(client->Send({CLTMSG_FORCEDISCONNECT}));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return server.Games().empty() && server.Connections() == 0; }));
}

// Seeded games belong to no connection: they are listed before anyone creates one, and they
// outlast the clients that join them.
TEST_F(ServerTest, SeededGamesAreListedAndDescribed) {
    StartServer({}, {{"Seeded", "pw", "from the games file", {{"Ana", 1, 12}, {"Bo", 2, 9}}}, {"Open", "", "", {}}});
    auto client = Attach();
    Entries entries = RequestList(*client);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::string(entries[0].szGameName), "Seeded");
    EXPECT_EQ(std::string(entries[0].szGameDesc), "from the games file");
    // The seeded players count as players although none of them has a connection.
    EXPECT_EQ(Field(entries[0].wListNumber), 2);
    EXPECT_EQ(std::string(entries[1].szGameName), "Open");
    EXPECT_EQ(Field(entries[1].wListNumber), 0);

    // No creator's front end exists for a seeded game, so the join is settled without an
    // OwnerService.
    auto joined = Joined(*client, Join(entries[0].wGameId, "Seeded", "pw", "Cy", 3, 4));
    EXPECT_EQ(joined.status, q7proto::LAN_OK);
    EXPECT_EQ(joined.creator, q7proto::CreatorAddress{}) << "a games file's game is played on the server itself";
    // The 77 is the caller's own number, which comes back in wEcho to match the answer to its
    // request.
    client->SendRecord(Details(77, "Seeded"));
    auto answer = client->Receive();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), sizeof(Q7HUBGAMELIST));
    auto details = FromBytes<Q7HUBGAMELIST>(*answer);
    EXPECT_EQ(details.bMsgType, SYSMSG_GAMEDETAILS);
    EXPECT_EQ(Field(details.wEcho), 77);
    // The two seeded players and then Cy, who joined last and so stands at index 2.
    ASSERT_EQ(Field(details.nPlayers), 3);
    EXPECT_EQ(std::string(details.aszPlayer[0]), "Ana");
    EXPECT_EQ(std::string(details.aszPlayer[2]), "Cy");

    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 0; }));
    auto games = server.Games();
    ASSERT_EQ(games.size(), 2u) << "seeded games stay";
    // Back from three to two: closing the connection removed Cy and left the seeded players alone.
    EXPECT_EQ(games[0].players.size(), 2u) << "the joiner left";
}

TEST_F(ServerTest, StartRefusesClearlyAndStopIsSafeTwice) {
    StartServer();
    std::string error;
    EXPECT_FALSE(server.Start({}, {}, &error));
    EXPECT_EQ(error, "the server is running already");

    q7lan::Server second{[](std::string_view) {}};
    q7lan::Options taken;
    taken.port = port;
    // The fixture's server holds this port, so listening on it has to fail.
    EXPECT_FALSE(second.Start(taken, {}, &error));
    // rfind with position 0 tests for a prefix. What follows the last colon is left unchecked,
    // apart from the option's name that the next line looks for.
    EXPECT_EQ(error.rfind("cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("--listen"), std::string::npos) << error;

    q7lan::Server third{[](std::string_view) {}};
    q7lan::Options any;
    // Lets the system pick a free port, so that the failures below come from the seeds and not
    // from the address.
    any.port = 0;
    EXPECT_FALSE(third.Start(any, {{"Twin", "", "", {}}, {"Twin", "", "", {}}}, &error));
    EXPECT_EQ(error, "cannot seed game \"Twin\": a game of that name exists already");

    // A program that ends while its server derives the seeded games' keys
    // waits for one key at most, not for all of them.
    std::vector<std::string> lines;
    q7lan::Server fourth{[&](std::string_view line) { lines.emplace_back(line); }};
    int asked = 0;
    // Answers false the first time and true from then on, so the start is given up at the second
    // question. A count of exactly two shows that nothing was asked after that.
    any.abandoned = [&] { return ++asked > 1; };
    EXPECT_FALSE(fourth.Start(any, {{"Vault", "sesame", "", {}}, {"Cellar", "sesame", "", {}}, {"Loft", "", "", {}}},
                              &error));
    EXPECT_EQ(error, "given up: the program ends");
    EXPECT_EQ(asked, 2) << "seeding went on after the program ended";
    EXPECT_FALSE(fourth.Running());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("start given up"), std::string::npos) << lines.back();

    // The fixture's server still takes clients after the refused second start and the failed
    // starts of the others.
    auto client = Attach();
    server.Stop();
    EXPECT_TRUE(client->WaitClosed());
    // Stopping a server that has already stopped must do no harm; it simply stays stopped.
    server.Stop();
    EXPECT_FALSE(server.Running());
}

}  // namespace

namespace {

// A front end that comes back on a new connection proves the identity of its
// old one and sends its creates in the same burst: the old connection is
// closed, and its games gone, before the creates are handled.
TEST_F(ServerTest, AFrontEndBackOnANewConnectionClosesItsOldOneAndGetsItsGamesNames) {
    StartServer();
    q7proto::FrontEndIdentity ada, bo;
    auto old = Attach();
    SecureFrontEnd before(OverSocket(*old));
    before.ProveIdentity(ada, "Ada");
    ASSERT_EQ(Created(before, Create("Attic", "", "Ada")).bStatus, q7proto::LAN_OK);

    auto back = Attach();
    SecureFrontEnd after(OverSocket(*back));
    ASSERT_TRUE(after.Open());
    // The proof is made over the new channel's binding, so the channel has to be open first and
    // the old connection's proof would not serve here.
    Bytes burst = after.SealedFrame(ada.Hello(after.Channel().Binding(), "Ada", 1, 1));
    // Sealed after the hello because it is sent after it. The order matters to the outcome too:
    // until the identity is proved, the old connection's game still holds the name.
    Bytes create = after.SealedFrame(Create("Attic", "", "Ada").record);
    burst.insert(burst.end(), create.begin(), create.end());
    ASSERT_TRUE(back->SendRaw(burst));
    EXPECT_EQ(ReceiveResult(*back, after, q7proto::LAN_CREATE_RESULT).bStatus, q7proto::LAN_OK);
    EXPECT_TRUE(old->WaitClosed()) << "the connection left behind";

    auto rival = Attach();
    SecureFrontEnd other(OverSocket(*rival));
    other.ProveIdentity(bo, "Bo");
    // The takeover is for the same identity only. Another front end that asks for the name is
    // refused, and Ada's new game stays.
    EXPECT_EQ(Created(other, Create("Attic", "", "Bo")).bStatus, q7proto::LAN_NAME_TAKEN);
    ASSERT_EQ(server.Games().size(), 1u);
    EXPECT_EQ(server.Games()[0].players[0].name, "Ada");
    EXPECT_TRUE(WaitUntil([&] { return Logged("disconnect #1 (its front end proved its identity again on #2"); }));
}

// A hosting front end lists who is connected, and tells every front end on
// its secure channel where the lobby goes; the one it names hosts next. The
// screen's plain connection hears nothing of it.
TEST_F(ServerTest, ALobbyTellsEachFrontEndWhereItMovesAndNamesItsSuccessor) {
    StartServer();
    q7proto::FrontEndIdentity ada, bo;
    auto screen = Attach();
    // An unsealed hello without a proof of identity, so this connection is missing from the front
    // end list, which comes to two.
    ASSERT_TRUE(screen->SendRecord(Hello("Ada", 1, 1)));
    auto first = Attach();
    SecureFrontEnd adas(OverSocket(*first));
    adas.ProveIdentity(ada, "Ada");
    auto second = Attach();
    SecureFrontEnd bos(OverSocket(*second));
    bos.ProveIdentity(bo, "Bo");
    // The server handles the proofs in its own time. The size is tested first, so index 1 is read
    // only once a second entry exists, and its player's name shows that the second hello has been
    // handled.
    ASSERT_TRUE(WaitUntil([&] { return server.FrontEndList().size() == 2 && !server.FrontEndList()[1].player.empty(); }));

    auto list = server.FrontEndList();
    EXPECT_EQ(list[0].identity, ada.PublicKey());
    EXPECT_EQ(list[0].player, "Ada");
    EXPECT_EQ(list[1].identity, bo.PublicKey());
    EXPECT_EQ(list[1].player, "Bo");
    // Only the start is compared, because the client's port is picked by the system.
    for (const auto &frontEnd : list) EXPECT_EQ(frontEnd.address.rfind("127.0.0.1:", 0), 0u) << frontEnd.address;

    q7lan::LobbyMove move;
    move.family = q7proto::DISCOVERY_FAMILY_IPV4;
    move.address = {198, 18, 0, 21};
    move.port = 39217;
    move.serverIdentity.fill(0xAB);
    // The second argument names the connection that hosts next. The return value counts the front
    // ends told, so the plain connection is not among them.
    EXPECT_EQ(server.AnnounceMove(move, list[1].connection), 2u);
    // Pairs each connection with the channel that opens its messages and the flags it should get:
    // both are told where to go, and only Bo is named successor.
    struct Told {
        TestClient &client;
        SecureFrontEnd &front;
        uint8_t flags;
    } told[] = {{*first, adas, q7proto::LOBBY_MOVE_TO},
                {*second, bos, q7proto::LOBBY_MOVE_TO | q7proto::LOBBY_MOVE_SUCCESSOR}};
    for (const auto &t : told) {
        auto inner = ReceiveSealed(t.client, t.front);
        ASSERT_TRUE(inner);
        auto moving = q7proto::ReadLobbyMoving(inner->data(), inner->size());
        ASSERT_TRUE(moving);
        EXPECT_EQ(moving->bFlags, t.flags);
        EXPECT_EQ(moving->bFamily, q7proto::DISCOVERY_FAMILY_IPV4);
        // An IPv4 address takes the first four bytes of the field.
        EXPECT_EQ(Bytes(moving->abAddress, moving->abAddress + 4), (Bytes{198, 18, 0, 21}));
        EXPECT_EQ(Field(moving->wPort), 39217);
        EXPECT_EQ(Bytes(moving->abServerIdentity, moving->abServerIdentity + 32), Bytes(32, 0xAB));
    }
    EXPECT_TRUE(RequestList(*screen).empty()) << "the list's end marker comes first";

    // Told alone (a host that leaves names its successor first), it is told to host it.
    ASSERT_TRUE(server.TellSuccessor(move, list[1].connection));
    auto alone = ReceiveSealed(*second, bos);
    ASSERT_TRUE(alone);
    auto successor = q7proto::ReadLobbyMoving(alone->data(), alone->size());
    ASSERT_TRUE(successor);
    EXPECT_EQ(successor->bFlags, q7proto::LOBBY_MOVE_TO | q7proto::LOBBY_MOVE_SUCCESSOR);

    // A move without an address says that the lobby closes: the flag changes and the family is 0.
    EXPECT_EQ(server.AnnounceMove({}), 2u);
    for (const auto &t : told) {
        auto inner = ReceiveSealed(t.client, t.front);
        ASSERT_TRUE(inner);
        auto moving = q7proto::ReadLobbyMoving(inner->data(), inner->size());
        ASSERT_TRUE(moving);
        EXPECT_EQ(moving->bFlags, q7proto::LOBBY_MOVE_CLOSING);
        EXPECT_EQ(moving->bFamily, 0);
    }
    EXPECT_TRUE(Logged("lobby moving to 198.18.0.21:39217: told 2 front ends, #" +
                       std::to_string(list[1].connection) + " to host it next"));

    // A front end that comes after is told as it says hello: the last word stands.
    q7proto::FrontEndIdentity cy;
    auto late = Attach();
    SecureFrontEnd cys(OverSocket(*late));
    cys.ProveIdentity(cy, "Cy");
    // Nothing was announced since Cy connected, so this message is the one kept from before. It is
    // the closing, not the earlier move to an address.
    auto inner = ReceiveSealed(*late, cys);
    ASSERT_TRUE(inner) << "a front end that came after the move was not told";
    auto moving = q7proto::ReadLobbyMoving(inner->data(), inner->size());
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->bFlags, q7proto::LOBBY_MOVE_CLOSING);
}

// An announcement that comes while a join waits for its game's turn, and
// the join's offer when the turn comes, each open in their place: the
// session seals both for the channel, in the order they go out.
TEST_F(ServerTest, AnAnnouncementWhileAJoinWaitsOpensInItsPlace) {
    q7lan::Options options;
    options.passwordDelay = std::chrono::milliseconds(1000);
    StartServer(options, {{"Vault", "Sesame42", "", {}}});
    const uint16_t id = server.Games()[0].id;
    auto first = Attach();
    // The wrong password makes the game's next turn wait for the password delay, here one second.
    // That is the gap in which the announcement below can overtake the waiting join.
    EXPECT_EQ(Joined(*first, Join(id, "Vault", "wrong")).status, q7proto::LAN_WRONG_PASSWORD) << "the game's turn now";
    first->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 0; }));

    auto waiting = Attach("127.0.0.2");
    SecureFrontEnd front(OverSocket(*waiting));
    ASSERT_TRUE(front.Open());
    // The attempt is driven step by step instead of through RequestJoin, which would read the
    // answers itself, while this test has to see both messages. It needs the channel's binding and
    // the server's identity, so the channel is opened first.
    q7proto::JoinAttempt attempt(Join(id, "Vault", "Sesame42").request, front.Channel().Binding(),
                                 front.Channel().ServerIdentity(), std::chrono::steady_clock::now(), AnyHashParams);
    ASSERT_TRUE(front.Send(attempt.Start()));
    // One front end is told although it has proved no identity: an open secure channel is enough.
    EXPECT_EQ(server.AnnounceMove({}), 1u);
    bool announced = false, offered = false;
    // Accepts the two messages in either order. Each must open as it arrives, which fails if the
    // server seals them in one order and sends them in another.
    for (int i = 0; i < 2; ++i) {
        auto inner = ReceiveSealed(*waiting, front);
        ASSERT_TRUE(inner) << "a message did not open in its place";
        if (q7proto::ReadLobbyMoving(inner->data(), inner->size())) {
            announced = true;
        } else if (attempt.Take(inner->data(), inner->size(), std::chrono::steady_clock::now()) ==
                   q7proto::JoinAttempt::Step::kDeriveKey) {
            offered = true;
        }
    }
    EXPECT_TRUE(announced && offered);
    // The offer brought the salt and the hash parameters, so the key can be derived only now.
    front.Send(attempt.Prove(CachedKey("Sesame42", attempt.OfferedSalt(), attempt.OfferedParams())));
    auto outcome = front.Next();
    ASSERT_TRUE(outcome);
    attempt.Take(outcome->data(), outcome->size(), std::chrono::steady_clock::now());
    EXPECT_EQ(attempt.Result().status, q7proto::LAN_OK);
}

// When the make-room rule closes one of an address's connections, the
// address's count goes down with it: once its others have closed it can
// open --max-per-address again.
TEST_F(ServerTest, AnAddressThatGaveUpAConnectionForANewcomerCanOpenItsShareAgain) {
    q7lan::Options options;
    options.maxClients = 4;
    options.maxPerAddress = 3;
    StartServer(options);
    std::vector<std::unique_ptr<TestClient>> squatter, newcomer;
    for (int i = 0; i < 3; ++i) squatter.push_back(Attach("127.0.0.2"));
    newcomer.push_back(Attach("127.0.0.3"));
    newcomer.push_back(Attach("127.0.0.3"));  // the server is full: one of 127.0.0.2's goes
    ASSERT_TRUE(WaitUntil([&] { return CountLogged("closed to make room for a connection from 127.0.0.3") == 1; }));
    for (auto &client : squatter) client->Close();
    for (auto &client : newcomer) client->Close();
    // Waits for zero so that the connections opened next are measured against the address's count
    // alone and not against places still in use.
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 0; }));

    squatter.clear();
    // If the connection closed for the newcomer were still counted, the address would start at 1
    // and its third connection here would be a fourth, past the cap of 3.
    for (int i = 0; i < 3; ++i) {
        // Made directly instead of with Attach, so that a failure says which of the three
        // connections got no greeting.
        squatter.push_back(std::make_unique<TestClient>(port, "127.0.0.2"));
        EXPECT_EQ(squatter.back()->Receive(), Bytes{SYSMSG_ATTACHED}) << "connection " << i + 1 << " of 3";
    }
    EXPECT_FALSE(Logged("the --max-per-address cap"));
}

}  // namespace
