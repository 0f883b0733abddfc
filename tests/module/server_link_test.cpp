// The link to the LAN server as the screen lives it: what each server message
// does in the attach wait and in the main loop, the two idle timers, fetching
// while detached, the force-disconnect at the end, and the attached flag of a
// later screen.
//
// Effects are measured from inside call steps: the toolkit makes one idle call
// after every step, so a call step can set things up for exactly the idle call
// that follows it, and the next call step reads what that idle call did.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"

namespace {

using q7test::EndMarker;
using q7test::Entry;
using q7test::Host;

using q7test::kExitButton;
constexpr int kNoMessage = -1;

size_t ListRequests(const Host &host) {
    std::vector<q7net::Bytes> sent = host.Sent();
    return std::count(sent.begin(), sent.end(), q7net::Bytes{CLTMSG_LISTREQUEST});
}

std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    if (auto list = q7win::GameList())
        for (const auto &cells : list->lines) names.push_back(cells.empty() ? "" : cells[0]);
    return names;
}

// A message of the given type byte and length, with a game entry's body; the
// bytes past the entry's 53 are not zero, so reading them would show.
q7net::Bytes CaseMessage(uint8_t type, int length) {
    q7net::Bytes m = Entry("Game", 7, 3);
    m[0] = type;
    m.resize(static_cast<size_t>(length), 0xEE);
    return m;
}

void Serve(uint8_t type, int length) {
    if (length == kNoMessage) return;
    ASSERT_TRUE(q7net::DeliverUnchecked(CaseMessage(type, length)));
}

void ServeFiller(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(q7net::Deliver(q7test::Message({2})));
}

TEST(ServerLink, EachMessageActsByItsTypeByteAndLength) {
    struct Case {
        uint8_t type;
        int length;
    };
    std::vector<Case> cases;
    for (uint8_t type : {0, 1, 2, 3, 4, 5, 6, 128, 255})
        for (int length : {52, 53, 60}) cases.push_back({type, length});
    cases.push_back({0, 0});
    cases.push_back({0, kNoMessage});

    for (const Case &c : cases) {
        const bool typed = c.length >= 1;
        SCOPED_TRACE(typed ? "type " + std::to_string(c.type) + ", length " + std::to_string(c.length)
                           : std::string(c.length == 0 ? "length 0" : "no message"));

        // In the attach wait: only an attachment ends it.
        {
            Host host;
            bool ended = false;
            size_t queued = 99;
            host.script.call([&c] { Serve(c.type, c.length); })
                .call([&] {
                    ended = !q7win::Controls().empty();
                    queued = q7net::QueueLength();
                })
                .call([] { ASSERT_TRUE(q7net::Deliver(q7test::Attached())); })
                .idle(2)
                .click(kExitButton.x, kExitButton.y);
            EXPECT_EQ(host.Run(), MODSTATE_CANCEL);
            q7test::ExpectScriptDone();
            EXPECT_EQ(queued, 0u) << "the wait took the message";
            EXPECT_EQ(ended, typed && c.type == SYSMSG_ATTACHED) << "attach wait";
        }

        // In the main loop, attached: a detach stops all fetching; a whole entry
        // (a longer message counts as its first 53 bytes) is listed at the next end marker.
        {
            Host host;
            size_t takenCase = 99, queued = 99;
            uint64_t fetchMark = 0, fetched = 0;
            std::vector<std::string> names;
            host.script.idle(1)
                .call([&c] { Serve(c.type, c.length); })
                .call([&] {
                    takenCase = q7net::QueueLength();
                    ServeFiller(1);
                    ASSERT_TRUE(q7net::Deliver(EndMarker()));
                    fetchMark = q7net::FetchCalls();
                })
                .idle(4)
                .call([&] {
                    queued = q7net::QueueLength();
                    fetched = q7net::FetchCalls() - fetchMark;
                    names = ListNames();
                })
                .click(kExitButton.x, kExitButton.y);
            EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
            q7test::ExpectScriptDone();
            EXPECT_EQ(takenCase, 0u) << "the main loop took the message";
            if (typed && c.type == SYSMSG_DETACHED) {
                EXPECT_EQ(fetched, 0u) << "fetches after a detach";
                EXPECT_EQ(queued, 2u);
            } else {
                EXPECT_GT(fetched, 0u);
                EXPECT_EQ(queued, 0u);
                std::vector<std::string> listed;
                if (c.type == SYSMSG_JOINENTRY && c.length >= 53) listed.push_back("Game");  // its first 53 bytes
                EXPECT_EQ(names, listed);
            }
        }
    }
}

