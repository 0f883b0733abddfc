// What the renderer shows of the real screen, checked on its pixels: masked
// text, disabled buttons, the scroll bar and its thumb, missing images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "frontend/q7win_sdl/canvas.h"
#include "frontend/q7win_sdl/palette.h"
#include "frontend/q7win_sdl/q7win_sdl.h"
#include "frontend/q7win_sdl/text_draw.h"
#include "picture.h"
#include "screen_script.h"

namespace {

namespace fs = std::filesystem;
using q7test::Host;

// A rectangle of screen pixels measured from its top edge; the right and bottom ends are
// exclusive. The join button's area, for example, covers columns 465 to 736 and rows 475 to 509.
struct Area {
    int x, top, w, h;
};
// Descriptor rectangles (top = bottom edge minus height).
constexpr Area kCreatePasswordArea{220, 141, 158, 20};
constexpr Area kJoinPasswordArea{608, 136, 158, 20};
constexpr Area kJoinButtonArea{465, 475, 272, 35};
constexpr Area kCreateButtonArea{64, 475, 272, 35};
constexpr Area kExitButtonArea{27, 531, 128, 35};
constexpr Area kCheckboxArea{42, 338, 15, 16};
constexpr Area kScrollBarArea{592, 220, 16, 173};   // gtJoinScroll, its nY the bottom edge

// Each test takes one or more screenshots through Shot, reads them back from their files and
// compares small areas of them. Most checks set one picture against another, so they need no
// stored reference.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    }

    // One screen: games served, then the player's steps, then a screenshot.
    q7shot::Picture Shot(const std::string &name, const std::vector<q7net::Bytes> &games,
                         const std::function<void(q7win::Script &)> &steps = nullptr,
                         const std::string &archive = "") {
        // Each call makes its own Host and runs the screen once. The calls on host.script queue
        // steps that RunAttached then plays, so their order matters: the games come first, then
        // the player's steps, the screenshot, and last the quit that lets the run end.
        Host host;
        if (!archive.empty()) host.UseArchive(archive);
        q7shot::ServeGames(host.script, games);
        if (steps) steps(host.script);
        q7shot::Shoot(host.script, name);
        host.script.quit();
        EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
        q7test::ExpectScriptDone();
        std::optional<q7shot::Picture> picture = q7shot::ReadPicture(q7shot::ShotFile(name));
        EXPECT_TRUE(picture.has_value()) << name;
        // A picture that could not be read comes back empty after the failed expectation, so the
        // test carries on; Pixels checks for this case.
        return picture.value_or(q7shot::Picture{});
    }
};

// An unread picture gives no pixels, where Region would index into an empty vector.
std::vector<uint32_t> Pixels(const q7shot::Picture &p, const Area &a) {
    if (p.argb.empty()) return {};
    return p.Region(a.x, a.top, a.w, a.h);
}

// The mean channel value of the area, from 0 to 255. The checkbox area has 15 * 16 = 240 pixels
// and so 720 channel values; a mean higher by 10 means a sum higher by 7200.
double Brightness(const q7shot::Picture &p, const Area &a) {
    double sum = 0;
    for (uint32_t px : Pixels(p, a)) sum += ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF);
    return sum / (3.0 * a.w * a.h);
}

// No pixels count as not uniform, so an unread picture cannot pass the check.
bool Uniform(const std::vector<uint32_t> &pixels) {
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == pixels[0]; });
}

TEST_F(Renderer, MaskedBoxesShowOneBulletPerCharacterAndNothingOfTheText) {
    struct Box {
        const char *name;
        q7test::Point click;
        Area area;
    };
    const Box boxes[] = {{"create", q7test::kCreatePasswordBox, kCreatePasswordArea},
                         {"join", q7test::kJoinPasswordBox, kJoinPasswordArea}};
    for (const Box &box : boxes) {
        SCOPED_TRACE(box.name);
        // Each call plays a whole screen and reads its pixels before returning, so the calls for
        // one box can share a screenshot file that the next one overwrites. The box is clicked
        // even when nothing is typed, which gives all four pictures the same steps apart from the
        // text.
        auto typed = [&](const std::string &secret) {
            return Pixels(Shot(std::string("masked_") + box.name, {}, [&](q7win::Script &s) {
                              q7shot::ClickAt(s, box.click);
                              if (!secret.empty()) s.type(secret);
                          }),
                          box.area);
        };
        // The second text has other letters and a space in the middle. If the box drew anything of
        // the text itself, it would look different from "abc"; the match holds only if the drawing
        // depends on the number of characters.
        std::vector<uint32_t> abc = typed("abc"), xyz = typed("x z"), four = typed("abcd"), none = typed("");
        EXPECT_TRUE(abc == xyz) << "two texts of three characters look the same";
        EXPECT_FALSE(abc == four) << "a fourth character shows";
        EXPECT_FALSE(abc == none) << "the characters show as something";
    }
}

