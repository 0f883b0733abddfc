// The front end's LAN logic on a LAN of simulated hosts (sim_lan.h: the
// real server's rules, no sockets, a clock the test moves): a fixed server
// lost and back, out of reach, a server found by name, protected games
// created and joined (their owners answering through their own rules), joins
// told to try later that try again by themselves, the game a player joined
// joined again where the link goes, games kept across servers that fail one
// after another, and lobbies that merge without telling anyone they were
// lost.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/log_line.h"
#include "frontend/q7frontend/player_join.h"
#include "sim_lan.h"

namespace {

using namespace std::chrono_literals;
using q7fe::LinkMode;
using State = q7fe::LinkView::State;

LinkMode Fixed(const std::string &host, uint16_t port = 39217) {
    LinkMode m;
    m.kind = LinkMode::Kind::Fixed;
    m.fixed.host = host;
    m.fixed.port = port;
    return m;
}

LinkMode OnLan(const std::string &name) {
    LinkMode m;
    m.kind = LinkMode::Kind::Lobby;
    m.lobbyName = name;
    m.targets = {{"198.18.0.255", 39217}};
    return m;
}

bool Has(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Ready(q7sim::FrontEnd &f) { return f.rules->View().state == State::Ready; }

TEST(LinkRules, AFixedServerLostIsTriedAgainAndItsGamesComeBackWithIt) {
    q7sim::Lan lan;
    q7sim::Server &s = lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"));
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }));
    EXPECT_EQ(f.rules->View().arrival, 1u);
    uint64_t t = lan.Create(f, "Attic");
    ASSERT_TRUE(lan.RunUntil([&] { return f.results.count(t); }));
    ASSERT_TRUE(f.results[t].done);
    EXPECT_EQ(f.results[t].status, q7proto::LAN_OK);

    lan.Stop(s);
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().state == State::Lost; }, 100ms));
    EXPECT_EQ(f.rules->View().problem,
              "Lost the LAN server at 198.18.0.10:39217: the server closed the connection. Trying again\u2026");
    lan.Run(3s);
    EXPECT_EQ(f.rules->View().state, State::Lost) << "back before the server was";

    // The same server again, as a restart leaves it: no games.
    s.up = true;
    s.handler = std::make_unique<q7lan::RequestHandler>(q7lan::HandlerLimits{}, [&lan] { return lan.now; });
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 1500ms)) << "not tried again within a second";
    EXPECT_EQ(f.rules->View().arrival, 2u);
    EXPECT_EQ(f.rules->View().news, "The LAN server at 198.18.0.10:39217 is back; your game \"Attic\" is open there again.");
    EXPECT_TRUE(Has(lan.GameNames(s), "Attic"));

    // Only the connection broke and the server is right there: it is tried again at once, not a second later.
    lan.Run(1500ms);
    lan.Stop(s);
    s.up = true;
    EXPECT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().arrival == 3u; }, 500ms))
        << "not tried again at once: " << f.rules->View().problem;
}

// A create the server refused (here its name was taken) is no game of the
// player's: it is not registered where the link goes next.
TEST(LinkRules, ACreateTheServerRefusedIsNotRegisteredOnTheNextServer) {
    q7sim::Lan lan;
    q7sim::Server &s = lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &other = lan.AddFrontEnd("198.18.0.22", Fixed("198.18.0.10"), "Bo");
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"));
    lan.Start(other);
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && Ready(other); }));
    const uint64_t first = lan.Create(other, "Attic");
    ASSERT_TRUE(lan.RunUntil([&] { return other.results.count(first); }));
    ASSERT_EQ(other.results[first].status, q7proto::LAN_OK);
    const uint64_t t = lan.Create(f, "Attic");
    ASSERT_TRUE(lan.RunUntil([&] { return f.results.count(t); }));
    ASSERT_TRUE(f.results[t].done);
    ASSERT_EQ(f.results[t].status, q7proto::LAN_NAME_TAKEN);

    // The server starts again, empty; only the player comes back to it.
    lan.End(other);
    lan.Stop(s);
    lan.Restart(s, nullptr);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().arrival == 2u; }, 3s));
    lan.Run(1s);
    EXPECT_TRUE(lan.GameNames(s).empty()) << "the refused create was registered: " << lan.GameNames(s).front();
}

TEST(LinkRules, AFixedServerOutOfReachIsSaidAndTriedOnceASecond) {
    q7sim::Lan lan;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"));
    lan.Start(f);
    lan.Run(50ms);
    ASSERT_EQ(f.rules->View().state, State::Unreachable);
    EXPECT_EQ(f.rules->View().problem, "Cannot reach the LAN server at 198.18.0.10:39217: Connection refused");
    lan.AddServer("Late", "198.18.0.10");
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 1500ms));
}