// The receive buffer keeps the previous message's bytes. A message of length 0
// fetched in the same idle call as an end marker (a timer fired in between)
// must not publish the list a second time.
TEST(ServerLink, EmptyMessageIsNotReadFromTheLastMessagesBytes) {
    Host host;
    auto journalMark = std::make_shared<size_t>();
    std::vector<std::string> lines;
    size_t queued = 99;
    std::vector<std::string> names;
    host.script.idle(1)
        .call([] { ASSERT_TRUE(q7net::Deliver(Entry("Game", 1))); })
        .call([journalMark] {
            ASSERT_EQ(q7net::QueueLength(), 0u);
            ASSERT_TRUE(q7net::Deliver(EndMarker()));
            ASSERT_TRUE(q7net::DeliverUnchecked({}));
            // Only the detail timer is due in the next idle call.
            q7host::SetTicks(Host::kStartTicks + 1000);
            *journalMark = q7host::JournalLines().size();
        })
        .call([&] {
            queued = q7net::QueueLength();
            std::vector<std::string> all = q7host::JournalLines();
            lines.assign(all.begin() + static_cast<long>(*journalMark), all.end());
            names = ListNames();
        })
        .click(kExitButton.x, kExitButton.y);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();

    EXPECT_EQ(queued, 0u) << "both messages were taken in one idle call";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Q7NetGetCltSysMsg -> 0"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("Q7WinClearTextBox ", 0) == 0; }),
              1)
        << "the list was published more than once";
    EXPECT_EQ(names, std::vector<std::string>{"Game"});
}

// The list timer fires at a difference of 5000 ms, the detail timer at 1000;
// an idle call in which a timer fired takes one more message. The first idle
// call after load fires both. Unsigned differences keep this across the wrap.
TEST(ServerLink, TimersFireAtTheirPeriodsAlsoAcrossTheTickWrap) {
    struct Case {
        uint32_t delta;
        bool listFires;
        bool anyFires;
    };
    const Case cases[] = {
        {999, false, false}, {1000, false, true}, {4999, false, true}, {5000, true, true}, {123456, true, true},
    };
    for (uint32_t base : {Host::kStartTicks, 0xFFFFFFFFu - 500u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("first idle call at " + std::to_string(base) + ", then " + std::to_string(c.delta) +
                         " ms later");
            Host host;
            size_t sentMark = 0, queueMark = 0;
            size_t firstTaken = 99, firstRequests = 99, taken = 99, requests = 99;
            auto mark = [&](uint32_t ticks) {
                ServeFiller(4);
                q7host::SetTicks(ticks);
                sentMark = ListRequests(host);
                queueMark = q7net::QueueLength();
            };
            auto measure = [&](size_t &takenInto, size_t &requestsInto) {
                takenInto = queueMark - q7net::QueueLength();
                requestsInto = ListRequests(host) - sentMark;
            };
            host.script.call([&] { mark(base); })
                .call([&] {
                    measure(firstTaken, firstRequests);
                    mark(base + c.delta);
                })
                .call([&] { measure(taken, requests); })
                .click(kExitButton.x, kExitButton.y);
            EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
            q7test::ExpectScriptDone();

            EXPECT_EQ(firstTaken, 2u) << "the first idle call fires a timer";
            EXPECT_EQ(firstRequests, 1u) << "the first idle call asks for the list";
            EXPECT_EQ(taken, c.anyFires ? 2u : 1u) << "messages taken";
            EXPECT_EQ(requests, c.listFires ? 1u : 0u) << "list requests";
        }
    }
}

