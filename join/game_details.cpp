// Asks the server for the selected game's details and shows its answer in the details box.
#include "game_details.h"

#include <stddef.h>
#include <string.h>

#include "../host/q7net.h"
#include "../host/q7win.h"
#include "../module/format_text.h"
#include "field_text.h"
#include "join_screen.h"

enum {
    // A reply must hold the description; the players after it are bounded
    // one by one by what the message holds.
    DETAILS_MIN_LENGTH = offsetof(Q7HUBGAMELIST, awKind),
    PLAYER_KINDS_NAMED = 5,
};

uint16_t gwEcho = 0;
char gszQueuedDetailGameName[256];
int32_t gsnQueuedDetailEcho = -1;

// Outlive the screen; set by QueueDetailMessage, moved on by the send and the
// answer, both cleared by ForgetDetailRequest when a join half is made.
// sgfDetailRequestPending: the latest selection's request is still to be sent.
// sgfDetailReplyAwaited: it was sent and no answer to it has been shown, so a
// repeated answer does not add its lines twice.
static int sgfDetailRequestPending = 0;
static int sgfDetailReplyAwaited = 0;

// Player kinds 0 to 4, by the abbreviation of their names: wanderer, smith,
// ashwalker, tidecaller, lamplighter. Other codes show the level alone.
static const char *const gaszKindFormats[PLAYER_KINDS_NAMED] = {
    "%s (Lvl %d Wan)",
    "%s (Lvl %d Smi)",
    "%s (Lvl %d Ash)",
    "%s (Lvl %d Tid)",
    "%s (Lvl %d Lam)",
};
static const char gszUnnamedKindFormat[] = "%s (Lvl %d)";

void QueueDetailMessage(const char *szGameName, int32_t nEcho) {
    // Stops after the field's 256 bytes and zeroes whatever the name leaves.
    size_t i = 0;
    for (; i < sizeof(gszQueuedDetailGameName) && szGameName[i] != '\0'; i++) gszQueuedDetailGameName[i] = szGameName[i];
    memset(gszQueuedDetailGameName + i, 0, sizeof(gszQueuedDetailGameName) - i);
    gsnQueuedDetailEcho = nEcho;
    sgfDetailRequestPending = 1;
    sgfDetailReplyAwaited = 0;
}

void SendDetailMessage(void) {
    if (!sgfDetailRequestPending) return;

    Q7NETCLTDETAILREQUEST tRequest;
    memset(&tRequest, 0, sizeof(tRequest));
    tRequest.bMsgType = CLTMSG_DETAILREQUEST;
    tRequest.wEcho = (uint16_t)gsnQueuedDetailEcho;
    // A listed name always fits; a longer one is cut before a whole character
    // and then names no game, which the server leaves unanswered.
    size_t nLength = strlen(gszQueuedDetailGameName);
    if (nLength > sizeof(tRequest.szGameName) - 1) {
        nLength = sizeof(tRequest.szGameName) - 1;
        while (nLength > 0 && ((unsigned char)gszQueuedDetailGameName[nLength] & 0xC0) == 0x80) nLength--;
    }
    memcpy(tRequest.szGameName, gszQueuedDetailGameName, nLength);

    Q7NetSendToServer(0, &tRequest, sizeof(tRequest));
    sgfDetailRequestPending = 0;
    sgfDetailReplyAwaited = 1;
}

void ForgetDetailRequest(void) {
    sgfDetailRequestPending = 0;
    sgfDetailReplyAwaited = 0;
}

void ReceiveGameDetails(const Q7HUBGAMELIST *ptDetails, int nLength) {
    if (nLength < DETAILS_MIN_LENGTH) return;
    if (!sgfDetailReplyAwaited || (int32_t)ptDetails->wEcho != gsnQueuedDetailEcho) return;
    if (!sghJoinGameDescription) return;
    // Typing in the name box, or a refresh that no longer lists the chosen game,
    // drops the selection without a selection callback; an answer arriving
    // after that would describe a game that is no longer chosen.
    if (Q7WinTextBoxGetSelectedNum(sghJoinGameList) == -1) return;
    sgfDetailReplyAwaited = 0;
    UpdateJoinGameDetails(ptDetails, nLength);
}

void UpdateJoinGameDetails(const Q7HUBGAMELIST *ptDetails, int nLength) {
    char szDescription[sizeof(ptDetails->szDescription)];
    CopyFieldText(szDescription, ptDetails->szDescription, sizeof(szDescription));
    Q7WinTextBoxAddLineUTF(sghJoinGameDescription, szDescription);
    Q7WinTextBoxAddLineUTF(sghJoinGameDescription, "");

    // The buffer past nLength holds the bytes of earlier messages, so a player
    // counts only when the message itself holds the whole of its name.
    int32_t nPlayers = ptDetails->nPlayers;
    if (nPlayers > DETAIL_MAX_PLAYERS) nPlayers = DETAIL_MAX_PLAYERS;
    int32_t nHeld = 0;
    if (nLength > (int)offsetof(Q7HUBGAMELIST, aszPlayer))
        nHeld = (nLength - (int)offsetof(Q7HUBGAMELIST, aszPlayer)) / (int)sizeof(ptDetails->aszPlayer[0]);
    if (nPlayers > nHeld) nPlayers = nHeld;

    for (int32_t i = 0; i < nPlayers; i++) {
        char szName[sizeof(ptDetails->aszPlayer[0])];
        CopyFieldText(szName, ptDetails->aszPlayer[i], sizeof(szName));
        uint16_t wKind = ptDetails->awKind[i];
        const char *szFormat = wKind < PLAYER_KINDS_NAMED ? gaszKindFormats[wKind] : gszUnnamedKindFormat;
        char szLine[64];
        FormatText(szLine, sizeof(szLine), szFormat, szName, (int)ptDetails->awLevel[i]);
        Q7WinTextBoxAddLineUTF(sghJoinGameDescription, szLine);
    }
}
