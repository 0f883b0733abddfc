// What the module does when the toolkit hands back nothing: no text from a
// name or password box, no text for the selected line, or no selection when
// the selection callback runs. The real toolkit never answers so for a live
// control, so the test answers the module's imports of those calls itself and
// passes every other question on to the toolkit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/module_image.h"
#include "tests/support/screen_points.h"

namespace {

using q7test::EndMarker;
using q7test::Entry;
using q7test::Host;

// The answers the test gives in place of the toolkit.
HCHILDDATA gSilentBox = nullptr;   // Q7WinEditBoxGetString gives no text for this box
bool gNoSelectedLine = false;      // Q7WinTextBoxGetSelectedLine gives no text
bool gNothingSelected = false;     // Q7WinTextBoxGetSelectedNum gives -1

using GetStringFn = const Unicode *(*)(HCHILDDATA);
using GetNumFn = int (*)(HCHILDDATA);
GetStringFn gToolkitGetString = nullptr;
GetStringFn gToolkitGetSelectedLine = nullptr;
GetNumFn gToolkitGetSelectedNum = nullptr;

const Unicode *GetString(HCHILDDATA h) { return h && h == gSilentBox ? nullptr : gToolkitGetString(h); }
const Unicode *GetSelectedLine(HCHILDDATA h) { return gNoSelectedLine ? nullptr : gToolkitGetSelectedLine(h); }
int GetSelectedNum(HCHILDDATA h) { return gNothingSelected ? -1 : gToolkitGetSelectedNum(h); }

// One screen whose module asks the test for those answers.
class Screen {
public:
    Screen() {
        gSilentBox = nullptr;
        gNoSelectedLine = gNothingSelected = false;
        gToolkitGetString = reinterpret_cast<GetStringFn>(
            q7test::ReplaceImport(*host.module, "Q7WinEditBoxGetString", reinterpret_cast<void *>(&GetString)));
        gToolkitGetSelectedLine = reinterpret_cast<GetStringFn>(q7test::ReplaceImport(
            *host.module, "Q7WinTextBoxGetSelectedLine", reinterpret_cast<void *>(&GetSelectedLine)));
        gToolkitGetSelectedNum = reinterpret_cast<GetNumFn>(q7test::ReplaceImport(
            *host.module, "Q7WinTextBoxGetSelectedNum", reinterpret_cast<void *>(&GetSelectedNum)));
        EXPECT_NE(gToolkitGetString, nullptr);
        EXPECT_NE(gToolkitGetSelectedLine, nullptr);
        EXPECT_NE(gToolkitGetSelectedNum, nullptr);
        std::memset(&host.params, kPattern, sizeof host.params);
    }

    // Two games listed, as the first idle pass asks and the server answers.
    void ServeGames() {
        host.script.idle(1).call([] {
            for (const q7net::Bytes &m : {Entry("Alpha", 7), Entry("Beta", 8), EndMarker()})
                ASSERT_TRUE(q7net::Deliver(m));
        });
        host.script.idle(5);
    }
    void TypeInto(q7test::Point box, const std::string &text) { host.script.click(box.x, box.y).type(text); }
    void SilenceBoxAt(q7test::Point box) {
        host.script.call([box] {
            auto control = q7win::ControlAt(box.x, box.y);
            ASSERT_TRUE(control.has_value());
            gSilentBox = control->handle;
        });
    }
    void ClickAt(q7test::Point p) { host.script.click(p.x, p.y); }

    // Every byte of the host's record still the test's pattern.
    bool RecordUntouched() const {
        for (size_t i = 0; i < sizeof host.params; i++)
            if (reinterpret_cast<const uint8_t *>(&host.params)[i] != kPattern) return false;
        return true;
    }

