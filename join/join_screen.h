// The join half of the LAN game screen: its controls, the game list's selection and the join request.
#pragma once
#include <stdint.h>

#include "../host/q7win.h"

// Controls of one screen: made by CreateJoinGameWindows, destroyed and nulled
// by DestroyJoinGameWindows; null while the half does not exist.
extern HCHILDDATA sghJoinGameTitleText;
extern HCHILDDATA sghJoinGameNameText;
extern HCHILDDATA sghJoinGamePasswordText;
extern HCHILDDATA sghJoinGameDescText;
extern HCHILDDATA sghJoinGameOKButton;
extern HCHILDDATA sghJoinGameName;
extern HCHILDDATA sghJoinGamePassword;
extern HCHILDDATA sghJoinGameList;
extern HCHILDDATA sghJoinGameDescription;

// Makes the half, asks for the game list unless the last such request is under
// 5000 ms old, and empties both game tables.
void CreateJoinGameWindows(void);
// Destroys every control of the half; safe while none exists.
void DestroyJoinGameWindows(void);

// The game list's selection callback (layout row 7): copies the chosen name into
// the name box. Returns 0.
int JoinGameListCallback(_PARAMS *pParams);
// The join OK button (layout row 8): writes the join request and, when a
// displayed game bears the name, ends the screen. Returns 1 when it joined.
int GateJoinSelect(_PARAMS *pParams);
