// KeltoD: the host allocator. Every block carries the tag of the code that asked for it.
#pragma once
#include <stddef.h>
#include "host_api.h"

#if defined(KELTOD_BUILD)
#  define KELTOD_API Q7_EXPORT
#else
#  define KELTOD_API Q7_IMPORT
#endif

extern "C" {
KELTOD_API void *KMemAlloc(size_t nSize, const char *szSourceTag, int nLine, int dwFlags);
KELTOD_API void KMemFree(void *pMemory, const char *szSourceTag, int nLine, int dwFlags);
}
