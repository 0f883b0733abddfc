// Loading the module by file name, and where the running program lives.
#include "q7host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace q7host {

// Gives callers one set of calls for finding the program's folder, building paths and loading
// dynamic libraries, with the Windows or POSIX variant chosen at compile time. A handle from
// LoadLibraryFile goes to FindSymbol for lookups and to FreeLibraryFile at the end. The folder is
// worked out on the first call and kept; for /opt/q7/run it is /opt/q7.
std::string ProgramFolder() {
    // The program does not move while it runs.
    static const std::string folder = [] {
#if defined(_WIN32)
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string s(path, n);
        return s.substr(0, s.find_last_of("\\/"));
#else
        char path[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        // readlink writes no terminating zero, so the length comes from n; a failed call gives an
        // empty folder.
        std::string s(path, n > 0 ? size_t(n) : 0);
        return s.substr(0, s.find_last_of('/'));
#endif
    }();
    return folder;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

std::string ModuleFileName() {
#if defined(_WIN32)
    return "Q7MultiLAN.dll";
#else
    return "Q7MultiLAN.so";
#endif
}

void *LoadLibraryFile(const std::string &path, std::string *error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h && error) *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    return h;
#else
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, not at their
    // first call. RTLD_LOCAL keeps the symbols from libraries loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) *error = dlerror();
    return h;
#endif
}

void *FindSymbol(void *library, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void FreeLibraryFile(void *library) {
    if (!library) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace q7host
