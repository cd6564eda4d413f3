// Mouse-wheel routing and wheel-button auto-scroll, the same for every window of the program:
// - pass-to-hover: a wheel message the system gives the focus window goes to the window under
//   the pointer instead, when that window belongs to this process (the message loop asks
//   KwWheel_PassToHover before dispatching);
// - wheel notches as scroll-bar messages for windows with standard scroll bars
//   (KwWheel_ScrollWindow);
// - auto-scroll: the wheel button shows an origin mark (a small shaped pop-up) at the pointer,
//   and moving away from it scrolls the window that way, the faster the farther. Managed, the
//   kernel holds the capture, runs the timer and scrolls; unmanaged, the owner does and the
//   kernel gives the mark, the cursors and the parameters;
// - at start-up the program is entered in the mouse driver software's exception list.
// State (the wheel setting, a nesting guard, the lines-per-notch cache and the horizontal tick
// counter) is process-wide; everything runs on the UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"
#include "platform/window.h"

// The default marker: a parameter of 9191 takes its default, a bar of 9191 lets
// KwWheel_ScrollWindow choose, a count of 9191 means the system's lines per notch; also the id
// of the auto-scroll timer.
constexpr int KWWHEEL_DEFAULT = 9191;
// Key-state bits of WM_MOUSEWHEEL that the wheel functions set: passed to the window under the
// pointer already; passed up by a child control to its parent.
constexpr WPARAM KWWHEEL_PASSED = 0x1000;
constexpr WPARAM KWWHEEL_FROMCHILD = 0x2000;

// A scroll callback: bar 1 horizontal, 2 vertical; direction 1 up or left, 2 down or right.
using KWAUTOSCROLLPROC = void (*)(HWND window, int bar, int direction, int count);

// The auto-scroll record; the owner keeps it, fills the first thirteen fields and passes it to
// every KwWheel_AutoScroll function. KwWheel_AutoScrollTerminate clears it whole.
struct tKWAUTOSCROLL {
    HWND window;            // the window that scrolls
    HINSTANCE instance;     // the mark's window class and window are made under it; not null
    int x, y;               // the origin, client coordinates
    int horizontal;         // non-zero: scrolls horizontally (set by the owner or by init)
    int vertical;
    int managed;            // non-zero: the kernel captures, times and scrolls
    int halfSize;           // of the origin rectangle; 9191 (or 0) gives 16
    int period;             // timer period in ms; 9191 (or 0) gives 75
    int pixelsPerStep;      // distance beyond the rectangle for one more line; 9191 (or 0) gives 25
    int horizontalDivider;  // horizontal scrolling on every n-th tick; 9191 (or 0) gives 3
    int invalidateOrigin;   // non-zero: the origin rectangle is invalidated before each horizontal line
    KWAUTOSCROLLPROC scroll;  // null: the kernel scrolls through the scroll bars
    RECT origin;            // set by init: origin +- half-size
    HBITMAP markBitmap;     // the mark's picture, 32 x 32
    HDC windowDC;           // the scrolled window's DC while the mark exists
    HDC memoryDC;           // holds the mark's picture
    HGDIOBJ previousBitmap;
    HCURSOR markCursor;     // the kernel cursor drawn as the mark
    HWND markWindow;
    HWND previousFocus;     // managed: the focus before the mark took it
};

// Stores the wheel setting, then enters the program in the exception list (its result).
KWAPI LONG KwWheel_Initialize(HINSTANCE instance, DWORD wheelSetting);
KWAPI DWORD KwWheel_UpdatePrefs(DWORD wheelSetting);
KWAPI void KwWheel_Terminate(HINSTANCE instance);
KWAPI int KwWheel_CreateKwGlobalSubclasses();
KWAPI void KwWheel_DeleteKwGlobalSubclasses();
// TRUE when the message went to another window and the caller must not dispatch it.
KWAPI BOOL KwWheel_PassToHover(HWND window, WPARAM wParam, LPARAM lParam);
// The control a passed-up message came from (only messages with KWWHEEL_FROMCHILD), or null.
KWAPI HWND KwWheel_GetControlWindow(WPARAM wParam, LPARAM lParam, int* id);
// Sends `count` line (or page) messages: bar 1 WM_HSCROLL, any other WM_VSCROLL; direction 1
// up or left, else down or right. Bar 9191 picks a usable scroll bar (vertical unless Shift is
// held and a horizontal one is usable too); count 9191 is the system's lines per notch (one
// for the horizontal bar, a page for WHEEL_PAGESCROLL); any count is at most 5.
KWAPI void KwWheel_ScrollWindow(HWND window, int bar, int direction, int count);
// The registry's result of entering the program under the mouse driver's exceptions.
KWAPI LONG KwWheel_ExcludeIntelliPointScrolling();
KWAPI BOOL KwWheel_AutoScrollInit(tKWAUTOSCROLL* record);
// 1 show, 2 remove, 3 hide, 4 show again.
KWAPI void KwWheel_AutoScrollOriginIcon(tKWAUTOSCROLL* record, int action);
KWAPI HCURSOR KwWheel_AutoScrollSetCursor(tKWAUTOSCROLL* record);
KWAPI BOOL KwWheel_AutoScrollPtInOrigin(tKWAUTOSCROLL* record, int x, int y);
KWAPI BOOL KwWheel_AutoScrollInProgress(tKWAUTOSCROLL* record);
KWAPI int KwWheel_AutoScrollTerminate(tKWAUTOSCROLL* record);
namespace kwwheel {
// The region of a bitmap's pixels that are not `key` (its recorded dimension gives the size),
// or null when none is key-coloured, the key is 0 or the dimension is empty.
HRGN RegionFromBitmap(HBITMAP bitmap, COLORREF key);
}  // namespace kwwheel
