// One run of the LAN game screen: resources in, attach, build, loop, resources out.
#include "../create/create_screen.h"
#include "../host/q7lang.h"
#include "../join/join_screen.h"
#include "../layout/screen_layout.h"
#include "../link/server_messages.h"
#include "format_text.h"
#include "module_entry.h"

// Images of one screen: loaded by LoadCelFiles as it starts, freed and nulled
// by FreeCelFiles as it ends. The layout table holds their addresses.
HCELFILE ghBackgroundCel = 0;
HCELFILE ghCursor = 0;
HCELFILE ghScrollCel = 0;
HCELFILE ghQuitButton = 0;
HCELFILE ghGameButtonCel = 0;
HCELFILE ghCheckboxCel = 0;

// The exit button, for one screen; null between screens.
HCHILDDATA hButtonChild[BUTTON_CHILD_COUNT] = {0};

static const char gszDataDirectory[] = "DATA\\GLOBAL";

struct CELFILEPATH {
    HCELFILE *phCel;
    const char *szPathFormat;
};

// Loaded and freed in this order.
static const CELFILEPATH gtCelFiles[] = {
    {&ghBackgroundCel, "%s\\UI\\BIGMENU\\langamebckg"},
    {&ghCursor, "%s\\UI\\CURSOR\\ohand"},
    {&ghScrollCel, "%s\\UI\\BIGMENU\\scrollbar"},
    {&ghQuitButton, "%s\\UI\\FrontEnd\\MediumButtonBlank"},
    {&ghGameButtonCel, "%s\\UI\\BIGMENU\\widebuttonblank"},
    {&ghCheckboxCel, "%s\\UI\\BIGMENU\\joingameclickbox"},
};
enum { CEL_FILE_COUNT = sizeof(gtCelFiles) / sizeof(gtCelFiles[0]) };

void LoadCelFiles(void) {
    char szPath[260];
    for (int i = 0; i < CEL_FILE_COUNT; i++) {
        FormatText(szPath, sizeof(szPath), gtCelFiles[i].szPathFormat, gszDataDirectory);
        *gtCelFiles[i].phCel = Q7WinArchiveLoadCel(szPath, 0);
    }
}

void FreeCelFiles(void) {
    for (int i = 0; i < CEL_FILE_COUNT; i++) {
        if (*gtCelFiles[i].phCel) {
            Q7WinArchiveFreeCel(*gtCelFiles[i].phCel);
            *gtCelFiles[i].phCel = 0;
        }
    }
}

void DestroyMenu(void) {
    DestroyCreateGameWindows();
    DestroyJoinGameWindows();
}

int sExit(_PARAMS *pParams) {
    geModState = MODSTATE_CANCEL;
    Q7WinQuitLoop();
    return 1;
}

int StartLANChat(INIT_PARAMS *ptParams) {
    if (StrNewTable(Q7WinArchiveGetArchive()) == 0) return 1;
    geModState = MODSTATE_NONE;
    LoadCelFiles();
    Q7WinSetCursor(ghCursor);
    Q7WinSetBackground(0);

    if (Q7NetGetRemoteConnection() == 0) {
        // Whatever the flag says from an earlier screen, this connection is new:
        // only its server's own attachment message may end the wait.
        gfAttachedToServer = 0;
        Q7NetClientInit(0, &ptParams->tConnectInfo);
        Q7WinLoop(sAttachIdle);
    }

    Q7WinSetBackground(ghBackgroundCel);
    for (int i = 0; i < BUTTON_CHILD_COUNT; i++) hButtonChild[i] = Q7WinCreateChild(&gtQ7Windows[i]);
    DestroyMenu();
    CreateJoinGameWindows();
    CreateCreateGameWindows();

    Q7WinLoop(sIdle);

    DestroyMenu();
    for (int i = 0; i < BUTTON_CHILD_COUNT; i++) Q7WinDestroyChild(&hButtonChild[i]);
    Q7WinSetBackground(0);
    Q7WinSetCursor(0);
    FreeCelFiles();
    StrDeleteTable();
    SendForceDisconnect();
    Q7NetClientClose();
    return 1;
}
