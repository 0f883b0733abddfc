// The create half of the LAN game screen: the new game's name and password, confirmed into a create request.
#pragma once
#include "../host/q7win.h"

// Handles of the create half's controls, each empty while its control does
// not exist. They live for one screen: CreateCreateGameWindows fills them and
// DestroyCreateGameWindows (through DestroyMenu) empties them again.
extern HCHILDDATA sghCreateGameTitleText;
extern HCHILDDATA sghCreateGameNameText;
extern HCHILDDATA sghCreateGamePasswordText;
extern HCHILDDATA sghCreateGameDescText;
extern HCHILDDATA sghCreateGameMaxPlayersText;
extern HCHILDDATA sghCreatGameLevel1Text;
extern HCHILDDATA sghCreatGameLevel2Text;
extern HCHILDDATA sghCreateGameOKButton;
extern HCHILDDATA sghCreateGameName;
extern HCHILDDATA sghCreateGamePassword;
extern HCHILDDATA sghCreateGameDescription;
extern HCHILDDATA sghCreateGamePlayers;
extern HCHILDDATA sghCreateGameLevels;
extern HCHILDDATA sghCreateGameLevelCheckbox;

void CreateCreateGameWindows(void);
// Safe to run any number of times: empty handles are left alone.
void DestroyCreateGameWindows(void);

// Key procs: 1 admits the typed character, 0 drops it.
int sCreateGameNameCallback(void *pBox, int nKey, char *pChar);
int sPasswordCallback(void *pBox, int nKey, char *pChar);

// The OK button, and confirming the name box or the password box.
int GateCreateCallback(_PARAMS *pParams);