// Both timers start from tick 0 when the module is loaded. On a machine up for
// less than 5 s only the detail timer is due at the first idle call, and that
// alone earns the call its second message.
TEST(ServerLink, FirstIdleCallFiresEachTimerThatIsDueSinceTickZero) {
    struct Case {
        uint32_t ticks;
        size_t requests;
    };
    const Case cases[] = {{3000, 0}, {999, 0}, {Host::kStartTicks, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("first idle call at " + std::to_string(c.ticks));
        Host host;
        size_t sentMark = 0, queueMark = 0, taken = 99, requests = 99;
        host.script
            .call([&] {
                ServeFiller(4);
                q7host::SetTicks(c.ticks);
                sentMark = ListRequests(host);
                queueMark = q7net::QueueLength();
            })
            .call([&] {
                taken = queueMark - q7net::QueueLength();
                requests = ListRequests(host) - sentMark;
            })
            .click(kExitButton.x, kExitButton.y);
        EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
        q7test::ExpectScriptDone();
        EXPECT_EQ(taken, c.ticks >= 1000 ? 2u : 1u) << "messages taken";
        EXPECT_EQ(requests, c.requests);
    }
}

// While detached the main loop reads nothing, not even a new attachment, but
// the list timer keeps sending its requests and the screen still ends with a
// force-disconnect.
TEST(ServerLink, DetachedLoopFetchesNothingButKeepsAskingForTheList) {
    Host host;
    uint64_t fetchMark = 0;
    size_t requestMark = 0;
    struct Probe {
        uint32_t delta;
        size_t requests = 99;
    };
    std::vector<Probe> probes = {{4999}, {5000}, {9999}, {10000}};
    uint64_t fetched = 99;
    size_t queued = 99;
    std::vector<std::string> names;
    host.script.idle(1)
        .call([] { ASSERT_TRUE(q7net::Deliver(q7test::Detached())); })
        .call([&] {
            ASSERT_EQ(q7net::QueueLength(), 0u);
            for (const q7net::Bytes &m : {q7test::Attached(), Entry("Late", 1), EndMarker()})
                ASSERT_TRUE(q7net::Deliver(m));
            fetchMark = q7net::FetchCalls();
            requestMark = ListRequests(host);
        });
    for (Probe &p : probes) {
        host.script.setClock(Host::kStartTicks + p.delta).call([&host, &p, &requestMark] {
            p.requests = ListRequests(host) - requestMark;
        });
    }
    host.script.wait(3000)
        .call([&] {
            fetched = q7net::FetchCalls() - fetchMark;
            queued = q7net::QueueLength();
            names = ListNames();
        })
        .click(kExitButton.x, kExitButton.y);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();

    EXPECT_EQ(probes[0].requests, 0u);
    EXPECT_EQ(probes[1].requests, 1u);
    EXPECT_EQ(probes[2].requests, 1u);
    EXPECT_EQ(probes[3].requests, 2u);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(queued, 3u);
    EXPECT_TRUE(names.empty());
    ASSERT_FALSE(host.Sent().empty());
    EXPECT_EQ(host.Sent().back(), q7net::Bytes{CLTMSG_FORCEDISCONNECT});
}

// Every screen ends by telling the server, in one byte, just before the client
// is closed, however it ends and whether or not it opened the connection itself.
TEST(ServerLink, EveryScreenEndsWithTheForceDisconnectByte) {
    struct Case {
        const char *what;
        bool connectionStood;
        bool create;
    };
    const Case cases[] = {
        {"exit, own connection", false, false},
        {"exit, connection stood", true, false},
        {"create, own connection", false, true},
        {"create, connection stood", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        host.net->SetConnected(c.connectionStood);
        host.script.idle(2);
        if (c.create)
            host.script.type("Game").key(q7win::Key::Enter);
        else
            host.script.click(kExitButton.x, kExitButton.y);
        int32_t result = c.connectionStood ? host.Run() : host.RunAttached();
        EXPECT_EQ(result, c.create ? MODSTATE_ENTER_GAME : MODSTATE_CANCEL);
        q7test::ExpectScriptDone();

        std::vector<q7net::Bytes> sent = host.Sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), q7net::Bytes{CLTMSG_FORCEDISCONNECT}), 1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), q7net::Bytes{CLTMSG_FORCEDISCONNECT});
        std::vector<std::string> tail = host.Journal({"StrDeleteTable", "Q7NetSendToServer", "Q7NetClientClose"});
        ASSERT_GE(tail.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
                  (std::vector<std::string>{"StrDeleteTable", "Q7NetSendToServer 0 07", "Q7NetClientClose"}));
    }
}

// The first screen's close leaves no connection, so the second opens the client
// again; that new connection must wait for its own attachment.
TEST(ServerLink, LaterScreenThatOpensTheClientWaitsForANewAttachment) {
    Host host;
    host.script.idle(2).click(kExitButton.x, kExitButton.y);
    ASSERT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
    ASSERT_FALSE(host.net->Connected());

    size_t controlsWhileWaiting = 99, controlsAttached = 0;
    host.script.idle(5)
        .call([&] { controlsWhileWaiting = q7win::Controls().size(); })
        .call([] { ASSERT_TRUE(q7net::Deliver(q7test::Attached())); })
        .call([&] { controlsAttached = q7win::Controls().size(); })
        .click(kExitButton.x, kExitButton.y);
    EXPECT_EQ(host.Run(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();

    EXPECT_EQ(host.net->Connects(), 2);
    EXPECT_EQ(controlsWhileWaiting, 0u) << "the wait ended before the server attached";
    EXPECT_GT(controlsAttached, 0u);
}

}  // namespace
