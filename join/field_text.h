// Texts in fixed fields of received records, which may fill a field without a zero.
#pragma once
#include <stddef.h>

// Copies at most nFieldSize - 1 bytes of the field, stopping at its zero and
// reading nothing past it; the rest of the destination is zeroed, so the copy
// is always terminated and no byte of an older text remains.
void CopyFieldText(char *szDest, const char *pField, size_t nFieldSize);