// A server cut off while answers in its name keep coming: only its own
// answer to the heartbeat, whose nonce nobody else saw, keeps the connection.
TEST(LinkRules, OnlyTheServersOwnHeartbeatAnswerKeepsASilentConnection) {
    struct Case {
        const char *what;
        bool direct;
        bool lost;  // within a second of the silence limit
    } cases[] = {
        {"answers from its address to a probe the whole LAN saw", false, true},
        {"its answers to the heartbeat", true, false},
    };
    for (const Case &c : cases) {
        q7sim::Lan lan;
        q7sim::Server &s = lan.AddServer("Upstairs", "198.18.0.10");
        q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"));
        lan.Start(f);
        ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); })) << c.what;
        lan.Silence(s);
        q7fe::ServerAnswer answer;
        answer.name = s.name;
        answer.address = s.address;
        answer.port = s.port;
        answer.instance = s.instance;
        answer.direct = c.direct;
        const auto limit = q7fe::SessionTiming{}.silenceLimit + 1s;
        for (auto waited = 0ms; waited < limit && Ready(f); waited += 250ms) {
            lan.Hear(f, answer);
            lan.Run(250ms);
        }
        EXPECT_EQ(f.rules->View().state == State::Lost, c.lost) << c.what << ": " << f.rules->View().problem;
    }
}

TEST(LinkRules, AServerByNameIsTheFirstOfThatNameThatAnswersOrNoneIsNamed) {
    q7sim::Lan lan;
    lan.AddServer("Cellar", "198.18.0.11");
    lan.AddServer("Upstairs", "198.18.0.12");
    LinkMode named = OnLan("Ada's LAN");
    named.kind = LinkMode::Kind::Named;
    named.serverName = "Upstairs";
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", named);
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 2s));
    EXPECT_EQ(f.rules->View().here->host, "198.18.0.12");

    named.serverName = "Attic";
    q7sim::FrontEnd &g = lan.AddFrontEnd("198.18.0.22", named);
    lan.Start(g);
    ASSERT_TRUE(lan.RunUntil([&] { return g.rules->View().state == State::Failed; }, 2s));
    EXPECT_EQ(g.rules->View().problem, "no LAN server named \"Attic\" answered (these did: \"Cellar\" \"Upstairs\")");
}

TEST(LinkRules, AProtectedGameIsCreatedAndJoinedWithItsPasswordOnly) {
    q7sim::Lan lan;
    q7sim::Server &server = lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &owner = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"), "Ada");
    q7sim::FrontEnd &guest = lan.AddFrontEnd("198.18.0.22", Fixed("198.18.0.10"), "Bo");
    lan.Start(owner);
    lan.Start(guest);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(owner) && Ready(guest); }));
    uint64_t c = lan.Create(owner, "Vault", "sesame");
    ASSERT_TRUE(lan.RunUntil([&] { return owner.results.count(c); }));
    ASSERT_EQ(owner.results[c].status, q7proto::LAN_OK);
    const uint16_t id = owner.results[c].gameId;
    struct Case {
        const char *password;
        uint8_t status;
    } cases[] = {{"sesame!", q7proto::LAN_WRONG_PASSWORD}, {"", q7proto::LAN_WRONG_PASSWORD}, {"sesame", q7proto::LAN_OK}};
    for (const Case &k : cases) {
        uint64_t j = lan.Join(guest, id, "Vault", k.password);
        ASSERT_TRUE(lan.RunUntil([&] { return guest.results.count(j); })) << k.password;
        EXPECT_TRUE(guest.results[j].done) << k.password << ": " << guest.results[j].error;
        EXPECT_EQ(guest.results[j].status, k.status) << k.password;
        // Where the game's creator plays, as the server hands it to an admitted player only.
        EXPECT_EQ(guest.results[j].creatorAddress, k.status == q7proto::LAN_OK ? "198.18.0.21" : "") << k.password;
    }
    const std::vector<q7lan::GameInfo> games = lan.Games(server);
    ASSERT_EQ(games.size(), 1u);
    ASSERT_EQ(games[0].players.size(), 2u);
    EXPECT_EQ(games[0].players[1].name, "Bo");
    // The creator derived its key once, the guest once for each password it gave.
    EXPECT_EQ(owner.derives, 1);
    EXPECT_EQ(guest.derives, 2);

    // A game of the server's own file: the server checks its password, and is its creator.
    ASSERT_EQ(server.handler->Seed({"Harbour", "pier", "", {}}), "");
    const uint16_t harbour = lan.Games(server).back().id;
    uint64_t j = lan.Join(guest, harbour, "Harbour", "pier");
    ASSERT_TRUE(lan.RunUntil([&] { return guest.results.count(j); }));
    EXPECT_EQ(guest.results[j].status, q7proto::LAN_OK);
    EXPECT_EQ(guest.results[j].creatorAddress, "198.18.0.10");
}

