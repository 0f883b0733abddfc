// Holds the game-details request a selection queues; sending it is not built.
#include "game_details.h"

#include <string.h>

uint16_t gwEcho = 0;
char gszQueuedDetailGameName[256];
int32_t gsnQueuedDetailEcho = -1;

void QueueDetailMessage(const char *szGameName, int32_t nEcho) {
    // Stops after the field's 256 bytes and zeroes whatever the name leaves.
    size_t i = 0;
    for (; i < sizeof(gszQueuedDetailGameName) && szGameName[i] != '\0'; i++) gszQueuedDetailGameName[i] = szGameName[i];
    memset(gszQueuedDetailGameName + i, 0, sizeof(gszQueuedDetailGameName) - i);
    gsnQueuedDetailEcho = nEcho;
}

void SendDetailMessage(void) {
}
