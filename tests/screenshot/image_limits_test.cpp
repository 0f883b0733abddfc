// Hostile pictures in the archive: a file too large, a small file that claims
// a huge picture, a file that is no PNG, and a link that leads out of the
// archive are not decoded; pictures up to the limits are.
#include <gtest/gtest.h>

#include <SDL_image.h>

#include <filesystem>
#include <fstream>

#include "frontend/q7host/q7host.h"
#include "frontend/q7win_sdl/canvas.h"
#include "host/q7win.h"

namespace {

namespace fs = std::filesystem;

class ImageLimits : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("q7images_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "archive" / "UI");
        fs::create_directories(root_ / "outside");
        q7host::ArchiveSetFolder((root_ / "archive").string());
    }
    void TearDown() override {
        q7host::ArchiveSetFolder("");
        fs::remove_all(root_);
    }
    // A real PNG of w x h pixels, its bytes.
    std::string Png(int w, int h) {
        SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        SDL_FillRect(s, nullptr, 0xFF336699);
        std::string out;
        SDL_RWops *rw = SDL_RWFromFile(Temp().c_str(), "wb");
        EXPECT_EQ(IMG_SavePNG_RW(s, rw, 1), 0) << IMG_GetError();
        SDL_FreeSurface(s);
        std::ifstream in(Temp(), std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
        return out;
    }
    std::string Temp() const { return (root_ / "scratch.png").string(); }
    void Put(const fs::path &file, const std::string &bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    SDL_Surface *Decoded(const std::string &name) {
        HCELFILE cel = Q7WinArchiveLoadCel(("DATA\\UI\\" + name).c_str(), 0);
        return cel ? q7winsdl::detail::ImageSurface(cel) : nullptr;
    }
    fs::path root_;
};

TEST_F(ImageLimits, OnlyPicturesWithinTheLimitsAreDecoded) {
    const std::string small = Png(4, 3);
    ASSERT_FALSE(small.empty());
    std::string padded = small;  // a decoder stops at the picture's end: what follows is only size
    padded.resize(16u << 20, '\0');

    // A small file that claims 16000 x 16000 pixels, with nothing behind the claim.
    std::string huge = small;
    for (int i : {16, 20}) {
        huge[i] = 0;
        huge[i + 1] = 0;
        huge[i + 2] = char(16000 >> 8);
        huge[i + 3] = char(16000 & 0xFF);
    }
    SDL_Surface *bmpSurface = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(bmpSurface, nullptr);
    ASSERT_EQ(SDL_SaveBMP(bmpSurface, (root_ / "archive" / "UI" / "bitmap.bmp").string().c_str()), 0);
    SDL_FreeSurface(bmpSurface);

    struct Case {
        const char *name;
        std::string bytes;
        int width;  // 0: not decoded
    } cases[] = {
        {"small", small, 4},
        {"widest", Png(4096, 1), 4096},
        {"tallest", Png(1, 4096), 1},
        {"too_wide", Png(4097, 1), 0},
        {"too_tall", Png(1, 4097), 0},
        {"huge_claim", huge, 0},
        {"at_size_limit", padded, 4},
        {"past_size_limit", padded + '\0', 0},
        {"not_png", "GIF89a not a picture of ours", 0},
        {"empty", "", 0},
    };
    for (const auto &c : cases) Put(root_ / "archive" / "UI" / (std::string(c.name) + ".png"), c.bytes);
    for (const auto &c : cases) {
        SDL_Surface *s = Decoded(c.name);
        EXPECT_EQ(s ? s->w : 0, c.width) << c.name;
    }
    EXPECT_EQ(Decoded("bitmap"), nullptr) << "the archive's pictures are PNG files";
}

TEST_F(ImageLimits, APictureLinkedFromOutsideTheArchiveIsNotLoaded) {
    Put(root_ / "outside" / "ohand.png", Png(2, 2));
    std::error_code ec;
    fs::create_symlink(root_ / "outside" / "ohand.png", root_ / "archive" / "UI" / "ohand.png", ec);
    if (ec) GTEST_SKIP() << "this system makes no symbolic links";
    EXPECT_EQ(Q7WinArchiveLoadCel("DATA\\UI\\ohand", 0), nullptr);
}

}  // namespace
