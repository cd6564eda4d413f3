// The pan control: the two-dimensional surround panner of tracks and buses. A square field with
// up to eight speakers around it and a puck at (x, y), each -1 to +1 (x left to right, y rear
// to front); the control derives a level 0 to 100 for every present speaker from the position,
// mode (a line or speaker cell the puck is pinned to) and the muted speakers, and reports every
// gesture through its scroll procedure. A window class ("KwKrn_Pan_Class") and a windowless
// family (PanInst_) that a host window allocates, places, feeds and paints. UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

// Style bits (low 16 bits; WS_DISABLED is ignored).
constexpr DWORD KWPNS_ALTSIDES = 0x0001;     // side speakers on the outer lines; groups of modes 1-4, 5-8 exchanged
constexpr DWORD KWPNS_SPEAKERKEYS = 0x0002;  // Tab selects speakers, Space toggles the selected one
constexpr DWORD KWPNS_NOFOCUS = 0x0004;      // clicks do not take the focus
constexpr DWORD KWPNS_NOTOOLTIP = 0x0008;    // no tracking tooltip during drags
constexpr DWORD KWPNS_FRAME = 0x0010;        // a soft sunken frame
constexpr DWORD KWPNS_MODEMUTE = 0x0020;     // the mode's group decides which speakers sound
constexpr DWORD KWPNS_OWNERDRAW = 0x0040;    // the window form's owner draws over the background

// WM_NOTIFY codes (besides KWN_SCROLL reports and NM_KILLFOCUS).
constexpr int KWPNN_KEYDOWN = KWN_KEY;            // a KWKEYNOTIFY for a key the pan does not use
constexpr int KWPNN_CUSTOMDRAW = KWN_CUSTOMDRAW;  // KWPANCUSTOMDRAW
constexpr int KWPNN_LOCKCHANGED = KWN_LOCKCHANGE; // KWPANLOCKNOTIFY

struct KWPANPOS {
    double x, y;
    int mode;     // 0 to 12; -1 written means 0
    UINT active;  // the speakers that sound
};

struct KWPANSTATE {
    double x, y;
    int mode;
    UINT muted, channels, modeMuted;
    int lock;  // 0 free, 1 horizontal only, 2 vertical only
};

// A host's pictures (KWPNM_SETIMAGES): image 0 the puck, 1 the focus shape, 2 + 2b speaker b's
// muted and 3 + 2b its active image; the background both pointers or neither.
struct KWPANIMAGES {
    const BITMAPINFO* background;
    const void* backgroundBits;
    HIMAGELIST images;
    int sideExtent, cornerExtent, puckWidth, puckHeight;
    UINT cacheBackground;      // bit 0
    UINT frameOverBackground;  // bit 0
};

struct KWPANCUSTOMDRAW {
    NMHDR hdr;
    LPARAM userData;
    HDC dc;
    RECT drawing, lines;
};

struct KWPANLOCKNOTIFY {
    NMHDR hdr;
    int lock;
};

// The instance record; hosts allocate PanInst_GetSize() zero-filled bytes.
struct tKWPAN {
    DWORD style, flags;
    int levelCount;
    int levels[8];  // one per present speaker, in bit order
    int sideRange[2], cornerRange[2];
    HWND window;
    UINT id;
    HWND notify;  // null: the window's parent
    RECT drawing, rect;
    int pressOffsetX, pressOffsetY, lastX, lastY;
    double startX, startY;
    int startMode;
    DWORD lastTime;
    int pressed;  // -1 none, 5 the puck, -3 a speaker
    int pressedSpeaker;
    UINT channels, muted;
    const UINT* complement;
    const UINT* group;
    // Layout: D is `drawing`; A, M, the field F, inner lines L T R B and outer lines.
    RECT areaA, areaM, field;
    int innerL, innerT, innerR, innerB, outerL, outerT, outerR, outerB;
    HBITMAP cachedBackground;
    HIMAGELIST images;
    const BITMAPINFO* hostBackground;
    const void* hostBits;
    int sideExtent, cornerExtent, puckWidth, puckHeight, puckHitWidth, puckHitHeight;
    RECT puck, puckHit;
    double x, y;
    int mode;
    int puckImage, focusImage;
    HWND tooltip;
    TOOLINFOA tool;
    char tipText[96];
    int lock;
    int selected;  // -1 none, else a speaker bit
    UINT modeMuted;
    struct Cell {
        int width, height;
        RECT rect;
        int active, muted;  // image indices
    } cells[8];
    HBITMAP caretBitmap;
    LPARAM userData;
    KWSCROLLPROC6 scrollProc;
};

KWAPI UINT PanInst_GetSize();
KWAPI void PanInst_GetMinSize(tKWPAN* pan, SIZE* size);
KWAPI BOOL PanInst_Init(tKWPAN* pan, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC6 proc,
                        LPARAM userData);
KWAPI void PanInst_Deinit(tKWPAN* pan);
KWAPI void PanInst_Move(tKWPAN* pan, const RECT* rect);
KWAPI void PanInst_Draw(tKWPAN* pan, HDC dc);
KWAPI LRESULT PanInst_Message(tKWPAN* pan, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI void PanInst_SetId(tKWPAN* pan, UINT id);
KWAPI void PanInst_SetOwnerHwnd(tKWPAN* pan, HWND window);

KWAPI BOOL PanInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL PanTerminate(HMODULE module, LPCSTR className);