// More players than a game's queue of tries holds join at once: those told
// to try later try again by themselves, say so in a banner, and all get in.
TEST(LinkRules, PlayersToldToTryLaterTryAgainByThemselvesAndAllGetIn) {
    q7sim::Lan lan;
    lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &owner = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"), "Ada");
    std::vector<q7sim::FrontEnd *> guests;
    for (int i = 0; i < 7; ++i)
        guests.push_back(&lan.AddFrontEnd("198.18.0." + std::to_string(30 + i), Fixed("198.18.0.10"), "G" + std::to_string(i)));
    lan.Start(owner);
    for (q7sim::FrontEnd *g : guests) lan.Start(*g);
    ASSERT_TRUE(lan.RunUntil([&] {
        return Ready(owner) && std::all_of(guests.begin(), guests.end(), [](q7sim::FrontEnd *g) { return Ready(*g); });
    }));
    uint64_t c = lan.Create(owner, "Vault", "sesame");
    ASSERT_TRUE(lan.RunUntil([&] { return owner.results.count(c); }));
    const uint16_t id = owner.results[c].gameId;
    std::vector<uint64_t> tickets;
    for (q7sim::FrontEnd *g : guests) tickets.push_back(lan.Join(*g, id, "Vault", "sesame"));
    ASSERT_TRUE(lan.RunUntil(
        [&] {
            for (size_t i = 0; i < guests.size(); ++i)
                if (!guests[i]->results.count(tickets[i])) return false;
            return true;
        },
        30s));
    int waited = 0;
    for (size_t i = 0; i < guests.size(); ++i) {
        const q7fe::Outcome &o = guests[i]->results[tickets[i]];
        EXPECT_EQ(o.status, q7proto::LAN_OK) << guests[i]->address << ": " << o.error;
        const q7fe::LinkView &v = guests[i]->rules->View();
        if (v.banners == 0) continue;
        ++waited;
        EXPECT_NE(v.banner.find("\"Vault\""), std::string::npos) << v.banner;
        EXPECT_NE(v.banner.find("trying again by itself"), std::string::npos) << v.banner;
    }
    EXPECT_GE(waited, 2) << "the queue of tries held them all";
    EXPECT_EQ(lan.Games(*lan.ServerAt("198.18.0.10", 39217)).front().players.size(), 1 + guests.size());
}

// The lobby's server goes: its players host and join a new lobby, the
// game's creator registers it there under a new id, and the player who
// had joined it is in it again, with its password proved from the key it
// kept, not asked for again.
TEST(LinkRules, AGameJoinedIsJoinedAgainOnTheNextLobbyWithoutItsPassword) {
    struct Case {
        const char *what;
        std::string game, password, news;
        bool later;  // said in a banner once the game was looked for a while, not on arrival
    } cases[] = {
        {"a game of a player's, with a password", "Vault", "sesame", "you are in \"Vault\" again", false},
        {"a game of the lost server's own", "Harbour", "pier",
         "Could not take your place in \"Harbour\" again (no such game on the server)", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        q7sim::Lan lan;
        q7sim::Server &first = lan.AddServer("First", "198.18.0.11", 39217, true);
        ASSERT_EQ(first.handler->Seed({"Harbour", "pier", "", {}}), "");
        // Ada hosts the next lobby, Bo joins it.
        q7sim::FrontEnd &ada = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada", 0.0);
        q7sim::FrontEnd &bo = lan.AddFrontEnd("198.18.0.22", OnLan("Bo's LAN"), "Bo", 0.9);
        lan.Start(ada);
        lan.Start(bo);
        ASSERT_TRUE(lan.RunUntil([&] { return Ready(ada) && Ready(bo); }));
        uint64_t c = lan.Create(ada, "Vault", "sesame");
        ASSERT_TRUE(lan.RunUntil([&] { return ada.results.count(c); }));
        ASSERT_EQ(ada.results[c].status, q7proto::LAN_OK);
        uint16_t id = 0;
        for (const q7lan::GameInfo &g : lan.Games(first))
            if (g.name == k.game) id = g.id;
        ASSERT_NE(id, 0);
        uint64_t j = lan.Join(bo, id, k.game, k.password);
        ASSERT_TRUE(lan.RunUntil([&] { return bo.results.count(j); }));
        ASSERT_EQ(bo.results[j].status, q7proto::LAN_OK);
        const int derived = bo.derives;

        lan.Stop(first);
        ASSERT_TRUE(lan.RunUntil(
            [&] {
                return Ready(ada) && Ready(bo) && ada.hosted && ada.rules->View().here->own &&
                       bo.rules->View().here->host == "198.18.0.21";
            },
            20s));
        const std::string &news = bo.rules->View().news;
        if (k.later)
            EXPECT_TRUE(lan.RunUntil([&] { return bo.rules->View().banner.find(k.news) != std::string::npos; },
                                     q7fe::PlayerJoin::kPatience + 5s))
                << bo.rules->View().banner;
        else
            EXPECT_NE(news.find(k.news), std::string::npos) << news;
        EXPECT_EQ(bo.derives, derived) << "the password was needed again";
        std::vector<q7lan::GameInfo> games = lan.Games(*ada.hosted);
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].name, "Vault");
        EXPECT_NE(games[0].id, 0);
        const bool in = games[0].players.size() == 2 && games[0].players[1].name == "Bo";
        EXPECT_EQ(in, k.game == "Vault");
    }
}

