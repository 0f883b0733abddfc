// Copies texts out of fixed fields of received records.
#include "field_text.h"

#include <string.h>

void CopyFieldText(char *szDest, const char *pField, size_t nFieldSize) {
    size_t i = 0;
    for (; i + 1 < nFieldSize && pField[i] != '\0'; i++) szDest[i] = pField[i];
    memset(szDest + i, 0, nFieldSize - i);
}
