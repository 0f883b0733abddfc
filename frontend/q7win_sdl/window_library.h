// The window library's one entry point. The front end draws nothing headless,
// so it links no SDL: where a window or a screenshot is asked for, it loads
// Q7WinSdl.dll (Win32) or Q7WinSdl.so from its own folder and asks it for
// this record. Plain C, so that the record means the same on both sides
// whatever runtime each was built with.
//
//   dwSize, dwVersion       sizeof(Q7WINSDL_ENTRY) and Q7WINSDL_VERSION as the
//                           library was built; a loader refuses any other pair
//   pfnInstallOffscreen     makes `screenshot FILE` steps write PNGs
//   pfnOpenWindow           opens the window and makes it the loop's input
//   pfnCloseWindow          closes it again, if it is open
//
// The two that can fail return 1 on success, and 0 with a zero-terminated
// reason written into szError (nErrorSize bytes, cut short to fit).
#pragma once
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define Q7WINSDL_ENTRY_API __declspec(dllexport)
#else
#define Q7WINSDL_ENTRY_API __attribute__((visibility("default")))
#endif

#define Q7WINSDL_ENTRY_NAME "Q7WinSdlEntry"
#define Q7WINSDL_VERSION 1u

extern "C" {

typedef struct Q7WINSDL_ENTRY {
    uint32_t dwSize;
    uint32_t dwVersion;
    int (*pfnInstallOffscreen)(char *szError, size_t nErrorSize);
    int (*pfnOpenWindow)(char *szError, size_t nErrorSize);
    void (*pfnCloseWindow)(void);
} Q7WINSDL_ENTRY;

typedef const Q7WINSDL_ENTRY *(*Q7WINSDLENTRYPROC)(void);

}  // extern "C"
