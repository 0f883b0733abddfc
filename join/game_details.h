// The unfinished game-details feature: the queue a game selection fills, and the periodic send hook.
#pragma once
#include <stdint.h>

// Outlive the screen, as long as the module is loaded; nothing resets them.
// gwEcho counts selections 1 to 65535 and around, never 0 once advanced.
extern uint16_t gwEcho;
// The name and echo of the latest selection; -1 until the first. Nothing reads
// them yet: no client message carries a detail request.
extern char gszQueuedDetailGameName[256];
extern int32_t gsnQueuedDetailEcho;

// Queues the selected game's UTF-8 name with its echo value.
void QueueDetailMessage(const char *szGameName, int32_t nEcho);
// Run by the idle loop every 1000 ms; sends nothing while the request's wire
// form is not settled.
void SendDetailMessage(void);
