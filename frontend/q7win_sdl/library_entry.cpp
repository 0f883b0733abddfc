// Q7WinSdl as a library the front end loads at run time: its entry point
// (window_library.h), over the same drawing code the tests link directly.
#include <cstring>
#include <string>

#include "q7win_sdl.h"
#include "window_library.h"

namespace {

int Result(bool ok, const std::string &reason, char *szError, size_t nErrorSize) {
    if (!ok && szError && nErrorSize > 0) {
        size_t n = reason.size() < nErrorSize - 1 ? reason.size() : nErrorSize - 1;
        std::memcpy(szError, reason.data(), n);
        szError[n] = '\0';
    }
    return ok ? 1 : 0;
}

int InstallOffscreen(char *szError, size_t nErrorSize) {
    std::string reason;
    bool ok = q7winsdl::InstallOffscreen(&reason);
    return Result(ok, reason, szError, nErrorSize);
}

int OpenWindow(char *szError, size_t nErrorSize) {
    std::string reason;
    bool ok = q7winsdl::OpenWindow(&reason);
    return Result(ok, reason, szError, nErrorSize);
}

void CloseWindow() { q7winsdl::CloseWindow(); }

const Q7WINSDL_ENTRY kEntry = {sizeof(Q7WINSDL_ENTRY), Q7WINSDL_VERSION, InstallOffscreen, OpenWindow, CloseWindow};

}  // namespace

extern "C" Q7WINSDL_ENTRY_API const Q7WINSDL_ENTRY *Q7WinSdlEntry(void) { return &kEntry; }
