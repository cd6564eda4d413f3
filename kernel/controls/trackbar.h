// The trackbar: the kernel's one-thumb parameter slider. It shares the fader's value model
// (range, default position, taper, fine drag) with an optional octave taper, a value fill from
// the default position and nudge buttons; it never applies a step itself, it reports and the
// owner applies the step rule (Trackbar_DefScrollProc). A window class
// ("KwKrn_Trackbar_Class") and a windowless family (TrackbarInst_). UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

constexpr DWORD KWTKS_VERT = 0x0001;
constexpr DWORD KWTKS_NOAUTOFINE = 0x0004;
constexpr DWORD KWTKS_NOFOCUSCLICK = 0x0008;
constexpr DWORD KWTKS_THUMBSIZE = 0x0030;
constexpr DWORD KWTKS_OCTAVE = 0x0040;
constexpr DWORD KWTKS_TAPER = 0x0080;
constexpr DWORD KWTKS_CHANNELMASK = 0x0300;
constexpr DWORD KWTKS_BUTTONMASK = 0x0C00;
constexpr DWORD KWTKS_TICKS = 0x3000;
constexpr DWORD KWTKS_HOSTPAINT = 0x4000;
constexpr DWORD KWTKS_NOTIFYCMD = 0x8000;

struct tKWTRACKBAR {
    DWORD style, savedStyle, savedNoButtons, flags;
    int minimum, maximum, defaultPosition, position;
    int taperOffset, taperSpan;
    HWND window;
    UINT id;
    HWND owner;
    RECT rect;
    int acrossInset;
    RECT channel;
    int channelWidth, travel, marginX, marginY;
    RECT thumb;
    int thumbLength, thumbInsetX, thumbInsetY;
    HBITMAP thumbBitmap, thumbMask;
    COLORREF bkColor;
    RECT buttons;
    int grabX, grabY, lastX, lastY;
    DWORD lastTime;
    int startPosition, lastReported;
    UINT_PTR repeatTimer;
    int dragMode;
    LPARAM scrollData;
    KWSCROLLPROC5 scrollProc;
};

KWAPI UINT TrackbarInst_GetSize();
KWAPI void TrackbarInst_GetMinSize(tKWTRACKBAR* bar, SIZE* size);
KWAPI BOOL TrackbarInst_Init(tKWTRACKBAR* bar, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC5 proc,
                             LPARAM scrollData);
KWAPI void TrackbarInst_Draw(tKWTRACKBAR* bar, HDC dc);
KWAPI void TrackbarInst_DrawThumb(tKWTRACKBAR* bar, HDC dc);
KWAPI RECT TrackbarInst_GetThumbRect(tKWTRACKBAR* bar);
KWAPI HBITMAP TrackbarInst_SetThumbBitmap(tKWTRACKBAR* bar, HBITMAP bitmap, HBITMAP mask);
KWAPI void TrackbarInst_Move(tKWTRACKBAR* bar, const RECT* rect);
KWAPI LRESULT TrackbarInst_Message(tKWTRACKBAR* bar, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI UINT TrackbarInst_SetId(tKWTRACKBAR* bar, UINT id);
KWAPI int TrackbarInst_DefScrollProc(tKWTRACKBAR* bar, int code, int ignored, int lineStep, int pageStep);
// The owner's default handling of a trackbar window's scroll message (code: LOWORD(wParam)).
KWAPI int Trackbar_DefScrollProc(LPARAM ignored, int code, HWND trackbar, int lineStep, int pageStep);

KWAPI BOOL TrackbarInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL TrackbarTerminate(HMODULE module, LPCSTR className);
// Registers the class with the kernel's module unless a class of that name exists (for code
// that may run before the kernel's attach registered the controls, such as a test program).
KWAPI BOOL KwTrackbar_EnsureRegistered();
