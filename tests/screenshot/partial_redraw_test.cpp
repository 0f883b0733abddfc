// A frame that draws again only where the screen changed gives, pixel for
// pixel, the picture a full redraw gives: the real screen, changed one way
// after another as a player and the server change it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "frontend/q7win_sdl/canvas.h"
#include "frontend/q7win_sdl/q7win_sdl.h"
#include "screen_script.h"

namespace {

using q7test::Host;
namespace sdl = q7winsdl::detail;

std::vector<uint32_t> CanvasPixels() {
    std::string error;
    sdl::Canvas *canvas = sdl::GetCanvas(&error);
    std::vector<uint32_t> pixels;
    if (!canvas) return pixels;
    SDL_Surface *s = canvas->surface;
    for (int y = 0; y < s->h; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(s->pixels) + y * s->pitch);
        pixels.insert(pixels.end(), row, row + s->w);
    }
    return pixels;
}

size_t Differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

class PartialRedraw : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(q7winsdl::InstallOffscreen(&error)) << error;
    }

    // The canvas shows the model as it stands, drawn in full.
    static void Baseline(q7win::Script &script) {
        script.call([] {
            std::string error;
            ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::All)) << error;
            sdl::TakeUnshown();
        });
    }

    // After the change just made: the changed part drawn over the last
    // frame, then the whole screen drawn afresh; the two must not differ in a
    // pixel, and the first must have drawn part of the screen, not all of it.
    static void Check(q7win::Script &script, const char *change) {
        script.call([change] {
            SCOPED_TRACE(change);
            std::string error;
            ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::Changes)) << error;
            SDL_Rect drawn = sdl::TakeUnshown();
            std::vector<uint32_t> partial = CanvasPixels();
            ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::All)) << error;
            sdl::TakeUnshown();
            EXPECT_EQ(Differing(partial, CanvasPixels()), 0u);
            EXPECT_GT(drawn.w * drawn.h, 0) << "nothing was drawn again";
            EXPECT_LT(drawn.w * drawn.h, sdl::kScreenWidth * sdl::kScreenHeight) << "all of it was drawn again";
        });
    }
};

TEST_F(PartialRedraw, EveryChangeDrawsWhatAFullRedrawDraws) {
    Host host;
    Baseline(host.script);
    q7shot::ServeGames(host.script, q7shot::ManyGames());
    Check(host.script, "the first list's lines");
    host.script.call([] {
        std::string error;
        ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::Changes)) << error;
        SDL_Rect drawn = sdl::TakeUnshown();
        EXPECT_TRUE(SDL_RectEmpty(&drawn)) << "a frame with nothing changed draws nothing";
    });

    q7shot::ClickAt(host.script, q7test::kJoinNameBox);
    Check(host.script, "the key focus moved to the join name box");
    host.script.type("Ha");
    Check(host.script, "typed text, and the join button enabled");
    q7shot::ClickAt(host.script, q7test::GameListLine(2));
    Check(host.script, "a line chosen: the selection and the name box");
    host.script.wait(1000);   // the details are asked for once a second
    q7net::Bytes details = q7shot::FirstDetails("Long campaign, level 10 and up, slow build with room to talk",
                                                {{"Kestrel", 3, 15}, {"Dunn", 4, 11}});
    host.script.call([details] { ASSERT_TRUE(q7net::Deliver(details)); });
    host.script.idle(3);
    Check(host.script, "the chosen game's details, wrapped");
    host.script.key(q7win::Key::Down);
    Check(host.script, "the selection moved down");
    host.script.call([] { q7win::Wheel(q7test::GameListLine(0).x, q7test::GameListLine(0).y, 3); });
    Check(host.script, "the list scrolled, and its thumb moved");


    host.script.wait(5000);   // the list is asked for again every 5 s
    host.script.call([] {
        std::vector<q7net::Bytes> games = {q7test::Entry("Quarry Road", 1, 2), q7test::Entry("Iron Valley", 3, 3),
                                           q7test::Entry("Reed Marsh", 4, 1), q7test::EndMarker()};
        for (const q7net::Bytes &m : games) ASSERT_TRUE(q7net::Deliver(m));
    });
    host.script.idle(6);
    Check(host.script, "a new list of fewer lines: the bar gone");

    q7shot::ClickAt(host.script, q7test::kLevelCheckbox);
    Check(host.script, "the checkbox checked");
    q7shot::ClickAt(host.script, q7test::kCreateNameBox);
    host.script.type("Lantern Bay");
    Check(host.script, "the create name typed, and the create button enabled");
    host.script.key(q7win::Key::Tab);
    host.script.type("tide");
    Check(host.script, "the password typed: bullets");

    host.script.quit();
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    q7test::ExpectScriptDone();
}

// A stretched picture is sampled differently when a clip cuts it: a change
// beside it that reaches into it draws the whole of it again.
TEST_F(PartialRedraw, AStretchedPictureTouchedByAChangeIsDrawnWhole) {
    q7host::ResetAll();
    q7host::ArchiveSetFolder(Host::DataFolder());
    static HCELFILE image = nullptr;
    image = Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\FrontEnd\\MediumButtonBlank", 0);
    ASSERT_NE(image, nullptr);
    static constexpr FONTDESC kFont{4, 0};
    std::deque<Q7WIN_STRUCT> descs;
    auto make = [&descs](uint32_t type, int x, int y, int w, int h, HCELFILE *cel) {
        descs.push_back(Q7WIN_STRUCT{type, x, y, w, h, 0, 0, cel, nullptr, 0, &kFont, 0});
        return Q7WinCreateChild(&descs.back());
    };
    make(WINTYPE_BUTTON, 100, 150, 203, 57, &image);            // 128x35 stretched: x 100..302, y 93..149
    HCHILDDATA label = make(WINTYPE_TEXTBOX, 201, 131, 150, 14, nullptr);  // over the button's right half
    Q7WinTextBoxAddLineUTF(label, "before");
    std::string error;
    ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::All)) << error;
    sdl::TakeUnshown();

    Q7WinClearTextBox(label);
    Q7WinTextBoxAddLineUTF(label, "after, longer");
    ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::Changes)) << error;
    SDL_Rect drawn = sdl::TakeUnshown();
    std::vector<uint32_t> partial = CanvasPixels();
    ASSERT_TRUE(sdl::DrawModel(&error, sdl::DrawExtent::All)) << error;
    EXPECT_EQ(Differing(partial, CanvasPixels()), 0u);
    EXPECT_LE(drawn.x, 100) << "the button was drawn again from its left edge";
    q7host::ResetAll();
}

}  // namespace
