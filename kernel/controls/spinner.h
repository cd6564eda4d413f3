// The spinner: two arrow buttons, optionally with a drag grip between them, stepping an integer
// value that a buddy edit or the host shows. It only reports (line, page, jump, drag, begin and
// end of a gesture); the owner applies the step (Spinner_DefScrollProc). A window class
// ("KwKrn_Spinner_Class") and a windowless family (SpinnerInst_). UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

constexpr DWORD KWSPS_VERTICAL = 0x0001;
constexpr DWORD KWSPS_FITEDIT = 0x0002;
constexpr DWORD KWSPS_GRIP = 0x0030;
constexpr DWORD KWSPS_TAPER = 0x0080;
constexpr DWORD KWSPS_NOTIFYCMD = 0x1000;
constexpr DWORD KWSPS_NOCARET = 0x4000;
constexpr DWORD KWSPS_GLYPHS = 0x8000;

struct tKWSPINNER {
    DWORD style;
    HWND notifyWindow, buddy;
    WNDPROC buddyOldProc;
    BOOL firstPressed, secondPressed, windowless, vertical, noGrip, noCaret, glyphLook, notifyCmd, flatLook;
    HCURSOR gripCursor;
    HWND window;
    UINT id;
    int minimum, maximum, position, defaultPosition;
    int taperOffset, taperScale;
    int dragStart, gripOffsetX, gripOffsetY, lastX, lastY;
    BOOL ignoreMoves;
    DWORD lastMoveTime;
    BOOL trackCoversRange, fineRequested, fineMode;
    int lastDragValue;
    UINT_PTR repeatTimer;
    int pressedPart;
    HWND focusToRestore;
    RECT rect;
    int dragLength;
    RECT grip;
    LPARAM userData;
    KWSCROLLPROC5 scrollProc;
};

KWAPI UINT SpinnerInst_GetSize();
KWAPI BOOL SpinnerInst_Init(tKWSPINNER* spinner, DWORD style, const RECT* rect, HWND host, UINT id,
                            KWSCROLLPROC5 proc, LPARAM userData);
KWAPI void SpinnerInst_Deinit(tKWSPINNER* spinner);
KWAPI void SpinnerInst_Move(tKWSPINNER* spinner, const RECT* rect);
KWAPI void SpinnerInst_Draw(tKWSPINNER* spinner, HDC dc);
KWAPI LRESULT SpinnerInst_Message(tKWSPINNER* spinner, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI UINT SpinnerInst_SetId(tKWSPINNER* spinner, UINT id);
KWAPI void SpinnerInst_SetOwnerHwnd(tKWSPINNER* spinner, HWND window);
KWAPI void SpinnerInst_SetScrollProc(tKWSPINNER* spinner, KWSCROLLPROC5 proc, LPARAM userData);
KWAPI int SpinnerInst_DefScrollProc(tKWSPINNER* spinner, int code, int ignored, int lineStep, int pageStep);
// A dialog's handling of a spinner's scroll message: codes 8 and 9 store `position` (a typed
// value), the others the step rule's result; returns the stored value.
KWAPI int Spinner_DefScrollProc(UINT message, int code, HWND spinner, int lineStep, int pageStep, int position);

KWAPI BOOL SpinnerInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL SpinnerTerminate(HMODULE module, LPCSTR className);
// Rebuilds the shared glyphs when the system colours they use changed.
void Spinner_RebuildGlyphs();
