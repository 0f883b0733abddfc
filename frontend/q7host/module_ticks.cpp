// Routes a loaded module's tick reads through the host clock.
#include "q7host.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <strings.h>

namespace q7host {
namespace {

// Replaces a loaded module's imported GetTickCount with a function that reads the host clock, so
// that the module follows a test clock too. RouteModuleTicks goes from the image headers to the
// import descriptors, finds the function by name and overwrites its address slot. The replacement
// keeps the WINAPI calling convention because the module calls it through the same slot as the
// system's function.
DWORD WINAPI HostGetTickCount() { return Ticks(); }

}  // namespace

// Walks the module's import descriptors for KERNEL32's GetTickCount and points
// its address slot at the host clock.
bool RouteModuleTicks(void *hModule) {
    auto *base = static_cast<unsigned char *>(hModule);
    if (!base) return false;
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (strcasecmp(reinterpret_cast<char *>(base + imp->Name), "kernel32.dll") != 0) continue;
        // Once the module is loaded, the FirstThunk slots hold addresses, so names are read from
        // OriginalFirstThunk when there is one. Both arrays have the same order and must advance
        // together.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(byName->Name), "GetTickCount") != 0) continue;
            DWORD old = 0;
            // The slot may lie in a read-only page, so it is made writable for the one store and
            // then given its old protection back.
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&HostGetTickCount);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return true;
        }
    }
    return false;
}

}  // namespace q7host

#else

namespace q7host {

bool RouteModuleTicks(void *hModule) { return hModule != nullptr; }

}  // namespace q7host

#endif
