// The first list a player sees, over many starts of the real screen: the
// screen asks for the list when its join half is made and again at its first
// idle call, and a server that answers at once has the whole first answer
// queued before that second request goes out; one that is slower is still
// sending the first answer then, or has not begun it. The list must still
// come out complete and in the server's order, with no game of the first
// answer that the second no longer holds.
#include <gtest/gtest.h>

#include <optional>
#include <set>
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

// The answers of a server whose games change between requests: between each
// two, a game closes and another opens, so a game of an earlier answer shown
// with a later one is a game that is gone.
using Answer = std::vector<std::pair<std::string, uint16_t>>;
const Answer kAnswers[] = {
    {{"Harbour Run", 1}, {"Quay Side", 2}, {"Lantern Bay", 3}, {"Tide Mill", 4}},
    {{"Harbour Run", 1}, {"Lantern Bay", 3}, {"Tide Mill", 4}, {"Salt Marsh", 5}},
    {{"Lantern Bay", 3}, {"Tide Mill", 4}, {"Salt Marsh", 5}, {"Mill Pond", 6}},
};

std::vector<std::string> NamesOf(const Answer &answer) {
    std::vector<std::string> names;
    for (const auto &game : answer) names.push_back(game.first);
    return names;
}

// Entries from..to of one of kAnswers, then its end marker or not.
struct Piece {
    size_t answer, from, to;
    bool end;
};

// Sends, as each list request reaches it, the pieces given for that request
// (nothing past the last): by the time the client hands a request over, as
// a server's bytes already on the wire would be.
class PiecesServer : public q7net::Transport {
public:
    explicit PiecesServer(std::vector<std::vector<Piece>> perRequest) : perRequest_(std::move(perRequest)) {}
    bool Connect(const Q7NETCONNECTINFO &) override {
        connected_ = true;
        q7net::Deliver(q7test::Attached());
        return true;
    }
    bool Send(const q7net::Bytes &message) override {
        if (message != q7net::Bytes{CLTMSG_LISTREQUEST}) return true;
        if (static_cast<size_t>(requests) < perRequest_.size())
            for (const Piece &p : perRequest_[requests]) {
                const Answer &answer = kAnswers[p.answer];
                for (size_t i = p.from; i < p.to; ++i)
                    q7net::Deliver(q7test::Entry(answer[i].first, answer[i].second, 1));
                if (p.end) q7net::Deliver(q7test::EndMarker());
            }
        ++requests;
        return true;
    }
    void Close() override { connected_ = false; }
    bool Connected() const override { return connected_; }
    int requests = 0;

private:
    std::vector<std::vector<Piece>> perRequest_;
    bool connected_ = false;
};

// Every list the screen showed, in order, from the journal of the module's
// calls: each clearing of the game list begins one, its added lines fill it.
std::vector<std::vector<std::string>> ListsShown() {
    std::set<std::string> names;
    for (const Answer &answer : kAnswers)
        for (const auto &game : answer) names.insert(game.first);
    const std::string add = "Q7WinTextBoxAddLineUTF ", clear = "Q7WinClearTextBox ";
    std::string listHandle;
    std::vector<std::pair<std::string, std::string>> calls;   // handle, line added ("" for a clearing)
    for (const std::string &line : q7host::JournalLines()) {
        if (line.rfind(add, 0) == 0) {
            std::string rest = line.substr(add.size());
            std::string handle = rest.substr(0, rest.find(' '));
            std::string text = rest.substr(handle.size() + 1);
            for (const std::string &name : names)
                if (text == q7host::JsonString(name)) {
                    if (listHandle.empty()) listHandle = handle;
                    calls.emplace_back(handle, name);
                }
        } else if (line.rfind(clear, 0) == 0) {
            calls.emplace_back(line.substr(clear.size()), "");
        }
    }
    std::vector<std::vector<std::string>> shown;
    for (const auto &[handle, name] : calls) {
        if (handle != listHandle) continue;
        if (name.empty()) shown.emplace_back();
        else if (!shown.empty()) shown.back().push_back(name);
    }
    return shown;
}

std::vector<std::string> ListNow() {
    std::vector<std::string> names;
    std::optional<q7win::ControlView> list = q7win::GameList();
    for (const std::vector<std::string> &line : list->lines) names.push_back(line.at(0));
    return names;
}

// The first answer's head (some of its entries) comes before the screen's
// second request goes out, its rest and the second answer after it; the
// third request, a list period later, gets the third answer.
std::vector<std::vector<Piece>> HeadBeforeTheSecondRequest(size_t head) {
    return {{{0, 0, head, false}}, {{0, head, 4, true}, {1, 0, 4, true}}, {{2, 0, 4, true}}};
}

TEST(FirstList, AnAnswerTheNextRequestSupersededNeverMixesWithAnother) {
    const std::vector<std::string> first = NamesOf(kAnswers[0]), second = NamesOf(kAnswers[1]),
                                   third = NamesOf(kAnswers[2]);
    struct Case {
        const char *what;
        std::vector<std::vector<Piece>> server;
        std::vector<std::string> shownFirst;   // the list the first two requests' answers show
    };
    const Case cases[] = {
        // Not begun: the first answer arrives whole after the second request
        // and is shown as the new cycle's list; the second answer, which would
        // be added to it, is left out.
        {"the first answer not begun", HeadBeforeTheSecondRequest(0), first},
        {"one entry, which the screen takes before its second request", HeadBeforeTheSecondRequest(1), second},
        {"one entry taken, two still queued", HeadBeforeTheSecondRequest(3), second},
        {"every entry, its end marker not yet", HeadBeforeTheSecondRequest(4), second},
        // The answer it never sent does not cost the next cycle its list.
        {"the first request never answered", {{}, {{1, 0, 4, true}}, {{2, 0, 4, true}}}, second},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        q7test::Host host;
        auto server = std::make_shared<PiecesServer>(c.server);
        q7net::SetTransport(server);
        q7net::DropSupersededListAnswers(true);
        std::vector<std::string> shownLater;
        host.script.wait(200)
            .call([&] { EXPECT_EQ(server->requests, 2); })
            .wait(5000)
            .call([&] {
                EXPECT_EQ(server->requests, 3);
                EXPECT_EQ(q7net::QueueLength(), 0u) << "the screen left messages unread";
                shownLater = ListNow();
            })
            .quit();
        host.Run();
        q7test::ExpectScriptDone();
        // One whole answer a cycle, never an empty list or a mixture between.
        const std::vector<std::vector<std::string>> expected = {c.shownFirst, third};
        EXPECT_EQ(ListsShown(), expected);
        EXPECT_EQ(shownLater, third);
    }
}

}  // namespace