// A player in a game whose server is lost hosts a lobby of its own, where the
// game is not (its creator waits for its server). That lobby opens at once,
// and once the server is back (later than a join by name looks for a game)
// and the lobby moves there, the player is in the game again.
TEST(LinkRules, AGameJoinedIsLookedForAgainOnTheLobbyAfterOneWhereItWasNot) {
    q7sim::Lan lan;
    q7sim::Server &upstairs = lan.AddServer("Upstairs", "198.18.0.11");
    q7sim::FrontEnd &ada = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.11"), "Ada");
    q7sim::FrontEnd &bo = lan.AddFrontEnd("198.18.0.22", OnLan("Bo's LAN"), "Bo");
    lan.Start(ada);
    lan.Start(bo);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(ada) && Ready(bo); }));
    uint64_t c = lan.Create(ada, "Vault", "sesame");
    ASSERT_TRUE(lan.RunUntil([&] { return ada.results.count(c); }));
    uint64_t j = lan.Join(bo, ada.results[c].gameId, "Vault", "sesame");
    ASSERT_TRUE(lan.RunUntil([&] { return bo.results.count(j); }));
    ASSERT_EQ(bo.results[j].status, q7proto::LAN_OK);

    const auto stopped = lan.now;
    lan.Stop(upstairs);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(bo) && bo.rules->View().here->own; }, 20s));
    EXPECT_LT(lan.now - stopped, q7fe::PlayerJoin::kFindPatience) << "the lobby hosted here opened only once the game was not found";

    lan.Run(q7fe::PlayerJoin::kFindPatience + 2s);
    upstairs.up = true;
    upstairs.handler = std::make_unique<q7lan::RequestHandler>(q7lan::HandlerLimits{}, [&lan] { return lan.now; });
    ASSERT_TRUE(lan.RunUntil(
        [&] {
            return Ready(bo) && bo.rules->View().here->host == "198.18.0.11" && Has(lan.GameNames(upstairs), "Vault");
        },
        20s));
    ASSERT_TRUE(lan.RunUntil([&] {
        for (const q7lan::GameInfo &g : lan.Games(upstairs))
            if (g.name == "Vault") return g.players.size() == 2;
        return false;
    }, 5s)) << "not in the game again: " << bo.rules->View().news;
}

// The program ends while a password is hashed: the game it was for is not
// created behind the player's back, and nothing new is asked after that.
TEST(LinkRules, NothingIsSentOnceTheProgramEnds) {
    q7sim::Lan lan;
    q7sim::Server &server = lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &owner = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"), "Ada");
    lan.Start(owner);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(owner); }));
    const size_t before = lan.Games(server).size();
    uint64_t c = lan.Create(owner, "Vault", "sesame");
    lan.BeginLeave(owner);
    uint64_t plain = lan.Create(owner, "Open", "");
    uint64_t j = lan.Join(owner, 1, "Vault");
    lan.Run(1s);
    for (uint64_t t : {c, plain, j}) {
        ASSERT_TRUE(owner.results.count(t)) << t;
        EXPECT_FALSE(owner.results[t].done) << t;
        EXPECT_EQ(owner.results[t].error, "the program ends") << t;
    }
    EXPECT_EQ(lan.Games(server).size(), before);

    // A join under way when its player leaves ends there, and nobody is let in.
    q7sim::FrontEnd &guest = lan.AddFrontEnd("198.18.0.22", Fixed("198.18.0.10"), "Bea");
    uint64_t room = lan.Create(guest, "Den", "");
    lan.Start(guest);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(guest) && guest.results.count(room); }));
    q7sim::FrontEnd &late = lan.AddFrontEnd("198.18.0.23", Fixed("198.18.0.10"), "Cy");
    lan.Start(late);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(late); }));
    uint64_t in = lan.Join(late, guest.results[room].gameId, "Den");
    lan.BeginLeave(late);
    lan.Run(1s);
    ASSERT_TRUE(late.results.count(in));
    EXPECT_EQ(late.results[in].error, "the program ends");
    EXPECT_NE(late.results[in].status, q7proto::LAN_OK);
}

// A game on the first lobby; the second dies while the game is registered
// again there; the third still gets it.
TEST(LinkRules, AGameIsKeptWhenItsRegistrationOnTheNextServerGetsNoAnswer) {
    q7sim::Lan lan;
    q7sim::Server &first = lan.AddServer("First", "198.18.0.11");
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }));
    uint64_t t = lan.Create(f, "G1", "pw1");
    ASSERT_TRUE(lan.RunUntil([&] { return f.results.count(t); }));
    ASSERT_EQ(f.results[t].status, q7proto::LAN_OK);

    // The second answers probes and opens the channel, then never answers
    // again: the game's create there gets no answer.
    q7sim::Server &second = lan.AddServer("Second", "198.18.0.12");
    second.sealedAnswered = 1;
    lan.Stop(first);
    ASSERT_TRUE(lan.RunUntil([&] { return second.handler->FrontEnds() == 1; }, 3s));
    lan.Silence(second);
    q7sim::Server &third = lan.AddServer("Third", "198.18.0.13");
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().here->host == "198.18.0.13"; }, 20s));
    EXPECT_TRUE(Has(lan.GameNames(third), "G1")) << "the game was lost with the server that never answered";
    EXPECT_TRUE(lan.Games(third).front().passwordProtected);
}

