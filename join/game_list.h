// The announced games: the incoming table of the cycle under way, the displayed table, and publishing to the list box.
#pragma once
#include <stdint.h>

#include "../link/server_messages.h"

enum {
    GAME_LIST_CAPACITY = 1000,
};

// Outlive the screen, as long as the module is loaded. The counts are reset by
// the join half's creation; a new cycle resets only the incoming count.
//
// sgtGameList: the entries of the cycle under way, in order of arrival, no two
// with the same wGameId. Entries past GAME_LIST_CAPACITY in one cycle are dropped.
extern Q7NETSRVTCPJOINENTRY sgtGameList[GAME_LIST_CAPACITY];
extern int32_t sgnGameListEntries;
// sgtDisplayedGameList: a copy of the incoming table as it stood at the last end
// marker that found the list box; line i of the box shows entry i.
extern Q7NETSRVTCPJOINENTRY sgtDisplayedGameList[GAME_LIST_CAPACITY];
extern int32_t sgnDisplayedGameListEntries;

// Starts a cycle: forgets the collected entries and asks the server for its list.
void JoinGameListRebuildStart(void);
// Takes one received entry (read only); the end marker publishes the collection.
void AddToGameList(const Q7NETSRVTCPJOINENTRY *ptEntry);
// Copies the collection to the displayed table and rebuilds the list box,
// selecting again the line whose name was selected. Does nothing while the box
// does not exist.
void JoinGameListRebuildEnd(void);
