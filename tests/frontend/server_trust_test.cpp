// Trust on first use on the simulated LAN (sim_lan.h): the link checks the
// identity each server's welcome proves against the player's known servers
// (a map here), keeps a name met for the first time, refuses a known name
// with another identity before the player's hello goes out and tells the
// player why, takes a new identity the player accepted, and marks the
// browser's rows.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "frontend/q7frontend/known_servers.h"
#include "sim_lan.h"

namespace {

using namespace std::chrono_literals;
using q7fe::LinkMode;
using q7proto::Identity;
using q7proto::NameTrust;
using State = q7fe::LinkView::State;

// The player's known servers: what a test put there and what the link kept.
struct Book {
    std::map<std::string, Identity> known;
    q7fe::ServerBook Functions() {
        q7fe::ServerBook b;
        b.identityOf = [this](const std::string &name) -> std::optional<Identity> {
            auto it = known.find(name);
            if (it == known.end()) return std::nullopt;
            return it->second;
        };
        b.remember = [this](const std::string &name, const Identity &identity) { known[name] = identity; };
        return b;
    }
};

Identity Other() {
    static const q7proto::IdentityKey other = q7proto::IdentityKey::Generate();
    return other.Public();
}

LinkMode Named(const std::string &name) {
    LinkMode m;
    m.kind = LinkMode::Kind::Named;
    m.serverName = name;
    m.targets = {{"198.18.0.255", 39217}};
    return m;
}

LinkMode Fixed(const std::string &host) {
    LinkMode m;
    m.kind = LinkMode::Kind::Fixed;
    m.fixed.host = host;
    m.fixed.port = 39217;
    return m;
}

LinkMode OnLan(const std::string &lobbyName, bool browser = false) {
    LinkMode m;
    m.kind = LinkMode::Kind::Lobby;
    m.lobbyName = lobbyName;
    m.targets = {{"198.18.0.255", 39217}};
    m.browser = browser;
    return m;
}

bool Ready(q7sim::FrontEnd &f) { return f.rules->View().state == State::Ready; }

TEST(ServerTrust, ANameIsKeptAtFirstUseAndAnotherIdentityUnderItIsRefusedUnlessAccepted) {
    struct Case {
        const char *what;
        LinkMode mode;
        std::string knownAs;  // the name the book holds an identity for beforehand; "" for none
        bool knownRight;      // that identity is the server's own
        std::string accept;   // --accept-server-identity
        bool goesOn;
        std::string pin;      // the name the server is checked by
    };
    const Case cases[] = {
        {"a name never met is kept at first use", Named("Upstairs"), "", false, "", true, "Upstairs"},
        {"a known name with its own identity goes on", Named("Upstairs"), "Upstairs", true, "", true, "Upstairs"},
        {"a known name with another identity is refused", Named("Upstairs"), "Upstairs", false, "", false, "Upstairs"},
        {"the player's acceptance takes the new identity", Named("Upstairs"), "Upstairs", false, "Upstairs", true,
         "Upstairs"},
        {"an acceptance of another name accepts nothing here", Named("Upstairs"), "Upstairs", false, "Cellar", false,
         "Upstairs"},
        {"a server given by address is kept by its address", Fixed("198.18.0.10"), "", false, "", true,
         "198.18.0.10:39217"},
        {"and refused by it", Fixed("198.18.0.10"), "198.18.0.10:39217", false, "", false, "198.18.0.10:39217"},
        {"the name it announces does not pin a server given by address", Fixed("198.18.0.10"), "Upstairs", false, "",
         true, "198.18.0.10:39217"},
        {"an acceptance by address", Fixed("198.18.0.10"), "198.18.0.10:39217", false, "198.18.0.10:39217", true,
         "198.18.0.10:39217"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        q7sim::Lan lan;
        q7sim::Server &s = lan.AddServer("Upstairs", "198.18.0.10");
        const Identity proved = s.handler->PublicIdentity();
        Book book;
        if (!c.knownAs.empty()) book.known[c.knownAs] = c.knownRight ? proved : Other();
        const std::map<std::string, Identity> before = book.known;
        LinkMode mode = c.mode;
        mode.acceptIdentity = c.accept;
        q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", mode, "Ada", 0.5, book.Functions());
        lan.Start(f);
        lan.Run(3s);
        const q7fe::LinkView &v = f.rules->View();
        if (c.goesOn) {
            ASSERT_EQ(v.state, State::Ready) << v.problem;
            EXPECT_EQ(v.here->host, "198.18.0.10");
            ASSERT_TRUE(book.known.count(c.pin));
            EXPECT_EQ(book.known[c.pin], proved) << "kept under the name it is checked by";
            continue;
        }
        EXPECT_EQ(v.state, mode.kind == LinkMode::Kind::Named ? State::Failed : State::Unreachable);
        EXPECT_EQ(v.problem, q7fe::ChangedIdentityMessage(c.pin, Other(), proved));
        EXPECT_EQ(s.sealedReceived, 0) << "the refused server heard the player's hello";
        EXPECT_EQ(book.known, before) << "a refused identity is not kept";
    }
}

// Two servers announce the known name: the one that answers first proves
// another identity and is passed over for the one the player knows.
TEST(ServerTrust, AServerNameMeansTheServerThePlayerKnowsByIt) {
    q7sim::Lan lan;
    q7sim::Server &impostor = lan.AddServer("Upstairs", "198.18.0.66");
    q7sim::Server &real = lan.AddServer("Upstairs", "198.18.0.10");
    Book book;
    book.known["Upstairs"] = real.handler->PublicIdentity();
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Named("Upstairs"), "Ada", 0.5, book.Functions());
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 5s)) << f.rules->View().problem;
    EXPECT_EQ(f.rules->View().here->host, "198.18.0.10");
    EXPECT_EQ(impostor.sealedReceived, 0);
    lan.Run(3s);
    EXPECT_EQ(f.rules->View().here->host, "198.18.0.10") << "it went back to the one refused";
}

