// The keeper of a player's games on a clock the test moves: which create it
// sends on a new connection, the names it tries when one is taken (the
// player's own first, again after a pause, then numbered from the name the
// player chose), and what it forgets (only a final refusal).
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "frontend/q7frontend/game_keeper.h"

namespace {

using namespace std::chrono_literals;
using q7fe::GameKeeper;
using Clock = GameKeeper::Clock;

q7fe::OwnGame Game(const std::string &name) {
    q7fe::OwnGame g;
    g.name = name;
    return g;
}

// A server's names: a create is answered as a server with these taken would.
struct Names {
    std::set<std::string> taken;
    std::string lastAsked;
    uint8_t Answer(const q7proto::LanCreateGame &c) {
        lastAsked = c.szName;
        if (taken.count(lastAsked)) return q7proto::LAN_NAME_TAKEN;
        taken.insert(lastAsked);
        return q7proto::LAN_OK;
    }
};

// Runs the keeper's creates against names until it settles, moving the clock
// to each pause's end; the names it asked for, in order.
std::vector<std::string> Register(GameKeeper &keeper, Names &names, Clock::time_point &now) {
    std::vector<std::string> asked;
    const q7fe::Player player{"Ada", 0, 1};
    for (int guard = 0; !keeper.Settled() && guard < 100; ++guard) {
        std::optional<q7proto::LanCreateGame> c = keeper.Next(player, now);
        if (!c) {
            EXPECT_GT(keeper.NextWake(), now) << "nothing to send, yet nothing to wait for";
            now = keeper.NextWake();
            continue;
        }
        asked.push_back(c->szName);
        keeper.Answered(names.Answer(*c), now);
    }
    return asked;
}

TEST(GameKeeper, ATakenNameIsTriedAgainThenNumberedFromThePlayersOwnName) {
    struct Case {
        const char *what;
        std::string chosen;
        std::set<std::string> taken;
        std::string registered;
        std::string news;
    } cases[] = {
        {"free", "Attic", {}, "Attic", "your game \"Attic\" is open there again"},
        {"taken", "Attic", {"Attic"}, "Attic 2",
         "a game of the same name was there, so your game \"Attic\" as \"Attic 2\" is open there"},
        {"taken twice", "Attic", {"Attic", "Attic 2"}, "Attic 3",
         "a game of the same name was there, so your game \"Attic\" as \"Attic 3\" is open there"},
        {"a name that fills its field", "ABCDEFGHIJKLMNO", {"ABCDEFGHIJKLMNO"}, "ABCDEFGHIJKLM 2",
         "a game of the same name was there, so your game \"ABCDEFGHIJKLMNO\" as \"ABCDEFGHIJKLM 2\" is open there"},
    };
    for (const Case &c : cases) {
        Clock::time_point now{};
        GameKeeper keeper;
        keeper.Keep(Game(c.chosen), 1);
        keeper.Arrived(2, now);
        Names names;
        names.taken = c.taken;
        const Clock::time_point start = now;
        std::vector<std::string> asked = Register(keeper, names, now);
        ASSERT_FALSE(asked.empty()) << c.what;
        EXPECT_EQ(asked.back(), c.registered) << c.what;
        EXPECT_EQ(keeper.TakeNews(), c.news) << c.what;
        if (!c.taken.empty()) {
            // Its own name was tried again over about a second before a number was put to it.
            EXPECT_EQ(std::count(asked.begin(), asked.end(), c.chosen), 1 + GameKeeper::kTakenRetries) << c.what;
            EXPECT_GE(now - start, GameKeeper::kTakenRetries * GameKeeper::kTakenPause) << c.what;
        }
    }
}

TEST(GameKeeper, AGameWhoseOldRegistrationIsOnItsWayOutKeepsItsName) {
    Clock::time_point now{};
    GameKeeper keeper;
    keeper.Keep(Game("Attic"), 1);
    keeper.Keep(Game("Cellar"), 1);
    keeper.Arrived(2, now);
    const q7fe::Player player{"Ada", 0, 1};
    // "Attic" is still held by the last connection for half a second; "Cellar" is free.
    std::vector<std::string> asked;
    for (int guard = 0; !keeper.Settled() && guard < 100; ++guard) {
        std::optional<q7proto::LanCreateGame> c = keeper.Next(player, now);
        if (!c) {
            now = keeper.NextWake();
            continue;
        }
        asked.push_back(c->szName);
        const bool stillHeld = asked.back() == "Attic" && now < Clock::time_point{} + 500ms;
        keeper.Answered(stillHeld ? q7proto::LAN_NAME_TAKEN : q7proto::LAN_OK, now);
    }
    EXPECT_EQ(asked.front(), "Attic");
    EXPECT_EQ(asked[1], "Cellar") << "the free game waited behind the taken one's pause";
    EXPECT_EQ(asked.back(), "Attic");
    EXPECT_EQ(keeper.TakeNews(), "your games \"Cellar\" and \"Attic\" are open there again");
}

// A protected game goes to every server as the same record, its name and
// a password flag, nothing derived from the password; the owner's secret
// it is registered with comes back the same every time, for its new id.
TEST(GameKeeper, AGameRegisteredAgainIsTheSameRecordAndTheSameSecret) {
    ASSERT_GE(sodium_init(), 0);
    auto secret = q7proto::OwnerSecret::FromPassword("Sesame42", q7proto::kMinHashParams);
    ASSERT_TRUE(secret);
    q7fe::OwnGame game = Game("Vault");
    game.protectedGame = true;
    game.secret = *secret;
    Clock::time_point now{};
    GameKeeper keeper;
    keeper.Keep(game, 1);
    const q7fe::Player player{"Ada", 0, 1};
    std::optional<q7proto::LanCreateGame> records[2];
    for (uint64_t connection : {2, 3}) {
        keeper.Arrived(connection, now);
        std::optional<q7proto::LanCreateGame> &record = records[connection - 2];
        record = keeper.Next(player, now);
        ASSERT_TRUE(record);
        const q7fe::OwnGame *registered = keeper.Answered(q7proto::LAN_OK, now);
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->name, "Vault");
        EXPECT_EQ(registered->secret.salt(), secret->salt());
        EXPECT_EQ(registered->secret.key(), secret->key());
    }
    EXPECT_EQ(std::memcmp(&*records[0], &*records[1], sizeof(q7proto::LanCreateGame)), 0);
    EXPECT_EQ(records[0]->bProtected, 1);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&*records[0]);
    for (const auto &part : {std::vector<uint8_t>(secret->key().begin(), secret->key().begin() + 8),
                             std::vector<uint8_t>(secret->salt().begin(), secret->salt().begin() + 8)})
        EXPECT_EQ(std::search(bytes, bytes + sizeof(q7proto::LanCreateGame), part.begin(), part.end()),
                  bytes + sizeof(q7proto::LanCreateGame))
            << "the record holds the owner's key or salt";
}

