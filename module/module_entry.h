// The module's surface towards the host: the export, the interface record, the
// host's parameter record and the screen's result.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../host/q7net.h"
#include "../host/q7win.h"

// The screen's result, returned by StartChat.
enum MODSTATE {
    MODSTATE_NONE = 0,
    MODSTATE_ENTER_GAME = 1,
    MODSTATE_CANCEL = 4,
};

// What the player confirmed, in INIT_PARAMS.dwRequest.
enum {
    REQUEST_CREATE_GAME = 8,
    REQUEST_JOIN_GAME = 9,
};

// The host's parameter record. The module writes only the request fields and
// passes the address of tConnectInfo to the network client; every other byte
// is the host's.
//
//   offset  width  field
//   28      4      dwRequest       REQUEST_CREATE_GAME or REQUEST_JOIN_GAME
//   34      2      wGameId         the joined game's id (join only)
//   36      16     szGameName      zero-terminated UTF-8: at most 15 bytes from a join,
//                                  14 from a create (its conversion limit counts the zero)
//   60      488    tConnectInfo    the host's connection block
//   548     16     szGamePassword  zero-terminated UTF-8, as szGameName
struct INIT_PARAMS {
    uint8_t abHost0[28];
    uint32_t dwRequest;
    uint8_t abHost1[2];
    uint16_t wGameId;
    char szGameName[16];
    uint8_t abHost2[8];
    Q7NETCONNECTINFO tConnectInfo;
    char szGamePassword[16];
};
static_assert(offsetof(INIT_PARAMS, dwRequest) == 28, "dwRequest offset");
static_assert(offsetof(INIT_PARAMS, wGameId) == 34, "wGameId offset");
static_assert(offsetof(INIT_PARAMS, szGameName) == 36, "szGameName offset");
static_assert(offsetof(INIT_PARAMS, tConnectInfo) == 60, "tConnectInfo offset");
static_assert(offsetof(INIT_PARAMS, szGamePassword) == 548, "szGamePassword offset");
static_assert(sizeof(INIT_PARAMS) == 564, "INIT_PARAMS ends with szGamePassword");

typedef int32_t (*STARTCHATPROC)(INIT_PARAMS *ptParams);

// The interface record: exactly one entry.
struct _STDINT {
    STARTCHATPROC pfnStartChat;
};

#if defined(Q7MULTILAN_BUILD)
#  if defined(_WIN32)
#    define Q7MULTILAN_API __declspec(dllexport)
#  else
#    define Q7MULTILAN_API __attribute__((visibility("default")))
#  endif
#else
#  define Q7MULTILAN_API
#endif

// The library's one export.
extern "C" Q7MULTILAN_API _STDINT *QueryInterface(void);

int32_t StartChat(INIT_PARAMS *ptParams);

// Lives as long as the library is loaded; no part of the module resets these.
extern _STDINT gtQ7MultiLANInt;   // filled at load, never changed
extern INIT_PARAMS *gptParams;    // the record of the latest StartChat call
extern MODSTATE geModState;       // reset to MODSTATE_NONE as each screen starts

// The screen lifecycle.
int StartLANChat(INIT_PARAMS *ptParams);
void LoadCelFiles(void);
void FreeCelFiles(void);
void DestroyMenu(void);
int sExit(_PARAMS *pParams);

// Images of one screen: loaded as it starts, freed and nulled as it ends.
extern HCELFILE ghBackgroundCel;
extern HCELFILE ghCursor;
extern HCELFILE ghScrollCel;
extern HCELFILE ghQuitButton;
extern HCELFILE ghGameButtonCel;
extern HCELFILE ghCheckboxCel;

// The screen's own buttons (the exit button), made from the first rows of the layout table.
enum { BUTTON_CHILD_COUNT = 1 };
extern HCHILDDATA hButtonChild[BUTTON_CHILD_COUNT];
