// Loading the window library and calling through its entry record.
#include "window_library.h"

#include <filesystem>

#include "frontend/q7host/q7host.h"

namespace q7fe {
namespace {

// Runs one of the record's functions, where nonzero means success. *error is written only on
// failure, so it must not be null.
bool Call(int (*fn)(char *, size_t), std::string *error) {
    // Zeroed so that a function that fails without writing a reason leaves an empty string, which
    // the fallback text below replaces.
    char reason[512] = {};
    if (fn(reason, sizeof reason)) return true;
    *error = reason[0] ? reason : "no reason given";
    return false;
}

}  // namespace

bool TakesScreenshots(const std::optional<q7win::Script> &script) {
    if (!script) return false;
    for (const q7win::Step &step : script->steps)
        if (step.op == q7win::Step::Op::Screenshot) return true;
    return false;
}

std::string WindowLibraryPath() {
#if defined(_WIN32)
    return q7host::JoinPath(q7host::ProgramFolder(), "Q7WinSdl.dll");
#else
    return q7host::JoinPath(q7host::ProgramFolder(), "Q7WinSdl.so");
#endif
}

bool WindowLibrary::Load(std::string *error) {
    if (entry_) return true;
    const std::string path = WindowLibraryPath();
    std::error_code ec;
    // With ec passed, a lookup that fails does not throw and is reported as missing.
    if (!std::filesystem::exists(path, ec)) {
        *error = "the window library " + path + " is missing";
        return false;
    }
    std::string reason;
    void *library = q7host::LoadLibraryFile(path, &reason);
    if (!library) {
        *error = "the window library " + path + " cannot be loaded: " + reason;
        return false;
    }
    auto entry = reinterpret_cast<Q7WINSDLENTRYPROC>(q7host::FindSymbol(library, Q7WINSDL_ENTRY_NAME));
    const Q7WINSDL_ENTRY *record = entry ? entry() : nullptr;
    // The order matters: a null record stops the test first, and the size is compared before later
    // fields are read, so a shorter record is not read past its end.
    if (!record || record->dwSize != sizeof(Q7WINSDL_ENTRY) || record->dwVersion != Q7WINSDL_VERSION ||
        !record->pfnInstallOffscreen || !record->pfnOpenWindow || !record->pfnCloseWindow) {
        q7host::FreeLibraryFile(library);
        *error = "the window library " + path + " is not the one this program was built with";
        return false;
    }
    // Set only once every check has passed, so after a failure entry_ stays null and the next call
    // tries again.
    entry_ = record;
    return true;
}

bool WindowLibrary::InstallOffscreen(std::string *error) {
    // Load must come first: entry_ is dereferenced only when it returned true.
    return Load(error) && Call(entry_->pfnInstallOffscreen, error);
}

bool WindowLibrary::OpenWindow(std::string *error) { return Load(error) && Call(entry_->pfnOpenWindow, error); }

void WindowLibrary::CloseWindow() {
    if (entry_) entry_->pfnCloseWindow();
}

}  // namespace q7fe
