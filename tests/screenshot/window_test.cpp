// The window under SDL's dummy video driver: SDL events become a player's
// input, it draws only when the model changed, it shows the screenshot's
// picture with the cursor at the pointer, and closing it ends the screen.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "frontend/q7win/browser.h"
#include "frontend/q7win_sdl/q7win_sdl.h"
#include "picture.h"
#include "screen_script.h"

namespace {

using q7test::Host;

int gConfirms = 0;
int OnConfirm(_PARAMS *) {
    ++gConfirms;
    return 1;
}
int QuitAtOnce(uint32_t) {
    Q7WinQuitLoop();
    return 1;
}

// Runs exactly one turn of the loop, so the window's pump takes the events.
void Turn() { Q7WinLoop(QuitAtOnce); }

void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

SDL_Event Press(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}
SDL_Event Release(int x, int y) {
    SDL_Event e = Press(x, y);
    e.type = SDL_MOUSEBUTTONUP;
    return e;
}
SDL_Event Move(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event Text(const char *utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}
SDL_Event KeyDown(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    return e;
}
SDL_Event WheelAt(int x, int y, int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    return e;
}
SDL_Event Quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        q7host::ResetAll();
        gConfirms = 0;
        Open();
    }
    void TearDown() override {
        q7winsdl::CloseWindow();
        q7host::ResetAll();
    }
    // A reset takes the pump away: the window is opened after it.
    static void Open() {
        std::string error;
        ASSERT_TRUE(q7winsdl::OpenWindow(&error)) << error;
    }
    HCHILDDATA Make(uint32_t type, int x, int y, int w, int h, uint32_t flags, Q7WIN_EXTRA extra = 0) {
        descs_.push_back(Q7WIN_STRUCT{type, x, y, w, h, 0, 0, nullptr, nullptr, extra, &kFont, flags});
        return Q7WinCreateChild(&descs_.back());
    }

    static constexpr FONTDESC kFont{4, 0};   // 16-pixel lines
    // A list at x 0..99, y 40..199 with 10 lines in view, its bar at x 100..115, y 40..199.
    static constexpr SCROLLBARPOS kBar{100, 200, 160, 0};
    std::deque<Q7WIN_STRUCT> descs_;
};

SDL_Window *TheWindow() {
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window *w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

q7shot::Picture WindowPicture() {
    q7shot::Picture p;
    SDL_Surface *shown = SDL_GetWindowSurface(TheWindow());
    if (!shown) return p;
    SDL_Surface *argb = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_ARGB8888, 0);
    p.width = argb->w;
    p.height = argb->h;
    for (int y = 0; y < p.height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < p.width; ++x) p.argb.push_back(row[x] | 0xFF000000u);
    }
    SDL_FreeSurface(argb);
    return p;
}

