// The descriptor table, read back from the controls the screen makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/module_harness.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using q7test::Host;

// What a row's pfnCallback or pExtra holds.
enum class Ref { None, Exit, JoinList, JoinOk, Create, Scroll };

// One row as the screen's descriptor should hold it. Functions and the scroll record are named by
// Ref because their addresses are not known beforehand; CheckScreen learns each function's address
// from the first row that uses it.
struct ExpectedRow {
    uint32_t type;
    int x, y, w, h;
    uint32_t stringIndex;
    const char *image;  // under GLOBAL/UI, or nullptr for no image variable
    Ref callback;
    Ref extra;
    int fontId;         // 0: no font record
    uint32_t flags;
};

constexpr uint32_t E = WINTYPE_EDITBOX, T = WINTYPE_TEXTBOX, B = WINTYPE_BUTTON;
// Compared with nFontId of the row's font record. They must not be 0, which in fontId means that
// the row has no font.
constexpr int kChat = 4, kMenu30 = 2, kExocet8 = 1;

// The position in this array is the position of the descriptor in the module's table, so the order
// matters. What extra means depends on the type: for an edit box it is the confirm function, as in
// rows 17 and 18, which name the same function as the button in row 22.
const ExpectedRow kRows[24] = {
    //   nX   nY   nW   nH   str  image                          pfnCallback    pExtra       font   flags
    {B,  27, 566, 128,  35, 5061, "FrontEnd/MediumButtonBlank",  Ref::Exit,     Ref::None,   0,         0},  //  0
    {T, 496,  82, 200,  22,    0, nullptr,                       Ref::None,     Ref::None,   kMenu30,   2},  //  1
    {T, 428, 134, 150,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  //  2
    {T, 603, 134, 150,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  //  3
    {T, 433, 225, 200,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  //  4
    {E, 433, 156, 158,  20,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     0},  //  5
    {E, 608, 156, 158,  20,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     1},  //  6
    {T, 432, 399, 160, 173,    0, "BIGMENU/scrollbar",           Ref::JoinList, Ref::Scroll, kChat,     5},  //  7
    {B, 465, 510, 272,  35, 5098, "BIGMENU/widebuttonblank",     Ref::JoinOk,   Ref::None,   0,         0},  //  8
    {T, 612, 399, 157, 194,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     2},  //  9
    {T, 106,  82, 200,  22,    0, nullptr,                       Ref::None,     Ref::None,   kMenu30,   2},  // 10
    {T,  39, 134, 150,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  // 11
    {T, 215, 134, 150,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  // 12
    {T,  39, 202, 300,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  // 13
    {T, 261, 293, 300,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8, 16},  // 14
    {T, 248, 356, 300,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8, 16},  // 15
    {T, 316, 356, 150,  12,    0, nullptr,                       Ref::None,     Ref::None,   kExocet8,  0},  // 16
    {E,  44, 161, 158,  20,    0, nullptr,                       Ref::None,     Ref::Create, kChat,     0},  // 17
    {E, 220, 161, 158,  20,    0, nullptr,                       Ref::None,     Ref::Create, kChat,     1},  // 18
    {E,  44, 229, 333,  20,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     0},  // 19
    {E, 288, 295,  27,  20,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     0},  // 20
    {E, 288, 357,  27,  20,    0, nullptr,                       Ref::None,     Ref::None,   kChat,     0},  // 21
    {B,  64, 510, 272,  35, 5097, "BIGMENU/widebuttonblank",     Ref::Create,   Ref::None,   0,         0},  // 22
    {B,  42, 354,  15,  16,    0, "BIGMENU/joingameclickbox",    Ref::None,     Ref::None,   0,         2},  // 23
};

// Every image the screen loads, so that each row's image variable holds a
// handle the test can trace back to its file.
const char *const kImages[] = {
    "BIGMENU/langamebckg",        "CURSOR/ohand",
    "BIGMENU/scrollbar",          "FrontEnd/MediumButtonBlank",
    "BIGMENU/widebuttonblank",    "BIGMENU/joingameclickbox",
};

// Unknown types fall under TextBox too. That hides nothing, because CheckScreen compares the raw
// dwType separately.
q7win::Kind KindOf(uint32_t type) {
    switch (type) {
    case WINTYPE_EDITBOX: return q7win::Kind::EditBox;
    case WINTYPE_BUTTON: return q7win::Kind::Button;
    default: return q7win::Kind::TextBox;
    }
}

// An archive of the shipped string table and one small file per image.
class LayoutTable : public ::testing::Test {
protected:
    // Builds the archive before each test. The filesystem calls throw on failure, so a missing
    // string table ends the test here and not later with a half-filled folder.
    void SetUp() override {
        fs::create_directories(folder_ / "GLOBAL" / "LANG");
        fs::copy_file(fs::path(Host::DataFolder()) / "GLOBAL" / "LANG" / "strings.txt",
                      folder_ / "GLOBAL" / "LANG" / "strings.txt");
        for (const char *image : kImages) {
            fs::path file = ImageFile(image);
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << image;
        }
    }

    // Used both to write the files and to compare them, so the two sides cannot disagree about
    // folder or extension.
    fs::path ImageFile(const char *image) const { return folder_ / "GLOBAL" / "UI" / (std::string(image) + ".png"); }

    // Checks the 24 controls on screen against kRows. The rows are told apart
    // by where their descriptors lie in the table, not by their contents.
    void CheckScreen() const {
        std::vector<q7win::ControlView> controls = q7win::Controls();
        ASSERT_EQ(controls.size(), 24u);
        // The lowest descriptor address is taken as row 0, and each row number is the distance
        // from it divided by the descriptor size: a descriptor seven sizes above the base is row
        // 7.
        uintptr_t base = UINTPTR_MAX;
        for (const auto &c : controls) {
            ASSERT_NE(c.desc, nullptr);
            base = std::min(base, reinterpret_cast<uintptr_t>(c.desc));
        }
        std::map<size_t, q7win::ControlView> byRow;
        for (const auto &c : controls) {
            uintptr_t offset = reinterpret_cast<uintptr_t>(c.desc) - base;
            ASSERT_EQ(offset % sizeof(Q7WIN_STRUCT), 0u) << "descriptors lie in one table";
            size_t row = offset / sizeof(Q7WIN_STRUCT);
            ASSERT_LT(row, 24u);
            // With 24 controls, row numbers below 24 and no repeats, each row is present exactly
            // once. The lookups with at() further down depend on this.
            ASSERT_TRUE(byRow.emplace(row, c).second) << "row " << row << " made twice";
        }

        // Both maps gather addresses across the rows for the checks after the loop: one function
        // per Ref, and the set of different records seen for each font id.
        std::map<Ref, Q7WINCALLBACK> functions;
        std::map<int, std::set<const FONTDESC *>> fonts;
        for (size_t row = 0; row < 24; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const ExpectedRow &e = kRows[row];
            const q7win::ControlView &view = byRow.at(row);
            const Q7WIN_STRUCT &d = *view.desc;

            EXPECT_EQ(d.dwType, e.type);
            EXPECT_EQ(view.kind, KindOf(e.type));
            EXPECT_EQ(d.nX, e.x);
            EXPECT_EQ(d.nY, e.y);
            EXPECT_EQ(d.nWidth, e.w);
            EXPECT_EQ(d.nHeight, e.h);
            EXPECT_EQ(d.dwReserved, 0u);
            EXPECT_EQ(d.dwStringIndex, e.stringIndex);
            EXPECT_EQ(d.dwFlags, e.flags);

            if (!e.image) {
                EXPECT_EQ(d.phCel, nullptr);
            } else {
                // phCel points to a variable that holds the image handle, so both levels are
                // checked before the handle is used. A failed ASSERT leaves CheckScreen
                // altogether, and the remaining rows go unchecked.
                ASSERT_NE(d.phCel, nullptr);
                ASSERT_NE(*d.phCel, nullptr) << "the image variable is loaded before the control is made";
                EXPECT_EQ(view.cel, *d.phCel);
                std::string file = q7win::CelFile(*d.phCel);
                std::error_code ec;
                // Asks whether both paths lead to the same file, so a different spelling of the
                // path does not matter. With the error code, a missing file gives false and a
                // readable failure instead of an exception.
                EXPECT_TRUE(fs::equivalent(file, ImageFile(e.image), ec)) << file << " is not " << e.image;
            }

            if (e.fontId == 0) {
                EXPECT_EQ(d.ptFont, nullptr);
            } else {
                ASSERT_NE(d.ptFont, nullptr);
                EXPECT_EQ(d.ptFont->nFontId, e.fontId);
                EXPECT_EQ(d.ptFont->dwReserved, 0u);
                fonts[e.fontId].insert(d.ptFont);
            }

            // The first row with a given Ref records its pointer and later rows must match it.
            // Create is first met as the confirm function of row 17, then compared in rows 18 and
            // 22. The early return leaves only this lambda, not the row.
            auto expectFunction = [&](Ref ref, Q7WINCALLBACK fn) {
                if (ref == Ref::None) {
                    EXPECT_EQ(fn, nullptr);
                    return;
                }
                EXPECT_NE(fn, nullptr);
                auto [it, fresh] = functions.emplace(ref, fn);
                if (!fresh) {
                    EXPECT_EQ(fn, it->second) << "rows naming one callback share its pointer";
                }
            };
            expectFunction(e.callback, d.pfnCallback);
            // The row decides which member of pExtra is read: the confirm function for edit boxes,
            // the scroll record for row 7, and for the others a scroll pointer that must be null.
            if (e.type == WINTYPE_EDITBOX) {
                expectFunction(e.extra, d.pExtra.pfnConfirm);
            } else if (e.extra == Ref::Scroll) {
                ASSERT_NE(d.pExtra.ptScroll, nullptr);
                const SCROLLBARPOS &s = *d.pExtra.ptScroll;
                // 592 is the right edge of the list in row 7, 432 + 160, so the bar starts where
                // the text area ends. Its height equals the row's, but it begins 6 higher, at 393
                // against 399.
                EXPECT_EQ(s.nX, 592);
                EXPECT_EQ(s.nY, 393);
                EXPECT_EQ(s.nHeight, 173);
                EXPECT_EQ(s.dwReserved, 0u);
            } else {
                EXPECT_EQ(d.pExtra.ptScroll, nullptr);
            }
        }

        // Exit, JoinList, JoinOk and Create. None returns before it is recorded, and Scroll never
        // reaches expectFunction.
        EXPECT_EQ(functions.size(), 4u);
        // Two Refs with the same pointer would each pass the row checks; they show only here, as a
        // set smaller than the map.
        std::set<Q7WINCALLBACK> distinct;
        for (const auto &[ref, fn] : functions) distinct.insert(fn);
        EXPECT_EQ(distinct.size(), functions.size()) << "exit, list, join and create are four functions";
        for (const auto &[id, records] : fonts) EXPECT_EQ(records.size(), 1u) << "font " << id << " is one record";
        // Compares the addresses of the variables, not the handles, so two variables holding the
        // same image would fail.
        EXPECT_EQ(byRow.at(8).desc->phCel, byRow.at(22).desc->phCel) << "both OK buttons name one image variable";
    }

    q7test::TempFolder folder_{"q7_layout"};
};

// The second pass uses the same host after the first screen has closed, so a table or an image
// variable left changed by the first screen shows up as a mismatch.
TEST_F(LayoutTable, EveryScreenMakesAllRowsOnceAsTheTableGivesThem) {
    Host host;
    host.UseArchive(folder_.path().string());
    for (int screen = 0; screen < 2; ++screen) {
        SCOPED_TRACE("screen " + std::to_string(screen + 1));
        q7test::Point exit = q7test::CenterOf(27, 566, 128, 35);
        // The check runs as a script step because the controls exist only while the screen is
        // open. The click follows even when the check fails, so the screen still ends.
        host.script.call([&] { CheckScreen(); }).click(exit.x, exit.y);
        EXPECT_EQ(host.RunAttached(), MODSTATE_CANCEL) << "row 0 is the exit button";
        q7test::ExpectScriptDone();
    }
}

}  // namespace
