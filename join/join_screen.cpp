// Builds and tears down the join half, and turns the player's choice into a join request.
#include "join_screen.h"

#include <string.h>

#include "../host/os_ticks.h"
#include "../host/q7lang.h"
#include "../layout/screen_layout.h"
#include "../module/module_entry.h"
#include "game_details.h"
#include "game_list.h"

enum {
    STR_JOIN_TITLE = 5100,
    STR_NAME_LABEL = 5211,
    STR_PASSWORD_LABEL = 5163,
    STR_GAME_LIST_LABEL = 5212,

    LIST_NUMBER_COLUMN = 1,
    LIST_NUMBER_COLUMN_X = 135,
    CREATION_REQUEST_PERIOD_MS = 5000,
};

HCHILDDATA sghJoinGameTitleText = 0;
HCHILDDATA sghJoinGameNameText = 0;
HCHILDDATA sghJoinGamePasswordText = 0;
HCHILDDATA sghJoinGameDescText = 0;
HCHILDDATA sghJoinGameOKButton = 0;
HCHILDDATA sghJoinGameName = 0;
HCHILDDATA sghJoinGamePassword = 0;
HCHILDDATA sghJoinGameList = 0;
HCHILDDATA sghJoinGameDescription = 0;

// Outlives the screen, as long as the module is loaded; nothing resets it. The
// tick of the last list request made at the half's creation, independent of
// the idle loop's own timer.
static uint32_t dwLastTimeButtonClicked = 0;

static int sJoinGameNameCallback(void *pBox, int nKey, char *pChar);
static int sJoinGameNamePostCallback(_PARAMS *pParams);
static void sUpdateJoinGameOKButtonState(void);

static HCHILDDATA sCreateLabel(int nRow, int nStringIndex) {
    HCHILDDATA hLabel = Q7WinCreateChild(&gtQ7Windows[nRow]);
    Q7WinTextBoxAddLineUnicode(hLabel, StrGetStringByIndex(nStringIndex));
    return hLabel;
}

// Cuts a UTF-8 text to a field of nFieldSize bytes, zero included. The cut
// falls before a whole character, so the host never gets half of one.
static void sCopyUtfCut(char *szDest, const char *szSource, size_t nFieldSize) {
    size_t nLength = strlen(szSource);
    if (nLength > nFieldSize - 1) {
        nLength = nFieldSize - 1;
        while (nLength > 0 && ((unsigned char)szSource[nLength] & 0xC0) == 0x80) nLength--;
    }
    memcpy(szDest, szSource, nLength);
    memset(szDest + nLength, 0, nFieldSize - nLength);
}

void CreateJoinGameWindows(void) {
    sghJoinGameTitleText = sCreateLabel(ROW_JOIN_TITLE, STR_JOIN_TITLE);
    sghJoinGameNameText = sCreateLabel(ROW_JOIN_NAME_LABEL, STR_NAME_LABEL);
    sghJoinGamePasswordText = sCreateLabel(ROW_JOIN_PASSWORD_LABEL, STR_PASSWORD_LABEL);
    sghJoinGameDescText = sCreateLabel(ROW_JOIN_LIST_LABEL, STR_GAME_LIST_LABEL);

    sghJoinGameOKButton = Q7WinCreateChild(&gtQ7Windows[ROW_JOIN_OK_BUTTON]);

    sghJoinGameName = Q7WinCreateChild(&gtQ7Windows[ROW_JOIN_NAME_BOX]);
    Q7WinEditBoxSetKeyProc(sghJoinGameName, sJoinGameNameCallback);
    Q7WinEditBoxSetKeyPostProc(sghJoinGameName, sJoinGameNamePostCallback);

    sghJoinGamePassword = Q7WinCreateChild(&gtQ7Windows[ROW_JOIN_PASSWORD_BOX]);
    Q7WinEditBoxSetTabNext(sghJoinGameName, sghJoinGamePassword);
    Q7WinEditBoxSetTabNext(sghJoinGamePassword, sghJoinGameName);

    sghJoinGameList = Q7WinCreateChild(&gtQ7Windows[ROW_JOIN_GAME_LIST]);
    Q7WinTextBoxSetNumColumns(sghJoinGameList, 2);
    Q7WinTextBoxSetColumnX(sghJoinGameList, LIST_NUMBER_COLUMN, LIST_NUMBER_COLUMN_X);

    sghJoinGameDescription = Q7WinCreateChild(&gtQ7Windows[ROW_JOIN_DETAILS_BOX]);

    uint32_t dwNow = (uint32_t)GetTickCount();
    if ((uint32_t)(dwNow - dwLastTimeButtonClicked) >= CREATION_REQUEST_PERIOD_MS) {
        dwLastTimeButtonClicked = dwNow;
        JoinGameListRebuildStart();
    }

    Q7WinSetKeyFocus(sghJoinGameName);

    // Whatever came in before the half existed (the attach wait included) is
    // never shown; the answer to the request above fills an empty table.
    sgnDisplayedGameListEntries = 0;
    sgnGameListEntries = 0;
    ForgetDetailRequest();

    sUpdateJoinGameOKButtonState();
}

