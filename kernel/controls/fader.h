// The fader: a slider with one thumb or a stereo pair, values growing upward or to the right,
// an optional fader-law taper, a fine drag that pulls the pointer along, keys and the wheel.
// A window class ("KwKrn_Fader_Class") and a windowless family (FaderInst_) that a host window
// allocates, places, feeds and paints. Every gesture is reported through the scroll procedure.
// UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

constexpr DWORD KWFDS_VERT = 0x0001;
constexpr DWORD KWFDS_NOTIFY = 0x0002;
constexpr DWORD KWFDS_NOFOCUSCLICK = 0x0008;
constexpr DWORD KWFDS_THUMBSIZE = 0x0030;
constexpr DWORD KWFDS_DUAL = 0x0040;
constexpr DWORD KWFDS_TAPER = 0x0080;
constexpr DWORD KWFDS_CHANNELMASK = 0x0F00;
constexpr DWORD KWFDS_TICKS = 0xF000;
constexpr DWORD KWFDS_NOTIFYCMD = 0x4000;

// The record of KWFDM_SETUP.
struct KWFADERSETUP {
    int minimum, maximum, defaultPosition, lineStep, pageStep;
    int style, styleMask, reserved;
    int* positions;  // one per thumb
};

// The instance record; hosts allocate FaderInst_GetSize() zero-filled bytes.
struct tKWFADER {
    DWORD style, savedStyle, savedNoTicks, flags;
    int minimum, maximum, defaultPosition;
    int positions[2];
    int thumbCount;
    int taperOffset, taperSpan;
    HWND window;
    UINT id;
    HWND owner;
    RECT rect;
    int acrossInset;
    RECT background, channel;
    int channelWidth, travel, marginX, marginY, thumbLength, thumbInsetX, thumbInsetY;
    int grabX, grabY, lastX, lastY;
    DWORD lastTime;
    int lineStep, pageStep;
    int startPositions[2];
    int dragMode;
    UINT_PTR repeatTimer;
    struct Thumb {
        RECT rect;
        int split;
        RECT cached;
    } thumbs[2];
    UINT selected;
    int active;
    COLORREF bkColor;
    HBITMAP caretBitmap, cachedBackground, thumbBitmap, thumbMask;
    LPARAM scrollData;
    KWSCROLLPROC6 scrollProc;
};

KWAPI UINT FaderInst_GetSize();
KWAPI void FaderInst_GetMinSize(tKWFADER* fader, SIZE* size);
KWAPI BOOL FaderInst_Init(tKWFADER* fader, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC6 proc,
                          LPARAM scrollData);
KWAPI void FaderInst_Deinit(tKWFADER* fader);
KWAPI void FaderInst_Draw(tKWFADER* fader, HDC dc);
KWAPI void FaderInst_DrawThumb(tKWFADER* fader, HDC dc);
KWAPI void FaderInst_Move(tKWFADER* fader, const RECT* rect);
KWAPI LRESULT FaderInst_Message(tKWFADER* fader, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI UINT FaderInst_SetId(tKWFADER* fader, UINT id);
KWAPI void FaderInst_SetOwnerHwnd(tKWFADER* fader, HWND window);
KWAPI void FaderInst_SetScrollProc(tKWFADER* fader, KWSCROLLPROC6 proc, LPARAM scrollData);
KWAPI HBITMAP FaderInst_SetThumbBitmap(tKWFADER* fader, HBITMAP bitmap, HBITMAP mask);
KWAPI int FaderInst_DefScrollProc(tKWFADER* fader, int code, int ignored, int lineStep, int pageStep);
// The owner's default handling of a fader window's scroll message.
KWAPI int Fader_DefScrollProc(LPARAM ignored, int code, HWND fader, int lineStep, int pageStep);

KWAPI BOOL FaderInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL FaderTerminate(HMODULE module, LPCSTR className);