TEST_F(Renderer, DisabledButtonsAreDrawnDimmerAndACheckedCheckboxShowsIt) {
    // With no steps played, both name boxes stay empty and the join and create buttons stay
    // disabled. The second picture differs by the typed names and the checked box.
    q7shot::Picture disabled = Shot("buttons_disabled", {});
    q7shot::Picture enabled = Shot("buttons_enabled", {}, [](q7win::Script &s) {
        q7shot::ClickAt(s, q7test::kJoinNameBox);
        s.type("Harbour Run");
        q7shot::ClickAt(s, q7test::kCreateNameBox);
        s.type("Cove");
        q7shot::ClickAt(s, q7test::kLevelCheckbox);
    });
    for (const Area &button : {kJoinButtonArea, kCreateButtonArea})
        EXPECT_GT(Brightness(enabled, button), Brightness(disabled, button) + 12) << button.x;
    // The exit button is the control: if the whole screen had become brighter, the comparisons
    // above would pass for the wrong reason, but this one would fail.
    EXPECT_NEAR(Brightness(enabled, kExitButtonArea), Brightness(disabled, kExitButtonArea), 0.01)
        << "the exit button is enabled in both";
    EXPECT_GT(Brightness(enabled, kCheckboxArea), Brightness(disabled, kCheckboxArea) + 10) << "the check mark";
}

// The rows of the bar's middle column that the thumb covers.
std::pair<int, int> ThumbRows(const q7shot::Picture &p) {
    using q7winsdl::detail::kThumb;
    using q7winsdl::detail::kThumbEdge;
    // The thumb's fill and its edge colour both count, so that its outermost rows are included.
    // Each channel may be off by 2.
    auto isThumb = [](q7shot::Rgb c) {
        for (SDL_Color t : {kThumb, kThumbEdge})
            if (std::abs(c.r - t.r) <= 2 && std::abs(c.g - t.g) <= 2 && std::abs(c.b - t.b) <= 2) return true;
        return false;
    };
    int first = -1, last = -1;
    // The middle column is 592 + 16 / 2 = 600.
    int x = kScrollBarArea.x + kScrollBarArea.w / 2;
    for (int y = kScrollBarArea.top; y < kScrollBarArea.top + kScrollBarArea.h; ++y) {
        if (!isThumb(p.At(x, y))) continue;
        if (first < 0) first = y;
        last = y;
    }
    // Both rows are inclusive, so the height is last - first + 1. If no row has a thumb colour,
    // the result is {-1, -1}.
    return {first, last};
}

TEST_F(Renderer, TheScrollBarShowsOnlyWhileTheListOverflowsAndItsThumbFollowsTheView) {
    // The background picture is read straight from the data folder and compared at screen
    // coordinates without any tolerance, so the screen has to show it unscaled from its top left
    // corner.
    std::optional<q7shot::Picture> background =
        q7shot::ReadPicture((fs::path(Host::DataFolder()) / "GLOBAL" / "UI" / "BIGMENU" / "langamebckg.png").string());
    ASSERT_TRUE(background.has_value());
    q7shot::Picture few = Shot("bar_few", q7shot::FewGames());
    EXPECT_TRUE(Pixels(few, kScrollBarArea) == Pixels(*background, kScrollBarArea))
        << "3 lines fit: nothing covers the background where the bar would be";

    // 14 games, 10 in view: the first line in view goes from 0 to 4.
    const int trackTop = kScrollBarArea.top + 14, trackBottom = kScrollBarArea.top + kScrollBarArea.h - 14;
    // The track runs from row 234 up to, but not including, row 379, which makes 145 rows once 14
    // are taken off at each end of the bar.
    std::vector<std::pair<int, int>> thumbs;
    for (int top : {0, 2, 4}) {
        q7shot::Picture p = Shot("bar_top" + std::to_string(top), q7shot::ManyGames(), [top](q7win::Script &s) {
            q7test::Point list = q7test::GameListLine(0);
            // The pointer is over the first list line, and the wheel moves the view by as many
            // lines as top says; with 0 the list stays at its start.
            s.call([list, top] { q7win::Wheel(list.x, list.y, top); });
        });
        EXPECT_FALSE(Pixels(p, kScrollBarArea) == Pixels(*background, kScrollBarArea));
        thumbs.push_back(ThumbRows(p));
    }
    EXPECT_EQ(thumbs[0].first, trackTop) << "in view from the first line: the thumb sits at the track's top";
    EXPECT_GT(thumbs[1].first, thumbs[0].first);
    EXPECT_GT(thumbs[2].first, thumbs[1].first);
    // trackBottom is exclusive, so the last row the thumb can cover is 378.
    EXPECT_EQ(thumbs[2].second, trackBottom - 1) << "in view to the last line: the thumb reaches the track's end";
    // Integer division gives 145 * 10 / 14 = 103 rows: the thumb covers rows 234 to 336 at the
    // start of the list, and 276 to 378 at its end.
    int height = thumbs[0].second - thumbs[0].first + 1;
    EXPECT_EQ(height, (trackBottom - trackTop) * 10 / 14) << "the thumb stands for 10 of 14 lines";
}