void DestroyJoinGameWindows(void) {
    Q7WinDestroyChild(&sghJoinGameName);
    Q7WinDestroyChild(&sghJoinGamePassword);
    Q7WinDestroyChild(&sghJoinGameList);
    Q7WinDestroyChild(&sghJoinGameDescription);
    Q7WinDestroyChild(&sghJoinGameOKButton);
    Q7WinDestroyChild(&sghJoinGameTitleText);
    Q7WinDestroyChild(&sghJoinGameNameText);
    Q7WinDestroyChild(&sghJoinGamePasswordText);
    Q7WinDestroyChild(&sghJoinGameDescText);
}

// The password plays no part: a game may have none.
static void sUpdateJoinGameOKButtonState(void) {
    const Unicode *pszName = Q7WinEditBoxGetString(sghJoinGameName);
    char szName[256];
    int fEnabled = 0;
    if (pszName) {
        Unicode::toUtf(szName, pszName, 255);
        fEnabled = szName[0] != '\0';
    }
    Q7WinChildSetEnabled(sghJoinGameOKButton, fEnabled);
}

// Typing a name means the player no longer wants the chosen line; every
// character is admitted.
static int sJoinGameNameCallback(void *pBox, int nKey, char *pChar) {
    Q7WinTextBoxSetSelectedNum(sghJoinGameList, -1);
    return 1;
}

static int sJoinGameNamePostCallback(_PARAMS *pParams) {
    sUpdateJoinGameOKButtonState();
    return 1;
}

int JoinGameListCallback(_PARAMS *pParams) {
    int nSelected = Q7WinTextBoxGetSelectedNum(sghJoinGameList);
    Q7WinClearTextBox(sghJoinGameDescription);
    if (nSelected == -1) return 0;

    const Unicode *pszLine = Q7WinTextBoxGetSelectedLine(sghJoinGameList);
    if (pszLine) {
        char szName[256];
        Unicode::toUtf(szName, pszLine, sizeof(szName));
        if (++gwEcho == 0) ++gwEcho;
        QueueDetailMessage(szName, gwEcho);
        Q7WinEditBoxSetStringUnicode(sghJoinGameName, pszLine);
    }
    return 0;
}

int GateJoinSelect(_PARAMS *pParams) {
    const Unicode *pszName = Q7WinEditBoxGetString(sghJoinGameName);
    const Unicode *pszPassword = Q7WinEditBoxGetString(sghJoinGamePassword);
    if (!pszName) return 0;

    char szName[256];
    char szPassword[256];
    Unicode::toUtf(szName, pszName, sizeof(szName));
    Unicode::toUtf(szPassword, pszPassword, sizeof(szPassword));

    // Written before the lookup: a name that no game bears leaves these set.
    gptParams->dwRequest = REQUEST_JOIN_GAME;
    sCopyUtfCut(gptParams->szGameName, szName, sizeof(gptParams->szGameName));
    sCopyUtfCut(gptParams->szGamePassword, szPassword, sizeof(gptParams->szGamePassword));

    // The first game of the name wins, whichever of its lines was clicked.
    for (int32_t i = 0; i < sgnDisplayedGameListEntries; i++) {
        if (strcmp(sgtDisplayedGameList[i].szGameName, szName) != 0) continue;
        gptParams->wGameId = sgtDisplayedGameList[i].wGameId;
        geModState = MODSTATE_ENTER_GAME;
        DestroyMenu();
        Q7WinSetCursor(0);
        Q7WinQuitLoop();
        return 1;
    }
    return 0;
}
