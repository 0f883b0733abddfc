// Archive paths: backslashes, no extension, any case, never outside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frontend/q7host/q7host.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

TEST(Archive, ResolvesPathsWithoutRegardToCaseOrExtensionAndStaysInsideTheFolder) {
    q7host::ResetAll();
    q7test::TempFolder temp("q7archive_test");
    fs::path dir = temp / "archive";
    fs::create_directories(dir / "global" / "ui" / "BigMenu");
    fs::create_directories(dir / "global" / "ui" / "frontend");
    std::ofstream(dir / "global" / "ui" / "BigMenu" / "langamebckg.png") << "png";
    std::ofstream(dir / "global" / "ui" / "frontend" / "mediumbuttonblank.png") << "png2";
    std::ofstream(dir / "secret.txt") << "outside";
    fs::create_directories(dir.parent_path() / "q7archive_outside");
    std::ofstream(dir.parent_path() / "q7archive_outside" / "x.png") << "x";
    q7host::ArchiveSetFolder(dir.string());

    struct Case {
        const char *path;
        bool found;
    } cases[] = {
        {"DATA\\GLOBAL\\UI\\BIGMENU\\langamebckg", true},
        {"data\\global\\ui\\bigmenu\\LANGAMEBCKG", true},
        {"DATA\\GLOBAL\\UI\\FrontEnd\\MediumButtonBlank", true},
        {"DATA\\GLOBAL\\UI\\BIGMENU\\langamebckg.png", true},
        {"DATA\\GLOBAL\\UI\\BIGMENU\\missing", false},
        {"GLOBAL\\UI\\BIGMENU\\langamebckg", false},          // not under DATA
        {"DATA\\GLOBAL\\UI\\..\\UI\\BIGMENU\\langamebckg", false},
        {"DATA\\..\\q7archive_outside\\x", false},
        {"DATA\\C:\\x", false},
        {"DATA\\GLOBAL\\UI\\BIGMENU\\", false},
        {"DATA", false},
    };
    for (const auto &c : cases) EXPECT_EQ(q7host::ArchiveResolve(c.path).has_value(), c.found) << c.path;
    EXPECT_EQ(q7host::ArchiveRead("DATA\\GLOBAL\\UI\\FRONTEND\\mediumbuttonblank").value_or(""), "png2");
}
