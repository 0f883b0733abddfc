// Which typed characters the create half's name, password and description boxes admit.
#include "create_screen.h"

// The toolkit hands over codes of 128 and more as 8-bit chars; read as signed
// they are negative, so both filters refuse everything outside ASCII.

int sCreateGameNameCallback(void *pBox, int nKey, char *pChar) {
    signed char c = (signed char)*pChar;

    if (c == ' ' || c == '\'' || c == '-' || c == '_')
        return 1;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return 1;
    return 0;
}

// Also the description box's filter. 127 is admitted.
int sPasswordCallback(void *pBox, int nKey, char *pChar) {
    signed char c = (signed char)*pChar;

    return c >= 32 ? 1 : 0;
}
