// The module's entry: the interface record, StartChat's frame and its failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"
#include "tests/support/temp_folder.h"

namespace {

using q7test::Host;

TEST(ModuleEntry, QueryInterfaceReturnsTheSameRecordWhoseEntryRunsAScreen) {
    Host host;
    // Both calls happen before any screen runs, and comparing the pointers shows that a repeated
    // query hands back one shared record, not a new one.
    _STDINT *first = host.module->QueryInterface();
    _STDINT *second = host.module->QueryInterface();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(sizeof(_STDINT), sizeof(void *)) << "the record has exactly one entry";
    ASSERT_NE(first->pfnStartChat, nullptr);

    // Entry 0 is StartChat: it opens the parent window, runs a screen and closes the window.
    host.script.call([] { q7net::Deliver(q7test::Attached()); })
        .call([] { EXPECT_TRUE(q7win::Screen().parentOpen); })
        .click(q7test::kExitButton.x, q7test::kExitButton.y);
    // The script must be in place before the entry is called, since that call returns only once
    // the scripted exit click has ended the screen.
    q7win::RunScript(host.script);
    EXPECT_EQ(first->pfnStartChat(&host.params), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();
    // Naming the three window calls filters out the rest of the journal, so this checks their
    // order and number but not what happens between them.
    auto frame = host.Journal({"Q7WinCreateParent", "Q7WinResizeWindow", "Q7WinCloseParent"});
    EXPECT_EQ(frame, (std::vector<std::string>{"Q7WinCreateParent", "Q7WinResizeWindow 1", "Q7WinCloseParent"}));
    EXPECT_FALSE(q7win::Screen().parentOpen);
}

TEST(ModuleEntry, RecordOffsetsAreTheHostsLayout) {
    EXPECT_EQ(offsetof(INIT_PARAMS, dwRequest), 28u);
    EXPECT_EQ(offsetof(INIT_PARAMS, wGameId), 34u);
    EXPECT_EQ(offsetof(INIT_PARAMS, szGameName), 36u);
    EXPECT_EQ(offsetof(INIT_PARAMS, tConnectInfo), 60u);
    EXPECT_EQ(offsetof(INIT_PARAMS, szGamePassword), 548u);
    // The total size catches a change in the last field, which no offset above would show: 564 -
    // 548 leaves 16 bytes from szGamePassword to the end.
    EXPECT_EQ(sizeof(INIT_PARAMS), 564u);
    EXPECT_EQ(MODSTATE_NONE, 0);
    EXPECT_EQ(MODSTATE_ENTER_GAME, 1);
    EXPECT_EQ(MODSTATE_CANCEL, 4);
    EXPECT_EQ(REQUEST_CREATE_GAME, 8);
    EXPECT_EQ(REQUEST_JOIN_GAME, 9);
}

// An archive without a string table: the screen never starts.
class NoStringTable : public ::testing::Test {
protected:
    // As a fixture member the folder outlives the Host local to each test, so the archive path
    // stays valid throughout the run.
    q7test::TempFolder empty_{"q7_no_string_table"};
};

TEST_F(NoStringTable, StartChatOpensAndClosesTheWindowAndTouchesNothingElse) {
    Host host;
    host.UseArchive(empty_.path().string());
    // A nonzero fill makes even a field cleared to zero differ from the copy taken next.
    std::memset(&host.params, 0x5A, sizeof host.params);
    INIT_PARAMS before = host.params;

    EXPECT_EQ(host.Run(), MODSTATE_NONE);
    // The journal is read unfiltered here, so one extra call of any journaled kind fails the test.
    EXPECT_EQ(host.Journal(), (std::vector<std::string>{"Q7WinCreateParent", "Q7WinResizeWindow 1",
                                                         "Q7WinArchiveGetArchive", "StrNewTable -> 0",
                                                         "Q7WinCloseParent"}));
    EXPECT_EQ(std::memcmp(&before, &host.params, sizeof before), 0);
    EXPECT_TRUE(host.Sent().empty());
    EXPECT_EQ(q7win::LiveCels(), 0);
    EXPECT_TRUE(q7win::Controls().empty());
}

TEST_F(NoStringTable, AfterAnEarlierScreenStillReportsNoChoice) {
    Host host;
    // The first screen ends with 4 (MODSTATE_CANCEL), so a result carried over into the second run
    // would differ from the expected 0.
    host.script.click(q7test::kExitButton.x, q7test::kExitButton.y);
    ASSERT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    host.UseArchive(empty_.path().string());
    // Without clearing, the first screen's StrNewTable entry would also be in the list compared
    // below.
    q7host::JournalClear();
    EXPECT_EQ(host.Run(), MODSTATE_NONE);
    EXPECT_EQ(host.Journal({"StrNewTable"}), std::vector<std::string>{"StrNewTable -> 0"});
}

}  // namespace
