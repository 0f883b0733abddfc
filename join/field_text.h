// Texts in fixed fields of received records, which may fill a field without a zero.
#pragma once
#include <stddef.h>
#include <string.h>

// Copies at most nFieldSize - 1 bytes of the field, stopping at its zero and
// reading nothing past it; the rest of the destination is zeroed, so the copy
// is always terminated and no byte of an older text remains. Inline: the list
// collects every entry through it, and each caller's constant field size lets
// the compiler fold the loop bound and the zero fill.
static inline void CopyFieldText(char *szDest, const char *pField, size_t nFieldSize) {
    size_t i = 0;
    for (; i + 1 < nFieldSize && pField[i] != '\0'; i++) szDest[i] = pField[i];
    memset(szDest + i, 0, nFieldSize - i);
}
