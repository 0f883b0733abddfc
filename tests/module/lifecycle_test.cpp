// One screen from start to end as the host's journal records it: the order in
// which resources are taken and given back, the attach wait, images that fail
// to load, and a second screen in the same loaded module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/screen_points.h"
#include "tests/support/temp_folder.h"

namespace {

using q7test::Host;

using q7test::kExitButton;
const char *const kImages[] = {"langamebckg", "ohand", "scrollbar", "MediumButtonBlank", "widebuttonblank",
                               "joingameclickbox"};

std::string FirstWord(const std::string &line) { return line.substr(0, line.find(' ')); }
std::string LastWord(const std::string &line) { return line.substr(line.rfind(' ') + 1); }

// The journal folded down to the screen's own steps. Images are named by the
// file they were loaded from (so two screens read alike); the controls of the
// two halves fold into one line per run of makes or destroys, and list
// requests, which belong to the game list, are left out.
struct Skeleton {
    std::vector<std::string> steps;
    std::vector<std::string> halfMade, halfDestroyed;  // handles, in journal order
};

Skeleton Fold(const std::vector<std::string> &journal) {
    static const std::set<std::string> kept = {
        "Q7WinCreateParent",   "Q7WinResizeWindow", "Q7WinArchiveGetArchive", "StrNewTable",
        "Q7WinArchiveLoadCel", "Q7WinSetCursor",    "Q7WinSetBackground",     "Q7NetGetRemoteConnection",
        "Q7WinLoop",           "Q7WinQuitLoop",     "Q7WinArchiveFreeCel",    "StrDeleteTable",
        "Q7NetSendToServer",   "Q7NetClientClose",  "Q7WinCloseParent"};
    Skeleton out;
    std::map<std::string, std::string> image;  // "cel7" -> "ohand"
    std::string exitHandle;
    auto fold = [&out](const std::string &step) {
        if (out.steps.empty() || out.steps.back() != step) out.steps.push_back(step);
    };
    for (const std::string &line : journal) {
        const std::string word = FirstWord(line);
        if (word == "Q7WinCreateChild") {
            if (line.rfind("Q7WinCreateChild button 27 566 ", 0) == 0) {
                exitHandle = LastWord(line);
                out.steps.push_back("(exit button made)");
            } else {
                out.halfMade.push_back(LastWord(line));
                fold("(half controls made)");
            }
        } else if (word == "Q7WinDestroyChild") {
            const std::string h = LastWord(line);
            if (h == "0") {
                fold("(null handles skipped)");
            } else if (h == exitHandle) {
                out.steps.push_back("(exit button destroyed)");
            } else {
                out.halfDestroyed.push_back(h);
                fold("(half controls destroyed)");
            }
        } else if (word == "Q7NetClientInit") {
            out.steps.push_back(line.substr(0, line.find(' ', word.size() + 1)));  // the host's block varies
        } else if (line == "Q7NetSendToServer 0 03") {
            continue;
        } else if (kept.count(word)) {
            std::string step = line;
            if (word == "Q7WinArchiveLoadCel") {
                std::string args = line.substr(word.size() + 1, line.find(" -> ") - word.size() - 1);
                std::string path = args.substr(0, args.rfind(' '));
                std::string cel = LastWord(line);
                if (cel != "0") image[cel] = path.substr(path.rfind('\\') + 1);
                step = word + " " + args + " -> " + (cel == "0" ? "0" : image[cel]);
            } else if (word == "Q7WinSetCursor" || word == "Q7WinSetBackground" || word == "Q7WinArchiveFreeCel") {
                std::string cel = LastWord(line);
                step = word + " " + (image.count(cel) ? image[cel] : cel);
            }
            out.steps.push_back(step);
        }
    }
    return out;
}

std::vector<std::string> Loads(const std::set<std::string> &missing = {}) {
    static const char *const paths[] = {"BIGMENU\\langamebckg",      "CURSOR\\ohand",
                                        "BIGMENU\\scrollbar",        "FrontEnd\\MediumButtonBlank",
                                        "BIGMENU\\widebuttonblank",  "BIGMENU\\joingameclickbox"};
    std::vector<std::string> out;
    for (int i = 0; i < 6; ++i)
        out.push_back(std::string("Q7WinArchiveLoadCel DATA\\GLOBAL\\UI\\") + paths[i] + " 0 -> " +
                      (missing.count(kImages[i]) ? "0" : kImages[i]));
    return out;
}

// The whole screen of an exit, with or without the attach wait.
std::vector<std::string> ExitScreen(bool connectionStood) {
    std::vector<std::string> s = {"Q7WinCreateParent", "Q7WinResizeWindow 1", "Q7WinArchiveGetArchive",
                                  "StrNewTable -> 1"};
    for (const std::string &l : Loads()) s.push_back(l);
    s.insert(s.end(), {"Q7WinSetCursor ohand", "Q7WinSetBackground 0"});
    if (connectionStood) {
        s.push_back("Q7NetGetRemoteConnection -> 1");
    } else {
        s.insert(s.end(), {"Q7NetGetRemoteConnection -> 0", "Q7NetClientInit 0", "Q7WinLoop", "Q7WinQuitLoop",
                           "Q7WinLoop returned"});
    }
    s.insert(s.end(), {"Q7WinSetBackground langamebckg", "(exit button made)", "(null handles skipped)",
                       "(half controls made)", "Q7WinLoop", "Q7WinQuitLoop", "Q7WinLoop returned",
                       "(half controls destroyed)", "(exit button destroyed)", "Q7WinSetBackground 0",
                       "Q7WinSetCursor 0"});
    for (const char *image : kImages) s.push_back(std::string("Q7WinArchiveFreeCel ") + image);
    s.insert(s.end(), {"StrDeleteTable", "Q7NetSendToServer 0 07", "Q7NetClientClose", "Q7WinCloseParent"});
    return s;
}

void ExpectNothingLeft() {
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_EQ(q7win::LiveCels(), 0);
    EXPECT_EQ(q7win::Screen().background, nullptr);
    EXPECT_EQ(q7win::Screen().cursor, nullptr);
}

TEST(Lifecycle, ExitTakesAndGivesBackEverythingInOrder) {
    for (bool connectionStood : {false, true}) {
        SCOPED_TRACE(connectionStood ? "a connection stands" : "no connection");
        Host host;
        host.net->SetConnected(connectionStood);
        host.script.idle(2).click(kExitButton.x, kExitButton.y);
        EXPECT_EQ(connectionStood ? host.Run() : host.RunAttached(), MODSTATE_CANCEL);
        q7test::ExpectScriptDone();

        Skeleton seen = Fold(host.Journal());
        EXPECT_EQ(seen.steps, ExitScreen(connectionStood));
        EXPECT_EQ(seen.halfMade.size(), 23u);
        EXPECT_EQ(std::set<std::string>(seen.halfDestroyed.begin(), seen.halfDestroyed.end()),
                  std::set<std::string>(seen.halfMade.begin(), seen.halfMade.end()));
        EXPECT_EQ(seen.halfDestroyed.size(), seen.halfMade.size()) << "each control is destroyed once";
        EXPECT_EQ(host.net->Connects(), connectionStood ? 0 : 1);
        EXPECT_EQ(host.net->Closes(), 1);
        ExpectNothingLeft();
    }
}

// The journal with each control handle named by the layout row its control was
// made from ("r7"), from a map taken while the controls exist.
class RowNames {
public:
    void Take() {
        const Q7WIN_STRUCT *row0 = nullptr;
        std::vector<q7win::ControlView> controls = q7win::Controls();
        for (const auto &c : controls)
            if (c.x == 27 && c.y == 566) row0 = c.desc;  // the exit button is row 0
        ASSERT_NE(row0, nullptr);
        for (const auto &c : controls)
            rows_["h" + std::to_string(reinterpret_cast<uintptr_t>(c.handle))] = "r" + std::to_string(c.desc - row0);
    }
    // Handles become row names; a made control's line keeps only its row, and
    // a label's line its row without the text (the string index is journaled).
    std::string Name(const std::string &line) const {
        std::istringstream words(line);
        std::vector<std::string> out;
        for (std::string w; words >> w;) out.push_back(rows_.count(w) ? rows_.at(w) : w);
        if (out.empty()) return line;
        if (out[0] == "Q7WinCreateChild" && out.size() >= 2) return out[0] + " " + out.back();
        if (out[0] == "Q7WinTextBoxAddLineUnicode" && out.size() >= 2) return out[0] + " " + out[1];
        std::string joined;
        for (const std::string &w : out) joined += (joined.empty() ? "" : " ") + w;
        return joined;
    }

private:
    std::map<std::string, std::string> rows_;
};

std::vector<std::string> Labels(std::initializer_list<std::pair<int, int>> rowsAndStrings) {
    std::vector<std::string> out;
    for (auto [row, string] : rowsAndStrings) {
        std::string r = "r" + std::to_string(row);
        out.insert(out.end(), {"Q7WinCreateChild " + r, "StrGetStringByIndex " + std::to_string(string),
                               "Q7WinTextBoxAddLineUnicode " + r});
    }
    return out;
}

std::vector<std::string> Destroys(std::initializer_list<int> rows) {
    std::vector<std::string> out;
    for (int row : rows) out.push_back("Q7WinDestroyChild r" + std::to_string(row));
    return out;
}

// Both halves call by call, each control named by its row: the teardown over
// null handles, the join half, then the create half, and after the exit the
// create half's and then the join half's controls destroyed, each in its own order.
TEST(Lifecycle, HalvesAreMadeAndDestroyedCallByCallInTheirOrder) {
    Host host;
    RowNames rows;
    host.script.call([&rows] { rows.Take(); }).click(kExitButton.x, kExitButton.y);
    EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();

    std::vector<std::string> journal = host.Journal();
    auto exitMade = std::find_if(journal.begin(), journal.end(), [](const std::string &l) {
        return l.rfind("Q7WinCreateChild button 27 566 ", 0) == 0;
    });
    auto mainLoop = std::find(exitMade, journal.end(), "Q7WinLoop");
    auto loopEnd = std::find(mainLoop, journal.end(), "Q7WinLoop returned");
    auto backgroundOff = std::find(loopEnd, journal.end(), "Q7WinSetBackground 0");
    ASSERT_NE(backgroundOff, journal.end());
    std::vector<std::string> made, destroyed;
    for (auto it = exitMade + 1; it != mainLoop; ++it) made.push_back(rows.Name(*it));
    for (auto it = loopEnd + 1; it != backgroundOff; ++it) destroyed.push_back(rows.Name(*it));

    std::vector<std::string> expectedMade(23, "Q7WinDestroyChild 0");
    for (const std::vector<std::string> &part : {
             Labels({{1, 5100}, {2, 5211}, {3, 5163}, {4, 5212}}),
             std::vector<std::string>{
                 "StrGetStringByIndex 5098", "Q7WinCreateChild r8",
                 "Q7WinCreateChild r5", "Q7WinEditBoxSetKeyProc r5", "Q7WinEditBoxSetKeyPostProc r5",
                 "Q7WinCreateChild r6", "Q7WinEditBoxSetTabNext r5 r6", "Q7WinEditBoxSetTabNext r6 r5",
                 "Q7WinCreateChild r7", "Q7WinTextBoxSetNumColumns r7 2", "Q7WinTextBoxSetColumnX r7 1 135",
                 "Q7WinCreateChild r9",
                 "Q7NetSendToServer 0 03",
                 "Q7WinSetKeyFocus r5",
                 "Q7WinChildSetEnabled r8 0"},
             Labels({{10, 5099}, {11, 5211}, {12, 5163}, {13, 5194}, {14, 5195}, {15, 5196}, {16, 5197}}),
             std::vector<std::string>{
                 "StrGetStringByIndex 5097", "Q7WinCreateChild r22",
                 "Q7WinCreateChild r17", "Q7WinEditBoxSetKeyProc r17", "Q7WinEditBoxSetKeyPostProc r17",
                 "Q7WinCreateChild r18", "Q7WinEditBoxSetKeyProc r18",
                 "Q7WinCreateChild r19", "Q7WinEditBoxSetKeyProc r19",
                 "Q7WinEditBoxSetTabNext r17 r18", "Q7WinEditBoxSetTabNext r18 r19", "Q7WinEditBoxSetTabNext r19 r17",
                 "Q7WinCreateChild r20", "Q7WinEditBoxSetStringUTF r20 \"8\"", "Q7WinEditBoxSetKeyProc r20",
                 "Q7WinCreateChild r21", "Q7WinEditBoxSetStringUTF r21 \"5\"", "Q7WinEditBoxSetKeyProc r21",
                 "Q7WinCreateChild r23",
                 "Q7WinSetKeyFocus r17",
                 "Q7WinChildSetEnabled r22 0"}})
        expectedMade.insert(expectedMade.end(), part.begin(), part.end());
    EXPECT_EQ(made, expectedMade);

    std::vector<std::string> expectedDestroyed = Destroys({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
    for (const std::string &line : Destroys({5, 6, 7, 9, 8, 1, 2, 3, 4})) expectedDestroyed.push_back(line);
    expectedDestroyed.push_back("Q7WinDestroyChild r0");
    EXPECT_EQ(destroyed, expectedDestroyed);

    // The network client is handed the host's own block inside INIT_PARAMS, not a copy.
    char block[32];
    std::snprintf(block, sizeof block, "%#llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&host.params.tConnectInfo)));
    std::vector<std::string> init = host.Journal({"Q7NetClientInit"});
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].rfind(std::string("Q7NetClientInit 0 ") + block + " ", 0), 0u) << init[0];
}

// Until the server attaches, the window shows the cursor and nothing else, and
// no input reaches the module; server messages other than the attachment are
// taken without ending the wait.
TEST(Lifecycle, AttachWaitShowsOnlyTheCursorAndIgnoresInput) {
    struct Look {
        size_t controls = 99, queued = 99;
        bool background = true;
        std::string cursor;
        int loopsRun = -1;
    };
    auto look = [](Look &into) {
        return [&into] {
            into.controls = q7win::Controls().size();
            into.queued = q7net::QueueLength();
            into.background = q7win::Screen().background != nullptr;
            into.cursor = q7win::CelFile(q7win::Screen().cursor);
            into.loopsRun = q7win::Screen().loopsRun;
        };
    };
    Host host;
    Look messagesTaken, afterInput, attached;
    host.script.idle(3)
        .call([] {
            for (const q7net::Bytes &m : {q7test::Detached(), q7test::Message({2}), q7test::Entry("Early", 1),
                                          q7test::EndMarker(), q7test::Message({255})})
                ASSERT_TRUE(q7net::Deliver(m));
        })
        .idle(10)
        .call(look(messagesTaken))
        // As the window hands them over: a script's input would wait for the screen.
        .call([] {
            q7win::Click(kExitButton.x, kExitButton.y);
            q7win::Click(q7test::kCreateButton.x, q7test::kCreateButton.y);
            q7win::TypeText("x");
            q7win::PressKey(q7win::Key::Enter);
            q7win::PressKey(q7win::Key::Up);  // Escape would leave: it closes, as the window does
        })
        .idle(3)
        .call(look(afterInput))
        .call([] { ASSERT_TRUE(q7net::Deliver(q7test::Attached())); })
        .call(look(attached))
        .click(kExitButton.x, kExitButton.y);
    EXPECT_EQ(host.Run(), MODSTATE_CANCEL);
    q7test::ExpectScriptDone();

    for (const Look *during : {&messagesTaken, &afterInput}) {
        EXPECT_EQ(during->controls, 0u);
        EXPECT_EQ(during->queued, 0u) << "the wait takes every message";
        EXPECT_FALSE(during->background);
        EXPECT_NE(during->cursor.find("ohand"), std::string::npos) << during->cursor;
        EXPECT_EQ(during->loopsRun, 1) << "still the first loop";
    }
    EXPECT_GT(attached.controls, 0u);
    EXPECT_TRUE(attached.background);
    EXPECT_EQ(attached.loopsRun, 2);

    // Nothing the player did during the wait reached a control or a callback.
    std::vector<std::string> journal = host.Journal();
    auto waitEnd = std::find(journal.begin(), journal.end(), "Q7WinLoop returned");
    ASSERT_NE(waitEnd, journal.end());
    std::vector<std::string> wait(journal.begin(), waitEnd);
    ASSERT_GE(wait.size(), 2u);
    for (const std::string &line : wait) {
        EXPECT_NE(FirstWord(line), "press") << line;
        EXPECT_NE(FirstWord(line), "Q7WinCreateChild") << line;
    }
    EXPECT_EQ(std::count(wait.begin(), wait.end(), "Q7WinQuitLoop"), 1);
    EXPECT_EQ(std::count(wait.begin(), wait.end(), "Q7NetGetCltSysMsg -> 1 type 1"), 1) << "the detach was taken";
    EXPECT_EQ(wait.back(), "Q7WinQuitLoop");
    EXPECT_EQ(wait[wait.size() - 2], "Q7NetGetCltSysMsg -> 1 type 0");
}

// An archive of the test's own, with the shipped string table and only some images.
class LifecycleMissingImages : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_ / "GLOBAL" / "LANG");
        std::filesystem::copy_file(std::filesystem::path(Host::DataFolder()) / "GLOBAL" / "LANG" / "strings.txt",
                                   folder_ / "GLOBAL" / "LANG" / "strings.txt");
    }

    // Copies the named images of the shipped archive and removes the others.
    void Keep(const std::set<std::string> &images) {
        std::filesystem::remove_all(folder_ / "GLOBAL" / "UI");
        const std::filesystem::path shipped = std::filesystem::path(Host::DataFolder()) / "GLOBAL" / "UI";
        for (const auto &entry : std::filesystem::recursive_directory_iterator(shipped)) {
            if (!entry.is_regular_file() || !images.count(entry.path().stem().string())) continue;
            std::filesystem::path to = folder_ / "GLOBAL" / "UI" / std::filesystem::relative(entry.path(), shipped);
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::copy_file(entry.path(), to);
        }
    }
    q7test::TempFolder folder_{"q7_lifecycle_images"};
};

