// Collects the entries of each list answer and publishes them to the join half's list box.
#include "game_list.h"

#include <string.h>

#include "../host/q7lang.h"
#include "../host/q7net.h"
#include "../host/q7win.h"
#include "../module/format_text.h"
#include "field_text.h"
#include "join_screen.h"

Q7NETSRVTCPJOINENTRY sgtGameList[GAME_LIST_CAPACITY];
int32_t sgnGameListEntries = 0;
Q7NETSRVTCPJOINENTRY sgtDisplayedGameList[GAME_LIST_CAPACITY];
int32_t sgnDisplayedGameListEntries = 0;

void JoinGameListRebuildStart(void) {
    sgnGameListEntries = 0;
    uint8_t bMessage = CLTMSG_LISTREQUEST;
    Q7NetSendToServer(0, &bMessage, 1);
}

void AddToGameList(const Q7NETSRVTCPJOINENTRY *ptEntry) {
    uint16_t wGameId = ptEntry->wGameId;
    if (wGameId == GAME_ID_END_MARKER && ptEntry->szGameName[0] == '\0') {
        JoinGameListRebuildEnd();
        return;
    }

    for (int32_t i = 0; i < sgnGameListEntries; i++) {
        if (sgtGameList[i].wGameId == wGameId) return;
    }
    if (sgnGameListEntries >= GAME_LIST_CAPACITY) return;

    Q7NETSRVTCPJOINENTRY *ptStored = &sgtGameList[sgnGameListEntries];
    ptStored->bMsgType = ptEntry->bMsgType;
    ptStored->wGameId = wGameId;
    ptStored->wListNumber = ptEntry->wListNumber;
    CopyFieldText(ptStored->szGameName, ptEntry->szGameName, sizeof(ptStored->szGameName));
    CopyFieldText(ptStored->szGameDesc, ptEntry->szGameDesc, sizeof(ptStored->szGameDesc));
    sgnGameListEntries++;
}

/* The list number in decimal, as "%u" writes it. A publish makes one per
   game, and snprintf's format parsing cost more than the rest of the line. */
static void FormatListNumber(char *szOut, uint16_t wNumber) {
    char szDigits[5];
    int nDigits = 0;
    do {
        szDigits[nDigits++] = (char)('0' + wNumber % 10);
        wNumber = (uint16_t)(wNumber / 10);
    } while (wNumber != 0);
    for (int i = 0; i < nDigits; i++) szOut[i] = szDigits[nDigits - 1 - i];
    szOut[nDigits] = '\0';
}

void JoinGameListRebuildEnd(void) {
    if (!sghJoinGameList) return;

    char szSelected[256];
    int fSelectionRemembered = 0;
    const Unicode *pszSelected = Q7WinTextBoxGetSelectedLine(sghJoinGameList);
    if (pszSelected) {
        Unicode::toUtf(szSelected, pszSelected, sizeof(szSelected));
        fSelectionRemembered = 1;
    }

    Q7WinClearTextBox(sghJoinGameList);
    sgnDisplayedGameListEntries = sgnGameListEntries;
    if (sgnGameListEntries == 0) return;
    memcpy(sgtDisplayedGameList, sgtGameList, (size_t)sgnGameListEntries * sizeof(sgtGameList[0]));

    for (int32_t i = 0; i < sgnDisplayedGameListEntries; i++) {
        const Q7NETSRVTCPJOINENTRY *ptGame = &sgtDisplayedGameList[i];
        Q7WinTextBoxAddLineUTF(sghJoinGameList, ptGame->szGameName);
        int nLine = Q7WinTextBoxGetLastLineNum(sghJoinGameList);

        char szListNumber[8];
        FormatListNumber(szListNumber, ptGame->wListNumber);
        Q7WinTextBoxAddColumnTextUTF(sghJoinGameList, szListNumber, nLine, 1);

        // Every match is selected in turn, so the last game of the name wins.
        if (fSelectionRemembered && strcmp(szSelected, ptGame->szGameName) == 0)
            Q7WinTextBoxSetSelectedNum(sghJoinGameList, i);
    }
}
