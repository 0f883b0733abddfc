// Import and export markers shared by the four host library headers.
#pragma once

#if defined(_WIN32)
#  define Q7_EXPORT __declspec(dllexport)
#  define Q7_IMPORT __declspec(dllimport)
#else
#  define Q7_EXPORT __attribute__((visibility("default")))
#  define Q7_IMPORT __attribute__((visibility("default")))
#endif
