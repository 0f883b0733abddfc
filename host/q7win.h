// Q7Win: the window toolkit. Controls are made from static descriptors and
// driven by one loop that also runs the caller's idle proc.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "host_api.h"
#include "q7archive.h"

#if defined(Q7WIN_BUILD)
#  define Q7WIN_API Q7_EXPORT
#else
#  define Q7WIN_API Q7_IMPORT
#endif

class Unicode;

typedef struct Q7CHILD_ *HCHILDDATA;   // a control; 0 for none
typedef struct Q7CEL_ *HCELFILE;       // an image; 0 for none

// The toolkit's event record. Callbacks receive it; the module never reads it.
struct _PARAMS {
    HCHILDDATA hChild;
    int nEvent;
    int nKey;
    int nX;
    int nY;
};

typedef int (*Q7WINIDLEPROC)(uint32_t dwUnused);
typedef int (*Q7WINKEYPROC)(void *pBox, int nKey, char *pChar);
typedef int (*Q7WINKEYPOSTPROC)(_PARAMS *pParams);
typedef int (*Q7WINCALLBACK)(_PARAMS *pParams);

enum {
    WINTYPE_EDITBOX = 1,
    WINTYPE_TEXTBOX = 4,
    WINTYPE_BUTTON = 6,
};

struct FONTDESC {
    int32_t nFontId;
    uint32_t dwReserved;
};
static_assert(sizeof(FONTDESC) == 8, "FONTDESC is two 32-bit fields");

struct SCROLLBARPOS {
    int32_t nX;
    int32_t nY;
    int32_t nHeight;
    uint32_t dwReserved;
};
static_assert(sizeof(SCROLLBARPOS) == 16, "SCROLLBARPOS is four 32-bit fields");

// pExtra: a text box's scroll bar record, or an edit box's confirm callback.
union Q7WIN_EXTRA {
    const SCROLLBARPOS *ptScroll;
    Q7WINCALLBACK pfnConfirm;

    constexpr Q7WIN_EXTRA(int) : ptScroll(nullptr) {}
    constexpr Q7WIN_EXTRA(const SCROLLBARPOS *p) : ptScroll(p) {}
    constexpr Q7WIN_EXTRA(Q7WINCALLBACK pfn) : pfnConfirm(pfn) {}
};

// One control's descriptor. nY is the control's bottom edge, counted from the
// top of the window. Twelve 32-bit fields on 32-bit builds; on 64-bit builds the
// pointers keep their place at natural width.
struct Q7WIN_STRUCT {
    uint32_t dwType;
    int32_t nX;
    int32_t nY;
    int32_t nWidth;
    int32_t nHeight;
    uint32_t dwReserved;
    uint32_t dwStringIndex;     // button caption in the string table; 0 = none
    HCELFILE *phCel;            // address of an image variable; 0 = none
    Q7WINCALLBACK pfnCallback;  // button press, or a text box's selection
    Q7WIN_EXTRA pExtra;
    const FONTDESC *ptFont;
    uint32_t dwFlags;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Q7WIN_STRUCT) == 48, "descriptor is 48 bytes on 32-bit builds");
static_assert(offsetof(Q7WIN_STRUCT, phCel) == 28, "phCel offset");
static_assert(offsetof(Q7WIN_STRUCT, pExtra) == 36, "pExtra offset");
static_assert(offsetof(Q7WIN_STRUCT, dwFlags) == 44, "dwFlags offset");
#endif

// Flags, read by kind.
enum {
    Q7WIN_EDIT_MASKED = 1,      // edit box: show the text masked
    Q7WIN_BUTTON_CHECKBOX = 2,  // button: toggles, shows its state
    Q7WIN_TEXT_CENTERED = 2,    // text box: lines centred
    Q7WIN_TEXT_SELECTABLE = 1,  // text box: lines can be chosen
    Q7WIN_TEXT_SCROLLBAR = 4,   // text box: draws its scroll bar
    Q7WIN_TEXT_ALIGN_RIGHT = 16, // text box: lines end at the right edge
};

