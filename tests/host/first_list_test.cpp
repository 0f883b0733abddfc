// The first list a player sees, over many starts of the real screen: the
// screen asks for the list when its join half is made and again at its first
// idle call, and a server that answers at once has the whole first answer
// queued before that second request goes out. The list must still come out
// complete and in the server's order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"

namespace {

const std::vector<std::string> kServerOrder = {"Harbour Run", "Quay Side", "Lantern Bay", "Tide Mill"};

// A server on the other end of no wire: it attaches when the client connects
// and answers each list request before the send returns.
class InstantServer : public q7net::Transport {
public:
    bool Connect(const Q7NETCONNECTINFO &) override {
        connected_ = true;
        q7net::Deliver(q7test::Attached());
        return true;
    }
    bool Send(const q7net::Bytes &message) override {
        if (message == q7net::Bytes{3}) {
            ++requests;
            uint16_t id = 1;
            for (const std::string &name : kServerOrder) q7net::Deliver(q7test::Entry(name, id++, 1));
            q7net::Deliver(q7test::EndMarker());
        }
        return true;
    }
    void Close() override { connected_ = false; }
    bool Connected() const override { return connected_; }
    int requests = 0;

private:
    bool connected_ = false;
};

struct FirstList {
    std::vector<std::string> shown;   // the first list that shows every game
    int requests = 0;                 // list requests sent until then
};

// Runs one screen from a freshly loaded module.
FirstList FirstFullList(bool dropSuperseded) {
    q7test::Host host;
    auto server = std::make_shared<InstantServer>();
    q7net::SetTransport(server);
    q7net::DropSupersededListAnswers(dropSuperseded);
    FirstList seen;
    host.script.waitLines(static_cast<int>(kServerOrder.size()), 1000)
        .call([&seen, server] {
            std::optional<q7win::ControlView> list = q7win::GameList();
            for (const std::vector<std::string> &line : list->lines) seen.shown.push_back(line.at(0));
            seen.requests = server->requests;
        })
        .quit();
    host.Run();
    q7test::ExpectScriptDone();
    return seen;
}

TEST(FirstList, ComesOutInTheServersOrderAtEveryStart) {
    for (int start = 1; start <= 40; ++start) {
        FirstList first = FirstFullList(true);
        ASSERT_EQ(first.shown, kServerOrder) << "start " << start;
        // Both requests of the first screen went out before the list showed.
        ASSERT_EQ(first.requests, 2) << "start " << start;
    }
}

// The same screen with the client passing every entry on: the first
// answer's head is taken into the first cycle, the second request starts a
// new one, and the list opens with the old answer's tail. This is the fault
// the client's dropping closes; the case shows the fixture reproduces it.
TEST(FirstList, WithoutDroppingTheOldAnswerTheFirstListIsOutOfOrder) {
    FirstList first = FirstFullList(false);
    std::vector<std::string> tailFirst = {"Quay Side", "Lantern Bay", "Tide Mill", "Harbour Run"};
    EXPECT_EQ(first.shown, tailFirst);
    EXPECT_EQ(first.requests, 2);
}

}  // namespace
