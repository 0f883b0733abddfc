// A server's long-term identity: the welcome that proves it, what a front end
// refuses of a welcome, the key file's rules, and the real server signing
// with the key it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "protocol/identity_key.h"
#include "protocol/private_file.h"
#include "protocol/secure_channel.h"
#include "server_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace q7lantest;
using q7proto::IdentityKey;
using q7proto::SecureChannel;

Bytes WelcomeFor(const SecureChannel &client, const IdentityKey &key) {
    Bytes welcome;
    std::string error;
    auto server = SecureChannel::Server(client.Hello().data(), client.Hello().size(), key, &welcome, &error);
    EXPECT_TRUE(server) << error;
    return welcome;
}

TEST(ServerIdentity, TheWelcomeProvesTheServersKeyAndTheFrontEndSeesWhichOne) {
    IdentityKey key = IdentityKey::Generate();
    SecureChannel client = SecureChannel::Client();
    Bytes welcome = WelcomeFor(client, key);
    ASSERT_EQ(welcome.size(), sizeof(q7proto::LanSecureWelcome));
    std::string error;
    ASSERT_TRUE(client.Accept(welcome.data(), welcome.size(), &error)) << error;
    EXPECT_EQ(client.ServerIdentity(), key.Public());

    // Another server's welcome names another identity, which the front end
    // sees (and known_servers.h refuses under a name it knows).
    IdentityKey other = IdentityKey::Generate();
    SecureChannel second = SecureChannel::Client();
    Bytes theirs = WelcomeFor(second, other);
    ASSERT_TRUE(second.Accept(theirs.data(), theirs.size(), &error)) << error;
    EXPECT_EQ(second.ServerIdentity(), other.Public());
    EXPECT_NE(second.ServerIdentity(), key.Public());
}

// Whatever someone between the two sides changes in a welcome, or a welcome
// made for another connection, is refused, and the channel stays shut.
TEST(ServerIdentity, AWelcomeThatIsNotTheServersOwnForThisHelloIsRefused) {
    const IdentityKey server = IdentityKey::Generate();
    const IdentityKey impostor = IdentityKey::Generate();
    using Welcome = q7proto::LanSecureWelcome;
    struct Case {
        const char *what;
        std::function<Bytes(const SecureChannel &client)> make;
        const char *told;
    } cases[] = {
        {"a flipped bit in the signature",
         [&](const SecureChannel &c) {
             Bytes w = WelcomeFor(c, server);
             w[offsetof(Welcome, abSignature) + 10] ^= 0x01;
             return w;
         },
         "not signed by the identity it names"},
        {"another identity put in place of the server's",
         [&](const SecureChannel &c) {
             Bytes w = WelcomeFor(c, server);
             std::memcpy(w.data() + offsetof(Welcome, abIdentity), impostor.Public().data(), 32);
             return w;
         },
         "not signed by the identity it names"},
        {"the ephemeral key swapped for one of the relay's own",
         [&](const SecureChannel &c) {
             Bytes w = WelcomeFor(c, server);
             SecureChannel relay = SecureChannel::Client();
             std::memcpy(w.data() + offsetof(Welcome, abPublicKey), relay.Hello().data() + 3, 32);
             return w;
         },
         "not signed by the identity it names"},
        {"the server's welcome to another front end's hello, passed on",
         [&](const SecureChannel &) {
             SecureChannel elsewhere = SecureChannel::Client();
             return WelcomeFor(elsewhere, server);
         },
         "not signed by the identity it names"},
        {"cut short by its last byte",
         [&](const SecureChannel &c) {
             Bytes w = WelcomeFor(c, server);
             w.pop_back();
             return w;
         },
         "wrong size"},
        {"a welcome of the old form, without identity",
         [&](const SecureChannel &c) {
             Bytes w = WelcomeFor(c, server);
             w.resize(sizeof(q7proto::LanSecureHello));
             return w;
         },
         "wrong size"},
    };
    for (const auto &c : cases) {
        SecureChannel client = SecureChannel::Client();
        Bytes welcome = c.make(client);
        std::string told;
        EXPECT_FALSE(client.Accept(welcome.data(), welcome.size(), &told)) << c.what;
        EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
        EXPECT_FALSE(client.Open()) << c.what;
        EXPECT_TRUE(client.Seal(Bytes{q7proto::LAN_KEEPALIVE}).empty()) << c.what;
    }
}