TEST_F(Window, EventsReachTheModelAsAPlayerMeansThem) {
    HCHILDDATA name = Make(WINTYPE_EDITBOX, 200, 40, 100, 20, 0, OnConfirm);
    HCHILDDATA other = Make(WINTYPE_EDITBOX, 200, 80, 100, 20, 0);
    Q7WinEditBoxSetTabNext(name, other);
    HCHILDDATA list = Make(WINTYPE_TEXTBOX, 0, 200, 100, 160, 5, &kBar);
    for (int i = 0; i < 30; ++i) Q7WinTextBoxAddLineUTF(list, ("game " + std::to_string(i)).c_str());
    auto text = [](HCHILDDATA h) { return q7win::Control(h)->text; };
    auto top = [list] { return q7win::Control(list)->scrollTop; };
    auto selected = [list] { return q7win::Control(list)->selected; };

    struct Step {
        const char *what;
        std::vector<SDL_Event> events;
        std::function<void()> check;
    };
    const Step steps[] = {
        {"a right click does nothing", {Press(250, 30, SDL_BUTTON_RIGHT)}, [&] { EXPECT_FALSE(q7win::Control(name)->focus); }},
        {"a click focuses", {Press(250, 30), Release(250, 30)}, [&] { EXPECT_TRUE(q7win::Control(name)->focus); }},
        {"typed text", {Text("h\xc3\xa9!")}, [&] { EXPECT_EQ(text(name), "h\xc3\xa9!"); }},
        {"backspace", {KeyDown(SDLK_BACKSPACE)}, [&] { EXPECT_EQ(text(name), "h\xc3\xa9"); }},
        {"enter confirms", {KeyDown(SDLK_RETURN)}, [&] { EXPECT_EQ(gConfirms, 1); }},
        {"keypad enter too", {KeyDown(SDLK_KP_ENTER)}, [&] { EXPECT_EQ(gConfirms, 2); }},
        {"tab", {KeyDown(SDLK_TAB)}, [&] { EXPECT_TRUE(q7win::Control(other)->focus); }},
        {"down", {KeyDown(SDLK_DOWN)}, [&] { EXPECT_EQ(selected(), 0); }},
        {"down again", {KeyDown(SDLK_DOWN)}, [&] { EXPECT_EQ(selected(), 1); }},
        {"up", {KeyDown(SDLK_UP)}, [&] { EXPECT_EQ(selected(), 0); }},
        {"a key without a meaning", {KeyDown(SDLK_F5)}, [&] { EXPECT_EQ(selected(), 0); }},
        {"the wheel towards the player", {WheelAt(50, 100, -1)}, [&] { EXPECT_EQ(top(), 3); }},
        {"the wheel over the bar", {WheelAt(108, 100, 1)}, [&] { EXPECT_EQ(top(), 0); }},
        {"the wheel elsewhere", {WheelAt(400, 300, -1)}, [&] { EXPECT_EQ(top(), 0); }},
        {"the bar's down arrow", {Press(108, 195), Release(108, 195)}, [&] { EXPECT_EQ(top(), 1); }},
        {"the bar's up arrow", {Press(108, 42), Release(108, 42)}, [&] { EXPECT_EQ(top(), 0); }},
        {"the track below the thumb: a page", {Press(108, 180), Release(108, 180)}, [&] { EXPECT_EQ(top(), 10); }},
        {"the track above the thumb: a page back", {Press(108, 60), Release(108, 60)}, [&] { EXPECT_EQ(top(), 0); }},
        {"the thumb dragged to the end", {Press(108, 60), Move(108, 190), Release(108, 190)},
         [&] { EXPECT_EQ(top(), 20); }},
        {"moving after the release drags nothing", {Move(108, 60)}, [&] { EXPECT_EQ(top(), 20); }},
        {"clicks on the bar choose no line", {}, [&] { EXPECT_EQ(selected(), 0); }},
        {"closing the window", {Quit()}, [&] { EXPECT_TRUE(q7win::CloseRequested()); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        for (const SDL_Event &e : step.events) Push(e);
        // One player action per turn: as many turns as events, and one more.
        for (size_t i = 0; i <= step.events.size(); ++i) Turn();
        step.check();
    }
}

// The server browser's thumb, held with the mouse: the rows follow it until
// the button is let go.
TEST_F(Window, TheBrowsersThumbFollowsTheMouse) {
    std::vector<q7win::ServerAnswer> many;
    for (int i = 0; i < 36; ++i)
        many.push_back(q7win::ServerAnswer{"S" + std::to_string(10 + i), "198.18.0." + std::to_string(i), 39217, 0, 0, -1});
    q7win::OpenBrowser(many, "", 39217);
    const q7win::BrowserRect thumb = q7win::CurrentBrowser()->thumb;
    const int x = thumb.x + thumb.w / 2, grab = thumb.y + 4;
    for (const SDL_Event &e : {Press(x, grab), Move(x, grab + 400), Release(x, grab + 400), Move(x, grab)}) {
        Push(e);
        Turn();
    }
    EXPECT_EQ(q7win::CurrentBrowser()->scrollTop, 36 - q7win::CurrentBrowser()->visibleRows) << "dragged to the end";
    EXPECT_EQ(q7win::CurrentBrowser()->selected, -1) << "the press chose no row";
    q7win::CloseBrowser();
}

TEST_F(Window, ItsTitleNamesWhereThePlayerIs) {
    EXPECT_STREQ(SDL_GetWindowTitle(TheWindow()), "Q7MultiLAN: LAN games");
    q7win::SetPlace("\"Ada's LAN\" (198.18.0.21:39217)");
    Turn();
    EXPECT_STREQ(SDL_GetWindowTitle(TheWindow()), "Q7MultiLAN: LAN games \u2014 \"Ada's LAN\" (198.18.0.21:39217)");
    q7win::SetPlace("");
    Turn();
    EXPECT_STREQ(SDL_GetWindowTitle(TheWindow()), "Q7MultiLAN: LAN games");
}

TEST_F(Window, DrawsOnlyWhenTheModelChanged) {
    HCHILDDATA box = Make(WINTYPE_EDITBOX, 200, 40, 100, 20, 0);
    Turn();
    uint64_t drawn = q7winsdl::FramesDrawn();
    for (int i = 0; i < 5; ++i) Turn();
    EXPECT_EQ(q7winsdl::FramesDrawn(), drawn) << "idle turns draw nothing";
    Push(Move(300, 300));
    Turn();
    Turn();
    EXPECT_EQ(q7winsdl::FramesDrawn(), drawn) << "the pointer's moves only show the drawn picture again";
    Q7WinEditBoxSetStringUTF(box, "new");
    Turn();
    EXPECT_EQ(q7winsdl::FramesDrawn(), drawn + 1);
    Turn();
    EXPECT_EQ(q7winsdl::FramesDrawn(), drawn + 1);
}

TEST_F(Window, ShowsTheScreenshotsPictureWithTheCursorAtThePointer) {
    q7host::ArchiveSetFolder(Host::DataFolder());
    Q7WinSetBackground(Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\BIGMENU\\langamebckg", 0));
    Q7WinSetCursor(Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\ohand", 0));
    Make(WINTYPE_EDITBOX, 200, 40, 100, 20, 0);
    const int px = 300, py = 420;
    Push(Move(px, py));
    Turn();
    std::string error;
    ASSERT_TRUE(q7winsdl::RenderPng(q7shot::ShotFile("window_compare"), &error)) << error;
    std::optional<q7shot::Picture> shot = q7shot::ReadPicture(q7shot::ShotFile("window_compare"));
    ASSERT_TRUE(shot.has_value());
    q7shot::Picture shown = WindowPicture();
    ASSERT_EQ(shown.width, shot->width);
    ASSERT_EQ(shown.height, shot->height);
    size_t outside = 0, inside = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            bool same = shown.argb[y * shown.width + x] == shot->argb[y * shot->width + x];
            bool underCursor = x >= px && x < px + 32 && y >= py && y < py + 32;
            if (!same) ++(underCursor ? inside : outside);
        }
    EXPECT_EQ(outside, 0u) << "away from the pointer the window shows the screenshot";
    EXPECT_GT(inside, 40u) << "the cursor image is drawn at the pointer";

    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    Push(leave);
    Turn();
    shown = WindowPicture();
    EXPECT_TRUE(shown.argb == shot->argb) << "no cursor once the pointer left the window";
}

// Frames after the first put on the window only what changed; the cursor
// over a changed part is drawn there once, not blended twice. Exposing the
// window shows it all afresh, and it looks as it did.
TEST_F(Window, PartialFramesLeaveTheWindowAsAFullFrameWould) {
    q7host::ArchiveSetFolder(Host::DataFolder());
    Q7WinSetBackground(Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\BIGMENU\\langamebckg", 0));
    Q7WinSetCursor(Q7WinArchiveLoadCel("DATA\\GLOBAL\\UI\\CURSOR\\ohand", 0));
    HCHILDDATA box = Make(WINTYPE_EDITBOX, 200, 40, 100, 20, 0);
    HCHILDDATA list = Make(WINTYPE_TEXTBOX, 0, 200, 100, 160, 5, &kBar);
    for (int i = 0; i < 30; ++i) Q7WinTextBoxAddLineUTF(list, ("game " + std::to_string(i)).c_str());
    Push(Move(100, 30));   // the cursor across the list's top right corner
    Turn();

    SDL_Surface *surface = SDL_GetWindowSurface(TheWindow());
    ASSERT_NE(surface, nullptr);
    const SDL_Rect marker{780, 580, 8, 8};   // far from every control
    SDL_FillRect(surface, &marker, SDL_MapRGB(surface->format, 255, 0, 255));
    Q7WinTextBoxSetSelectedNum(list, 1);
    Turn();
    q7shot::Picture shown = WindowPicture();
    EXPECT_EQ(shown.At(782, 582).g, 0) << "a frame changing the list put the whole screen on the window";

    const std::function<void()> changes[] = {
        [&] { Q7WinEditBoxSetStringUTF(box, "typed"); },
        [&] { Q7WinTextBoxSetSelectedNum(list, 2); },
        [&] { Push(WheelAt(50, 100, -1)); },
        [&] { Q7WinTextBoxAddLineUTF(list, "one more"); },
        [&] { Q7WinClearTextBox(list); },
    };
    for (const auto &change : changes) {
        change();
        Turn();
    }
    shown = WindowPicture();
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    Push(exposed);
    Turn();
    q7shot::Picture afresh = WindowPicture();
    EXPECT_NE(afresh.At(782, 582).g, 0) << "exposing the window shows all of it again";
    size_t differing = 0;
    for (size_t i = 0; i < shown.argb.size() && i < afresh.argb.size(); ++i) {
        int x = static_cast<int>(i) % shown.width, y = static_cast<int>(i) / shown.width;
        bool onMarker = x >= marker.x && x < marker.x + marker.w && y >= marker.y && y < marker.y + marker.h;
        if (!onMarker && shown.argb[i] != afresh.argb[i]) ++differing;
    }
    EXPECT_EQ(shown.argb.size(), afresh.argb.size());
    EXPECT_EQ(differing, 0u);
}

// The real screen, played with SDL events from the list to the join button.
TEST_F(Window, APlayerJoinsAGameWithTheMouse) {
    Host host;
    Open();
    q7shot::ServeGames(host.script, q7shot::ManyGames());
    host.script.call([] {
        q7test::Point line = q7test::GameListLine(2), join = q7test::kJoinButton;
        for (SDL_Event e : {Move(line.x, line.y), Press(line.x, line.y), Release(line.x, line.y), Move(join.x, join.y),
                            Press(join.x, join.y), Release(join.x, join.y)})
            Push(e);
        q7win::StopScript();   // from here on the window is the loop's input
    });
    EXPECT_EQ(host.RunAttached(), MODSTATE_ENTER_GAME);
    EXPECT_EQ(host.params.dwRequest, static_cast<uint32_t>(REQUEST_JOIN_GAME));
    EXPECT_STREQ(host.params.szGameName, "Iron Valley");
    EXPECT_EQ(host.params.wGameId, 3);
}

TEST_F(Window, ClosingTheWindowEndsTheScreenAndTheNextOneAtOnce) {
    Host host;
    Open();
    q7shot::ServeGames(host.script, q7shot::FewGames());
    host.script.call([] {
        Push(Quit());
        q7win::StopScript();
    });
    EXPECT_EQ(host.RunAttached(), MODSTATE_NONE);
    std::vector<std::string> teardown = host.Journal({"Q7WinCloseParent", "Q7NetDisconnectFromServer"});
    EXPECT_FALSE(teardown.empty()) << "the screen tore down";
    EXPECT_TRUE(q7win::Controls().empty());
    EXPECT_EQ(host.Run(), MODSTATE_NONE) << "a screen opened after the close ends at once";
    EXPECT_TRUE(q7win::Controls().empty());
}

// A message queued while the window waits for input ends that wait at once,
// so the idle proc takes it in the same turn: the wait ends by the message,
// never by running out of time.
int gTaken = 0;
int TakeOneAndQuit(uint32_t) {
    uint8_t buffer[512];
    if (Q7NetGetCltSysMsg(buffer, sizeof buffer) > 0) {
        ++gTaken;
        Q7WinQuitLoop();
    }
    return 0;
}

TEST_F(Window, AServerMessageWakesTheWaitForInput) {
    Turn();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<std::string> order;
    int hooked = 0;
    q7winsdl::SetBeforeWaitHook([&] {
        if (hooked++) return;
        // Delivered from the network's side, as the transport's reader thread does.
        std::thread([&order] {
            order.push_back("delivered");
            ASSERT_TRUE(q7net::Deliver(q7test::Message({9})));
        }).join();
    });
    gTaken = 0;
    q7winsdl::WakeCounts before = q7winsdl::Wakes();
    Q7WinLoop(TakeOneAndQuit);
    q7winsdl::WakeCounts after = q7winsdl::Wakes();
    q7winsdl::SetBeforeWaitHook(nullptr);
    order.push_back(after.byMessage > before.byMessage ? "woken by the message" : "not woken");
    if (gTaken) order.push_back("taken");
    EXPECT_EQ(order, (std::vector<std::string>{"delivered", "woken by the message", "taken"}));
    EXPECT_EQ(after.timedOut, before.timedOut) << "the wait ran out before the message was taken";
    EXPECT_EQ(hooked, 1) << "the message was taken after the first wait";
}

// The window scaled to any size shows the 800×600 screen as large as fits,
// centred, and a click lands where the player sees it.
TEST_F(Window, AResizedWindowScalesTheScreenAndMapsTheMouseBack) {
    HCHILDDATA box = Make(WINTYPE_EDITBOX, 200, 140, 100, 20, 0);    // x 200..299, y 120..139
    HCHILDDATA left = Make(WINTYPE_EDITBOX, 100, 140, 96, 20, 0);    // x 100..195, just left of it
    struct {
        int w, h;
        int originX, originY;   // where the screen's top left lies in the window
        int scaleNum, scaleDen;
    } cases[] = {
        {800, 600, 0, 0, 1, 1},
        {1600, 1200, 0, 0, 2, 1},
        {1000, 600, 100, 0, 1, 1},     // wider: bars left and right
        {800, 900, 0, 150, 1, 1},      // taller: bars above and below
        {400, 300, 0, 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        SDL_SetWindowSize(TheWindow(), c.w, c.h);
        auto at = [&c](int x, int y) {
            return SDL_Point{c.originX + x * c.scaleNum / c.scaleDen, c.originY + y * c.scaleNum / c.scaleDen};
        };
        // Each side of the boxes' border, as the player sees it.
        SDL_Point beside = at(192, 130), inside = at(204, 130);
        Push(Press(beside.x, beside.y));
        Turn();
        Turn();
        EXPECT_TRUE(q7win::Control(left)->focus);
        Push(Press(inside.x, inside.y));
        Turn();
        Turn();
        EXPECT_TRUE(q7win::Control(box)->focus);
        Q7WinEditBoxSetStringUTF(box, std::to_string(c.w).c_str());   // a change, so the window draws
        Turn();
        q7shot::Picture shown = WindowPicture();
        ASSERT_EQ(shown.width, c.w);
        ASSERT_EQ(shown.height, c.h);
        if (c.originX > 0) { EXPECT_EQ(shown.argb[static_cast<size_t>(c.h / 2 * c.w + c.originX / 2)] & 0xFFFFFFu, 0u); }
        if (c.originY > 0) { EXPECT_EQ(shown.argb[static_cast<size_t>(c.originY / 2 * c.w + c.w / 2)] & 0xFFFFFFu, 0u); }
    }
}

TEST_F(Window, F11TogglesFullscreen) {
    auto full = [] { return (SDL_GetWindowFlags(TheWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP; };
    EXPECT_FALSE(full());
    Push(KeyDown(SDLK_F11));
    Turn();
    EXPECT_TRUE(full());
    Push(KeyDown(SDLK_F11));
    Turn();
    EXPECT_FALSE(full());
}

TEST_F(Window, EscapeClosesAsTheWindowsCloseButtonDoes) {
    Push(KeyDown(SDLK_ESCAPE));
    Turn();
    EXPECT_TRUE(q7win::CloseRequested());
}

// No idle proc takes server messages while a notice is shown, so messages
// left in the queue are no reason for the window to stop waiting for input:
// the notice's turns sleep in the wait, where Enter finds them.
TEST_F(Window, ANoticeWaitsForInputWhileServerMessagesWait) {
    ASSERT_TRUE(q7net::Deliver(q7test::Message({9})));
    ASSERT_GT(q7host::MessagesWaiting(), 0u);
    int waits = 0;
    q7winsdl::SetBeforeWaitHook([&waits] { ++waits; });
    Push(KeyDown(SDLK_RETURN));
    EXPECT_EQ(q7win::ShowNotice("The game is gone.", {"OK"}), 0);
    q7winsdl::SetBeforeWaitHook(nullptr);
    EXPECT_GE(waits, 1) << "the notice's turns polled the display instead of waiting";
}

}  // namespace
