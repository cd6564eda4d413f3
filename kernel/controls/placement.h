// The placement control ("KwKrn_Placement_Class"): a field on which the owner keeps items at
// fractional positions that the user selects, drags, nudges with keys and adds by double click.
// The owner hears of every change through WM_NOTIFY with the item before and after; what the
// items stand for is the owner's business. UI thread only; up to 1,000 items.
#pragma once

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/kwlist.h"

// One item, exchanged whole with the owner.
struct tKWPLACEITEM {
    double x, y;          // fractions of the field: 0 left/top, 1 right/bottom
    int shape;            // 0 ellipse, 1 cross, 2 raised square, 3 dotted frame, 4 invisible
    int selectable;       // 1: can be hit, dragged and reached with Tab
    int userValue;        // the owner's
    float userFactor;     // the owner's
    float red, green, blue;
    char label[132];      // always kept terminated
    int labelPosition;    // 0 none, 1 above, 2 below, 3 left, 4 right
    COLORREF textColor;
    COLORREF selectedOutline;
    float size;           // marker radius factor
    RECT marker;          // when not empty: the marker box relative to the item's pixel position
    int keepInside;       // clamp the position to [0, 1]
    int edgeArrow;        // mark an item at or beyond the field's edge with an arrow
};

struct tKWPLACENOTIFY {
    NMHDR hdr;
    int index;
    tKWPLACEITEM before;
    tKWPLACEITEM after;
};

// The owner's background request (KWPLM_DRAWBACKGROUND).
struct tKWPLACEBKGND {
    HWND window;
    RECT rect;
    HDC dc;
};

struct tKWPLACEMENT {
    tKWPLACENOTIFY notify;
    HWND window;
    HWND owner;
    RECT field;
    POINT dragOffset;
    BOOL dragging;
    int current;
    int maximum;
    int minimum;
    tKWLIST* items;
    tKWPLACEITEM saved;
    int baseRadius;
    BOOL blinkPhase;
    DWORD options;
    double stepX, stepXCtrl, stepY, stepYCtrl;
    int cursors[3];  // dragging, over a selectable item, elsewhere
};

constexpr UINT KWPLM_GETCOUNT = 0x802;
constexpr UINT KWPLM_ADDITEM = 0x803;
constexpr UINT KWPLM_SETITEM = 0x804;
constexpr UINT KWPLM_GETITEM = 0x805;
constexpr UINT KWPLM_GETCURSEL = 0x806;
constexpr UINT KWPLM_DELETEITEM = 0x80B;
constexpr UINT KWPLM_SETMAXCOUNT = 0x80D;
constexpr UINT KWPLM_SETMINCOUNT = 0x80E;
constexpr UINT KWPLM_REDRAW = 0x80F;
constexpr UINT KWPLM_SETCOUNT = 0x810;
constexpr UINT KWPLM_SETCURSEL = 0x811;
constexpr UINT KWPLM_SETXSTEP = 0x812;
constexpr UINT KWPLM_SETYSTEP = 0x813;
constexpr UINT KWPLM_GETCURSORS = 0x814;
constexpr UINT KWPLM_SETCURSORS = 0x815;
constexpr UINT KWPLM_GETOPTIONS = 0x81E;
constexpr UINT KWPLM_SETOPTIONS = 0x81F;
// Sent to the owner while painting with options bit 0; wParam a tKWPLACEBKGND*.
constexpr UINT KWPLM_DRAWBACKGROUND = 0x820;

constexpr UINT KWPLN_ADDED = 0x835;
constexpr UINT KWPLN_SELECTED = 0x836;
constexpr UINT KWPLN_RESET = 0x837;
constexpr UINT KWPLN_MOVED = 0x838;
constexpr UINT KWPLN_RCLICK = 0x83B;

constexpr int KWPL_MAXITEMS = 1000;
constexpr UINT KWPL_BLINKTIMER = 2060;
constexpr UINT KWPL_CMD_RESET = 2151;

// An item with the defaults: olive raised square at the centre.
KWAPI void KwPlaceItem_Init(tKWPLACEITEM* item);

BOOL KwPlacementInitialize(HMODULE module, LPCSTR className);
BOOL KwPlacementTerminate(HMODULE module, LPCSTR className);
