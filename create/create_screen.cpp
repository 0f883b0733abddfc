// Makes and removes the create half, keeps its OK button in step with the name box, and confirms a creation.
#include "create_screen.h"

#include "../host/q7lang.h"
#include "../layout/screen_layout.h"
#include "../module/module_entry.h"

// Lives for one screen; see create_screen.h.
HCHILDDATA sghCreateGameTitleText;
HCHILDDATA sghCreateGameNameText;
HCHILDDATA sghCreateGamePasswordText;
HCHILDDATA sghCreateGameDescText;
HCHILDDATA sghCreateGameMaxPlayersText;
HCHILDDATA sghCreatGameLevel1Text;
HCHILDDATA sghCreatGameLevel2Text;
// Enabled and disabled by sUpdateCreateGameOKButtonState as the name box changes.
HCHILDDATA sghCreateGameOKButton;
// The one box that decides whether a game can be created: both the OK button's state and
// GateCreateCallback read it.
HCHILDDATA sghCreateGameName;
HCHILDDATA sghCreateGamePassword;
HCHILDDATA sghCreateGameDescription;
HCHILDDATA sghCreateGamePlayers;
HCHILDDATA sghCreateGameLevels;
HCHILDDATA sghCreateGameLevelCheckbox;

// szGameName and szGamePassword are 16 bytes; the conversion writes at most
// this many, its terminating zero included.
enum { CREATE_TEXT_LIMIT = 15 };

// nRow picks the control's row in gtQ7Windows, and nStringIndex the text put into it. The new
// handle goes to *phLabel, where DestroyCreateGameWindows finds it.
static void sCreateLabel(HCHILDDATA *phLabel, int nRow, int nStringIndex) {
    *phLabel = Q7WinCreateChild(&gtQ7Windows[nRow]);
    Q7WinTextBoxAddLineUnicode(*phLabel, StrGetStringByIndex(nStringIndex));
}

// Judges the name after conversion, in the form GateCreateCallback hands to the host, and not by
// the raw text of the box. A null string leaves the button disabled.
static void sUpdateCreateGameOKButtonState(void) {
    char szName[16];
    int fEnabled = 0;
    const Unicode *szText = Q7WinEditBoxGetString(sghCreateGameName);

    if (szText) {
        Unicode::toUtf(szName, szText, CREATE_TEXT_LIMIT);
        if (szName[0] != 0)
            fEnabled = 1;
    }
    // Called for both outcomes, so emptying the name box disables the button again.
    Q7WinChildSetEnabled(sghCreateGameOKButton, fEnabled);
}

// Hooked to the name box alone, since no other box affects the OK button. It ignores its
// parameters and takes the text from the box itself.
static int sCreateGameNamePostCallback(_PARAMS *pParams) {
    sUpdateCreateGameOKButtonState();
    return 1;
}

