// The run of screens against a link of the test's own, the screen played by
// a function in the module's place: a choice made at the moment the link
// ends the screen is carried out, not dropped; a create kept for the next
// LAN game is said so; and a screen the link ended with no choice opens
// again where the link went, with what the arrival tells the player, told
// on that first screen only.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "frontend/q7frontend/screen_flow.h"
#include "frontend/q7host/q7host.h"
#include "frontend/q7win/q7win_host.h"

namespace {

using q7fe::LinkView;
using State = LinkView::State;

class FakeLink : public q7fe::Link {
public:
    FakeLink() {
        view.state = State::Ready;
        view.here = q7fe::Destination{"127.0.0.1", 39217, "Upstairs", false};
        view.arrival = 1;
    }
    LinkView View() override { return view; }
    uint64_t Create(const std::string &name, q7fe::Secret password) override {
        created.push_back(name);
        passwords.push_back(password.Size());
        return Answer();
    }
    uint64_t Join(uint16_t, const std::string &name, q7fe::Secret) override {
        joined.push_back(name);
        return Answer();
    }
    std::optional<q7fe::Outcome> TakeResult(uint64_t ticket) override {
        if (waiting && waiting(*this)) return std::nullopt;
        auto it = results.find(ticket);
        if (it == results.end()) return std::nullopt;
        q7fe::Outcome o = it->second;
        results.erase(it);
        return o;
    }
    void Retry() override {}
    void ScreenLost(const std::string &) override {}
    void Refresh() override {}
    void ChooseServer(const q7fe::Destination &, const std::string &, bool) override {}
    void ChooseHost() override {}

    LinkView view;
    q7fe::Outcome next;  // what the next request gets
    std::function<bool(FakeLink &)> waiting;  // true: the answer has not come yet
    std::vector<std::string> created, joined;
    std::vector<size_t> passwords;

private:
    uint64_t Answer() {
        results[++tickets] = next;
        return tickets;
    }
    std::map<uint64_t, q7fe::Outcome> results;
    uint64_t tickets = 0;
};

// One screen's part: what it does to the link and the toolkit, and what it chooses.
struct Screen {
    std::function<void(FakeLink &)> during;
    int32_t result = MODSTATE_CANCEL;
    uint32_t request = 0;
    const char *name = "";
    const char *password = "";
};

class ScreenFlow : public ::testing::Test {
protected:
    void SetUp() override { q7host::ResetAll(); }
    void TearDown() override { q7host::ResetAll(); }
};

int RunFlow(FakeLink &link, std::deque<Screen> screens, std::vector<INIT_PARAMS> *seen = nullptr) {
    q7fe::FlowSettings settings;
    settings.player = {"Ada", 0, 1};
    return q7fe::RunScreens(settings, link, [&](INIT_PARAMS *params) {
        if (seen) seen->push_back(*params);
        if (screens.empty()) return int32_t{MODSTATE_CANCEL};
        Screen s = screens.front();
        screens.pop_front();
        if (s.during) s.during(link);
        if (s.result == MODSTATE_ENTER_GAME) {
            params->dwRequest = s.request;
            q7proto::CopyField(params->szGameName, s.name);
            q7proto::CopyField(params->szGamePassword, s.password);
        }
        return s.result;
    });
}

TEST_F(ScreenFlow, AChoiceMadeAsTheLinkEndsTheScreenIsCarriedOut) {
    FakeLink link;
    link.next.done = true;
    link.next.status = q7proto::LAN_OK;
    // The player presses Create as the link moves to another lobby and ends the screen.
    auto moved = [](FakeLink &l) {
        l.view.arrival = 2;
        l.view.here->name = "Cellar";
        q7win::EndScreen();
    };
    int code = RunFlow(link, {{moved, MODSTATE_ENTER_GAME, REQUEST_CREATE_GAME, "Attic", "pw"}, {}});
    EXPECT_EQ(code, q7fe::kFlowDone);
    ASSERT_EQ(link.created, std::vector<std::string>{"Attic"}) << "the choice was dropped";
    EXPECT_EQ(link.passwords, std::vector<size_t>{2});
    EXPECT_FALSE(q7win::ScreenEnded()) << "the next screen would not run";
}

TEST_F(ScreenFlow, AScreenTheLinkEndedOpensAgainWhereItWentWithItsNews) {
    FakeLink link;
    std::vector<INIT_PARAMS> seen;
    auto moved = [](FakeLink &l) {
        l.view.arrival = 2;
        l.view.here = q7fe::Destination{"198.18.0.21", 39217, "Ada's LAN", false};
        l.view.news = "The LAN game moved: you are now in the LAN game \"Ada's LAN\" (198.18.0.21:39217).";
        q7win::EndScreen();
    };
    Screen ended{moved, MODSTATE_NONE};
    int code = RunFlow(link, {ended, {}}, &seen);
    EXPECT_EQ(code, q7fe::kFlowDone);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].tConnectInfo.szServerHost, "127.0.0.1");
    EXPECT_STREQ(seen[1].tConnectInfo.szServerHost, "198.18.0.21") << "the second screen opened where the link went";
    EXPECT_TRUE(link.created.empty() && link.joined.empty()) << "a screen ended with no choice carried one out";
    EXPECT_EQ(q7win::Place(), "\"Ada's LAN\" (198.18.0.21:39217)");
    std::optional<q7win::NoticeView> banner = q7win::CurrentNotice();
    ASSERT_TRUE(banner && banner->banner);
    EXPECT_EQ(banner->text, link.view.news);
}

