// The module's one formatting call, for its own few formats (%s, %d, %u).
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Writes at most nSize - 1 bytes and always the terminating zero. On Win32 this
// is the system C library's _vsnprintf, which leaves a text that fills the
// buffer unterminated, hence the zero written last; the C runtime's own
// snprintf would link a static printer and its start-up code into the module.
static inline void FormatText(char *szDest, size_t nSize, const char *szFormat, ...) {
    va_list tArgs;
    va_start(tArgs, szFormat);
#if defined(_WIN32)
    _vsnprintf(szDest, nSize, szFormat, tArgs);
    szDest[nSize - 1] = '\0';
#else
    vsnprintf(szDest, nSize, szFormat, tArgs);
#endif
    va_end(tArgs);
}