TEST_F(Renderer, AMissingImageIsDrawnAsAPlainFrame) {
    fs::path archive = fs::path(q7host::ProgramFolder()) / "screenshots" / "archive_without_buttons";
    // A copy left by an earlier run must go first, because fs::copy without an overwrite option
    // fails on files that exist already. The test damages this copy and leaves the data folder as
    // it is.
    fs::remove_all(archive);
    fs::copy(Host::DataFolder(), archive, fs::copy_options::recursive);
    fs::path ui = archive / "GLOBAL" / "UI";
    fs::remove(ui / "BIGMENU" / "widebuttonblank.png");                       // no file: no image handle
    // Opening the stream empties the copied picture, and the temporary closes at the end of the
    // statement, so the file is complete before the screen loads it.
    std::ofstream(ui / "FrontEnd" / "MediumButtonBlank.png") << "not a picture";  // a handle, but no picture

    q7shot::Picture normal = Shot("images_present", {});
    q7shot::Picture missing = Shot("images_missing", {}, nullptr, archive.string());
    for (const Area &button : {kJoinButtonArea, kCreateButtonArea, kExitButtonArea}) {
        SCOPED_TRACE(button.x);
        // The edge is the button's top pixel row. The two patches start 2 pixels in, clear of the
        // frame; in a button 35 high they cover rows 2 to 7 and 27 to 32, near enough to top and
        // bottom to show any shading between them.
        Area edge{button.x, button.top, button.w, 1};
        Area inside{button.x + 2, button.top + 2, 10, 6};
        Area insideBelow{button.x + 2, button.top + button.h - 8, 10, 6};
        EXPECT_TRUE(Uniform(Pixels(missing, edge)));
        EXPECT_TRUE(Uniform(Pixels(missing, inside)));
        EXPECT_EQ(Pixels(missing, inside)[0], Pixels(missing, insideBelow)[0]) << "plain, not shaded";
        EXPECT_NE(Pixels(missing, edge)[0], Pixels(missing, inside)[0]) << "a frame around the fill";
        // This proves the patches can tell a shaded image from a plain fill; without it, the
        // equality above could hold for the real image too.
        EXPECT_NE(Pixels(normal, inside)[0], Pixels(normal, insideBelow)[0]) << "the image itself is shaded";
    }
}

TEST_F(Renderer, LongLinesWrapAtSpacesAndInsideWordsTooWideForARow) {
    using q7winsdl::detail::TextWidth;
    using q7winsdl::detail::WrapLine;
    TTF_Font *font = q7winsdl::detail::FontFor(4);
    ASSERT_NE(font, nullptr);
    // The limit is exactly the width of these words, so the second case checks that a line just as
    // wide as the row is not broken.
    const int width = TextWidth(font, "Long campaign,");
    struct Case {
        std::string line;
        std::vector<std::string> rows;   // empty: only the rules below are checked
    };
    // An empty line must still give one row, an empty one. Where the rows depend on the font's
    // glyph widths, the expected list is left empty and the loop below checks the width and the
    // kept text alone.
    const Case cases[] = {
        {"", {""}},
        {"Long campaign,", {"Long campaign,"}},
        {"Long campaign, level 10 and up", {"Long campaign,", "level 10 and up"}},
        {"Long Longcampaigncampaigncampaign up", {}},
        {"\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> rows = WrapLine(font, c.line, width);
        if (!c.rows.empty()) { EXPECT_EQ(rows, c.rows); }
        if (TextWidth(font, c.line) > width) { EXPECT_GT(rows.size(), 1u); }
        std::string joined;
        for (const std::string &row : rows) {
            EXPECT_LE(TextWidth(font, row), width);
            joined += row;
        }
        // A break may swallow the space it falls on, so spaces are taken out of both sides. "Long
        // campaign," and "level 10 and up" join without a space between them, yet both sides come
        // to "Longcampaign,level10andup".
        std::string unspaced = c.line;
        unspaced.erase(std::remove(unspaced.begin(), unspaced.end(), ' '), unspaced.end());
        joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
        EXPECT_EQ(joined, unspaced) << "every character is kept, whole";
    }
}

}  // namespace
