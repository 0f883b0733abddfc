// CPace's composition against the published test vectors of the IRTF CFRG
// draft (suite ristretto255 with SHA-512), and its abort conditions.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "protocol/cpace.h"

namespace {

using namespace q7proto::cpace;

Bytes Hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

template <size_t N>
std::array<uint8_t, N> Fixed(const std::string &text) {
    Bytes bytes = Hex(text);
    std::array<uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << text;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

template <class Container>
std::string HexOf(const Container &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// From the draft's appendix, "Definition and test vectors for string utility
// functions", "Testvector for lv_cat()" and the ordered concatenation and
// transcript sections.
TEST(CpaceStrings, LengthPrefixesConcatenationsAndTranscriptsMatchTheDraft) {
    Bytes range127, range128;
    for (int i = 0; i < 127; ++i) range127.push_back(static_cast<uint8_t>(i));
    range128 = range127;
    range128.push_back(127);
    struct Case {
        const char *section;
        Bytes got;
        std::string want;
    } cases[] = {
        {"prepend_len test vectors: b\"\"", PrependLen({}), "00"},
        {"prepend_len test vectors: b\"1234\"", PrependLen(Text("1234")), "0431323334"},
        {"prepend_len test vectors: 127 bytes", PrependLen(range127), "7f" + HexOf(range127)},
        {"prepend_len test vectors: 128 bytes", PrependLen(range128), "8001" + HexOf(range128)},
        {"Testvector for lv_cat()", LvCat({Text("1234"), Text("5"), {}, Text("678")}), "043132333401350003363738"},
    };
    for (const auto &c : cases) EXPECT_EQ(HexOf(c.got), c.want) << c.section;

    // Elements are 32 bytes here, so the draft's short strings are checked
    // through the same code on their bytes: transcript_ir is lv_cat twice,
    // and o_cat puts the larger string first.
    EXPECT_EQ(HexOf(LvCat({Text("123"), Text("PartyA")})) + HexOf(LvCat({Text("234"), Text("PartyB")})),
              "03313233065061727479410332333406506172747942")
        << "Test vectors transcript_ir function";
}

// "Test vector for CPace using group ristretto255 and hash SHA-512": each
// value from the subsection its name gives.
struct RistrettoVector {
    Bytes prs = Text("Password");
    Bytes ci = Hex("0b415f696e69746961746f720b425f726573706f6e646572");
    Bytes sid = Hex("7e4b4791d6a8ef019b936c79fb7f2c57");
    Bytes ada = Text("ADa"), adb = Text("ADb");
    // Test vectors for calculate_generator with group ristretto255
    std::string generatorString =
        "11435061636552697374726574746f3235350850617373776f726464"
        "00000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000"
        "00000000000000000000000000000000180b415f696e69746961746f"
        "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
        "2c57";
    std::string g = "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56";
    // Test vector for message from A / from B
    std::string ya = "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08";
    std::string Ya = "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157";
    std::string yb = "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d";
    std::string Yb = "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258";
    // Test vector for secret points K
    std::string K = "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f";
    // Test vector for ISK calculation initiator/responder
    std::string transcriptIr =
        "20d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0e"
        "ec482b915703414461203ea7e0b19560d7c0b0f5734f63b955286dfa"
        "8232b5ebe63324e2d9e7433f725803414462";
    std::string iskIr =
        "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dc"
        "ae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c"
        "3fa2068af7900447";
    // Test vector for ISK calculation parallel execution
    std::string transcriptOc =
        "6f6320d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f"
        "8d0eec482b915703414461203ea7e0b19560d7c0b0f5734f63b95528"
        "6dfa8232b5ebe63324e2d9e7433f725803414462";
    std::string iskOc =
        "544199d71f62f8d9a1fee55727e24fe4a45844593c2b6013c4fa3969"
        "d0e5debb2244675c0b43397cbb68d342b01fc0f98fc961469a25134d"
        "e9f0f813c1a57476";
    // Test vector for optional output of session id
    std::string sidOutIr =
        "bb1c449b35f0ea79a65c209f329a693d475e0ce2387bed9fe4b78f60"
        "b2a27c219813fb2cfe175ef40d2222d9261e66da7d78f7c55a303b1b"
        "8611dcdfab880c47";
    std::string sidOutOc =
        "10d5941d4933497fe31b9188d690b84465e2a2d158332a7267284a07"
        "1a8d0876fc5c8c329dc735d59a9f8ef6623ee23924704a2f929dd631"
        "ca981227ee82fff2";
};

TEST(CpaceRistretto255, EveryStepMatchesTheDraftsVectors) {
    ASSERT_GE(sodium_init(), 0);
    RistrettoVector v;
    EXPECT_EQ(HexOf(GeneratorString(Text(kDsi), v.prs, v.ci, v.sid)), v.generatorString) << "generator_string";
    Point g{};
    ASSERT_TRUE(CalculateGenerator(v.prs, v.ci, v.sid, &g));
    EXPECT_EQ(HexOf(g), v.g) << "encoded generator g";

    auto Ya = ScalarMultVfy(Fixed<32>(v.ya), g), Yb = ScalarMultVfy(Fixed<32>(v.yb), g);
    ASSERT_TRUE(Ya && Yb);
    EXPECT_EQ(HexOf(*Ya), v.Ya) << "message from A";
    EXPECT_EQ(HexOf(*Yb), v.Yb) << "message from B";
    auto ka = ScalarMultVfy(Fixed<32>(v.ya), *Yb), kb = ScalarMultVfy(Fixed<32>(v.yb), *Ya);
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(HexOf(*ka), v.K) << "scalar_mult_vfy(ya,Yb)";
    EXPECT_EQ(HexOf(*kb), v.K) << "scalar_mult_vfy(yb,Ya)";

    Bytes ir = TranscriptIr(*Ya, v.ada, *Yb, v.adb), oc = TranscriptOc(*Ya, v.ada, *Yb, v.adb);
    EXPECT_EQ(HexOf(ir), v.transcriptIr) << "transcript_ir";
    EXPECT_EQ(HexOf(oc), v.transcriptOc) << "transcript_oc";
    EXPECT_EQ(HexOf(TranscriptOc(*Yb, v.adb, *Ya, v.ada)), v.transcriptOc) << "the same whichever party speaks first";
    EXPECT_EQ(HexOf(DeriveIsk(v.sid, *ka, ir)), v.iskIr) << "ISK initiator/responder";
    EXPECT_EQ(HexOf(DeriveIsk(v.sid, *ka, oc)), v.iskOc) << "ISK parallel execution";
    EXPECT_EQ(HexOf(SidOutput(ir)), v.sidOutIr) << "sid output, initiator/responder";
    EXPECT_EQ(HexOf(SidOutput(oc)), v.sidOutOc) << "sid output, parallel";
}

// "Test case for scalar_mult with valid inputs" and "Invalid inputs for
// scalar_mult_vfy": a point that does not decode and the identity abort.
TEST(CpaceRistretto255, ScalarMultAbortsOnWhatTheDraftCallsInvalid) {
    ASSERT_GE(sodium_init(), 0);
    auto s = Fixed<32>("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    struct Case {
        const char *what;
        std::string x;
        const char *product;  // null: must abort
    } cases[] = {
        {"valid X", "2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c",
         "7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e"},
        {"Y_i1, no encoding of an element", "2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c", nullptr},
        {"Y_i2, the identity", std::string(64, '0'), nullptr},
    };
    for (const auto &c : cases) {
        auto product = ScalarMultVfy(s, Fixed<32>(c.x));
        if (c.product) {
            ASSERT_TRUE(product) << c.what;
            EXPECT_EQ(HexOf(*product), c.product) << c.what;
        } else {
            EXPECT_FALSE(product) << c.what;
        }
    }
}

// The draft gives no vectors for key confirmation: the tags are checked for
// what they must do. Each side's tag covers its own message under a key from
// ISK and sid, so a tag is worth nothing with another ISK, sid or message.
TEST(CpaceConfirmation, ATagChecksOnlyForItsOwnIskSidAndMessage) {
    ASSERT_GE(sodium_init(), 0);
    RistrettoVector v;
    Isk isk = Fixed<64>(v.iskIr);
    Point ya = Fixed<32>(v.Ya), yb = Fixed<32>(v.Yb);
    Tag a = ConfirmationTag(isk, v.sid, ya, v.ada);
    EXPECT_TRUE(TagsEqual(a, ConfirmationTag(isk, v.sid, ya, v.ada)));
    Isk otherIsk = isk;
    otherIsk[63] ^= 1;
    Bytes otherSid = v.sid;
    otherSid[0] ^= 1;
    struct Case {
        const char *what;
        Tag other;
    } cases[] = {
        {"B's tag", ConfirmationTag(isk, v.sid, yb, v.adb)},
        {"another ISK", ConfirmationTag(otherIsk, v.sid, ya, v.ada)},
        {"another sid", ConfirmationTag(isk, otherSid, ya, v.ada)},
        {"other associated data", ConfirmationTag(isk, v.sid, ya, v.adb)},
    };
    for (const auto &c : cases) EXPECT_FALSE(TagsEqual(a, c.other)) << c.what;
}

}  // namespace
