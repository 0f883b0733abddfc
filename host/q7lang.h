// Q7Lang: the string table of the archive and 16-bit text.
#pragma once
#include <stdint.h>
#include "host_api.h"
#include "q7archive.h"

#if defined(Q7LANG_BUILD)
#  define Q7LANG_API Q7_EXPORT
#else
#  define Q7LANG_API Q7_IMPORT
#endif

// One 16-bit character; a text is a zero-terminated array of them.
class Q7LANG_API Unicode {
public:
    uint16_t wChar;

    // Writes src as zero-terminated UTF-8 into dst, at most nMax bytes with the zero.
    // Cuts only between whole characters; a null src gives an empty text.
    // Returns the number of bytes written before the zero.
    static int toUtf(char *dst, const Unicode *src, int nMax);
    // Characters before the terminating zero; 0 for a null text.
    static int strlen(const Unicode *src);
};
static_assert(sizeof(Unicode) == 2, "Unicode is one 16-bit character");

extern "C" {
// 1 when the archive holds a string table and it was opened, 0 otherwise.
Q7LANG_API int StrNewTable(HARCHIVE hArchive);
// The text of an index; an index the table lacks gives a visible placeholder, never null.
Q7LANG_API const Unicode *StrGetStringByIndex(int nIndex);
Q7LANG_API void StrDeleteTable(void);
}