// Another machine takes the fixed server's address while it is down: the
// front end that was on it goes no further there, says why, and registers
// nothing; once the server is back with its own key, so are the games.
TEST(ServerTrust, AFixedServerThatComesBackWithAnotherKeyIsRefusedUntilItsOwnIsBack) {
    q7sim::Lan lan;
    q7sim::Server &s = lan.AddServer("Upstairs", "198.18.0.10");
    auto own = std::make_shared<const q7proto::IdentityKey>(q7proto::IdentityKey::Generate());
    auto taker = std::make_shared<const q7proto::IdentityKey>(q7proto::IdentityKey::Generate());
    lan.Restart(s, own);
    Book book;
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", Fixed("198.18.0.10"), "Ada", 0.5, book.Functions());
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }));
    uint64_t t = lan.Create(f, "Attic", "sesame");
    ASSERT_TRUE(lan.RunUntil([&] { return f.results.count(t); }));
    ASSERT_EQ(f.results[t].status, q7proto::LAN_OK);

    lan.Stop(s);
    lan.Restart(s, taker);
    s.sealedReceived = 0;
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().state == State::Unreachable; }, 3s));
    EXPECT_EQ(f.rules->View().problem,
              q7fe::ChangedIdentityMessage("198.18.0.10:39217", own->Public(), taker->Public()));
    lan.Run(3s);
    EXPECT_EQ(f.rules->View().state, State::Unreachable);
    EXPECT_EQ(s.sealedReceived, 0) << "the taker heard the player's hello";
    EXPECT_TRUE(lan.GameNames(s).empty()) << "a game was registered with the taker";

    lan.Stop(s);
    lan.Restart(s, own);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 3s));
    EXPECT_EQ(lan.GameNames(s), std::vector<std::string>{"Attic"});
    EXPECT_EQ(book.known["198.18.0.10:39217"], own->Public());
}

// In a LAN party a lobby of a known name that proves another identity is
// passed over as one that cannot be joined: the front end hosts its own.
TEST(ServerTrust, ALobbyWithAnotherIdentityUnderAKnownNameIsNotJoined) {
    q7sim::Lan lan;
    q7sim::Server &bo = lan.AddServer("Bo's LAN", "198.18.0.22", 39217, true);
    Book book;
    book.known["Bo's LAN"] = Other();
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN"), "Ada", 0.5, book.Functions());
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 10s));
    EXPECT_TRUE(f.rules->View().here->own);
    lan.Run(5s);
    EXPECT_TRUE(f.rules->View().here->own);
    EXPECT_EQ(bo.sealedReceived, 0);
    EXPECT_EQ(book.known.count("Ada's LAN"), 0u) << "the lobby hosted here is this program's own, not a server met";
}

// The browser's rows carry the marks: a name never played on is new, one
// refused for another identity is marked changed once refused, and Trust
// new identity takes the identity it proves.
TEST(ServerTrust, TheBrowsersRowsAreMarkedAndTrustingANewIdentityKeepsIt) {
    q7sim::Lan lan;
    q7sim::Server &attic = lan.AddServer("Attic", "198.18.0.10");
    lan.AddServer("Basement", "198.18.0.11");
    q7sim::Server &cellar = lan.AddServer("Cellar", "198.18.0.12");
    Book book;
    book.known["Attic"] = attic.handler->PublicIdentity();
    book.known["Cellar"] = Other();
    q7sim::FrontEnd &f = lan.AddFrontEnd("198.18.0.21", OnLan("Ada's LAN", true), "Ada", 0.5, book.Functions());
    lan.Start(f);
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().state == State::Browsing; }, 3s));
    auto marks = [&f] {
        std::map<std::string, NameTrust> out;
        for (const q7proto::ServerAnswer &s : f.rules->View().servers) out[s.name] = s.trust;
        return out;
    };
    EXPECT_EQ(marks(), (std::map<std::string, NameTrust>{
                           {"Attic", NameTrust::kKnown}, {"Basement", NameTrust::kNew}, {"Cellar", NameTrust::kKnown}}))
        << "a known name is not marked before it proves anything";

    q7fe::Destination d{"198.18.0.12", 39217, "Cellar"};
    const uint64_t problems = f.rules->View().problems;
    lan.Choose(f, d);
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().problems > problems; }, 3s));
    EXPECT_EQ(f.rules->View().state, State::Browsing);
    EXPECT_EQ(f.rules->View().problem, q7fe::ChangedIdentityMessage("Cellar", Other(), cellar.handler->PublicIdentity()));
    const uint64_t round = f.rules->View().round;
    ASSERT_TRUE(lan.RunUntil([&] { return f.rules->View().round > round; }, 3s));
    EXPECT_EQ(marks()["Cellar"], NameTrust::kChanged);
    EXPECT_EQ(marks()["Basement"], NameTrust::kNew);

    lan.Choose(f, d, true);
    ASSERT_TRUE(lan.RunUntil([&] { return Ready(f); }, 3s)) << f.rules->View().problem;
    EXPECT_EQ(f.rules->View().here->host, "198.18.0.12");
    EXPECT_EQ(book.known["Cellar"], cellar.handler->PublicIdentity());
}

}  // namespace
