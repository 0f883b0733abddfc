// The screen's 24 control descriptors and the font and scroll-bar records they point at.
#include "screen_layout.h"

#include "../create/create_screen.h"
#include "../join/join_screen.h"
#include "../module/module_entry.h"

const FONTDESC gtChatFont = {4, 0};
const FONTDESC gtMenu30Font = {2, 0};
const FONTDESC gtExocet8Font = {1, 0};

// nX is the game list's right edge (432 + 160), nHeight the list's height.
const SCROLLBARPOS gtJoinScroll = {592, 393, 173, 0};

// One row per control, in the field order of Q7WIN_STRUCT; nW nWidth, nH
// nHeight, rsv dwReserved, str dwStringIndex (a button's caption). phCel holds
// the address of an image variable, not an image: the images are loaded into
// those variables only as each screen starts. pExtra is a text box's scroll-bar
// record or an edit box's confirm callback. The toolkit reads dwFlags by kind
// (host/q7win.h); the module never tests them.
const Q7WIN_STRUCT gtQ7Windows[LAYOUT_ROW_COUNT] = {
//   dwType            nX   nY   nW   nH rsv   str  phCel             pfnCallback           pExtra              ptFont        dwFlags
    {WINTYPE_BUTTON,   27, 566, 128,  35,  0, 5061, &ghQuitButton,    sExit,                0,                  0,                  0},  //  0 exit button
    {WINTYPE_TEXTBOX, 496,  82, 200,  22,  0,    0, 0,                0,                    0,                  &gtMenu30Font,      2},  //  1 join title
    {WINTYPE_TEXTBOX, 428, 134, 150,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  //  2 join name label
    {WINTYPE_TEXTBOX, 603, 134, 150,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  //  3 join password label
    {WINTYPE_TEXTBOX, 433, 225, 200,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  //  4 label above the game list
    {WINTYPE_EDITBOX, 433, 156, 158,  20,  0,    0, 0,                0,                    0,                  &gtChatFont,        0},  //  5 join name box
    {WINTYPE_EDITBOX, 608, 156, 158,  20,  0,    0, 0,                0,                    0,                  &gtChatFont,        1},  //  6 join password box
    {WINTYPE_TEXTBOX, 432, 399, 160, 173,  0,    0, &ghScrollCel,     JoinGameListCallback, &gtJoinScroll,      &gtChatFont,        5},  //  7 game list
    {WINTYPE_BUTTON,  465, 510, 272,  35,  0, 5098, &ghGameButtonCel, GateJoinSelect,       0,                  0,                  0},  //  8 join OK button
    {WINTYPE_TEXTBOX, 612, 399, 157, 194,  0,    0, 0,                0,                    0,                  &gtChatFont,        2},  //  9 join details box
    {WINTYPE_TEXTBOX, 106,  82, 200,  22,  0,    0, 0,                0,                    0,                  &gtMenu30Font,      2},  // 10 create title
    {WINTYPE_TEXTBOX,  39, 134, 150,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  // 11 create name label
    {WINTYPE_TEXTBOX, 215, 134, 150,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  // 12 create password label
    {WINTYPE_TEXTBOX,  39, 202, 300,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  // 13 description label
    {WINTYPE_TEXTBOX, 261, 293, 300,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,    16},  // 14 max-players label
    {WINTYPE_TEXTBOX, 248, 356, 300,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,    16},  // 15 level label, first part
    {WINTYPE_TEXTBOX, 316, 356, 150,  12,  0,    0, 0,                0,                    0,                  &gtExocet8Font,     0},  // 16 level label, second part
    {WINTYPE_EDITBOX,  44, 161, 158,  20,  0,    0, 0,                0,                    GateCreateCallback, &gtChatFont,        0},  // 17 create name box
    {WINTYPE_EDITBOX, 220, 161, 158,  20,  0,    0, 0,                0,                    GateCreateCallback, &gtChatFont,        1},  // 18 create password box
    {WINTYPE_EDITBOX,  44, 229, 333,  20,  0,    0, 0,                0,                    0,                  &gtChatFont,        0},  // 19 description box
    {WINTYPE_EDITBOX, 288, 295,  27,  20,  0,    0, 0,                0,                    0,                  &gtChatFont,        0},  // 20 max-players box
    {WINTYPE_EDITBOX, 288, 357,  27,  20,  0,    0, 0,                0,                    0,                  &gtChatFont,        0},  // 21 levels box
    {WINTYPE_BUTTON,   64, 510, 272,  35,  0, 5097, &ghGameButtonCel, GateCreateCallback,   0,                  0,                  0},  // 22 create OK button
    {WINTYPE_BUTTON,   42, 354,  15,  16,  0,    0, &ghCheckboxCel,   0,                    0,                  0,                  2},  // 23 level checkbox
};