TEST(LinkRules, ACreateWithNoAnswerOnTheLanIsKeptAndOpensOnTheNextLobby) {
    q7sim::Lan lan;
    q7sim::Server &first = lan.AddServer("First", "198.18.0.11");
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }));
    // The server stops answering just as the player creates a game.
    lan.Silence(first);
    uint64_t t = lan.Create(f, "Den");
    ASSERT_TRUE(lan.RunUntil([&] { return f.results.count(t); }, 10s));
    EXPECT_FALSE(f.results[t].done);
    EXPECT_TRUE(f.results[t].kept);
    q7sim::Server &next = lan.AddServer("Next", "198.18.0.12");
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().here->host == "198.18.0.12"; }, 10s));
    EXPECT_TRUE(Has(lan.GameNames(next), "Den"));
}

// Two lobbies of two front ends each meet: the one that moves goes whole to
// the other, and nobody of it is told its lobby was lost.
TEST(LinkRules, LobbiesThatMergeTellNobodyTheyWereLost) {
    for (int trial = 0; trial < 5; ++trial) {
        q7sim::Lan lan;
        q7sim::FrontEnd &a1 = lan.AddFrontEnd("198.18.0.21", OnLan("A1's LAN"), "A1", 0.0);
        q7sim::FrontEnd &a2 = lan.AddFrontEnd("198.18.0.22", OnLan("A2's LAN"), "A2", 0.9);
        lan.Start(a1);
        lan.Start(a2);
        ASSERT_TRUE(lan.RunUntil([&] { return Ready(a1) && Ready(a2); }));
        ASSERT_TRUE(a1.hosted);
        // The second pair starts while the first lobby cannot be heard.
        a1.hosted->answersProbes = false;
        q7sim::FrontEnd &b1 = lan.AddFrontEnd("198.18.0.23", OnLan("B1's LAN"), "B1", 0.1 * trial);
        q7sim::FrontEnd &b2 = lan.AddFrontEnd("198.18.0.24", OnLan("B2's LAN"), "B2", 0.95);
        lan.Start(b1);
        lan.Start(b2);
        ASSERT_TRUE(lan.RunUntil([&] { return Ready(b1) && Ready(b2); }));
        ASSERT_TRUE(b1.hosted);
        lan.Create(a2, "GA");
        lan.Create(b2, "GB");
        lan.Run(6s);  // past the time a member probes often
        a1.hosted->answersProbes = true;
        // One lobby holds all four and both games.
        q7sim::Server *stays = nullptr;
        ASSERT_TRUE(lan.RunUntil(
            [&] {
                for (q7sim::FrontEnd *f : {&a1, &b1}) {
                    if (!f->hosted) continue;
                    std::vector<std::string> names = lan.GameNames(*f->hosted);
                    if (f->hosted->handler->FrontEnds() >= 4 && Has(names, "GA") && Has(names, "GB")) stays = f->hosted;
                }
                return stays != nullptr;
            },
            10s))
            << "trial " << trial;
        for (q7sim::FrontEnd *f : {&a1, &a2, &b1, &b2}) {
            EXPECT_EQ(std::count(f->states.begin(), f->states.end(), State::Lost), 0)
                << "trial " << trial << ": " << f->address << " was told " << (f->problems.empty() ? "" : f->problems.back());
        }
    }
}

// A lobby found while the one hosted here is still starting is joined, and
// the one here goes at once: it would stand beside it with nobody on it.
// That lobby lost later, with nobody else on the LAN, this machine hosts.
TEST(LinkRules, ALobbyHeardWhileOneStartsHereIsJoinedAndTheOneHereStopped) {
    q7sim::Lan lan;
    lan.hostTakes = 200ms;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return f.hosted != nullptr; }, 3s));
    q7sim::Server *starting = f.hosted;
    q7sim::Server &bo = lan.AddServer("Bo's LAN", "198.18.0.22", 39217, true);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 3s));
    EXPECT_EQ(f.rules->View().here->host, "198.18.0.22");
    lan.Run(500ms);
    EXPECT_FALSE(starting->up) << "the lobby started here stayed up beside the one joined";

    // The next lobby here starts before anything could answer for it.
    lan.hostTakes = 1ms;
    lan.Stop(bo);
    EXPECT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().here->own; }, 20s))
        << "the lobby lost, nobody answering, this machine did not host";
}

// The browser is for a choice among several: with exactly one server on the
// LAN, --server lan goes straight to it.
TEST(LinkRules, WithOneServerOnTheLanThereIsNoBrowserAndWithTwoItsRowsStay) {
    for (int servers : {1, 2}) {
        q7sim::Lan lan;
        lan.AddServer("Upstairs", "198.18.0.10");
        if (servers == 2) lan.AddServer("Cellar", "198.18.0.11");
        LinkMode m = OnLan("Ada's LAN");
        m.browser = true;
        q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", m);
        lan.Start(f);
        if (servers == 1) {
            ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 3s));
            EXPECT_EQ(std::count(f.states.begin(), f.states.end(), State::Browsing), 0);
            continue;
        }
        ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().state == State::Browsing; }, 3s));
        // Refreshed every two seconds, not back to back, and every round has both.
        uint64_t round = f.rules->View().round;
        auto roundAt = lan.now;
        for (int n = 0; n < 4; ++n) {
            ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().round > round; }, 3s)) << n;
            EXPECT_GE(lan.now - roundAt, 2s) << "round " << n << " came early";
            round = f.rules->View().round;
            roundAt = lan.now;
            EXPECT_EQ(f.rules->View().servers.size(), 2u) << "round " << round;
        }
    }
}

