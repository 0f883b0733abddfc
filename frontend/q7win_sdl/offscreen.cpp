// Screenshots: the canvas drawn from the model and written as a PNG.
#include <SDL_image.h>

#include "canvas.h"
#include "frontend/q7win/q7win_host.h"
#include "q7win_sdl.h"

namespace q7winsdl {

bool RenderPng(const std::string &file, std::string *error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!detail::DrawModel(error)) return false;
    detail::Canvas *canvas = detail::GetCanvas(error);
    if (IMG_SavePNG(canvas->surface, file.c_str()) != 0) {
        *error = "cannot write " + file + ": " + IMG_GetError();
        return false;
    }
    return true;
}

bool InstallOffscreen(std::string *error) {
    std::string ignored;
    if (!detail::GetCanvas(error ? error : &ignored)) return false;
    q7win::SetScreenshotHandler(RenderPng);
    // A screenshot of a notice between screens shows the last screen under it.
    q7win::SetFrameKeeper(detail::KeepFrame);
    return true;
}

}  // namespace q7winsdl
