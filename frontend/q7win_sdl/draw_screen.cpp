// The whole screen, back to front: the background, then the controls in the
// order they were made, then the host's notice when one is shown.
#include "canvas.h"
#include "draw.h"
#include "shapes.h"

namespace q7winsdl::detail {

void DrawBackground(SDL_Renderer *r, HCELFILE background) {
    SetColor(r, kBase);
    SDL_RenderClear(r);
    if (!background) return;
    SDL_Texture *texture = ImageTexture(r, background);
    if (!texture) {
        MissingImage(r, SDL_Rect{0, 0, kScreenWidth, kScreenHeight});
        return;
    }
    SDL_Rect to{0, 0, 0, 0};
    SDL_QueryTexture(texture, nullptr, nullptr, &to.w, &to.h);
    SDL_RenderCopy(r, texture, nullptr, &to);
}

bool DrawModel(std::string *error) {
    Canvas *canvas = GetCanvas(error);
    if (!canvas) return false;
    SDL_Renderer *r = canvas->renderer;
    SDL_RenderSetClipRect(r, nullptr);
    DrawBackground(r, q7win::Screen().background);
    std::vector<q7win::ControlView> controls = q7win::Controls();
    for (const q7win::ControlView &v : controls) {
        switch (v.kind) {
        case q7win::Kind::Button: DrawButton(r, v); break;
        case q7win::Kind::EditBox: DrawEditBox(r, v); break;
        case q7win::Kind::TextBox: DrawTextBox(r, v, controls); break;
        }
    }
    if (std::optional<q7win::NoticeView> notice = q7win::CurrentNotice()) DrawNotice(r, *notice);
    SDL_RenderFlush(r);
    return true;
}

}  // namespace q7winsdl::detail