// The player goes from one server to another in the browser, and changes
// the choice again while the second is still being reached: the server
// left and the one given up half-way each see their connection end, and a
// create the first still owed is answered as failed, not left waiting.
TEST(LinkRules, AServerLeftForAnotherHasItsConnectionClosedAndWhatItOwedFails) {
    q7sim::Lan lan;
    q7sim::Server &attic = lan.AddServer("Attic", "198.18.0.10");
    q7sim::Server &cellar = lan.AddServer("Cellar", "198.18.0.11");
    lan.AddServer("Den", "198.18.0.12");
    LinkMode m = OnLan("Ada's LAN");
    m.browser = true;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", m);
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().state == State::Browsing; }, 3s));
    lan.Choose(f, {"198.18.0.10", 39217, "Attic"});
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 3s));

    attic.answers = false;
    const uint64_t t = lan.Create(f, "Loft");
    lan.Run(100ms);
    lan.Choose(f, {"198.18.0.11", 39217, "Cellar"});
    lan.Choose(f, {"198.18.0.12", 39217, "Den"});
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && f.rules->View().here->host == "198.18.0.12"; }, 3s));
    lan.Run(100ms);
    auto wiresTo = [&f](const q7sim::Server &s) {
        return std::count_if(f.wires.begin(), f.wires.end(), [&s](const auto &w) { return w.second.server == &s; });
    };
    EXPECT_EQ(wiresTo(attic), 0) << "the server left still holds the connection";
    EXPECT_EQ(wiresTo(cellar), 0) << "the server given up half-way still holds the connection";
    ASSERT_TRUE(f.results.count(t)) << "the create the server left owed never got its result";
    EXPECT_FALSE(f.results[t].done);
    EXPECT_FALSE(f.results[t].error.empty());
}

// A port taken by something that does not answer discovery: hosting fails,
// the front end says so, looks again, and hosts once the port is free.
TEST(LinkRules, AFrontEndThatCouldNotHostLooksAgainAndHostsOnceThePortIsFree) {
    q7sim::Lan lan;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.refuseHosting = 2;
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 10s));
    EXPECT_TRUE(f.rules->View().here->own);
    EXPECT_EQ(lan.hostAttempts, 3);
}

// A lobby that answers discovery but whose port refuses is given up: the
// front end does not try it without end, and hosts its own.
TEST(LinkRules, AMoveToALobbyWhosePortRefusesIsGivenUp) {
    q7sim::Lan lan;
    q7sim::Server &dead = lan.AddServer("Ghost's LAN", "198.18.0.30", 39217, true);
    dead.refuses = true;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 10s));
    EXPECT_TRUE(f.rules->View().here->own);
    const int tries = dead.refused;
    lan.Run(8s);
    EXPECT_LE(dead.refused, tries + 1) << "the dead lobby was tried again and again";
}

// Servers claimed from many addresses of the LAN, each with a fresh instance
// every second, none of them reachable: the host checks at most one a second.
TEST(LinkRules, ClaimsFromManyAddressesMakeAHostCheckOneLobbyASecondAtMost) {
    q7sim::Lan lan;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 10s));
    ASSERT_TRUE(f.rules->View().here->own);
    std::vector<q7sim::Server *> claims;
    for (int i = 0; i < 8; ++i) {
        claims.push_back(&lan.AddServer("Claim", "198.18.0." + std::to_string(40 + i)));
        claims.back()->refuses = true;
    }
    const int seconds = 10;
    for (int second = 0; second < seconds; ++second) {
        for (q7sim::Server *c : claims) ++c->instance[2];
        lan.Run(1s);
    }
    int checks = 0;
    for (q7sim::Server *c : claims) checks += c->refused;
    EXPECT_LE(checks, seconds + 1) << "connects to claimed lobbies in " << seconds << " s";
    EXPECT_TRUE(Ready(f) && f.rules->View().here->own) << "the host left its own lobby";
}

