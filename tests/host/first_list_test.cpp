// The first list a player sees, over many starts of the real screen: the
// screen asks for the list when its join half is made and again at its first
// idle call, and a server that answers at once has the whole first answer
// queued before that second request goes out; one that is slower is still
// sending the first answer then, or has not begun it. The list must still
// come out complete and in the server's order, with no game of the first
// answer that the second no longer holds.
#include <gtest/gtest.h>

#include <algorithm>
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

// A server that is still sending its first answer when the second request
// goes out: the first answer's head (a number of its entries) comes before
// the screen's second request, the rest of it and the whole second answer
// after. Between the two requests a game closed and another opened, so an
// entry of the first answer shown with the second is a game that is gone.
const std::vector<std::pair<std::string, uint16_t>> kFirstAnswer = {
    {"Harbour Run", 1}, {"Quay Side", 2}, {"Lantern Bay", 3}, {"Tide Mill", 4}};
const std::vector<std::pair<std::string, uint16_t>> kSecondAnswer = {
    {"Harbour Run", 1}, {"Lantern Bay", 3}, {"Tide Mill", 4}, {"Salt Marsh", 5}};

std::vector<std::string> NamesOf(const std::vector<std::pair<std::string, uint16_t>> &answer) {
    std::vector<std::string> names;
    for (const auto &game : answer) names.push_back(game.first);
    return names;
}

class SplitAnswerServer : public q7net::Transport {
public:
    explicit SplitAnswerServer(size_t head) : head_(head) {}
    bool Connect(const Q7NETCONNECTINFO &) override {
        connected_ = true;
        q7net::Deliver(q7test::Attached());
        return true;
    }
    bool Send(const q7net::Bytes &message) override {
        if (message != q7net::Bytes{CLTMSG_LISTREQUEST}) return true;
        ++requests;
        if (requests == 1) {
            Serve(kFirstAnswer, 0, head_, false);
        } else if (requests == 2) {
            // Sent by the time the client hands the request over, as on a wire.
            Serve(kFirstAnswer, head_, kFirstAnswer.size(), true);
            Serve(kSecondAnswer, 0, kSecondAnswer.size(), true);
        } else {
            Serve(kSecondAnswer, 0, kSecondAnswer.size(), true);
        }
        return true;
    }
    void Close() override { connected_ = false; }
    bool Connected() const override { return connected_; }
    int requests = 0;

private:
    static void Serve(const std::vector<std::pair<std::string, uint16_t>> &answer, size_t from, size_t to, bool end) {
        for (size_t i = from; i < to; ++i) q7net::Deliver(q7test::Entry(answer[i].first, answer[i].second, 1));
        if (end) q7net::Deliver(q7test::EndMarker());
    }
    size_t head_;
    bool connected_ = false;
};

// Every list the screen showed, in order, from the journal of the module's
// calls: each clearing of the game list begins one, its added lines fill it.
std::vector<std::vector<std::string>> ListsShown() {
    std::set<std::string> names;
    for (const auto &answer : {kFirstAnswer, kSecondAnswer})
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
    // A clearing that nothing filled is the empty list before the first answer.
    shown.erase(std::remove_if(shown.begin(), shown.end(), [](const auto &list) { return list.empty(); }),
                shown.end());
    return shown;
}

TEST(FirstList, TheRestOfAnAnswerTheNextRequestSupersededIsNeverShown) {
    const std::vector<std::string> first = NamesOf(kFirstAnswer), second = NamesOf(kSecondAnswer);
    struct Case {
        size_t head;   // entries of the first answer sent before the second request
        std::vector<std::string> last;   // the list shown in the end
    };
    const Case cases[] = {
        // Not begun: the first answer arrives whole after the second request
        // and is shown as the new cycle's list; the second answer, which would
        // be added to it, is left out until the next cycle asks again.
        {0, first},
        {1, second},   // the screen took that one entry before its second request
        {3, second},   // one taken, two still queued
        {4, second},   // every entry came, its end marker not yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("head of " + std::to_string(c.head));
        q7test::Host host;
        auto server = std::make_shared<SplitAnswerServer>(c.head);
        q7net::SetTransport(server);
        q7net::DropSupersededListAnswers(true);
        std::vector<std::string> last;
        host.script.wait(200)
            .call([&] {
                EXPECT_EQ(server->requests, 2);
                EXPECT_EQ(q7net::QueueLength(), 0u) << "the screen left messages unread";
                std::optional<q7win::ControlView> list = q7win::GameList();
                for (const std::vector<std::string> &line : list->lines) last.push_back(line.at(0));
            })
            .quit();
        host.Run();
        q7test::ExpectScriptDone();
        EXPECT_EQ(last, c.last);
        std::vector<std::vector<std::string>> shown = ListsShown();
        ASSERT_FALSE(shown.empty());
        for (const std::vector<std::string> &list : shown)
            EXPECT_TRUE(list == first || list == second) << "a list that is no whole answer: " << ::testing::PrintToString(list);
        EXPECT_EQ(shown.back(), c.last);
    }
}

}  // namespace
