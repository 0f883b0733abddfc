// Trust on first use: the servers the player knows by name, the file that
// keeps them, a changed identity refused and accepted, bad lines, and a link
// planted in the file's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "frontend/q7frontend/known_servers.h"

namespace {

namespace fs = std::filesystem;
using q7fe::KnownServers;
using Verdict = q7fe::KnownServers::Verdict;

// Builds identities from small numbers and drives KnownServers through its file. Load reads the
// file, Check compares a name and an identity with what is held, and Remember updates memory and
// writes the file; a second Load on the same folder then shows what reached the disk. The same
// number gives the same identity, so tests call the helper again instead of keeping the value.
// Remember can return false because nothing could be saved, while Check still answers from memory
// for the rest of the run.
q7proto::Identity IdentityNumbered(uint8_t n) { return q7proto::IdentityKey::FromSeed({n}).Public(); }

// Two lower-case digits for a byte, high half first: 0xAB becomes 'a' (0xAB >> 4 is 10) and 'b'
// (0xAB & 0xF is 11). The 64 digits a line needs stand for 32 bytes.
std::string Hex(const q7proto::Identity &identity) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : identity) hex += {kDigits[b >> 4], kDigits[b & 0xF]};
    return hex;
}

class KnownServersFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("q7-known-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Folder() const { return folder_.string(); }
    // Takes the name from KnownServers, so what a test plants is what Load will read.
    fs::path File() const { return folder_ / KnownServers::kFileName; }
    void Write(const fs::path &path, const std::string &text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string Read(const fs::path &path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    KnownServers Load(std::vector<std::string> *warnings = nullptr) const {
        std::vector<std::string> ignored;
        return KnownServers::Load(Folder(), warnings ? warnings : &ignored);
    }
    fs::path folder_;
};

TEST_F(KnownServersFile, FirstUseIsKeptAndAChangedIdentityIsToldUntilThePlayerAcceptsIt) {
    const auto upstairs = IdentityNumbered(1), impostor = IdentityNumbered(2);
    KnownServers known = Load();
    EXPECT_EQ(known.Check("Upstairs", upstairs), Verdict::kNew);
    // Check stores nothing: after a kNew verdict the name stays unknown until Remember.
    EXPECT_FALSE(known.Knows("Upstairs"));
    std::string error;
    ASSERT_TRUE(known.Remember("Upstairs", upstairs, &error)) << error;
    // The same identity goes under a second name, one with a space and an apostrophe; the
    // acceptance further down must leave this entry as it is.
    ASSERT_TRUE(known.Remember("Ada's LAN", impostor, &error)) << error;

    // Another run of the front end reads what this one kept.
    std::vector<std::string> warnings;
    KnownServers later = Load(&warnings);
    // The message is evaluated only when the check fails, so warnings[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(later.Check("Upstairs", upstairs), Verdict::kKnown);
    EXPECT_EQ(later.Check("Upstairs", impostor), Verdict::kChanged) << "another server's identity under a known name";
    EXPECT_EQ(later.Check("upstairs", impostor), Verdict::kNew) << "names are compared as they are";
    EXPECT_EQ(later.IdentityOf("Ada's LAN"), impostor);
    EXPECT_EQ(std::string(q7fe::IdentityMark(Verdict::kChanged)), "identity changed");
    EXPECT_EQ(std::string(q7fe::IdentityMark(Verdict::kNew)), "new");
    EXPECT_EQ(std::string(q7fe::IdentityMark(Verdict::kKnown)), "");

    // What the player reads: the name, both identities, why, and how to accept.
    std::string message = q7fe::ChangedIdentityMessage("Upstairs", upstairs, impostor);
    for (const std::string &part : {std::string("\"Upstairs\""), q7proto::Fingerprint(upstairs),
                                    q7proto::Fingerprint(impostor), std::string("posing as it"),
                                    std::string(q7fe::kAcceptIdentityOption) + " \"Upstairs\"",
                                    std::string(q7fe::kAcceptIdentityButton)})
        EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    EXPECT_LT(message.find(q7proto::Fingerprint(impostor)), message.find(q7proto::Fingerprint(upstairs)))
        << "the new identity first: " << message;

    // Accepting the new one: from then on it is the known one, the old is not.
    ASSERT_TRUE(later.Remember("Upstairs", impostor, &error)) << error;
    KnownServers accepted = Load();
    EXPECT_EQ(accepted.Check("Upstairs", impostor), Verdict::kKnown);
    EXPECT_EQ(accepted.Check("Upstairs", upstairs), Verdict::kChanged);
    EXPECT_EQ(accepted.Check("Ada's LAN", impostor), Verdict::kKnown);
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // The mask drops the file type bits; 0600 leaves read and write to the owner and nothing to
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the player's alone";
#endif
}

// Two front ends of the player's save at about the same time: neither loses
// what the other kept.
TEST_F(KnownServersFile, FrontEndsThatSaveInTurnKeepEachOthersServers) {
    // Both load before either saves, so two knows nothing of Upstairs when it writes. Remember has
    // to take in what the file holds by then; writing memory alone would leave just Basement.
    KnownServers one = Load(), two = Load();
    std::string error;
    ASSERT_TRUE(one.Remember("Upstairs", IdentityNumbered(1), &error)) << error;
    ASSERT_TRUE(two.Remember("Basement", IdentityNumbered(2), &error)) << error;
    KnownServers both = Load();
    EXPECT_EQ(both.Check("Upstairs", IdentityNumbered(1)), Verdict::kKnown);
    EXPECT_EQ(both.Check("Basement", IdentityNumbered(2)), Verdict::kKnown);
}

TEST_F(KnownServersFile, BadLinesAreNamedIgnoredAndKeptAsTheyWere) {
    const std::string good = Hex(IdentityNumbered(1)) + " Upstairs";
    // The faults range from 62 digits instead of 64 to a tab for the space and a missing or empty
    // name. The two long names meet different limits: 64 digits, a space and 256 letters make 321
    // bytes, still a line but with a name one byte too long, while 400 letters make 465 and fail
    // on the line's length. The last row repeats the good line's name, so it has to come after
    // that line.
    struct Case {
        std::string line;
        const char *told;
    } cases[] = {
        {Hex(IdentityNumbered(2)).substr(2) + " Short", "expected an identity of 64 hex digits"},
        {std::string(64, 'z') + " Not hex", "expected an identity of 64 hex digits"},
        {Hex(IdentityNumbered(2)) + "\tTabbed", "expected an identity of 64 hex digits"},
        {Hex(IdentityNumbered(2)), "expected an identity of 64 hex digits"},
        {Hex(IdentityNumbered(2)) + " ", "expected an identity of 64 hex digits"},
        {Hex(IdentityNumbered(2)) + " Esc\x1b[2Jape", "holds a control character"},
        {Hex(IdentityNumbered(2)) + " Evil\xe2\x80\xae" "txt", "bidirectional"},
        {Hex(IdentityNumbered(2)) + " Bad\xff", "is not valid UTF-8"},
        {Hex(IdentityNumbered(2)) + " " + std::string(256, 'n'), "1 to 255 bytes"},
        {Hex(IdentityNumbered(2)) + " " + std::string(400, 'n'), "a line longer than"},
        {Hex(IdentityNumbered(2)) + " Upstairs", "a second line for \"Upstairs\"; the first counts"},
    };
    std::string text = "# servers\n" + good + "\n";
    for (const auto &c : cases) text += c.line + "\n";
    // A good line after all the bad ones shows that loading goes on past them; the CR must not
    // become part of the name.
    text += Hex(IdentityNumbered(3)) + " Basement\r\n";
    Write(File(), text);

    std::vector<std::string> warnings;
    KnownServers known = Load(&warnings);
    // An ASSERT because the loop indexes warnings by case. The equal count also means that the
    // comment and the two good lines drew none.
    ASSERT_EQ(warnings.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string where = File().string() + ":" + std::to_string(i + 3) + ": ";
        EXPECT_EQ(warnings[i].rfind(where, 0), 0u) << warnings[i];
        EXPECT_NE(warnings[i].find(cases[i].told), std::string::npos) << warnings[i];
        EXPECT_EQ(warnings[i].find('\x1b'), std::string::npos) << "a warning never carries the line's bytes";
    }
    EXPECT_EQ(known.Check("Upstairs", IdentityNumbered(1)), Verdict::kKnown);
    EXPECT_EQ(known.Check("Basement", IdentityNumbered(3)), Verdict::kKnown) << "a line that ends in CR LF";
    EXPECT_FALSE(known.Knows("Short"));

    std::string error;
    // Saving has to carry the refused lines over byte for byte, and leave the head of the file in
    // its old order.
    ASSERT_TRUE(known.Remember("Attic", IdentityNumbered(4), &error)) << error;
    std::string saved = Read(File());
    for (const auto &c : cases) EXPECT_NE(saved.find(c.line + "\n"), std::string::npos) << "kept: " << c.line;
    EXPECT_EQ(saved.rfind("# servers\n" + good + "\n", 0), 0u) << saved;
    EXPECT_NE(saved.find(Hex(IdentityNumbered(4)) + " Attic\n"), std::string::npos);

    // A name the file could not hold is not remembered at all.
    EXPECT_FALSE(known.Remember("Two\nlines", IdentityNumbered(5), &error));
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
    EXPECT_EQ(Read(File()), saved);
}

TEST_F(KnownServersFile, AFileReadOnlyInPartIsNeverWrittenOver) {
    // The first line is good and 74 bytes long, so the file is 74 bytes over the limit. Load uses
    // nothing of it, not even that line. A save would wipe out whatever was left unread, hence
    // Remember writes nothing and keeps the server in memory.
    std::string huge = Hex(IdentityNumbered(1)) + " Upstairs\n" + std::string(KnownServers::kMaxFileBytes, '#');
    Write(File(), huge);
    std::vector<std::string> warnings;
    KnownServers known = Load(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("larger than"), std::string::npos) << warnings[0];
    EXPECT_EQ(known.Check("Upstairs", IdentityNumbered(1)), Verdict::kNew);
    std::string error;
    EXPECT_FALSE(known.Remember("Upstairs", IdentityNumbered(1), &error));
    EXPECT_NE(error.find("for this run only"), std::string::npos) << error;
    EXPECT_EQ(known.Check("Upstairs", IdentityNumbered(1)), Verdict::kKnown) << "kept for this run";
    EXPECT_EQ(Read(File()), huge);
}

TEST_F(KnownServersFile, WithoutAFolderNothingIsSavedAndTheRunStillKnows) {
    KnownServers known = KnownServers::Load("", nullptr);
    std::string error;
    // False means not saved, not forgotten: the last check finds the server in memory.
    EXPECT_FALSE(known.Remember("Upstairs", IdentityNumbered(1), &error));
    EXPECT_NE(error.find("no settings folder"), std::string::npos) << error;
    EXPECT_EQ(known.Check("Upstairs", IdentityNumbered(1)), Verdict::kKnown);
}

#if !defined(_WIN32)
// A link planted in the file's place: its target is neither read (it could
// hold identities of the planter's choosing) nor written.
TEST_F(KnownServersFile, APlantedLinkIsNotFollowed) {
    const fs::path target = folder_ / "planted";
    const std::string planted = Hex(IdentityNumbered(9)) + " Upstairs\n";
    Write(target, planted);
    fs::create_symlink(target, File());

    std::vector<std::string> warnings;
    KnownServers known = Load(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("is a symbolic link"), std::string::npos) << warnings[0];
    EXPECT_EQ(known.Check("Upstairs", IdentityNumbered(9)), Verdict::kNew) << "the planted identity was trusted";

    std::string error;
    // Unlike the file that is too large, a link does not stop the save: the link itself is
    // replaced, so the reload below reads the new file and no longer reaches the target.
    ASSERT_TRUE(known.Remember("Upstairs", IdentityNumbered(1), &error)) << error;
    EXPECT_FALSE(fs::is_symlink(File())) << "a file of its own took the link's place";
    EXPECT_EQ(Read(target), planted) << "the link's target was written";
    EXPECT_EQ(Load().Check("Upstairs", IdentityNumbered(1)), Verdict::kKnown);
}
#endif

}  // namespace
