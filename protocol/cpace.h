// CPace, the balanced password-authenticated key exchange of the IRTF CFRG
// draft, suite CPACE-RISTRETTO255-SHA512, on libsodium's ristretto255 and
// SHA-512: the draft's composition (lv_cat, the generator string, the ISK and
// the confirmation tags) and nothing more; every primitive is libsodium's.
//
// Two parties that share a password-related string PRS, a channel identifier
// CI and a session id sid each send one group element; each derives ISK from
// the other's and its own secret scalar. The ISKs agree only when PRS, CI,
// sid and both messages agree, and a party that does not know PRS gets one
// guess per exchange, with nothing to test further guesses against offline.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace q7proto::cpace {

using Bytes = std::vector<uint8_t>;
inline constexpr size_t kPointBytes = 32;
inline constexpr size_t kScalarBytes = 32;
inline constexpr size_t kIskBytes = 64;
inline constexpr size_t kTagBytes = 64;
// SHA-512's input block, which the generator string's padding fills.
inline constexpr size_t kHashBlockBytes = 128;

using Point = std::array<uint8_t, kPointBytes>;
using Scalar = std::array<uint8_t, kScalarBytes>;
using Isk = std::array<uint8_t, kIskBytes>;
using Tag = std::array<uint8_t, kTagBytes>;

// The draft's names for the group's domain separation.
inline constexpr std::string_view kDsi = "CPaceRistretto255";

// The bytes of an ASCII label.
Bytes Text(std::string_view text);
// The length (LEB128) followed by the bytes.
Bytes PrependLen(const Bytes &data);
// Each argument with its length prepended, in order.
Bytes LvCat(std::initializer_list<Bytes> parts);
Bytes GeneratorString(const Bytes &dsi, const Bytes &prs, const Bytes &ci, const Bytes &sid,
                      size_t blockBytes = kHashBlockBytes);
// The SHA-512 of the generator string (64 bytes) mapped onto the group.
// False only when libsodium cannot start.
bool CalculateGenerator(const Bytes &prs, const Bytes &ci, const Bytes &sid, Point *generator);
// Uniform in [1, order - 1].
Scalar SampleScalar();
// encode(y * decode(X)); none when X does not decode or the product is the
// identity, where the draft says to abort.
std::optional<Point> ScalarMultVfy(const Scalar &y, const Point &x);

// The transcript of the initiator-responder setting: A's message, then B's.
Bytes TranscriptIr(const Point &ya, const Bytes &ada, const Point &yb, const Bytes &adb);
// The transcript of the symmetric setting: the larger message first.
Bytes TranscriptOc(const Point &ya, const Bytes &ada, const Point &yb, const Bytes &adb);
Isk DeriveIsk(const Bytes &sid, const Point &k, const Bytes &transcript);
// The session id a run without one can agree on afterwards.
std::array<uint8_t, 64> SidOutput(const Bytes &transcript);

// Explicit key confirmation as the draft's security section suggests:
// mac_key = SHA-512("CPaceMac" | sid | ISK), each party's tag the
// HMAC-SHA-512 under it of lv_cat(its own message, its own AD).
Tag ConfirmationTag(const Isk &isk, const Bytes &sid, const Point &y, const Bytes &ad);
// In constant time.
bool TagsEqual(const Tag &a, const Tag &b);

}  // namespace q7proto::cpace
