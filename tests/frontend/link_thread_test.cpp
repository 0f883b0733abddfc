// The link's I/O thread on real sockets over loopback: against the real
// server it stands, creates and joins; against a server that accepts and
// never says a word it tells why, within its deadline; a server whose
// connection is lost comes back with the player's game; and whatever it is
// waiting for, it stops at once when the program ends.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "frontend/q7frontend/link_thread.h"
#include "lanserver/server.h"

namespace {

using namespace std::chrono_literals;
using q7fe::LinkView;
using State = LinkView::State;

// Polls the link's record as a window's loop would, turn by turn.
bool Until(q7fe::Link &link, const std::function<bool(const LinkView &)> &pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred(link.View())) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred(link.View());
}

std::optional<q7fe::Outcome> Result(q7fe::Link &link, uint64_t ticket) {
    std::optional<q7fe::Outcome> out;
    Until(link, [&](const LinkView &) { return (out = link.TakeResult(ticket)).has_value(); });
    return out;
}

q7fe::LinkMode Fixed(uint16_t port) {
    q7fe::LinkMode m;
    m.kind = q7fe::LinkMode::Kind::Fixed;
    m.fixed.host = "127.0.0.1";
    m.fixed.port = port;
    return m;
}

struct RealServer {
    q7lan::Server server{[](std::string_view) {}};
    uint16_t port = 0;
    explicit RealServer(uint16_t at = 0, q7lan::Options options = {}) {
        options.address = "127.0.0.1";
        options.port = at;
        options.discovery = false;
        std::string error;
        auto bound = server.Start(options, {{"Locked Room", "key", "Ask first", {}}}, &error);
        EXPECT_TRUE(bound) << error;
        port = bound.value_or(0);
    }
};

TEST(LinkThread, StandsOnARealServerAndCreatesAndJoinsThroughIt) {
    RealServer s;
    q7fe::LinkThread link(Fixed(s.port), q7fe::Player{"Ada", 0, 1});
    ASSERT_TRUE(Until(link, [](const LinkView &v) { return v.state == State::Ready; }));
    EXPECT_EQ(link.View().here->port, s.port);

    std::optional<q7fe::Outcome> created = Result(link, link.Create("Attic", q7fe::Secret("pw")));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->done) << created->error;
    EXPECT_EQ(created->status, q7proto::LAN_OK);

    std::vector<q7lan::GameInfo> games = s.server.Games();
    auto locked = std::find_if(games.begin(), games.end(), [](const auto &g) { return g.name == "Locked Room"; });
    ASSERT_NE(locked, games.end());
    std::optional<q7fe::Outcome> wrong = Result(link, link.Join(locked->id, "Locked Room", q7fe::Secret("nope")));
    ASSERT_TRUE(wrong && wrong->done);
    EXPECT_EQ(wrong->status, q7proto::LAN_WRONG_PASSWORD);
    std::optional<q7fe::Outcome> right = Result(link, link.Join(locked->id, "Locked Room", q7fe::Secret("key")));
    ASSERT_TRUE(right && right->done);
    EXPECT_EQ(right->status, q7proto::LAN_OK);
}

// Accepts every connection and never sends a byte.
class MuteServer {
public:
    MuteServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~MuteServer() {
        io_.stop();
        thread_.join();
    }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    void Accept() {
        acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
            if (!ec) held_.push_back(std::move(s));
            Accept();
        });
    }
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::vector<asio::ip::tcp::socket> held_;
    std::thread thread_;
};

TEST(LinkThread, AServerThatNeverSpeaksIsToldWithinTheDeadlineAndTheLinkStopsAtOnce) {
    MuteServer mute;
    q7fe::SessionTiming timing;
    timing.requestDeadline = 300ms;
    auto link = std::make_unique<q7fe::LinkThread>(Fixed(mute.Port()), q7fe::Player{"Ada", 0, 1}, timing);
    ASSERT_TRUE(Until(*link, [](const LinkView &v) { return v.state == State::Unreachable; }));
    EXPECT_EQ(link->View().problem, "Cannot reach the LAN server at 127.0.0.1:" + std::to_string(mute.Port()) +
                                        ": the server did not answer in time (300 ms)");
    // It goes on trying once a second; ending it meanwhile waits for nothing.
    link.reset();
}

TEST(LinkThread, AConnectionLostIsMadeAgainAndThePlayersGameRegisteredThere) {
    auto s = std::make_unique<RealServer>();
    const uint16_t port = s->port;
    q7fe::LinkThread link(Fixed(port), q7fe::Player{"Ada", 0, 1});
    ASSERT_TRUE(Until(link, [](const LinkView &v) { return v.state == State::Ready; }));
    std::optional<q7fe::Outcome> created = Result(link, link.Create("Attic", q7fe::Secret()));
    ASSERT_TRUE(created && created->status == q7proto::LAN_OK);

    s.reset();  // the server stops: its connections close
    ASSERT_TRUE(Until(link, [](const LinkView &v) { return v.state == State::Lost; }));
    // The end of its stream is the server closing, not an error of the connection.
    EXPECT_EQ(link.View().problem, "Lost the LAN server at 127.0.0.1:" + std::to_string(port) +
                                       ": the server closed the connection. Trying again\u2026");
    s = std::make_unique<RealServer>(port);
    ASSERT_TRUE(Until(link, [](const LinkView &v) { return v.state == State::Ready && v.arrival == 2; }));
    EXPECT_EQ(link.View().news, "The LAN server at 127.0.0.1:" + std::to_string(port) +
                                    " is back; your game \"Attic\" is open there again.");
    std::vector<q7lan::GameInfo> games = s->server.Games();
    EXPECT_TRUE(std::any_of(games.begin(), games.end(), [](const auto &g) { return g.name == "Attic"; }));
}

}  // namespace
