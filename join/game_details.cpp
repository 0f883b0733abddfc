// Holds the game-details request a selection queues; sending it is not built.
#include "game_details.h"

#include <string.h>

uint16_t gwEcho = 0;
char gszQueuedDetailGameName[256];
int32_t gsnQueuedDetailEcho = -1;

void QueueDetailMessage(const char *szGameName, int32_t nEcho) {
    // Fills the rest of the field with zeros.
    strncpy(gszQueuedDetailGameName, szGameName, sizeof(gszQueuedDetailGameName));
    gsnQueuedDetailEcho = nEcho;
}

void SendDetailMessage(void) {
}
