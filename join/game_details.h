// The game-details feature: the queue a game selection fills, the request sent
// for it, and the details box filled from the server's answer.
#pragma once
#include <stdint.h>

#include "../link/server_messages.h"

// Outlive the screen, as long as the module is loaded; nothing resets them.
// gwEcho counts selections 1 to 65535 and around, never 0 once advanced.
extern uint16_t gwEcho;
// The name and echo of the latest selection; -1 until the first.
extern char gszQueuedDetailGameName[256];
extern int32_t gsnQueuedDetailEcho;

// Queues the selected game's UTF-8 name with its echo value; the request goes
// out at the next run of SendDetailMessage, and only its answer is shown.
void QueueDetailMessage(const char *szGameName, int32_t nEcho);
// Run by the idle loop every 1000 ms: sends one CLTMSG_DETAILREQUEST for the
// latest selection if it has not been sent yet.
void SendDetailMessage(void);
// Drops any request not yet sent or answered, so that a selection from an
// earlier screen is neither asked for nor shown. Run when the join half is made.
void ForgetDetailRequest(void);
// Takes a SYSMSG_GAMEDETAILS of nLength bytes and shows it when it answers the
// latest selection's request, the details box exists and the game list still
// has a selected line; drops it otherwise.
void ReceiveGameDetails(const Q7HUBGAMELIST *ptDetails, int nLength);
// Adds the details to the details box: the description, an empty line, one
// line per player. Shows no more players than the record has room for or the
// message's nLength bytes hold.
void UpdateJoinGameDetails(const Q7HUBGAMELIST *ptDetails, int nLength);