TEST(GameKeeper, OnlyAFinalRefusalForgetsAGame) {
    Clock::time_point now{};
    GameKeeper keeper;
    const q7fe::Player player{"Ada", 0, 1};
    keeper.Keep(Game("Attic"), 1);
    keeper.Keep(Game("Den"), 0);  // its create got no answer
    EXPECT_EQ(keeper.Count(), 2u);

    // A connection ends before the answer: both wait for the next one.
    keeper.Arrived(2, now);
    ASSERT_TRUE(keeper.Next(player, now));
    keeper.Unanswered();
    keeper.Arrived(3, now);
    EXPECT_FALSE(keeper.Settled());

    // The next server is full for one of them: that one is told and forgotten.
    std::optional<q7proto::LanCreateGame> first = keeper.Next(player, now);
    ASSERT_TRUE(first);
    keeper.Answered(q7proto::LAN_TOO_MANY_GAMES, now);
    std::optional<q7proto::LanCreateGame> second = keeper.Next(player, now);
    ASSERT_TRUE(second);
    keeper.Answered(q7proto::LAN_OK, now);
    EXPECT_TRUE(keeper.Settled());
    EXPECT_EQ(keeper.Count(), 1u);
    std::string news = keeper.TakeNews();
    EXPECT_NE(news.find("could not open \"" + std::string(first->szName) + "\" (the server holds as many games as it can)"),
              std::string::npos)
        << news;

    // Registered on connection 3, it is due on 4 and not before.
    keeper.Arrived(3, now);
    EXPECT_TRUE(keeper.Settled());
    keeper.Arrived(4, now);
    EXPECT_FALSE(keeper.Settled());
}

// Server after server: each starts from the name the player chose, with all
// its tries of a taken name again, and each arrival's news is its own.
TEST(GameKeeper, EachNewServerStartsFromThePlayersOwnNameAndTellsOnlyItsOwnNews) {
    Clock::time_point now{};
    GameKeeper keeper;
    keeper.Keep(Game("Attic"), 1);
    const q7fe::Player player{"Ada", 0, 1};
    struct Server {
        const char *what;
        std::set<std::string> taken;     // by other players, for good
        std::chrono::milliseconds held;  // "Attic" still held this long by the connection before
        std::string registered;
        std::string news;
    } servers[] = {
        {"another player's Attic there", {"Attic"}, 0ms, "Attic 2",
         "a game of the same name was there, so your game \"Attic\" as \"Attic 2\" is open there"},
        {"a free name", {}, 0ms, "Attic", "your game \"Attic\" is open there again"},
        {"its own registration on its way out", {}, 600ms, "Attic", "your game \"Attic\" is open there again"},
        {"free again", {}, 0ms, "Attic", "your game \"Attic\" is open there again"},
    };
    uint64_t connection = 2;
    for (const Server &s : servers) {
        keeper.Arrived(connection++, now);
        const Clock::time_point arrived = now;
        std::string last;
        for (int guard = 0; !keeper.Settled() && guard < 100; ++guard) {
            std::optional<q7proto::LanCreateGame> c = keeper.Next(player, now);
            if (!c) {
                now = keeper.NextWake();
                continue;
            }
            last = c->szName;
            const bool taken = s.taken.count(last) || (last == "Attic" && now - arrived < s.held);
            keeper.Answered(taken ? q7proto::LAN_NAME_TAKEN : q7proto::LAN_OK, now);
        }
        EXPECT_EQ(last, s.registered) << s.what;
        EXPECT_EQ(keeper.TakeNews(), s.news) << s.what;
        now += 10s;
    }
}

}  // namespace
