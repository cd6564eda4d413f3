// The envelope control ("KwKrn_Envelope_Class"): a stand-alone breakpoint editor of points
// (x, y) over a grid, edited with the mouse and keys within the limits its owner sets (point
// count, value ranges, locked points, per-point ranges, an optional end marker). It reports to
// registered windows with posted messages. Nothing of the program creates one; UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

// The private messages KWECM_* are in kwcontrols.h.

// Posted to the registered windows.
constexpr UINT KWECN_CHANGED = 1554;    // to the change target; lParam the range (low, high 16 bits)
constexpr UINT KWECN_TRACK = 1560;      // to the tracking window; lParam x and y under the pointer
constexpr UINT KWECN_ENDMARKER = 1571;  // to the end marker window; lParam the new position

struct KWENVPOINT {
    int x, y;
};

struct KWENVRANGE {
    int index;
    BOOL hasX, hasY;
    int yLow, yHigh, xLow, xHigh;
};

struct tKWENVELOPE {
    HWND window;
    HFONT font;
    COLORREF lineColor;
    BOOL diagonal;
    int xGrid, yGrid;  // divisions; below 1 the default grid
    BOOL endEnabled, endDragging;
    int endPos;
    int pressed;  // -1 none
    KWENVPOINT* savedValues;
    int savedCount;
    HBITMAP background;
    HBRUSH backBrush;  // this control's own background, when set
    int selFirst, selLast;
    POINT bandStart, bandCorner;
    BOOL banding, selDragging, anchorAtStart, transientSel;
    BOOL ctrlMove, readOnly;
    BOOL notifyAtEnd;
    HWND notifyWindow;
    BOOL enabled;
    HWND trackWindow, endNotifyWindow;
    RECT client;
    int yMin, yMax, xMin, xMax;
    int minPoints, capacity, count;
    int lockCount, lockCapacity;
    int* locks;
    int rangeCount, rangeCapacity;
    KWENVRANGE* ranges;
    KWENVPOINT* points;
};

BOOL EnvelopeInitialize(HMODULE module, LPCSTR className);
BOOL EnvelopeTerminate(HMODULE module, LPCSTR className);
