// The operating system's millisecond tick count, 32 bits, wrapping at 2^32.
#pragma once
#include <stdint.h>

#if defined(_WIN32)
extern "C" __declspec(dllimport) unsigned long __stdcall GetTickCount(void);
#else
#include "q7win.h"  // the toolkit provides GetTickCount where the system has none
#endif
