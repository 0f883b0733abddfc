// The link to the LAN game server: attach wait, idle loop, dispatch, force disconnect.
#include "../host/os_ticks.h"
#include "../host/q7net.h"
#include "../host/q7win.h"
#include "../join/game_details.h"
#include "../join/game_list.h"
#include "server_messages.h"

enum {
    LIST_REFRESH_PERIOD_MS = 5000,
    DETAIL_PERIOD_MS = 1000,
};

// Outlives the screen: set and cleared by the server's messages, and cleared
// when the screen opens a new connection.
int gfAttachedToServer = 0;

void ProcessSysMsgFromServer(const uint8_t *pBuffer, int nLength) {
    // No message, or one with no type byte. A join entry must be whole: the
    // buffer is not cleared between messages, so a short one would carry the
    // bytes of the message before it.
    if (nLength == -1 || nLength < 1) return;
    switch (pBuffer[0]) {
    case SYSMSG_ATTACHED:
        gfAttachedToServer = 1;
        break;
    case SYSMSG_DETACHED:
        gfAttachedToServer = 0;
        break;
    case SYSMSG_JOINENTRY:
        if (nLength >= (int)sizeof(Q7NETSRVTCPJOINENTRY))
            AddToGameList((const Q7NETSRVTCPJOINENTRY *)pBuffer);
        break;
    case SYSMSG_GAMEDETAILS:
        ReceiveGameDetails((const Q7HUBGAMELIST *)pBuffer, nLength);
        break;
    default:
        break;
    }
}

int sAttachIdle(uint32_t dwUnused) {
    uint8_t abBuffer[SERVER_MESSAGE_MAX];
    int nLength = Q7NetGetCltSysMsg(abBuffer, SERVER_MESSAGE_MAX);
    ProcessSysMsgFromServer(abBuffer, nLength);
    if (gfAttachedToServer) Q7WinQuitLoop();
    return 1;
}

int sIdle(uint32_t dwUnused) {
    // Outlive the screen: the ticks at which each timer last fired. Never reset,
    // so a later screen's first pass fires only timers that are due.
    static uint32_t dwLastListTime = 0;
    static uint32_t dwLastDetailTime = 0;

    uint8_t abBuffer[SERVER_MESSAGE_MAX];
    int fTimerFired;
    do {
        if (gfAttachedToServer) {
            int nLength = Q7NetGetCltSysMsg(abBuffer, SERVER_MESSAGE_MAX);
            ProcessSysMsgFromServer(abBuffer, nLength);
        }
        fTimerFired = 0;

        uint32_t dwElapsed = (uint32_t)GetTickCount() - dwLastListTime;
        if (dwElapsed >= LIST_REFRESH_PERIOD_MS) {
            fTimerFired = 1;
            dwLastListTime += dwElapsed;
            JoinGameListRebuildStart();
        }

        dwElapsed = (uint32_t)GetTickCount() - dwLastDetailTime;
        if (dwElapsed >= DETAIL_PERIOD_MS) {
            fTimerFired = 1;
            dwLastDetailTime += dwElapsed;
            SendDetailMessage();
        }
    } while (fTimerFired);
    return 0;
}

void SendForceDisconnect(void) {
    uint8_t bMessage = CLTMSG_FORCEDISCONNECT;
    Q7NetSendToServer(0, &bMessage, 1);
}
