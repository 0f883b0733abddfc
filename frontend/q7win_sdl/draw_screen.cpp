// The whole screen, back to front: the background, then the controls in the
// order they were made, the place line, then the host's notice when one is
// shown; or the host's server browser, with a notice over it; or, between
// screens, the last screen's frame dimmed, with the notice or the busy word
// over it. A frame of the screen after the first draws again only the area
// where something changed.
#include "canvas.h"
#include "draw.h"
#include "frontend/q7host/q7host.h"
#include "scene.h"
#include "shapes.h"

namespace q7winsdl::detail {

namespace {

Scene gShown;                       // what the canvas shows
SDL_Rect gUnshown{0, 0, 0, 0};      // drawn since the window last took it
// The canvas holds a whole frame of a screen (the module's, or the browser).
bool gCanvasShowsScreen = false;
// That frame, once the screen is gone: kept until a screen is drawn again.
SDL_Surface *gLastFrame = nullptr;
SDL_Texture *gLastFrameTexture = nullptr;

void ForgetLastFrame() {
    if (gLastFrameTexture) SDL_DestroyTexture(gLastFrameTexture);
    gLastFrameTexture = nullptr;
    gCanvasShowsScreen = false;
}

struct RegisterReset {
    RegisterReset() { q7host::OnReset(ForgetLastFrame); }
} gRegisterReset;

// The canvas's frame of the screen that has just gone, kept as a texture.
void TakeLastFrame(Canvas &canvas) {
    if (!gLastFrame) {
        gLastFrame = SDL_CreateRGBSurfaceWithFormat(0, kScreenWidth, kScreenHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!gLastFrame) return;
        SDL_SetSurfaceBlendMode(gLastFrame, SDL_BLENDMODE_NONE);
    }
    // The renderer may hold drawing back: all of it is on the surface first.
    SDL_RenderFlush(canvas.renderer);
    SDL_BlitSurface(canvas.surface, nullptr, gLastFrame, nullptr);
    if (gLastFrameTexture) SDL_DestroyTexture(gLastFrameTexture);
    gLastFrameTexture = SDL_CreateTextureFromSurface(canvas.renderer, gLastFrame);
    if (gLastFrameTexture) SDL_SetTextureBlendMode(gLastFrameTexture, SDL_BLENDMODE_NONE);
}

void DrawControls(SDL_Renderer *r, const std::vector<q7win::ControlView> &controls, const Scene &scene,
                  const SDL_Rect *area) {
    for (size_t i = 0; i < controls.size(); ++i) {
        if (area && !Touches(scene.pieces[i].extent, *area)) continue;
        const q7win::ControlView &v = controls[i];
        switch (v.kind) {
        case q7win::Kind::Button: DrawButton(r, v); break;
        case q7win::Kind::EditBox: DrawEditBox(r, v); break;
        case q7win::Kind::TextBox: DrawTextBox(r, v, controls); break;
        }
    }
}

void AddUnshown(const SDL_Rect &area) {
    if (SDL_RectEmpty(&gUnshown)) gUnshown = area;
    else SDL_UnionRect(&gUnshown, &area, &gUnshown);
}

}  // namespace

void DrawBackground(SDL_Renderer *r, HCELFILE background, const SDL_Rect *area) {
    SDL_Texture *texture = background ? ImageTexture(r, background) : nullptr;
    SDL_Rect to{0, 0, 0, 0};
    if (texture) SDL_QueryTexture(texture, nullptr, nullptr, &to.w, &to.h);
    // An opaque picture over all of it leaves nothing of the clear to be seen.
    SDL_BlendMode pictureMode = SDL_BLENDMODE_BLEND;
    if (texture) SDL_GetTextureBlendMode(texture, &pictureMode);
    SDL_Rect cleared = area ? *area : SDL_Rect{0, 0, kScreenWidth, kScreenHeight};
    SDL_Rect covered{0, 0, 0, 0};
    bool hidden = pictureMode == SDL_BLENDMODE_NONE && SDL_IntersectRect(&cleared, &to, &covered) &&
                  SDL_RectEquals(&covered, &cleared);
    SetColor(r, kBase);
    if (!hidden && area) {
        // What a clear leaves, on the area alone: a clear ignores the clip.
        SDL_BlendMode mode;
        SDL_GetRenderDrawBlendMode(r, &mode);
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
        SDL_RenderFillRect(r, area);
        SDL_SetRenderDrawBlendMode(r, mode);
    } else if (!hidden) {
        SDL_RenderClear(r);
    }
    if (!background) return;
    if (!texture) {
        MissingImage(r, SDL_Rect{0, 0, kScreenWidth, kScreenHeight});
        return;
    }
    SDL_RenderCopy(r, texture, nullptr, &to);
}

bool DrawModel(std::string *error, DrawExtent extent) {
    Canvas *canvas = GetCanvas(error);
    if (!canvas) return false;
    SDL_Renderer *r = canvas->renderer;
    HCELFILE background = q7win::Screen().background;
    std::optional<q7win::NoticeView> notice = q7win::CurrentNotice();
    if (std::optional<q7win::BrowserView> browser = q7win::CurrentBrowser()) {
        // Drawn whole, and so is the screen after it: the canvas shows nothing of a scene.
        SDL_RenderSetClipRect(r, nullptr);
        DrawBrowser(r, *browser);
        if (notice) DrawNotice(r, *notice);
        AddUnshown(SDL_Rect{0, 0, kScreenWidth, kScreenHeight});
        SDL_RenderFlush(r);
        gShown = Scene{};
        ForgetLastFrame();
        gCanvasShowsScreen = !notice || notice->banner;
        return true;
    }
    std::vector<q7win::ControlView> controls = q7win::ControlsInView();
    const bool betweenScreens = controls.empty() && !background;
    if (betweenScreens && gCanvasShowsScreen) TakeLastFrame(*canvas);
    // A screen drawn again makes an older frame stale.
    if (!betweenScreens) ForgetLastFrame();
    gCanvasShowsScreen = false;
    if (betweenScreens && gLastFrameTexture) {
        SDL_RenderSetClipRect(r, nullptr);
        SDL_RenderCopy(r, gLastFrameTexture, nullptr, nullptr);
        // A notice brings its own veil.
        if (!notice || notice->banner) DrawVeil(r);
        if (notice) DrawNotice(r, *notice);
        AddUnshown(SDL_Rect{0, 0, kScreenWidth, kScreenHeight});
        SDL_RenderFlush(r);
        gShown = Scene{};
        return true;
    }
    const std::string place = background ? q7win::Place() : std::string();
    Scene scene = SceneOf(controls, background, notice.has_value(), place);
    std::optional<SDL_Rect> area;
    if (extent == DrawExtent::Changes) area = Damage(gShown, scene);
    SDL_RenderSetClipRect(r, area ? &*area : nullptr);
    if (!area || !SDL_RectEmpty(&*area)) {
        DrawBackground(r, background, area ? &*area : nullptr);
        DrawControls(r, controls, scene, area ? &*area : nullptr);
        if (!place.empty() && (!area || Touches(*area, kPlaceRect))) DrawPlace(r, place);
        if (notice) DrawNotice(r, *notice);
        AddUnshown(area ? *area : SDL_Rect{0, 0, kScreenWidth, kScreenHeight});
    }
    SDL_RenderSetClipRect(r, nullptr);
    SDL_RenderFlush(r);
    gShown = std::move(scene);
    gCanvasShowsScreen = !betweenScreens && (!notice || notice->banner);
    return true;
}

void KeepFrame() {
    std::string error;
    DrawModel(&error, DrawExtent::Changes);
}

SDL_Rect TakeUnshown() {
    SDL_Rect area = gUnshown;
    gUnshown = SDL_Rect{0, 0, 0, 0};
    return area;
}

}  // namespace q7winsdl::detail