extern "C" {
Q7WIN_API int Q7WinCreateParent(void);
Q7WIN_API int Q7WinResizeWindow(int nSizeMode);
Q7WIN_API void Q7WinCloseParent(void);

// Runs input, callbacks and the idle proc until one of them calls Q7WinQuitLoop.
Q7WIN_API int Q7WinLoop(Q7WINIDLEPROC pfnIdle);
Q7WIN_API void Q7WinQuitLoop(void);

Q7WIN_API HARCHIVE Q7WinArchiveGetArchive(void);
// Path with backslashes and no extension; 0 when the archive has no such image.
Q7WIN_API HCELFILE Q7WinArchiveLoadCel(const char *szPath, int nFlags);
Q7WIN_API void Q7WinArchiveFreeCel(HCELFILE hCel);

Q7WIN_API void Q7WinSetCursor(HCELFILE hCel);
Q7WIN_API void Q7WinSetBackground(HCELFILE hCel);

Q7WIN_API HCHILDDATA Q7WinCreateChild(const Q7WIN_STRUCT *ptDesc);
// Destroys the control in *phChild and writes 0 there; a 0 handle is left alone.
Q7WIN_API void Q7WinDestroyChild(HCHILDDATA *phChild);
Q7WIN_API void Q7WinSetKeyFocus(HCHILDDATA hChild);
Q7WIN_API void Q7WinChildSetEnabled(HCHILDDATA hChild, int fEnabled);

Q7WIN_API void Q7WinTextBoxAddLineUnicode(HCHILDDATA hBox, const Unicode *szText);
Q7WIN_API void Q7WinTextBoxAddLineUTF(HCHILDDATA hBox, const char *szText);
Q7WIN_API int Q7WinTextBoxGetLastLineNum(HCHILDDATA hBox);
Q7WIN_API void Q7WinTextBoxAddColumnTextUTF(HCHILDDATA hBox, const char *szText, int nLine, int nColumn);
Q7WIN_API void Q7WinTextBoxSetNumColumns(HCHILDDATA hBox, int nColumns);
Q7WIN_API void Q7WinTextBoxSetColumnX(HCHILDDATA hBox, int nColumn, int nX);
Q7WIN_API void Q7WinClearTextBox(HCHILDDATA hBox);
// Column 0 of the selected line, valid until the box changes; 0 for none.
Q7WIN_API const Unicode *Q7WinTextBoxGetSelectedLine(HCHILDDATA hBox);
Q7WIN_API int Q7WinTextBoxGetSelectedNum(HCHILDDATA hBox);
// Selects from code: the selection callback does not run. -1 selects nothing.
Q7WIN_API void Q7WinTextBoxSetSelectedNum(HCHILDDATA hBox, int nLine);

// The box's text, valid until the box changes; 0 only for a box that does not exist.
Q7WIN_API const Unicode *Q7WinEditBoxGetString(HCHILDDATA hBox);
// Replaces the text and runs the box's key post proc.
Q7WIN_API void Q7WinEditBoxSetStringUnicode(HCHILDDATA hBox, const Unicode *szText);
Q7WIN_API void Q7WinEditBoxSetStringUTF(HCHILDDATA hBox, const char *szText);
Q7WIN_API void Q7WinEditBoxSetKeyProc(HCHILDDATA hBox, Q7WINKEYPROC pfnKeyProc);
Q7WIN_API void Q7WinEditBoxSetKeyPostProc(HCHILDDATA hBox, Q7WINKEYPOSTPROC pfnPostProc);
Q7WIN_API void Q7WinEditBoxSetTabNext(HCHILDDATA hBox, HCHILDDATA hNext);
// The toolkit's key proc for number boxes: admits the digits 0 to 9.
Q7WIN_API int Q7WinEditBoxNumericCallback(void *pBox, int nKey, char *pChar);

#if !defined(_WIN32)
Q7WIN_API uint32_t GetTickCount(void);
#endif
}