// A lobby's words to move: the first heeded is the last on its connection,
// so words in a row spend one move; words refused are logged once and then
// seldom, whatever their number, and still said the lobby ends.
TEST(LinkRules, ALobbysWordsToMoveSpendOneMoveAndCannotFillTheLog) {
    q7sim::Lan lan;
    q7sim::Server &a = lan.AddServer("A's LAN", "198.18.0.30", 39217, true);
    q7sim::Server &x = lan.AddServer("X's LAN", "198.18.0.31", 39217, true);
    q7sim::Server &y = lan.AddServer("Y's LAN", "198.18.0.32", 39217, true);
    x.answersProbes = y.answersProbes = false;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada");
    lan.Start(f);
    auto on = [&](const q7sim::Server &s) { return Ready(f) && f.rules->View().here->host == s.address; };
    ASSERT_TRUE(lan.RunUntil([&] { return on(a); }, 10s));
    lan.Run(5s);

    lan.TellMove(a, x.address);
    lan.TellMove(a, y.address);
    ASSERT_TRUE(lan.RunUntil([&] { return on(x); }, 5s)) << "the first word was not the one followed";
    lan.Run(1s);
    EXPECT_TRUE(on(x)) << "a second word on the same connection moved it on";
    lan.TellMove(x, y.address);
    ASSERT_TRUE(lan.RunUntil([&] { return on(y); }, 5s)) << "the words in a row spent more than one move";

    const q7cli::LogLevel level = q7cli::CurrentLogLevel();
    q7cli::SetLogLevel(q7cli::LogLevel::Info);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
        lan.TellMove(y, x.address);
        lan.Run(5ms);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    q7cli::SetLogLevel(level);
    EXPECT_TRUE(on(y)) << "moved back to a lobby it had just left";
    size_t lines = 0;
    for (size_t at = log.find(" moves to "); at != std::string::npos; at = log.find(" moves to ", at + 1)) ++lines;
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 9u) << "200 words refused, logged each: " << lines << " lines";

    // The lobby then ends, as its words said it would: that is no loss, though this front end did not follow them.
    lan.Stop(y);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f) && !on(y); }, 10s));
    EXPECT_EQ(std::count(f.states.begin(), f.states.end(), State::Lost), 0)
        << "told " << (f.problems.empty() ? "" : f.problems.back());
}

// A host weighs its own lobby by the front ends on it: a lobby of three
// stays when a newcomer's lobby of one appears, and the newcomer moves.
TEST(LinkRules, AHostKnowsItsOwnLobbysCount) {
    q7sim::Lan lan;
    q7sim::FrontEnd &h = lan.AddFrontEnd("198.18.0.21", OnLan("H's LAN"), "H", 0.0);
    lan.Start(h);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(h); }));
    std::vector<q7sim::FrontEnd *> members;
    for (int i = 0; i < 2; ++i) {
        members.push_back(&lan.AddFrontEnd("198.18.0.2" + std::to_string(2 + i), OnLan("M's LAN"), "M" + std::to_string(i), 0.9));
        lan.Start(*members.back());
    }
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(*members[0]) && Ready(*members[1]); }));
    lan.Run(6s);
    h.hosted->answersProbes = false;  // the newcomer starts without hearing it
    q7sim::FrontEnd &n = lan.AddFrontEnd("198.18.0.29", OnLan("N's LAN"), "N", 0.0);
    lan.Start(n);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(n) && n.hosted; }));
    h.hosted->answersProbes = true;
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(n) && n.rules->View().here->host == "198.18.0.21"; }, 10s))
        << "the newcomer did not move to the bigger lobby";
    for (q7sim::FrontEnd *f : {&h, members[0], members[1]}) {
        EXPECT_EQ(f->rules->View().arrival, f == &h ? 1u : 1u) << f->address << " moved";
        EXPECT_EQ(std::count(f->states.begin(), f->states.end(), State::Lost), 0) << f->address;
    }
}

// A password longer than its field is cut alike at a create and at a join.
TEST(LinkRules, ACreateAndAJoinOfALongPasswordAgree) {
    q7sim::Lan lan;
    lan.AddServer("Upstairs", "198.18.0.10");
    q7sim::FrontEnd &owner = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"), "Ada");
    q7sim::FrontEnd &guest = lan.AddFrontEnd("198.18.0.22", Fixed("198.18.0.10"), "Bo");
    lan.Start(owner);
    lan.Start(guest);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(owner) && Ready(guest); }));
    const std::string twenty = "abcdefghijklmnopqrst";
    uint64_t c = lan.Create(owner, "Vault", twenty);
    ASSERT_TRUE(lan.RunUntil([&] { return owner.results.count(c); }));
    ASSERT_EQ(owner.results[c].status, q7proto::LAN_OK);
    uint64_t j = lan.Join(guest, owner.results[c].gameId, "Vault", twenty);
    ASSERT_TRUE(lan.RunUntil([&] { return guest.results.count(j); }));
    EXPECT_EQ(guest.results[j].status, q7proto::LAN_OK);
}

