// The descriptor table every control of the LAN game screen is made from, with its font and scroll-bar records.
#pragma once
#include "../host/q7win.h"

// Rows of gtQ7Windows. Row 0 is the screen's own exit button, rows 1 to 9 the
// join half (right), rows 10 to 23 the create half (left). A half makes its
// rows in its own order, not in the order of the table.
enum {
    ROW_EXIT_BUTTON = 0,
    ROW_JOIN_TITLE = 1,
    ROW_JOIN_NAME_LABEL = 2,
    ROW_JOIN_PASSWORD_LABEL = 3,
    ROW_JOIN_LIST_LABEL = 4,
    ROW_JOIN_NAME_BOX = 5,
    ROW_JOIN_PASSWORD_BOX = 6,
    ROW_JOIN_GAME_LIST = 7,
    ROW_JOIN_OK_BUTTON = 8,
    ROW_JOIN_DETAILS_BOX = 9,
    ROW_CREATE_TITLE = 10,
    ROW_CREATE_NAME_LABEL = 11,
    ROW_CREATE_PASSWORD_LABEL = 12,
    ROW_CREATE_DESC_LABEL = 13,
    ROW_CREATE_MAX_PLAYERS_LABEL = 14,
    ROW_CREATE_LEVEL1_LABEL = 15,
    ROW_CREATE_LEVEL2_LABEL = 16,
    ROW_CREATE_NAME_BOX = 17,
    ROW_CREATE_PASSWORD_BOX = 18,
    ROW_CREATE_DESC_BOX = 19,
    ROW_CREATE_MAX_PLAYERS_BOX = 20,
    ROW_CREATE_LEVELS_BOX = 21,
    ROW_CREATE_OK_BUTTON = 22,
    ROW_CREATE_LEVEL_CHECKBOX = 23,
    LAYOUT_ROW_COUNT = 24
};

// Initialised data that never changes while the module is loaded: the toolkit
// keeps pointers into these records for as long as a control exists.
extern const Q7WIN_STRUCT gtQ7Windows[LAYOUT_ROW_COUNT];
extern const FONTDESC gtChatFont;      // every edit box, the game list, the join details box
extern const FONTDESC gtMenu30Font;    // the two half titles
extern const FONTDESC gtExocet8Font;   // all other labels
extern const SCROLLBARPOS gtJoinScroll; // the game list's scroll bar, at the list's right edge