// Fills every handle above. The order matters in places: the boxes must exist before they are
// linked for Tab, and the name box and the OK button before the button's state is set at the end.
void CreateCreateGameWindows(void) {
    sCreateLabel(&sghCreateGameTitleText, ROW_CREATE_TITLE, 5099);
    sCreateLabel(&sghCreateGameNameText, ROW_CREATE_NAME_LABEL, 5211);
    sCreateLabel(&sghCreateGamePasswordText, ROW_CREATE_PASSWORD_LABEL, 5163);
    sCreateLabel(&sghCreateGameDescText, ROW_CREATE_DESC_LABEL, 5194);
    sCreateLabel(&sghCreateGameMaxPlayersText, ROW_CREATE_MAX_PLAYERS_LABEL, 5195);
    sCreateLabel(&sghCreatGameLevel1Text, ROW_CREATE_LEVEL1_LABEL, 5196);
    sCreateLabel(&sghCreatGameLevel2Text, ROW_CREATE_LEVEL2_LABEL, 5197);

    // Made before the name box, whose post callback uses this handle.
    sghCreateGameOKButton = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_OK_BUTTON]);

    sghCreateGameName = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_NAME_BOX]);
    // The name box has the narrower filter: letters, digits, space, apostrophe, hyphen and
    // underscore. The password and description boxes share the wider one.
    Q7WinEditBoxSetKeyProc(sghCreateGameName, sCreateGameNameCallback);
    Q7WinEditBoxSetKeyPostProc(sghCreateGameName, sCreateGameNamePostCallback);

    sghCreateGamePassword = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_PASSWORD_BOX]);
    Q7WinEditBoxSetKeyProc(sghCreateGamePassword, sPasswordCallback);

    sghCreateGameDescription = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_DESC_BOX]);
    Q7WinEditBoxSetKeyProc(sghCreateGameDescription, sPasswordCallback);

    // Tab runs in a ring: name, password, description and back to the name. The two number boxes
    // are not part of it. The links take handles, so all three boxes are made first.
    Q7WinEditBoxSetTabNext(sghCreateGameName, sghCreateGamePassword);
    Q7WinEditBoxSetTabNext(sghCreateGamePassword, sghCreateGameDescription);
    Q7WinEditBoxSetTabNext(sghCreateGameDescription, sghCreateGameName);

    sghCreateGamePlayers = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_MAX_PLAYERS_BOX]);
    // The box starts at 8, and the levels box below at 5; both get the toolkit's numeric filter
    // for typed keys.
    Q7WinEditBoxSetStringUTF(sghCreateGamePlayers, "8");
    Q7WinEditBoxSetKeyProc(sghCreateGamePlayers, Q7WinEditBoxNumericCallback);

    sghCreateGameLevels = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_LEVELS_BOX]);
    Q7WinEditBoxSetStringUTF(sghCreateGameLevels, "5");
    Q7WinEditBoxSetKeyProc(sghCreateGameLevels, Q7WinEditBoxNumericCallback);

    sghCreateGameLevelCheckbox = Q7WinCreateChild(&gtQ7Windows[ROW_CREATE_LEVEL_CHECKBOX]);

    // Made after the join half, so this focus is the one the screen opens with.
    Q7WinSetKeyFocus(sghCreateGameName);
    // The post callback runs for the name box's keys, so the button's first state has to be set by
    // hand.
    sUpdateCreateGameOKButtonState();
}

// Mirrors CreateCreateGameWindows, with one call for each of the 14 controls made there. A control
// added there needs its line here too. Each handle is passed by address.
void DestroyCreateGameWindows(void) {
    Q7WinDestroyChild(&sghCreateGameTitleText);
    Q7WinDestroyChild(&sghCreateGameNameText);
    Q7WinDestroyChild(&sghCreateGamePasswordText);
    Q7WinDestroyChild(&sghCreateGameDescText);
    Q7WinDestroyChild(&sghCreateGameMaxPlayersText);
    Q7WinDestroyChild(&sghCreatGameLevel1Text);
    Q7WinDestroyChild(&sghCreatGameLevel2Text);
    Q7WinDestroyChild(&sghCreateGameName);
    Q7WinDestroyChild(&sghCreateGamePassword);
    Q7WinDestroyChild(&sghCreateGameDescription);
    Q7WinDestroyChild(&sghCreateGamePlayers);
    Q7WinDestroyChild(&sghCreateGameLevels);
    Q7WinDestroyChild(&sghCreateGameOKButton);
    Q7WinDestroyChild(&sghCreateGameLevelCheckbox);
}

// Only the name and the password reach the host; the description, max
// players, levels and checkbox are never read.
int GateCreateCallback(_PARAMS *pParams) {
    // Both early returns leave gptParams and geModState untouched and the screen standing; they
    // differ in the result, 1 when the box gives no string and 0 when the name is empty.
    const Unicode *szName = Q7WinEditBoxGetString(sghCreateGameName);

    if (!szName)
        return 1;
    if (Unicode::strlen(szName) < 1)
        return 0;

    // The request and both texts are stored before DestroyMenu, because the texts come from boxes
    // that it removes. szName is not used after that point.
    gptParams->dwRequest = REQUEST_CREATE_GAME;
    Unicode::toUtf(gptParams->szGameName, szName, CREATE_TEXT_LIMIT);
    Unicode::toUtf(gptParams->szGamePassword, Q7WinEditBoxGetString(sghCreateGamePassword), CREATE_TEXT_LIMIT);
    // Set before the loop is told to quit, so the new state is already in place when the loop
    // ends.
    geModState = MODSTATE_ENTER_GAME;

    // Removes both halves, this callback's own control among them.
    DestroyMenu();
    Q7WinSetCursor(0);
    Q7WinQuitLoop();
    return 1;
}