// A host that leaves by its exit button hands its lobby over: the one it
// names hosts at once, the others go straight there, and nobody is told
// the game was lost.
TEST(LinkRules, AHostThatLeavesHandsItsLobbyOver) {
    q7sim::Lan lan;
    q7sim::FrontEnd &host = lan.AddFrontEnd("198.18.0.21", OnLan("H's LAN"), "H", 0.0);
    lan.Start(host);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(host); }));
    std::vector<q7sim::FrontEnd *> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(&lan.AddFrontEnd("198.18.0.2" + std::to_string(2 + i), OnLan("P" + std::to_string(i) + "'s LAN"),
                                          "P" + std::to_string(i), 0.9));
        lan.Start(*others.back());
    }
    ASSERT_TRUE(lan.RunUntil([&] {
        return std::all_of(others.begin(), others.end(), [](q7sim::FrontEnd *f) { return Ready(*f); });
    }));
    for (q7sim::FrontEnd *f : others) lan.Create(*f, "G" + f->address.substr(f->address.size() - 1));
    lan.Run(2s);
    const auto left = lan.now;
    lan.Leave(host);
    ASSERT_TRUE(lan.RunUntil(
        [&] {
            const q7sim::FrontEnd *successor = nullptr;
            for (q7sim::FrontEnd *f : others)
                if (f->hosted) successor = f;
            if (!successor) return false;
            return std::all_of(others.begin(), others.end(), [&](q7sim::FrontEnd *f) {
                       return Ready(*f) && f->rules->View().here->port == 39217 &&
                              (f == successor ? f->rules->View().here->own
                                              : f->rules->View().here->host == successor->address);
                   }) &&
                   lan.Games(*successor->hosted).size() == 3;
        },
        5s))
        << "the others did not meet on the successor's lobby";
    EXPECT_LE(lan.now - left, 400ms) << "the handover took as long as a look and a back-off";
    for (q7sim::FrontEnd *f : others) {
        EXPECT_EQ(std::count(f->states.begin(), f->states.end(), State::Lost), 0)
            << f->address << " was told " << (f->problems.empty() ? "" : f->problems.back());
        // What each hears: the one named hosts it because the host left, the others that it moved there.
        const std::string &news = f->rules->View().news;
        if (f->hosted)
            EXPECT_EQ(news.rfind("The host left and handed the LAN game over: this machine hosts it now", 0), 0u) << news;
        else
            EXPECT_EQ(news.rfind("The LAN game moved: you are now in the LAN game", 0), 0u) << news;
    }
}

// A member that followed its lobby's move is on the new lobby as its other
// players are: when that one's host is killed, it is told so too. (The old
// lobby's word that it closes was spent on the move.)
TEST(LinkRules, AMemberThatFollowedAMoveIsToldWhenTheLobbyItFollowedIsLost) {
    q7sim::Lan lan;
    q7sim::FrontEnd &big = lan.AddFrontEnd("198.18.0.31", OnLan("Big LAN"), "B", 0.0);
    lan.Start(big);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(big); }));
    for (int i = 0; i < 2; ++i)
        lan.Start(lan.AddFrontEnd("198.18.0.3" + std::to_string(2 + i), OnLan("-"), "B" + std::to_string(i), 0.9));
    lan.Run(6s);
    // A small lobby starts where the big one cannot be heard; then it can.
    big.hosted->answersProbes = false;
    q7sim::FrontEnd &small = lan.AddFrontEnd("198.18.0.21", OnLan("Small LAN"), "S", 0.0);
    lan.Start(small);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(small) && small.hosted; }));
    q7sim::FrontEnd &m = lan.AddFrontEnd("198.18.0.22", OnLan("M's LAN"), "M", 0.9);
    lan.Start(m);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m); }));
    ASSERT_EQ(m.rules->View().here->host, "198.18.0.21");
    big.hosted->answersProbes = true;
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m) && m.rules->View().here->host == "198.18.0.31"; }, 10s));
    ASSERT_EQ(std::count(m.states.begin(), m.states.end(), State::Lost), 0) << "the move was told as a loss";
    lan.Run(5s);
    lan.End(big);
    ASSERT_TRUE(lan.RunUntil([&] { return std::count(m.states.begin(), m.states.end(), State::Lost) > 0; }, 3s))
        << "the member that followed the move was not told its lobby was lost";
    EXPECT_EQ(m.problems.back().rfind("Lost the LAN game ", 0), 0u) << m.problems.back();
    EXPECT_NE(m.problems.back().find("198.18.0.31:39217"), std::string::npos) << m.problems.back();
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m); }, 5s));
    EXPECT_EQ(m.rules->View().news.rfind("Lost the LAN game ", 0), 0u) << m.rules->View().news;
}

// A loss is told once, in the news of the arrival after it: a move later
// on is told as a move.
TEST(LinkRules, ALossIsToldWithTheNextArrivalOnlyAndALaterMoveAsAMove) {
    q7sim::Lan lan;
    q7sim::Server &bo = lan.AddServer("Bo's LAN", "198.18.0.22", 39217, true);
    q7sim::FrontEnd &m = lan.AddFrontEnd("198.18.0.21", OnLan("M's LAN"), "M", 0.9);
    lan.Start(m);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m) && m.rules->View().here->host == "198.18.0.22"; }));
    lan.Stop(bo);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m) && m.rules->View().here->own; }, 20s));
    EXPECT_EQ(m.rules->View().news.rfind("Lost the LAN game \"Bo's LAN\"", 0), 0u) << m.rules->View().news;
    lan.Run(5s);

    // A bigger lobby comes into hearing: the lobby here moves there.
    lan.AddServer("Big LAN", "198.18.0.31", 39217, true);
    for (const char *address : {"198.18.0.32", "198.18.0.33"})
        lan.Start(lan.AddFrontEnd(address, Fixed("198.18.0.31"), address));
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(m) && m.rules->View().here->host == "198.18.0.31"; }, 20s));
    EXPECT_EQ(m.rules->View().news.rfind("The LAN game moved: you are now in the LAN game \"Big LAN\"", 0), 0u)
        << m.rules->View().news;
}

}  // namespace
