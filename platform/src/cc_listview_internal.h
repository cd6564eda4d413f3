// Private state of the list view ("SysListView32"), shared by its units: the messages and item
// store (cc_listview.cpp), geometry and scrolling (cc_listview_layout.cpp), mouse and keyboard
// (cc_listview_input.cpp), painting (cc_listview_draw.cpp) and label editing
// (cc_listview_edit.cpp). Items are kept in display order in one vector: lookups by index are
// constant time and geometry is arithmetic, so thousands of rows cost only what is visible.
#pragma once

#include <string>
#include <vector>

#include "platform/src/cc_views_internal.h"

namespace kwplat::views::lv {

struct SubItem {
    std::string text;
    bool callback = false;
    int image = -1;
};

struct Item {
    std::string text;
    bool callback = false;  // text from LVN_GETDISPINFO
    int image = -1;         // I_IMAGECALLBACK: from LVN_GETDISPINFO
    UINT state = 0;
    LPARAM lParam = 0;
    int indent = 0;
    std::vector<SubItem> subs;  // sub-item k at subs[k - 1]
};

struct Column {
    int fmt = LVCFMT_LEFT;
    int width = 0;  // mirrors the header's item
    int subItem = 0;
    int image = -1;
};

struct ListView {
    HWND hwnd = nullptr;
    HWND header = nullptr;
    HWND edit = nullptr;  // label editor while one is open
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<Item> items;
    std::vector<Column> cols;
    std::vector<int> order;  // display position -> column, mirrors the header
    HFONT font = nullptr;
    void* images[3] = {nullptr, nullptr, nullptr};
    COLORREF bkColor, textColor, textBkColor;

    // Geometry and scrolling.
    int rowHeight = 16;
    int headerHeight = 0;
    int top = 0;      // report: first row shown; list: first column shown
    int scrollX = 0;  // report: pixels scrolled to the left
    int scrollY = 0;  // icon views: pixels scrolled up
    int listColumnWidth = 0;  // list view column width (0: from the texts)
    int iconSpacingX = 0, iconSpacingY = 0;
    bool updatingBars = false;

    // Selection and input state.
    int focus = -1;
    int mark = -1;  // anchor of Shift selections
    bool focused = false;
    bool redraw = true;
    bool sorting = false;  // inside LVM_SORTITEMS: changes are refused
    int editItem = -1;
    bool editPending = false;  // a click on the focused item's label may start an edit
    int pressItem = -1;
    bool pressRight = false;
    bool pressTracking = false;
    bool pressDeferred = false;  // a plain click on a selected item: others deselected on release
    POINT pressPoint{0, 0};
    std::string typed;
    DWORD typedAt = 0;

    int Count() const { return int(items.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    UINT View() const { return style & LVS_TYPEMASK; }
    bool Report() const { return View() == LVS_REPORT; }
    bool Checkboxes() const { return exStyle & LVS_EX_CHECKBOXES; }
};

ListView* Get(HWND hwnd);

// ---- Store and notifications (cc_listview.cpp) ----
// Text and image of an item or sub-item, asking the parent for callback values.
std::string ItemText(ListView& lv, int i, int sub);
int ItemImage(ListView& lv, int i, int sub);
// Changes state bits with LVN_ITEMCHANGING/CHANGED; false when refused or unchanged.
bool SetState(ListView& lv, int i, UINT state, UINT mask);
// Selects only item i (or none for -1), with notifications.
void SelectOnly(ListView& lv, int i);
void SetFocusItem(ListView& lv, int i);
LRESULT NotifyItem(ListView& lv, UINT code, int i, int sub, POINT pt, UINT changed = 0, UINT oldState = 0,
                   UINT newState = 0);
LRESULT NotifyActivate(ListView& lv, UINT code, int i, int sub, POINT pt);
void Invalidate(ListView& lv);
void InvalidateItem(ListView& lv, int i);

// ---- Geometry (cc_listview_layout.cpp) ----
RECT ListArea(ListView& lv);  // client without the header
int TotalColumnWidth(const ListView& lv);
int RowsPerPage(ListView& lv);  // whole rows in report and list views
int ListRows(ListView& lv);     // items per list-view column
int ListColumnWidth(ListView& lv);
void IconCell(ListView& lv, int* cx, int* cy);
int PerRow(ListView& lv);  // icon views: items per row
int SmallImageWidth(ListView& lv);
int StateWidth(ListView& lv);
// Item rectangles in client coordinates (LVIR_* kinds).
RECT ItemRect(ListView& lv, int i, int kind);
RECT SubItemRect(ListView& lv, int i, int sub, int kind);
// Hit test: the item and LVHT_* flags (sub-item when asked).
int HitTest(ListView& lv, POINT p, UINT* flags, int* sub);
int ColumnLeft(const ListView& lv, int col);  // x of a column before scrolling
void Layout(ListView& lv);  // header position and scroll bars
void UpdateScrollBars(ListView& lv);
void SetTop(ListView& lv, int top);
void SetScrollX(ListView& lv, int x);
void SetScrollY(ListView& lv, int y);
bool EnsureVisible(ListView& lv, int i, bool partialOk);
void OnScroll(ListView& lv, bool vertical, int code, int pos);
int NeighbourOf(ListView& lv, int i, UINT direction);  // LVNI_ABOVE... ; -1 at an edge

// ---- Input (cc_listview_input.cpp) ----
void OnButtonDown(ListView& lv, POINT p, WPARAM keys, bool right, bool dbl);
void OnMouseMove(ListView& lv, POINT p, WPARAM keys);
void OnButtonUp(ListView& lv, POINT p, bool right);
void OnKeyDown(ListView& lv, UINT vk);
void OnChar(ListView& lv, char c);
void CancelMouse(ListView& lv);

// ---- Painting (cc_listview_draw.cpp) ----
void Paint(ListView& lv, HDC dc, const RECT& update);

// ---- Label editing (cc_listview_edit.cpp) ----
HWND BeginEdit(ListView& lv, int i);
void EndEdit(ListView& lv, bool keep);

}  // namespace kwplat::views::lv
