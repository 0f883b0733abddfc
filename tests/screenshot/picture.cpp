// Reading, writing and comparing screenshots with SDL_image.
#include "picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "frontend/q7host/q7host.h"

namespace q7shot {

namespace fs = std::filesystem;

namespace {

// A channel off by more than this counts the pixel as differing; at most this
// share of the pixels may differ. Font rasterisers differ by a shade at glyph
// edges, nothing more.
constexpr int kChannelTolerance = 24;
constexpr double kDifferingShare = 0.002;

// The alpha byte is dropped here, so two pixels that differ in nothing but alpha compare as equal.
Rgb Channels(uint32_t p) {
    return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// The result is the largest of the three channel differences, not their sum: 0x102030 against
// 0x182010 is off by 8, 0 and 32, which gives 32.
int ChannelDifference(uint32_t a, uint32_t b) {
    Rgb x = Channels(a), y = Channels(b);
    return std::max({std::abs(x.r - y.r), std::abs(x.g - y.g), std::abs(x.b - y.b)});
}

std::string ReferenceFile(const std::string &name) { return std::string(Q7_SCREENSHOT_REFS) + "/" + name + ".png"; }

std::string FailureFile(const std::string &name) {
    fs::path folder = fs::path(q7host::ProgramFolder()) / "screenshot_failures";
    fs::create_directories(folder);
    return (folder / (name + ".png")).string();
}

}  // namespace

// The pixel must lie inside the picture, as nothing checks x and y. In a picture 800 wide, (5, 2)
// is element 2 * 800 + 5 = 1605.
Rgb Picture::At(int x, int y) const { return Channels(argb[static_cast<size_t>(y * width + x)]); }

// The region must lie wholly inside the picture: the index is not checked, and a column past the
// right edge would land in the next row.
std::vector<uint32_t> Picture::Region(int x, int y, int w, int h) const {
    std::vector<uint32_t> out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) out.push_back(argb[static_cast<size_t>(row * width + col)]);
    return out;
}

// Gives nullopt both when the file cannot be loaded and when it cannot be converted. The
// conversion to ARGB8888 lets pictures stored in different PNG formats be compared value by value.
std::optional<Picture> ReadPicture(const std::string &file) {
    SDL_Surface *raw = IMG_Load(file.c_str());
    if (!raw) return std::nullopt;
    SDL_Surface *surface = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    if (!surface) return std::nullopt;
    Picture p;
    p.width = surface->w;
    p.height = surface->h;
    p.argb.resize(static_cast<size_t>(p.width * p.height));
    SDL_LockSurface(surface);
    for (int y = 0; y < p.height; ++y) {
        // The pitch counts bytes and can be larger than width * 4, so the row's start is worked
        // out on a byte pointer before the cast. The copy leaves any padding behind, and argb
        // stays tightly packed.
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch);
        std::copy(row, row + p.width, p.argb.begin() + static_cast<long>(y) * p.width);
    }
    SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    return p;
}

bool WritePicture(const Picture &picture, const std::string &file) {
    // SDL takes a non-const pointer and does not copy the pixels, so the surface is laid over this
    // copy. The vector must outlive the surface; freeing the surface leaves the vector's memory
    // alone.
    std::vector<uint32_t> pixels = picture.argb;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), picture.width, picture.height, 32,
                                                              picture.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    bool ok = IMG_SavePNG(surface, file.c_str()) == 0;
    SDL_FreeSurface(surface);
    return ok;
}

Difference Compare(const Picture &a, const Picture &b, int channelTolerance) {
    Difference d;
    d.sameSize = a.width == b.width && a.height == b.height;
    // Pictures of different size are not compared at all: differing and largest stay 0, so a
    // caller must look at sameSize before trusting a count of 0.
    if (!d.sameSize) return d;
    for (size_t i = 0; i < a.argb.size(); ++i) {
        int diff = ChannelDifference(a.argb[i], b.argb[i]);
        d.largest = std::max(d.largest, diff);
        if (diff > channelTolerance) ++d.differing;
    }
    return d;
}

std::string ShotFile(const std::string &name) {
    fs::path folder = fs::path(q7host::ProgramFolder()) / "screenshots";
    // An existing folder is no error. Shoot asks for this path while the script is being built, so
    // the folder is there before the screenshot step runs.
    fs::create_directories(folder);
    return (folder / (name + ".png")).string();
}

// Passing the same name twice is what allows the update mode below to rewrite the reference.
testing::AssertionResult MatchesReference(const std::string &name) { return MatchesReference(name, name); }

testing::AssertionResult MatchesReference(const std::string &name, const std::string &shotName) {
    std::string shot = ShotFile(shotName), reference = ReferenceFile(name);
    // The screenshot is read before the update mode is considered, so a missing or unreadable one
    // fails the test and cannot replace a reference.
    std::optional<Picture> actual = ReadPicture(shot);
    if (!actual) return testing::AssertionFailure() << "no screenshot at " << shot;
    const char *update = std::getenv("Q7_UPDATE_SCREENSHOTS");
    if (update && std::string(update) == "1" && shotName == name) {
        fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
        return testing::AssertionSuccess() << "reference rewritten";
    }
    std::optional<Picture> expected = ReadPicture(reference);
    if (!expected)
        return testing::AssertionFailure() << "no reference picture " << reference
                                           << " (Q7_UPDATE_SCREENSHOTS=1 makes it from " << shot << ")";
    Difference d = Compare(*actual, *expected, kChannelTolerance);
    // The share is cut down to whole pixels: a reference of 800 x 600 has 480000 pixels, so 960
    // may differ and the 961st fails the test.
    size_t allowed = static_cast<size_t>(kDifferingShare * static_cast<double>(expected->argb.size()));
    if (d.sameSize && d.differing <= allowed) return testing::AssertionSuccess();

    std::string kept = FailureFile(shotName);
    fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
    std::string diffFile = FailureFile(shotName + ".diff");
    if (d.sameSize) {
        Picture marked = *expected;
        // The mark uses the same tolerance as Compare, so the magenta pixels are exactly those
        // counted in d.differing. The others are darkened to a quarter to make the marks stand
        // out: the shift moves bits into the neighbouring channel and the mask removes them, so
        // 0xFF8040C0 becomes 0xFF201030.
        for (size_t i = 0; i < marked.argb.size(); ++i)
            marked.argb[i] = ChannelDifference(actual->argb[i], expected->argb[i]) > kChannelTolerance
                                 ? 0xFFFF00FFu
                                 : (marked.argb[i] >> 2 & 0x3F3F3F) | 0xFF000000u;
        WritePicture(marked, diffFile);
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    if (!d.sameSize)
        failure << "the screenshot is " << actual->width << "x" << actual->height << ", the reference "
                << expected->width << "x" << expected->height;
    else
        failure << d.differing << " pixels differ from the reference (at most " << allowed
                << " may), the largest channel difference is " << d.largest << "; differing pixels in "
                << diffFile;
    return failure << "; the screenshot is kept as " << kept << "; Q7_UPDATE_SCREENSHOTS=1 accepts it";
}

}  // namespace q7shot
