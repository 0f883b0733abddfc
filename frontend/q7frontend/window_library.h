// The window and the screenshots, from the window library loaded at run time
// (frontend/q7win_sdl/window_library.h): a headless run without screenshots
// never loads it, so it starts without SDL and its libraries.
#pragma once
#include <optional>
#include <string>

#include "frontend/q7win/q7win_host.h"
#include "frontend/q7win_sdl/window_library.h"

namespace q7fe {

// Whether a headless run needs the renderer: the script takes a screenshot.
bool TakesScreenshots(const std::optional<q7win::Script> &script);

// Q7WinSdl.dll or Q7WinSdl.so, in the program's folder.
std::string WindowLibraryPath();

class WindowLibrary {
public:
    // Loads it once; false, with a reason a player can act on, when it is
    // missing, cannot be loaded, or is not the version this program expects.
    bool Load(std::string *error);
    bool InstallOffscreen(std::string *error);
    bool OpenWindow(std::string *error);
    void CloseWindow();  // nothing when it was never loaded

private:
    // Never unloaded: the toolkit keeps the library's input pump and
    // screenshot handler until the program ends.
    const Q7WINSDL_ENTRY *entry_ = nullptr;
};

}  // namespace q7fe