// The real server signs with the key it is given; without one it makes its
// own at start, another for every server.
TEST_F(ServerTest, TheServerSignsWithTheIdentityItIsGiven) {
    auto key = std::make_shared<const IdentityKey>(IdentityKey::Generate());
    q7lan::Options options;
    options.identity = key;
    StartServer(options);
    EXPECT_EQ(server.PublicIdentity(), key->Public());
    for (int connection = 0; connection < 2; ++connection) {
        auto client = Attach();
        SecureFrontEnd front(OverSocket(*client));
        ASSERT_TRUE(front.Open());
        EXPECT_EQ(front.Channel().ServerIdentity(), key->Public()) << "connection " << connection;
    }

    q7lan::Server unnamed{[](std::string_view) {}};
    q7lan::Options plain;
    plain.port = 0;
    ASSERT_TRUE(unnamed.Start(plain));
    EXPECT_NE(unnamed.PublicIdentity(), q7proto::Identity{});
    EXPECT_NE(unnamed.PublicIdentity(), key->Public());
}

class KeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("q7-identity-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string &name) const { return (folder_ / name).string(); }
    void Write(const std::string &name, const std::string &text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    fs::path folder_;
};

TEST_F(KeyFile, AMissingKeyIsMadeForItsOwnerAloneAndReadBackTheSame) {
    bool created = false;
    std::string error;
    auto first = q7proto::LoadOrCreateIdentityKey(Path("server.key"), false, &created, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(created);
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(stat(Path("server.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    auto again = q7proto::LoadOrCreateIdentityKey(Path("server.key"), false, &created, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(again->Public(), first->Public());
    // What one signs, the other's public half checks: the same key pair.
    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(q7proto::VerifySignature(first->Public(), data, sizeof data, again->Sign(data, sizeof data)));

    // Without makeFolder a missing folder is an error; with it, the folders
    // are made, the player's alone.
    EXPECT_FALSE(q7proto::LoadOrCreateIdentityKey(Path("none/server.key"), false, &created, &error));
    auto player = q7proto::LoadOrCreatePlayerIdentity(Path("settings/q7multilan"), &created, &error);
    ASSERT_TRUE(player) << error;
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "settings" / "q7multilan" / q7proto::kPlayerIdentityFile));
#if !defined(_WIN32)
    ASSERT_EQ(stat(Path("settings/q7multilan").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
    EXPECT_FALSE(q7proto::LoadOrCreatePlayerIdentity("", &created, &error));
}

// Servers started together on a machine with no key yet all end with the
// one key that was made first.
TEST_F(KeyFile, StartsAtOnceAgreeOnOneKey) {
    constexpr int kStarts = 8;
    std::vector<q7proto::Identity> seen(kStarts);
    std::atomic<int> made{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&, i] {
            bool created = false;
            std::string error;
            auto key = q7proto::LoadOrCreateIdentityKey(Path("shared.key"), false, &created, &error);
            EXPECT_TRUE(key) << error;
            if (key) seen[i] = key->Public();
            made += created;
        });
    for (auto &start : starts) start.join();
    EXPECT_EQ(made.load(), 1);
    for (const auto &identity : seen) EXPECT_EQ(identity, seen[0]);
}

TEST_F(KeyFile, AFileThatIsNotAKeyOfItsOwnersAloneIsRefusedWithWhy) {
    std::string good = IdentityKey::Generate().FileText();
    std::string error;
    struct Case {
        const char *what;
        std::string text;
        int mode;  // POSIX mode bits; 0: leave it to the case
        const char *told;
    } cases[] = {
        {"readable by its group", good, 0640, "chmod 600"},
        {"readable by everyone", good, 0644, "may be read or written by others (mode 0644)"},
        {"writable by everyone", good, 0602, "may be read or written by others"},
        {"no key in it", "# only a comment\n", 0600, "no key in it"},
        {"a key too short", "ed25519-seed 00ff\n", 0600, "line 1: expected \"ed25519-seed\" and 64 hex digits"},
        {"not hex", "ed25519-seed " + std::string(64, 'g') + "\n", 0600, "64 hex digits"},
        {"two keys", good + good.substr(good.find("ed25519")), 0600, "a second key"},
        {"larger than a key file is", std::string(q7proto::kMaxKeyFileBytes + 1, '#'), 0600, "larger than 4096 bytes"},
    };
    for (const auto &c : cases) {
#if defined(_WIN32)
        if (c.mode != 0600) continue;  // POSIX modes; Windows access lists are the next test's
#endif
        const std::string path = Path("refused.key");
        fs::remove(path);
        ASSERT_TRUE(q7proto::ReplacePrivateFile(path, c.text, &error)) << error;
#if !defined(_WIN32)
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
#endif
        bool created = true;
        EXPECT_FALSE(q7proto::LoadOrCreateIdentityKey(path, false, &created, &error)) << c.what;
        EXPECT_FALSE(created) << c.what;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.what << ": the message names the file: " << error;
    }
}

#if defined(_WIN32)
// An access list that lets everyone read the key: refused, as a POSIX mode
// that does.
TEST_F(KeyFile, AKeyEveryoneMayReadIsRefused) {
    std::string error;
    const std::string path = Path("shared.key");
    ASSERT_TRUE(q7proto::ReplacePrivateFile(path, IdentityKey::Generate().FileText(), &error)) << error;
    bool created = true;
    ASSERT_TRUE(q7proto::LoadOrCreateIdentityKey(path, false, &created, &error)) << error;

    uint8_t everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = GENERIC_READ;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &grant, nullptr, &acl), ERROR_SUCCESS);
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t *>(fs::path(path).c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
              ERROR_SUCCESS);
    LocalFree(acl);
    EXPECT_FALSE(q7proto::LoadOrCreateIdentityKey(path, false, &created, &error));
    EXPECT_NE(error.find("may be read or changed by"), std::string::npos) << error;
}
#endif

#if !defined(_WIN32)
// A link in the key file's place is not followed, nor is anything but a
// regular file read, and nothing is made over them.
TEST_F(KeyFile, ALinkOrAFolderInTheKeysPlaceIsRefusedAndLeftAlone) {
    Write("elsewhere.key", IdentityKey::Generate().FileText());
    ASSERT_EQ(chmod(Path("elsewhere.key").c_str(), 0600), 0);
    fs::create_symlink(folder_ / "elsewhere.key", folder_ / "linked.key");
    fs::create_symlink(folder_ / "nowhere.key", folder_ / "dangling.key");
    fs::create_directory(folder_ / "folder.key");
    struct Case {
        const char *name, *told;
    } cases[] = {
        {"linked.key", "is a symbolic link"},
        {"dangling.key", "is a symbolic link"},
        {"folder.key", "is not a regular file"},
    };
    for (const auto &c : cases) {
        bool created = true;
        std::string error;
        EXPECT_FALSE(q7proto::LoadOrCreateIdentityKey(Path(c.name), false, &created, &error)) << c.name;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(created) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder_ / "nowhere.key")) << "the dangling link's target was made";
    EXPECT_TRUE(fs::is_symlink(folder_ / "linked.key"));
}

TEST_F(KeyFile, AKeyOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    Write("theirs.key", IdentityKey::Generate().FileText());
    ASSERT_EQ(chmod(Path("theirs.key").c_str(), 0600), 0);
    ASSERT_EQ(chown(Path("theirs.key").c_str(), 65534, 65534), 0);
    bool created = true;
    std::string error;
    EXPECT_FALSE(q7proto::LoadOrCreateIdentityKey(Path("theirs.key"), false, &created, &error));
    EXPECT_NE(error.find("belongs to another user (uid 65534)"), std::string::npos) << error;
}
#endif

TEST(ServerIdentity, AFingerprintIsShortAndTellsKeysApart) {
    IdentityKey a = IdentityKey::Generate(), b = IdentityKey::Generate();
    std::string fa = q7proto::Fingerprint(a.Public());
    EXPECT_EQ(fa.size(), 29u) << fa;  // 24 hex digits in six groups
    EXPECT_EQ(fa, q7proto::Fingerprint(a.Public()));
    EXPECT_NE(fa, q7proto::Fingerprint(b.Public()));
    EXPECT_NE(a.FileText().find(fa), std::string::npos) << "the key file names its identity";
}

}  // namespace