TEST_F(LifecycleMissingImages, ScreenRunsAndOnlyLoadedImagesAreFreed) {
    const std::set<std::string> cases[] = {
        {"langamebckg", "scrollbar", "widebuttonblank"},
        {"ohand", "joingameclickbox"},
        {},
    };
    for (const std::set<std::string> &present : cases) {
        std::set<std::string> missing;
        for (const char *image : kImages)
            if (!present.count(image)) missing.insert(image);
        SCOPED_TRACE(std::to_string(present.size()) + " images present");
        Keep(present);
        Host host;
        host.UseArchive(folder_.path().string());
        host.script.idle(2).click(kExitButton.x, kExitButton.y);
        EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
        q7test::ExpectScriptDone();

        std::vector<std::string> loads, frees;
        for (const std::string &line : Fold(host.Journal()).steps) {
            if (FirstWord(line) == "Q7WinArchiveLoadCel") loads.push_back(line);
            if (FirstWord(line) == "Q7WinArchiveFreeCel") frees.push_back(line);
        }
        EXPECT_EQ(loads, Loads(missing));
        std::vector<std::string> expected;
        for (const char *image : kImages)
            if (present.count(image)) expected.push_back(std::string("Q7WinArchiveFreeCel ") + image);
        EXPECT_EQ(frees, expected);
        ExpectNothingLeft();
    }
}

TEST(Lifecycle, SecondScreenInTheSameModuleStartsAfresh) {
    Host host;
    std::vector<Skeleton> screens;
    for (int screen = 0; screen < 2; ++screen) {
        SCOPED_TRACE("screen " + std::to_string(screen + 1));
        q7host::JournalClear();
        host.script.idle(2).click(kExitButton.x, kExitButton.y);
        EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL);
        q7test::ExpectScriptDone();
        screens.push_back(Fold(host.Journal()));
        ExpectNothingLeft();
    }
    // The same steps: six images loaded, every half handle null before the halves are made.
    EXPECT_EQ(screens[1].steps, ExitScreen(false));
    EXPECT_EQ(screens[1].halfMade.size(), screens[0].halfMade.size());
}

}  // namespace
