// Archive paths: backslashes, no extension, any case, never outside the folder,
// links included; reads within a size limit; what is remembered follows the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frontend/q7host/q7host.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder of the test's own, with an archive in it and a place outside the archive.
class ArchiveFolder : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("q7archive_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + info->name());
        fs::remove_all(root_);
        dir_ = root_ / "archive";
        outside_ = root_ / "outside";
        fs::create_directories(dir_);
        fs::create_directories(outside_);
    }
    void TearDown() override {
        q7host::ArchiveSetFolder("");
        fs::remove_all(root_);
    }
    void Write(const fs::path &file, const std::string &text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // False where this system will not make links (Windows without the right).
    bool Link(const fs::path &target, const fs::path &link, bool folder) {
        std::error_code ec;
        fs::create_directories(link.parent_path());
        if (folder) fs::create_directory_symlink(target, link, ec);
        else fs::create_symlink(target, link, ec);
        return !ec;
    }
    fs::path root_, dir_, outside_;
};

TEST_F(ArchiveFolder, ResolvesPathsWithoutRegardToCaseOrExtensionAndStaysInsideTheFolder) {
    Write(dir_ / "global" / "ui" / "BigMenu" / "langamebckg.png", "png");
    Write(dir_ / "global" / "ui" / "frontend" / "mediumbuttonblank.png", "png2");
    Write(dir_ / "secret.txt", "outside");
    Write(outside_ / "x.png", "x");
    q7host::ArchiveSetFolder(dir_.string());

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
        {"DATA\\..\\outside\\x", false},
        {"DATA\\C:\\x", false},
        {"DATA\\GLOBAL\\UI\\BIGMENU\\", false},
        {"DATA", false},
    };
    // Twice: the second time from what was remembered.
    for (int round = 0; round < 2; ++round)
        for (const auto &c : cases) EXPECT_EQ(q7host::ArchiveResolve(c.path).has_value(), c.found) << c.path;
    EXPECT_EQ(q7host::ArchiveRead("DATA\\GLOBAL\\UI\\FRONTEND\\mediumbuttonblank", 100).value_or(""), "png2");
}

TEST_F(ArchiveFolder, LinksThatLeadOutOfTheArchiveAreRefusedAndLinksInsideItAreFollowed) {
    Write(dir_ / "GLOBAL" / "LANG" / "real.txt", "inside");
    Write(outside_ / "strings.txt", "5061=Not ours");
    Write(outside_ / "UI" / "BIGMENU" / "langamebckg.png", "png");
    if (!Link(outside_ / "strings.txt", dir_ / "GLOBAL" / "LANG" / "strings.txt", false) ||
        !Link(outside_ / "UI", dir_ / "GLOBAL" / "UI", true) ||
        !Link(fs::path("real.txt"), dir_ / "GLOBAL" / "LANG" / "alias.txt", false) ||
        !Link(fs::path("..") / ".." / "..", dir_ / "GLOBAL" / "LANG" / "up", true))
        GTEST_SKIP() << "this system makes no symbolic links";
    // The archive may itself be reached through a link.
    ASSERT_TRUE(Link(dir_, root_ / "archive-link", true));

    struct Case {
        const char *path;
        bool found;
    } cases[] = {
        {"DATA\\GLOBAL\\LANG\\strings", false},                // a file linked from outside
        {"DATA\\GLOBAL\\UI\\BIGMENU\\langamebckg", false},     // a folder linked from outside
        {"DATA\\GLOBAL\\LANG\\up\\outside\\strings", false},    // a link up and out
        {"DATA\\GLOBAL\\LANG\\up\\archive\\GLOBAL\\LANG\\real", true},  // up and back in
        {"DATA\\GLOBAL\\LANG\\alias", true},                   // a link to a file inside
        {"DATA\\GLOBAL\\LANG\\real", true},
    };
    for (const fs::path &folder : {dir_, root_ / "archive-link"}) {
        q7host::ArchiveSetFolder(folder.string());
        for (const auto &c : cases)
            EXPECT_EQ(q7host::ArchiveResolve(c.path).has_value(), c.found) << folder << " " << c.path;
        EXPECT_FALSE(q7host::ArchiveRead("DATA\\GLOBAL\\LANG\\strings", 1000).has_value());
        EXPECT_EQ(q7host::ArchiveRead("DATA\\GLOBAL\\LANG\\alias", 1000).value_or(""), "inside");
    }

    // A file that was inside when it was found and has become a link out is not read.
    q7host::ArchiveSetFolder(dir_.string());
    std::optional<std::string> real = q7host::ArchiveResolve("DATA\\GLOBAL\\LANG\\real");
    ASSERT_TRUE(real);
    fs::remove(*real);
    ASSERT_TRUE(Link(outside_ / "strings.txt", *real, false));
    EXPECT_FALSE(q7host::ArchiveReadFile(*real, 1000).has_value());
}

TEST_F(ArchiveFolder, ReadsRefuseFilesPastTheirLimitAndSaySo) {
    Write(dir_ / "TABLE.txt", std::string(1000, 'x'));
    q7host::ArchiveSetFolder(dir_.string());
    struct Case {
        size_t limit;
        bool read;
    } cases[] = {{1000, true}, {999, false}, {0, false}, {1 << 20, true}};
    for (const auto &c : cases) {
        bool tooLarge = !c.read;  // each read must set it either way
        std::optional<std::string> text = q7host::ArchiveRead("DATA\\table", c.limit, &tooLarge);
        EXPECT_EQ(text.has_value(), c.read) << c.limit;
        EXPECT_EQ(tooLarge, !c.read) << c.limit;
        if (text) {
            EXPECT_EQ(text->size(), 1000u);
        }
    }
    bool tooLarge = true;
    EXPECT_FALSE(q7host::ArchiveRead("DATA\\missing", 10, &tooLarge).has_value());
    EXPECT_FALSE(tooLarge) << "a missing file is not a large one";
}

TEST_F(ArchiveFolder, WhatWasResolvedIsRememberedUntilTheFolderIsNamedAgain) {
    Write(dir_ / "UI" / "one.png", "1");
    Write(outside_ / "UI" / "one.png", "other");
    q7host::ArchiveSetFolder(dir_.string());
    EXPECT_EQ(q7host::ArchiveRead("DATA\\UI\\one", 100).value_or(""), "1");
    EXPECT_FALSE(q7host::ArchiveResolve("DATA\\UI\\two"));

    Write(dir_ / "UI" / "two.png", "2");
    fs::rename(dir_ / "UI" / "one.png", dir_ / "UI" / "uno.png");
    EXPECT_FALSE(q7host::ArchiveResolve("DATA\\UI\\one")) << "a file that went is not handed out";
    q7host::ArchiveSetFolder(dir_.string());
    EXPECT_EQ(q7host::ArchiveRead("DATA\\UI\\two", 100).value_or(""), "2");
    EXPECT_EQ(q7host::ArchiveRead("DATA\\UI\\uno", 100).value_or(""), "1");

    uint64_t generation = q7host::ArchiveGeneration();
    q7host::ArchiveSetFolder(outside_.string());  // another folder, the same paths
    EXPECT_GT(q7host::ArchiveGeneration(), generation);
    EXPECT_EQ(q7host::ArchiveRead("DATA\\UI\\one", 100).value_or(""), "other");
    q7host::ResetAll();  // resets keep the folder
    EXPECT_EQ(q7host::ArchiveRead("DATA\\UI\\one", 100).value_or(""), "other");
}

}  // namespace
