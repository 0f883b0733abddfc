// The library's export, its interface record and StartChat.
#include "module_entry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Live as long as the library is loaded.
_STDINT gtQ7MultiLANInt = {StartChat};
INIT_PARAMS *gptParams = 0;
MODSTATE geModState = MODSTATE_NONE;

#if defined(_WIN32)
static HINSTANCE ghMultiLANInstance = 0;

// Stores the instance handle for every reason and does nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
    ghMultiLANInstance = hInstance;
    return TRUE;
}
#endif

extern "C" _STDINT *QueryInterface(void) { return &gtQ7MultiLANInt; }

int32_t StartChat(INIT_PARAMS *ptParams) {
    gptParams = ptParams;
    Q7WinCreateParent();
    Q7WinResizeWindow(1);
    // A screen that cannot open the string table makes no choice, so it must
    // not hand back the result of an earlier screen.
    geModState = MODSTATE_NONE;
    StartLANChat(ptParams);
    Q7WinCloseParent();
    return geModState;
}
