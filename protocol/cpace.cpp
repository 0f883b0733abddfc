// CPace's composition over libsodium's ristretto255, SHA-512 and HMAC-SHA-512.
#include "cpace.h"

#include <sodium.h>

#include <algorithm>

namespace q7proto::cpace {
namespace {

// Turns a password-related string into a group generator, and a shared point into a session key
// and confirmation tags, by hashing byte strings built mostly with LvCat. ScalarMultVfy does the
// secret multiplication, DeriveIsk hashes its product together with a transcript, and
// ConfirmationTag keys a MAC from that result. Nothing is kept between calls, so both parties must
// pass the same bytes in the same order or their keys differ.
static_assert(crypto_core_ristretto255_BYTES == kPointBytes);
static_assert(crypto_core_ristretto255_SCALARBYTES == kScalarBytes);
static_assert(crypto_core_ristretto255_HASHBYTES == 64);
static_assert(crypto_hash_sha512_BYTES == kIskBytes);
static_assert(crypto_auth_hmacsha512_BYTES == kTagBytes);

Bytes Of(const Point &point) { return Bytes(point.begin(), point.end()); }

void Append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes PrependLen(const Bytes &data) {
    Bytes out;
    size_t length = data.size();
    // The test comes last so that empty data still gets its length byte, 00. A length of 200
    // becomes C8 01: the low seven bits 48 with the continuation bit set, then the remaining 1.
    do {
        uint8_t low = static_cast<uint8_t>(length & 0x7F);
        length >>= 7;
        out.push_back(length ? static_cast<uint8_t>(low | 0x80) : low);
    } while (length);
    Append(out, data);
    return out;
}

Bytes LvCat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) Append(out, PrependLen(part));
    return out;
}

Bytes GeneratorString(const Bytes &dsi, const Bytes &prs, const Bytes &ci, const Bytes &sid, size_t blockBytes) {
    // The padding makes DSI and PRS fill the hash's first block, so the work
    // done on it does not depend on the password's length.
    size_t used = PrependLen(prs).size() + PrependLen(dsi).size() + 1;
    // The 1 in used is the padding's own length byte. With the 17-byte kDsi and an 8-byte PRS,
    // used is 18 + 9 + 1 = 28 and the padding 100, so CI starts at byte 128. A PRS too long for
    // the block gets no padding, where a plain subtraction would wrap.
    size_t padding = blockBytes > used ? blockBytes - used : 0;
    Bytes out = LvCat({dsi, prs, Bytes(padding, 0), ci, sid});
    return out;
}

bool CalculateGenerator(const Bytes &prs, const Bytes &ci, const Bytes &sid, Point *generator) {
    if (sodium_init() < 0) return false;
    Bytes text = GeneratorString(Text(kDsi), prs, ci, sid);
    uint8_t hash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(hash, text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    crypto_core_ristretto255_from_hash(generator->data(), hash);
    sodium_memzero(hash, sizeof hash);
    return true;
}

Scalar SampleScalar() {
    Scalar scalar{};
    // If libsodium cannot start, the scalar stays zero; ScalarMultVfy then returns nothing,
    // because the product is the identity.
    if (sodium_init() >= 0) crypto_core_ristretto255_scalar_random(scalar.data());
    return scalar;
}

std::optional<Point> ScalarMultVfy(const Scalar &y, const Point &x) {
    Point product{};
    // libsodium refuses an encoding that does not decode, and a product that is the identity.
    if (crypto_scalarmult_ristretto255(product.data(), y.data(), x.data()) != 0) return std::nullopt;
    return product;
}

Bytes TranscriptIr(const Point &ya, const Bytes &ada, const Point &yb, const Bytes &adb) {
    Bytes out = LvCat({Of(ya), ada});
    Append(out, LvCat({Of(yb), adb}));
    return out;
}

// Sorting gives both peers the same bytes whichever of them calls itself A. If the two strings are
// equal, either order gives the same result.
Bytes TranscriptOc(const Point &ya, const Bytes &ada, const Point &yb, const Bytes &adb) {
    Bytes a = LvCat({Of(ya), ada}), b = LvCat({Of(yb), adb});
    // Lexicographic order, a longer string above its own prefix.
    bool aLarger = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    Bytes out = Text("oc");
    Append(out, aLarger ? a : b);
    Append(out, aLarger ? b : a);
    return out;
}

Isk DeriveIsk(const Bytes &sid, const Point &k, const Bytes &transcript) {
    Bytes dsi = Text(kDsi);
    Append(dsi, Text("_ISK"));
    Bytes input = LvCat({dsi, sid, Of(k)});
    // The transcript goes in without a length of its own, as its parts already carry theirs.
    Append(input, transcript);
    Isk isk{};
    crypto_hash_sha512(isk.data(), input.data(), input.size());
    sodium_memzero(input.data(), input.size());
    return isk;
}

std::array<uint8_t, 64> SidOutput(const Bytes &transcript) {
    Bytes input = Text("CPaceSidOutput");
    Append(input, transcript);
    std::array<uint8_t, 64> out{};
    crypto_hash_sha512(out.data(), input.data(), input.size());
    return out;
}

Tag ConfirmationTag(const Isk &isk, const Bytes &sid, const Point &y, const Bytes &ad) {
    // These three parts are joined without lengths; the label and the 64-byte ISK are fixed in
    // size, so the total length still shows where sid ends.
    Bytes keyInput = Text("CPaceMac");
    Append(keyInput, sid);
    keyInput.insert(keyInput.end(), isk.begin(), isk.end());
    uint8_t macKey[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(macKey, keyInput.data(), keyInput.size());
    sodium_memzero(keyInput.data(), keyInput.size());
    Bytes message = LvCat({Of(y), ad});
    Tag tag{};
    crypto_auth_hmacsha512_state state;
    // The multi-part calls take the key's length. The one-shot crypto_auth_hmacsha512 reads a
    // 32-byte key and would use only half of macKey.
    crypto_auth_hmacsha512_init(&state, macKey, sizeof macKey);
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    crypto_auth_hmacsha512_final(&state, tag.data());
    sodium_memzero(macKey, sizeof macKey);
    sodium_memzero(&state, sizeof state);
    return tag;
}

bool TagsEqual(const Tag &a, const Tag &b) { return crypto_verify_64(a.data(), b.data()) == 0; }

}  // namespace q7proto::cpace
