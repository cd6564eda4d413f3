// Window and dialog utilities of the kernel: class registration, keeping windows and pop-ups
// on the desktop (the KwMonitor_ family over the system's multi-monitor functions or a
// single-monitor stand-in), window placements saved in and restored from the settings store,
// centring, and helpers for dialog controls and the hook dialogs of the common dialogs.
// Calls belong on the thread that owns the windows.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/metric.h"
#include "platform/window.h"

struct tKWLANG;
using HKWLANG = tKWLANG*;

// Window classes and instances.
KWAPI ATOM KwRegisterClass(const WNDCLASSA* wc);
KWAPI BOOL KwUnregisterClass(const char* className, HINSTANCE instance);
KWAPI HWND KwActivatePrevAppInstance(const char* className);
KWAPI int KwOleInit(int flag);
KWAPI HGLOBAL KwCopyHandle(HGLOBAL memory);

// Monitors: forwarded to the bound functions (the system's, or the single-monitor stand-in
// whose one monitor is 0x12340042, the screen).
KWAPI BOOL KwMonitor_GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
KWAPI HMONITOR KwMonitor_MonitorFromPoint(POINT pt, DWORD flags);
KWAPI HMONITOR KwMonitor_MonitorFromRect(const RECT* rect, DWORD flags);
KWAPI HMONITOR KwMonitor_MonitorFromWindow(HWND hwnd, DWORD flags);
KWAPI BOOL KwMonitor_EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
KWAPI BOOL KwMonitor_GetMonitorRect(HWND hwnd, RECT* out, BOOL work);
KWAPI BOOL KwMonitor_ClipRectToMonitor(HWND hwnd, RECT* rect, BOOL work);
KWAPI BOOL KwMonitor_CenterRectToMonitor(HWND hwnd, RECT* rect, BOOL work);
KWAPI BOOL KwMonitor_CenterWindowToMonitor(HWND monitorWindow, HWND hwnd, BOOL work);
KWAPI BOOL KwMonitor_ClipWindowToMonitor(HWND monitorWindow, HWND hwnd, BOOL work);
KWAPI BOOL KwMonitor_CenterWindow(HWND hwnd);
KWAPI BOOL KwMonitor_IsRectOnScreen(const RECT* rect);
KWAPI BOOL KwMonitor_IsWindowOnScreen(HWND hwnd);
KWAPI BOOL KwMonitor_IsPointOnScreen(POINT pt);
KWAPI void KwMonitor_MakeSureWindowIsVisible(HWND hwnd);

// Keeping rectangles on the desktop.
KWAPI void KwForceRectOntoDesktop(RECT* rect, int hMargin, int vMargin);
KWAPI void KwForcePopupRectOntoDesktop(RECT* popup, const RECT* anchor, int hMargin, int vMargin);
KWAPI BOOL KwIsWindowCaptionVisible(const RECT* windowRect);

// Window placement (a binary setting of 44 bytes laid out as WINDOWPLACEMENT).
KWAPI void KwFixWindowPlacement(WINDOWPLACEMENT* placement);
KWAPI HRESULT KwLoadWindowPlacement(HKWMETRIC settings, LONG id, int mode, WINDOWPLACEMENT* out);
KWAPI HRESULT KwWindowPlacement(HWND hwnd, HKWMETRIC settings, LONG id, int mode);
KWAPI BOOL KwWndCenter(HWND hwnd, HWND reference, POINT point, UINT flags);
KWAPI BOOL KwGetRealClientRect(HWND hwnd, RECT* out);

// Dialog controls (by id in the dialog).
KWAPI BOOL KwDlgDeltaControlMove(HWND dialog, int id, int dx, int dy);
KWAPI BOOL KwDlgDeltaControlSize(HWND dialog, int id, int dw, int dh);
KWAPI void KwDlgEnableControls(HWND dialog, const int* ids, int count, BOOL enable);
KWAPI void KwDlgShowControls(HWND dialog, const int* ids, int count, BOOL show);
KWAPI int KwDlgWhichRadioButton(HWND dialog, int firstId, int lastId, int def);
KWAPI BOOL KwIsMouseInControl(HWND dialog, int id, int x, int y, BOOL client);
KWAPI BOOL KwDlgGetControlRect(HWND dialog, HWND control, int id, RECT* out);
KWAPI BOOL KwDlgUndropComboBox(LPARAM unused);

// Hook dialogs of the common dialogs.
KWAPI BOOL KwSetHorizHookControlPos(HWND hook, HWND mainDialog, int id, int mainId);
KWAPI BOOL KwLineupHookWithMainDialog(HWND hook, HWND mainDialog);

// Toolbars: an empty "ToolbarWindow32" made with the language module's instance; the summed
// widths and largest height of the visible buttons.
KWAPI HWND KwCreateToolbarEmpty(HKWLANG lang, HWND parent, DWORD style, UINT id);
KWAPI BOOL KwGetToolbarSize(HWND toolbar, SIZE* out);

// Internal: binds the monitor functions (kernel start-up; otherwise done on first use).
void KwMonitor_Bind();