// An arrival's news is told once: the screens that follow on the same
// server open without it.
TEST_F(ScreenFlow, AnArrivalsNewsIsShownOnTheFirstScreenThereOnly) {
    FakeLink link;
    link.next.done = true;
    link.next.status = q7proto::LAN_OK;
    // What stood over each screen as it opened. A banner stays until its time
    // is up, which no screen here waits for, so the test puts a word of its own
    // in its place: only news told again replaces that.
    std::vector<std::string> banners;
    auto look = [&banners](FakeLink &) {
        std::optional<q7win::NoticeView> n = q7win::CurrentNotice();
        banners.push_back(n && n->banner ? n->text : "");
        q7win::ShowBanner("(read)");
    };
    auto moved = [look](FakeLink &l) {
        look(l);
        l.view.arrival = 2;
        l.view.news = "The LAN game moved: you are now in the LAN game \"Ada's LAN\" (198.18.0.21:39217).";
        q7win::EndScreen();
    };
    Screen create{look, MODSTATE_ENTER_GAME, REQUEST_CREATE_GAME, "Attic", ""};
    Screen last{look, MODSTATE_CANCEL};
    EXPECT_EQ(RunFlow(link, {{moved, MODSTATE_NONE}, create, create, last}), q7fe::kFlowDone);
    EXPECT_EQ(banners, (std::vector<std::string>{"", link.view.news, "(read)", "(read)"}));
}

// A join told to try later waits for its answer while the link tries
// again: what the link says meanwhile stands in a banner.
TEST_F(ScreenFlow, WhatTheLinkSaysWhileAJoinWaitsIsShownInABanner) {
    FakeLink link;
    link.next.done = true;
    link.next.status = q7proto::LAN_OK;
    int turns = 0;
    link.waiting = [&turns](FakeLink &l) {
        if (++turns == 2) {
            l.view.banner = "Other players are trying passwords on \"Vault\" just now: trying again by itself in 2 s\u2026";
            ++l.view.banners;
        }
        return turns < 4;
    };
    int code = RunFlow(link, {{nullptr, MODSTATE_ENTER_GAME, REQUEST_JOIN_GAME, "Vault", "pw"}, {}});
    EXPECT_EQ(code, q7fe::kFlowDone);
    ASSERT_EQ(link.joined, std::vector<std::string>{"Vault"});
    std::optional<q7win::NoticeView> banner = q7win::CurrentNotice();
    ASSERT_TRUE(banner && banner->banner) << "the link's word was not shown";
    EXPECT_EQ(banner->text, link.view.banner);
}

TEST_F(ScreenFlow, ACreateKeptForTheNextLanGameIsSaidSoAndNoFailureShown) {
    FakeLink link;
    link.next.done = false;
    link.next.kept = true;
    link.next.error = "the server left keepalives unanswered for 2500 ms";
    int code = RunFlow(link, {{nullptr, MODSTATE_ENTER_GAME, REQUEST_CREATE_GAME, "Den", ""}, {}});
    EXPECT_EQ(code, q7fe::kFlowDone);
    ASSERT_EQ(link.created, std::vector<std::string>{"Den"});
    std::optional<q7win::NoticeView> banner = q7win::CurrentNotice();
    ASSERT_TRUE(banner && banner->banner) << "no word of the kept game";
    EXPECT_NE(banner->text.find("\"Den\""), std::string::npos) << banner->text;
}

}  // namespace