    static constexpr uint8_t kPattern = 0x5A;
    Host host;
};

std::string Field(const char *field) { return std::string(field, strnlen(field, 16)); }

// Each confirm asks for its boxes' texts after the OK button was enabled by a
// typed name. A name box without text: the join and the create write nothing
// and the screen stays open. A password box without text: the choice goes
// through with an empty password.
TEST(ToolkitGivesNothing, ConfirmsTakeAMissingNameAsNoChoiceAndAMissingPasswordAsEmpty) {
    struct Case {
        const char *what;
        q7test::Point nameBox, passwordBox, silent, button;
        bool chosen;
        uint32_t request;
        uint16_t gameId;
    };
    using namespace q7test;
    const Case cases[] = {
        {"join, no name", kJoinNameBox, kJoinPasswordBox, kJoinNameBox, kJoinButton, false, 0, 0},
        {"join, no password", kJoinNameBox, kJoinPasswordBox, kJoinPasswordBox, kJoinButton, true, REQUEST_JOIN_GAME, 7},
        {"create, no name", kCreateNameBox, kCreatePasswordBox, kCreateNameBox, kCreateButton, false, 0, 0},
        {"create, no password", kCreateNameBox, kCreatePasswordBox, kCreatePasswordBox, kCreateButton, true,
         REQUEST_CREATE_GAME, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen;
        Host &host = screen.host;
        bool stillOpen = false;
        screen.ServeGames();
        screen.TypeInto(c.nameBox, "Alpha");
        screen.TypeInto(c.passwordBox, "secret");
        screen.SilenceBoxAt(c.silent);
        screen.ClickAt(c.button);
        if (!c.chosen) {
            host.script.call([&stillOpen] { stillOpen = q7win::GameList().has_value(); });
            screen.ClickAt(kExitButton);
        }
        EXPECT_EQ(host.RunAttached(), c.chosen ? MODSTATE_ENTER_GAME : MODSTATE_CANCEL);
        q7test::ExpectScriptDone();
        if (!c.chosen) {
            EXPECT_TRUE(stillOpen) << "the screen stays open";
            EXPECT_TRUE(screen.RecordUntouched()) << "nothing is written";
            continue;
        }
        EXPECT_EQ(host.params.dwRequest, c.request);
        EXPECT_EQ(Field(host.params.szGameName), "Alpha");
        EXPECT_EQ(Field(host.params.szGamePassword).size(), 0u) << "the password is empty";
        if (c.request == REQUEST_JOIN_GAME) {
            EXPECT_EQ(host.params.wGameId, c.gameId);
        }
    }
}

// The selection callback with no selection, or with a selected line that has
// no text: it clears the details box and does nothing else. The name box keeps
// what the first choice put there, no request is queued, and the choice
// counter does not move (the next real choice asks with echo 2).
TEST(ToolkitGivesNothing, SelectionWithoutALineOnlyClearsTheDetailsBox) {
    struct Case {
        const char *what;
        bool nothingSelected, noLine;
    };
    const Case cases[] = {{"selection -1", true, false}, {"no line text", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen;
        Host &host = screen.host;
        std::vector<std::string> callbackCalls;
        std::string nameAfter;
        size_t detailLinesBefore = 0, detailLinesAfter = 99;
        uintptr_t detailsBox = 0;
        screen.ServeGames();
        host.script.call([] { ASSERT_TRUE(q7win::SelectLine(0)); }).wait(1100);
        host.script.call([] {
            Q7HUBGAMELIST details{};
            details.bMsgType = SYSMSG_GAMEDETAILS;
            details.wEcho = 1;
            std::strcpy(details.szDescription, "Come in");
            const auto *bytes = reinterpret_cast<const uint8_t *>(&details);
            ASSERT_TRUE(q7net::Deliver(q7net::Bytes(bytes, bytes + sizeof details)));
        });
        host.script.idle(3);
        host.script.call([&, c] {
            auto box = q7win::ControlAt(q7test::kDetailsBox.x, q7test::kDetailsBox.y);
            ASSERT_TRUE(box.has_value());
            detailsBox = reinterpret_cast<uintptr_t>(box->handle);
            detailLinesBefore = box->lines.size();
            gNothingSelected = c.nothingSelected;
            gNoSelectedLine = c.noLine;
            size_t from = q7host::JournalLines().size();
            ASSERT_TRUE(q7win::SelectLine(1));
            std::vector<std::string> journal = q7host::JournalLines();
            callbackCalls.assign(journal.begin() + static_cast<long>(from), journal.end());
            gNothingSelected = gNoSelectedLine = false;
            detailLinesAfter = q7win::ControlAt(q7test::kDetailsBox.x, q7test::kDetailsBox.y)->lines.size();
            nameAfter = q7win::ControlAt(q7test::kJoinNameBox.x, q7test::kJoinNameBox.y)->text;
        });
        host.script.wait(1100);
        host.script.call([] { ASSERT_TRUE(q7win::SelectLine(1)); }).wait(1100);
        screen.ClickAt(q7test::kExitButton);
        EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
        q7test::ExpectScriptDone();

        EXPECT_EQ(detailLinesBefore, 2u) << "the first choice's details were shown";
        EXPECT_EQ(detailLinesAfter, 0u);
        ASSERT_EQ(callbackCalls.size(), 2u) << ::testing::PrintToString(callbackCalls);
        EXPECT_EQ(callbackCalls[0].rfind("select ", 0), 0u) << callbackCalls[0];
        EXPECT_EQ(callbackCalls[1], "Q7WinClearTextBox h" + std::to_string(detailsBox));
        EXPECT_EQ(nameAfter, "Alpha");

        std::vector<std::pair<uint16_t, std::string>> requests;
        for (const q7net::Bytes &m : host.Sent()) {
            if (m.size() != sizeof(Q7NETCLTDETAILREQUEST) || m[0] != CLTMSG_DETAILREQUEST) continue;
            Q7NETCLTDETAILREQUEST r;
            std::memcpy(&r, m.data(), sizeof r);
            const uint16_t echo = r.wEcho;  // a packed field: copied, never bound to a reference
            requests.emplace_back(echo, Field(r.szGameName));
        }
        EXPECT_EQ(requests, (std::vector<std::pair<uint16_t, std::string>>{{1, "Alpha"}, {2, "Beta"}}));
    }
}

}  // namespace
