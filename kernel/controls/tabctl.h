// The kernel's tab strip, "KwKrn_TabControl_Class": a row of slanted tabs, each with a text of
// up to 31 characters, a value and a check value that drives an optional check box. One tab is
// current; clicks and keys change it and tell the parent (WM_COMMAND with the tab's value in the
// high word). Movable strips let tabs be dragged to new places; the parent can show an insert
// mark between tabs; when the tabs do not fit, two arrows at the right end scroll the strip by
// whole tabs. The junctions between tabs come from 11 transition pictures that
// TabControl_GenerateTransitions makes (also for owners that draw matching tabs elsewhere).
// The private messages KWTCM_* are in kwcontrols.h. The instance record belongs to the window
// (GWLP_USERDATA) and is freed at WM_DESTROY. UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

// Styles (low bits of the window style).
constexpr DWORD KWTCS_BOTTOM = 0x001;       // the strip hangs at the bottom of the client area
constexpr DWORD KWTCS_FOCUSRECT = 0x020;    // focus rectangle on the current tab while focused
constexpr DWORD KWTCS_FOCUSONCLICK = 0x040; // a click gives the control the focus
constexpr DWORD KWTCS_BOTTOMSTYLE = 0x080;  // curved sides, 2 pixels taller
constexpr DWORD KWTCS_NORMALFONT = 0x100;   // the current tab's text is not bold
constexpr DWORD KWTCS_BUFFERED = 0x200;     // double-buffered, no background erase

// Notifications (WM_NOTIFY codes).
constexpr UINT KWTCN_RCLICK = 4096;
constexpr UINT KWTCN_MOVED = 4097;
constexpr UINT KWTCN_CHECK = 4098;
constexpr UINT KWTCN_ERASE = 4099;

struct KWTCNTAB {  // KWTCN_RCLICK
    NMHDR hdr;
    int index;
};
struct KWTCNMOVED {
    NMHDR hdr;
    int from, to;
};
struct KWTCNCHECK {
    NMHDR hdr;
    int index;
    DWORD check;
};
// KWTCN_ERASE: paint `rect` of the DC (a non-zero answer: painted); x, y is the control's
// origin in the parent's client area (0, 0 when the rectangle is in the control's coordinates).
struct KWTCNERASE {
    NMHDR hdr;
    HDC dc;
    RECT* rect;
    int x, y;
};

// One tab as the items record carries it.
struct KWTABENTRY {
    char text[32];
    DWORD value;
    DWORD check;  // the box shows checked when 0
};
static_assert(sizeof(KWTABENTRY) == 40, "tab entry layout");

// The items record: size in bytes ((size - 8) / 40 entries are read), count, flags (bit 0
// movable, bit 1 check boxes, bit 2 tooltips), the entries.
struct KWTABITEMS {
    DWORD size;
    DWORD count;
    DWORD flags;
    KWTABENTRY entries[1];
};
constexpr DWORD KWTABITEMS_HEADER = 8;  // what (size - 8) / 40 counts the entries from

KWAPI BOOL TabControlInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL TabControlTerminate(HMODULE module, LPCSTR className);
// The 11 transition pictures; `size` (may be null) gets one picture's width and height (both 0
// on failure).
KWAPI HIMAGELIST TabControl_GenerateTransitions(BOOL bottomStyle, SIZE* size);
