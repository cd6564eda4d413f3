// The list box control: items (text and/or application data), single, multiple and extended
// selection, sorting (by text, or by WM_COMPAREITEM for owner-drawn items without text),
// owner-drawn items of fixed or variable height, keyboard navigation with type-ahead, the
// mouse, scrolling by top index with the window's vertical scroll bar (shown while the items do
// not fit; kept, disabled, with LBS_DISABLENOSCROLL), and the LB_* messages and LBN_*
// notifications. Input routines change the state; WM_PAINT only draws it. The same
// procedure serves a combo box's list ("ComboLBox"), which reports
// to its combo box. Load: lists of up to a few thousand items.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/src/win_internal.h"
#include "platform/text.h"

namespace {

// Starting height in pixels for the list and for an item, used until WM_MEASUREITEM or
// LB_SETITEMHEIGHT supplies another. WM_SETFONT does not change it.
constexpr int kDefaultHeight = 16;
// A gap between typed characters longer than this starts a new type-ahead word.
constexpr DWORD kTypeAheadMs = 1000;

// The style decides which fields count. 'height' is read only with LBS_OWNERDRAWVARIABLE, and
// 'data' is what Insert fills and Find compares when the list keeps no text.
struct Item {
    std::string text;
    ULONG_PTR data = 0;
    bool sel = false;
    int height = kDefaultHeight;
};

// State of one list window. WM_NCCREATE allocates it and stores the pointer in the window's extra
// bytes; WM_NCDESTROY frees it.
struct ListBox {
    HWND hwnd = nullptr;
    DWORD style = 0;
    std::vector<Item> items;
    // -1 when there is none. In a single-selection list it also locates the selected item, so code
    // that selects there must move it too.
    int caret = -1;  // the focus item
    // The fixed end of a Shift or drag selection; the caret is the moving end. -1 when there is
    // none.
    int anchor = -1;
    // Index of the first item shown. Item positions in pixels are counted from it, and SetTop
    // keeps it in range.
    int top = 0;
    // Height of every item unless the style is LBS_OWNERDRAWVARIABLE; then it is only the value
    // offered to the owner in WM_MEASUREITEM.
    int itemHeight = kDefaultHeight;
    bool focused = false;
    // True from a button press on an item until the button is released or the capture is lost.
    bool tracking = false;
    HFONT font = nullptr;
    std::string typed;
    DWORD typedAt = 0;
    DWORD keyTime = 0;  // of the last key down: the characters it makes carry no time of their own
    int hextent = 0;
    HWND owner = nullptr;  // a combo box's list: the combo box hears what a parent would
    bool vbar = false;     // created with WS_VSCROLL (the style bit itself follows the bar's visibility)
    // Set while SetScrollInfo runs. Showing or hiding the bar resizes the client area, and the
    // resulting WM_SIZE comes back through SetTop into SyncBar.
    bool syncingBar = false;

    bool OwnerDraw() const { return style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
    // False only for an owner-drawn list without LBS_HASSTRINGS. The LPARAM of the add, insert and
    // find messages is then the item's data, not a string pointer.
    bool HasStrings() const { return !OwnerDraw() || (style & LBS_HASSTRINGS); }
    bool Multiple() const { return style & LBS_MULTIPLESEL; }
    bool Extended() const { return style & LBS_EXTENDEDSEL; }
    bool Single() const { return !Multiple() && !Extended(); }
    int Count() const { return int(items.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
};

// Null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it.
ListBox* Get(HWND hwnd) { return reinterpret_cast<ListBox*>(GetWindowLongPtrA(hwnd, 0)); }

// Where notifications and owner-draw messages go.
HWND Owner(const ListBox& lb) { return lb.owner ? lb.owner : GetParent(lb.hwnd); }

// The index is not checked here, so callers pass only valid ones.
int HeightOf(const ListBox& lb, int i) {
    return (lb.style & LBS_OWNERDRAWVARIABLE) ? lb.items[size_t(i)].height : lb.itemHeight;
}

RECT Client(const ListBox& lb) {
    RECT r;
    GetClientRect(lb.hwnd, &r);
    return r;
}

// Items that fit whole from 'top' down.
int PageSize(const ListBox& lb, int from) {
    // A client rectangle starts at 0, so its bottom is its height. With 100 pixels and items of
    // 16, six fit (96) and the seventh would end at 112.
    int h = Client(lb).bottom, n = 0;
    for (int i = from, y = 0; i < lb.Count(); ++i) {
        y += HeightOf(lb, i);
        if (y > h) break;
        ++n;
    }
    // At least 1, even for an item taller than the window, so that scrolling by a page still
    // moves.
    return std::max(1, n);
}

// Gives the item's place relative to 'top', whether or not it is in view. Items above 'top' get
// negative coordinates: with top 3 and height 16, item 1 starts at -32 and item 5 at 32. On an
// invalid index r is left untouched.
bool ItemRect(const ListBox& lb, int i, RECT& r) {
    if (!lb.Valid(i)) return false;
    int y = 0;
    if (i >= lb.top)
        for (int k = lb.top; k < i; ++k) y += HeightOf(lb, k);
    else
        for (int k = i; k < lb.top; ++k) y -= HeightOf(lb, k);
    r = RECT{0, y, Client(lb).right, y + HeightOf(lb, i)};
    return true;
}

// Only y is compared, and only from 'top' down, so a point beside an item still hits it. A point
// above the client area or below the last item gives -1. A shared edge belongs to the lower item.
int ItemAt(const ListBox& lb, POINT p) {
    int y = 0;
    for (int i = lb.top; i < lb.Count(); ++i) {
        int h = HeightOf(lb, i);
        if (p.y >= y && p.y < y + h) return i;
        y += h;
    }
    return -1;
}

// The focus codes are sent even without LBS_NOTIFY; the others need that style. The call is
// synchronous, so the owner may send messages back to this list before it returns.
void Notify(ListBox& lb, int code) {
    bool always = code == LBN_SETFOCUS || code == LBN_KILLFOCUS;
    if (!always && !(lb.style & LBS_NOTIFY)) return;
    HWND parent = Owner(lb);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(lb.hwnd), code), reinterpret_cast<LPARAM>(lb.hwnd));
}

// Only marks the whole client area as dirty; the drawing happens at the next WM_PAINT.
// LBS_NOREDRAW suppresses even that.
void Redraw(ListBox& lb) {
    if (!(lb.style & LBS_NOREDRAW)) InvalidateRect(lb.hwnd, nullptr, TRUE);
}

// The scroll bar shows the top index over the item count, a page being the items that fit.
// Showing or hiding the bar changes the client area, so the page is measured again after it.
void SyncBar(ListBox& lb) {
    // The second test ends the recursion through WM_SIZE described at 'syncingBar'.
    if (!lb.vbar || lb.syncingBar) return;
    lb.syncingBar = true;
    for (int pass = 0; pass < 2; ++pass) {
        UINT mask = SIF_RANGE | SIF_PAGE | SIF_POS | ((lb.style & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0u);
        // The range is inclusive, so 20 items give 0 to 19, and with a page of 6 the thumb stops
        // at 14, the same limit SetTop computes. An empty list reports range 0 and page 1, which
        // leaves nothing to scroll.
        SCROLLINFO si{sizeof si, mask, 0, std::max(0, lb.Count() - 1), UINT(lb.Count() ? PageSize(lb, lb.top) : 1),
                      lb.top, 0};
        SetScrollInfo(lb.hwnd, SB_VERT, &si, TRUE);
    }
    lb.syncingBar = false;
}

// Every change of the top index goes through here except the one in Reset. Callers may pass any
// value, since it is clamped to the first and last possible top.
void SetTop(ListBox& lb, int top) {
    // Found by adding up heights from the last item backwards, as heights can differ. With 20
    // items of 16 pixels in a client height of 100, six fit and the limit is 14.
    int maxTop = 0;
    // The last page ends with the last item.
    for (int i = lb.Count() - 1, y = 0; i >= 0; --i) {
        y += HeightOf(lb, i);
        if (y > Client(lb).bottom) break;
        maxTop = i;
    }
    top = std::clamp(top, 0, std::max(0, maxTop));
    if (top != lb.top) {
        lb.top = top;
        Redraw(lb);
    }
    // Done even when the top did not move: callers also come here after the item count, an item
    // height or the window size has changed.
    SyncBar(lb);
}

// Scrolls as little as needed: an item above the view becomes the first row, one below becomes the
// last whole row, and one already whole in view moves nothing.
void EnsureVisible(ListBox& lb, int i) {
    if (!lb.Valid(i)) return;
    if (i < lb.top) {
        SetTop(lb, i);
        return;
    }
    // For item 10 with height 16 and client height 100, the walk back adds items 9 to 5, reaching
    // 96 pixels, and stops because item 4 would make 112. The new top is 5.
    int page = PageSize(lb, lb.top);
    if (i >= lb.top + page) {
        // The top that shows i as the last whole item.
        int top = i, y = HeightOf(lb, i);
        while (top > 0 && y + HeightOf(lb, top - 1) <= Client(lb).bottom) y += HeightOf(lb, --top);
        SetTop(lb, top);
    }
}

// Negative, zero or positive as 'a' sorts before, with or after 'b'. Text is compared without
// regard to case; without text the owner decides from the two data values.
int Compare(ListBox& lb, const Item& a, int ia, const Item& b) {
    if (lb.HasStrings()) return lstrcmpiA(a.text.c_str(), b.text.c_str());
    // The second item is the one being inserted and has no index yet, hence -1 in its place.
    COMPAREITEMSTRUCT cis{ODT_LISTBOX, UINT(GetDlgCtrlID(lb.hwnd)), lb.hwnd, UINT(ia), a.data, UINT(-1), b.data, 0};
    return int(SendMessageA(Owner(lb), WM_COMPAREITEM, cis.CtlID, reinterpret_cast<LPARAM>(&cis)));
}

// Returns the index where the item ended up, or LB_ERR. The text is copied into the item, so the
// caller's buffer is not needed afterwards.
int Insert(ListBox& lb, int at, LPARAM value, bool sorted) {
    Item it;
    if (lb.HasStrings())
        it.text = value ? reinterpret_cast<const char*>(value) : "";
    else
        it.data = ULONG_PTR(value);
    // A linear scan that stops at the first greater item, so an equal one goes after those already
    // there: "b" added to a, b, b, c lands at index 3. It relies on the existing items being in
    // order.
    if (sorted) {
        at = 0;
        while (at < lb.Count() && Compare(lb, lb.items[size_t(at)], at, it) <= 0) ++at;
    } else if (at < 0 || at > lb.Count()) {
        // -1 means append; any other index outside 0 to Count() is refused.
        if (at != -1) return LB_ERR;
        at = lb.Count();
    }
    // The owner is asked before the item is in the list, with the index it is about to get. The
    // height field is preset, so an owner that does not answer leaves the list's own height. The
    // result is at least 1, so each item takes up some space.
    if (lb.style & LBS_OWNERDRAWVARIABLE) {
        MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(GetDlgCtrlID(lb.hwnd)), UINT(at), 0, UINT(lb.itemHeight), it.data};
        SendMessageA(Owner(lb), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        it.height = std::max(1, int(mi.itemHeight));
    }
    lb.items.insert(lb.items.begin() + at, std::move(it));
    // Keeps caret and anchor on the same items after the shift: a caret at 3 becomes 4 when
    // something is inserted at 3. A value of -1 stays, as 'at' is never negative here.
    if (lb.caret >= at) ++lb.caret;
    if (lb.anchor >= at) ++lb.anchor;
    Redraw(lb);
    SyncBar(lb);
    return at;
}

// Lets the owner of an owner-drawn list release what the item data refers to. It reads the item,
// so it must run before the item is erased.
void DeleteNotify(ListBox& lb, int i) {
    if (!lb.OwnerDraw()) return;
    DELETEITEMSTRUCT di{ODT_LISTBOX, UINT(GetDlgCtrlID(lb.hwnd)), UINT(i), lb.hwnd, lb.items[size_t(i)].data};
    SendMessageA(Owner(lb), WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// Returns the number of items left, or LB_ERR for an invalid index.
int Delete(ListBox& lb, int i) {
    if (!lb.Valid(i)) return LB_ERR;
    DeleteNotify(lb, i);
    lb.items.erase(lb.items.begin() + i);
    // Deleting item 2 moves a caret at 4 to 3. A caret on the deleted item stays at that index,
    // now the next item, unless it was the last one; then it steps back, reaching -1 when the list
    // becomes empty. The next item does not inherit the selection.
    if (lb.caret > i || lb.caret >= lb.Count()) --lb.caret;
    if (lb.anchor > i || lb.anchor >= lb.Count()) --lb.anchor;
    // A shorter list can lower the highest possible top. SetTop redraws only if the top moves, so
    // the redraw that follows is still needed.
    SetTop(lb, lb.top);
    Redraw(lb);
    return lb.Count();
}

void Reset(ListBox& lb) {
    // All items are still in place during this loop, so the indexes sent to the owner are the ones
    // it knows.
    for (int i = 0; i < lb.Count(); ++i) DeleteNotify(lb, i);
    lb.items.clear();
    lb.caret = lb.anchor = -1;
    lb.top = 0;
    Redraw(lb);
    SyncBar(lb);
}

// A circular search that starts after 'after' and examines that item last: with 5 items and after
// 3 the order is 4, 0, 1, 2, 3. An 'after' outside the list, such as -1, starts at item 0.
int Find(ListBox& lb, int after, const char* text, bool exact) {
    if (lb.Count() == 0 || (!text && lb.HasStrings())) return LB_ERR;
    size_t n = lb.HasStrings() ? strlen(text) : 0;  // without text the value is item data
    int start = after < 0 || after >= lb.Count() ? 0 : after + 1;
    for (int k = 0; k < lb.Count(); ++k) {
        int i = (start + k) % lb.Count();
        const Item& it = lb.items[size_t(i)];
        if (!lb.HasStrings()) {
            // In a list without text the pointer argument is a plain value and is never
            // dereferenced.
            if (it.data == reinterpret_cast<ULONG_PTR>(text)) return i;
            continue;
        }
        // Both forms ignore case. The prefix form cuts the item to the length of the text before
        // comparing, so "be" matches "Bernard" but not "b".
        if (exact ? lstrcmpiA(it.text.c_str(), text) == 0
                  : it.text.size() >= n && lstrcmpiA(it.text.substr(0, n).c_str(), text) == 0)
            return i;
    }
    return LB_ERR;
}

// Passing -1 clears the whole selection. The result tells whether any flag really changed, which
// decides if LBN_SELCHANGE is due.
bool SelectOnly(ListBox& lb, int i) {
    bool changed = false;
    for (int k = 0; k < lb.Count(); ++k) {
        bool want = k == i;
        changed |= lb.items[size_t(k)].sel != want;
        lb.items[size_t(k)].sel = want;
    }
    return changed;
}

// The ends may come in either order: 5 and 2 select items 2 to 5. With 'only', items outside the
// range are deselected; otherwise they keep their state.
bool SelectRange(ListBox& lb, int a, int b, bool only) {
    if (a > b) std::swap(a, b);
    bool changed = false;
    for (int k = 0; k < lb.Count(); ++k) {
        bool in = k >= a && k <= b;
        if (!in && !only) continue;
        changed |= lb.items[size_t(k)].sel != in;
        lb.items[size_t(k)].sel = in;
    }
    return changed;
}

int CurSel(const ListBox& lb) {
    // The caret alone is not enough: after a delete or LB_SETCARETINDEX it can rest on an item
    // that is not selected.
    if (lb.Single()) return lb.Valid(lb.caret) && lb.items[size_t(lb.caret)].sel ? lb.caret : LB_ERR;
    return lb.caret;  // the focus item, for lists that select many
}

// ---- Input: the one place where the user changes the state ---------------------------------

void MoveCaret(ListBox& lb, int to, bool shift, bool ctrl) {
    if (lb.Count() == 0) return;
    // Callers may overshoot, as the arrow and page keys do at the ends of the list.
    to = std::clamp(to, 0, lb.Count() - 1);
    bool changed = false;
    // In a single-selection list the selection follows the caret. In a multiple-selection list, or
    // an extended one with Ctrl, neither branch runs and only the caret moves.
    if (lb.Single()) {
        changed = SelectOnly(lb, to);
        lb.anchor = to;
    } else if (lb.Extended() && !ctrl) {
        // The anchor stays put while Shift extends. With anchor 4, moving to 7 selects 4 to 7, and
        // then moving to 2 selects 2 to 4 and drops 5 to 7.
        if (shift && lb.Valid(lb.anchor)) {
            changed = SelectRange(lb, lb.anchor, to, true);
        } else {
            changed = SelectOnly(lb, to);
            lb.anchor = to;
        }
    }
    lb.caret = to;
    EnsureVisible(lb, to);
    Redraw(lb);
    // Sent last, when caret, selection and top agree, because the owner may query or change the
    // list from within the notification.
    if (changed) Notify(lb, LBN_SELCHANGE);
}

// Flips one item and leaves the others alone. The anchor moves too, so a following Shift selection
// starts here. No change test is needed, as a flip always changes something.
void Toggle(ListBox& lb, int i) {
    if (!lb.Valid(i)) return;
    lb.items[size_t(i)].sel = !lb.items[size_t(i)].sel;
    lb.caret = lb.anchor = i;
    Redraw(lb);
    Notify(lb, LBN_SELCHANGE);
}

void OnKey(ListBox& lb, UINT vk) {
    // The owner sees the key first. An answer of -2 means it has dealt with the key, 0 or more
    // names the item to go to, and other negative values let the normal handling below run.
    if (lb.style & LBS_WANTKEYBOARDINPUT) {
        LRESULT r = SendMessageA(Owner(lb), WM_VKEYTOITEM, MAKEWPARAM(vk, std::max(lb.caret, 0)),
                                 reinterpret_cast<LPARAM>(lb.hwnd));
        if (r == -2) return;
        if (r >= 0) {
            MoveCaret(lb, int(r), false, false);
            return;
        }
    }
    const bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    const int cur = std::max(lb.caret, 0);
    switch (vk) {
        // With no caret yet, either arrow goes to the first item rather than one step away from
        // it.
        case VK_UP: MoveCaret(lb, lb.caret < 0 ? 0 : cur - 1, shift, ctrl); break;
        case VK_DOWN: MoveCaret(lb, lb.caret < 0 ? 0 : cur + 1, shift, ctrl); break;
        case VK_HOME: MoveCaret(lb, 0, shift, ctrl); break;
        case VK_END: MoveCaret(lb, lb.Count() - 1, shift, ctrl); break;
        // Moves a page less one item, so that one row of context remains: with the caret at 10 and
        // a page of 6, Page Up goes to 5 and Page Down to 15.
        case VK_PRIOR: MoveCaret(lb, cur - PageSize(lb, lb.top) + 1, shift, ctrl); break;
        case VK_NEXT: MoveCaret(lb, cur + PageSize(lb, lb.top) - 1, shift, ctrl); break;
        case VK_SPACE:
            // Toggle ignores a caret of -1, so Space does nothing before an item has the focus.
            if (lb.Multiple() || (lb.Extended() && ctrl)) Toggle(lb, lb.caret);
            break;
        default: break;
    }
}

void OnChar(ListBox& lb, char c) {
    if (c == ' ' && !lb.Single()) return;  // space toggles (WM_KEYDOWN)
    if (!lb.HasStrings() || static_cast<unsigned char>(c) < ' ') return;
    DWORD now = lb.keyTime;
    // The unsigned difference stays right when the millisecond counter wraps around.
    if (now - lb.typedAt > kTypeAheadMs) lb.typed.clear();
    lb.typedAt = now;
    lb.typed.push_back(c);
    // A first letter moves on to the next item with it; more letters refine from the caret.
    int from = lb.typed.size() == 1 ? lb.caret : lb.caret - 1;
    // With the caret at 2, "b" searches from item 3; a following "e" searches for "be" from item 2
    // itself, so an item that still matches keeps the caret. Without a match the caret stays, and
    // the letters are kept until the pause runs out.
    int found = Find(lb, from, lb.typed.c_str(), false);
    if (found >= 0) MoveCaret(lb, found, false, false);
}

// The focus is taken even when the click hits no item; selection and dragging need an item.
void OnButtonDown(ListBox& lb, POINT p, WPARAM keys) {
    SetFocus(lb.hwnd);
    int i = ItemAt(lb, p);
    if (i < 0) return;
    lb.tracking = true;
    // With the capture, mouse moves outside the window still arrive, which OnDrag needs in order
    // to scroll.
    SetCapture(lb.hwnd);
    if (lb.Multiple()) {
        Toggle(lb, i);
    } else if (lb.Extended() && (keys & MK_CONTROL)) {
        Toggle(lb, i);
    } else {
        MoveCaret(lb, i, (keys & MK_SHIFT) != 0, false);
    }
}

// Moves the selection with the pointer while the button is down. Multiple-selection lists take no
// part, since there a click toggles a single item.
void OnDrag(ListBox& lb, POINT p) {
    if (!lb.tracking || lb.Multiple()) return;
    int i = ItemAt(lb, p);
    // Above or below the window the target is the item just out of view, and MoveCaret scrolls it
    // in. With top 2 and a page of 6, dragging below aims at item 8. Each mouse message advances
    // one such step; no timer is involved.
    if (p.y < 0) i = std::max(0, lb.top - 1);
    if (p.y >= Client(lb).bottom) i = std::min(lb.Count() - 1, lb.top + PageSize(lb, lb.top));
    // Skipping the current caret item avoids redundant redraws. In an extended list the drag acts
    // like Shift and stretches the range from the anchor; in a single-selection list it just moves
    // the selection.
    if (i >= 0 && i != lb.caret) MoveCaret(lb, i, lb.Extended(), false);
}

// ---- Painting ---------------------------------------------------------------------------------

void Paint(ListBox& lb) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(lb.hwnd, &ps);
    RECT client = Client(lb);
    HBRUSH bg = GetSysColorBrush(COLOR_WINDOW);
    HWND parent = Owner(lb);
    if (parent) {
        // The owner may return its own background brush; a zero result keeps the system window
        // colour.
        LRESULT b = SendMessageA(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(lb.hwnd));
        if (b) bg = reinterpret_cast<HBRUSH>(b);
    }
    // The whole client area has to be filled here, because WM_ERASEBKGND reports the erasing as
    // done without drawing.
    FillRect(dc, &client, bg);
    HGDIOBJ oldFont = SelectObject(dc, lb.font ? lb.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    bool enabled = IsWindowEnabled(lb.hwnd);
    // Stops at the first item that starts below the client area, so a partly visible last item is
    // still drawn.
    for (int i = lb.top, y = 0; i < lb.Count() && y < client.bottom; ++i) {
        const Item& it = lb.items[size_t(i)];
        RECT r{0, y, client.right, y + HeightOf(lb, i)};
        y = r.bottom;
        // The owner draws everything for the item, including selection and focus marks, guided by
        // the state flags.
        if (lb.OwnerDraw()) {
            UINT state = (it.sel ? ODS_SELECTED : 0u) | (lb.focused && i == lb.caret ? ODS_FOCUS : 0u) |
                         (enabled ? 0u : ODS_DISABLED);
            DRAWITEMSTRUCT di{ODT_LISTBOX, UINT(GetDlgCtrlID(lb.hwnd)), UINT(i), ODA_DRAWENTIRE, state, lb.hwnd, dc, r,
                              it.data};
            SendMessageA(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
            continue;
        }
        if (it.sel) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        // The disabled colour takes precedence over the selected one.
        SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : it.sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT tr{r.left + 2, r.top, r.right - 2, r.bottom};
        DrawTextA(dc, it.text.c_str(), int(it.text.size()), &tr,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | ((lb.style & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0u));
        if (lb.focused && i == lb.caret) DrawFocusRect(dc, &r);
    }
    // The earlier font goes back into the DC before EndPaint releases it.
    SelectObject(dc, oldFont);
    EndPaint(lb.hwnd, &ps);
}

// Asks the owner once, at creation, for the height shared by all items; a zero answer keeps the
// default. Lists of variable height are asked for each item in Insert instead.
void MeasureFixed(ListBox& lb) {
    if (lb.style & LBS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(GetDlgCtrlID(lb.hwnd)), 0, 0, UINT(lb.itemHeight), 0};
        SendMessageA(Owner(lb), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        if (mi.itemHeight) lb.itemHeight = int(mi.itemHeight);
    }
}

// ---- Messages ---------------------------------------------------------------------------------

LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ListBox* lb = Get(hwnd);
    if (msg == WM_NCCREATE) {
        lb = new ListBox();
        lb->hwnd = hwnd;
        lb->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        lb->vbar = (lb->style & WS_VSCROLL) != 0;
        // A combo box's list names the combo box in its creation data.
        char cls[16] = {};
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // The class name is tested because creation data passed to an ordinary "ListBox" belongs
        // to the application and need not be a window handle.
        if (cs && cs->lpCreateParams && GetClassNameA(hwnd, cls, sizeof cls) && lstrcmpiA(cls, "ComboLBox") == 0)
            lb->owner = static_cast<HWND>(cs->lpCreateParams);
        // If both styles are given, multiple selection wins, so Multiple() and Extended() are not
        // both true from here.
        if (lb->style & LBS_MULTIPLESEL) lb->style &= ~UINT(LBS_EXTENDEDSEL);
        // Stored before the default handling, so that messages sent during it already find the
        // state.
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(lb));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Some messages arrive before WM_NCCREATE, when there is no state to work on.
    if (!lb) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_CREATE:
            // Comes before SyncBar, which needs the item height to measure a page.
            MeasureFixed(*lb);
            SyncBar(*lb);
            return 0;
        // A taller window fits more items, so the old top may now be beyond the last page; SetTop
        // corrects it and updates the bar.
        case WM_SIZE: SetTop(*lb, lb->top); return 0;
        case WM_NCDESTROY:
            lb->vbar = false;  // no bar to keep on a window going away
            // Gives the owner its WM_DELETEITEM messages while the items still exist. The pointer
            // is then cleared before the delete, so a later message cannot reach freed memory.
            Reset(*lb);
            SetWindowLongPtrA(hwnd, 0, 0);
            delete lb;
            return 0;
        case WM_PAINT: Paint(*lb); return 0;
        case WM_ERASEBKGND: return 1;
        // Keeps a dialog from using the arrow keys and characters for its own navigation.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFONT:
            lb->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) Redraw(*lb);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(lb->font);
        case WM_SETFOCUS:
            lb->focused = true;
            Redraw(*lb);
            Notify(*lb, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            lb->focused = false;
            Redraw(*lb);
            Notify(*lb, LBN_KILLFOCUS);
            return 0;
        // The style is cached, so the helpers see a change only after this refresh.
        case WM_STYLECHANGED: lb->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE)); return 0;
        case WM_KEYDOWN:
            lb->keyTime = DWORD(GetMessageTime());
            OnKey(*lb, UINT(wParam));
            return 0;
        case WM_CHAR: OnChar(*lb, char(wParam)); return 0;
        case WM_LBUTTONDOWN: OnButtonDown(*lb, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam); return 0;
        case WM_MOUSEMOVE: OnDrag(*lb, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
        case WM_LBUTTONUP:
            if (lb->tracking) {
                // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back to this
                // procedure before it returns.
                lb->tracking = false;
                if (GetCapture() == hwnd) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED: lb->tracking = false; return 0;
        case WM_LBUTTONDBLCLK:
            if (ItemAt(*lb, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) >= 0) Notify(*lb, LBN_DBLCLK);
            return 0;
        // One wheel notch moves three items; turning away from the user gives a positive delta and
        // so a smaller top.
        case WM_MOUSEWHEEL: SetTop(*lb, lb->top - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3); return 0;
        case WM_VSCROLL:
            switch (LOWORD(wParam)) {
                case SB_LINEUP: SetTop(*lb, lb->top - 1); break;
                case SB_LINEDOWN: SetTop(*lb, lb->top + 1); break;
                case SB_PAGEUP: SetTop(*lb, lb->top - PageSize(*lb, lb->top)); break;
                case SB_PAGEDOWN: SetTop(*lb, lb->top + PageSize(*lb, lb->top)); break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: SetTop(*lb, HIWORD(wParam)); break;
                case SB_TOP: SetTop(*lb, 0); break;
                // Deliberately past the end: SetTop clamps it to the last full page.
                case SB_BOTTOM: SetTop(*lb, lb->Count()); break;
                default: break;
            }
            return 0;

        case LB_ADDSTRING: return Insert(*lb, -1, lParam, (lb->style & LBS_SORT) != 0);
        // LBS_SORT is ignored here; the caller's position stands.
        case LB_INSERTSTRING: return Insert(*lb, int(wParam), lParam, false);
        case LB_DELETESTRING: return Delete(*lb, int(wParam));
        case LB_RESETCONTENT: Reset(*lb); return 0;
        case LB_GETCOUNT: return lb->Count();
        case LB_GETCURSEL: return CurSel(*lb);
        // Selects without sending LBN_SELCHANGE, which is reserved for user input. An invalid
        // index such as -1 clears the selection and returns LB_ERR, even though the clearing has
        // worked.
        case LB_SETCURSEL: {
            if (!lb->Single()) return LB_ERR;
            int i = int(wParam);
            SelectOnly(*lb, lb->Valid(i) ? i : -1);
            lb->caret = lb->anchor = lb->Valid(i) ? i : -1;
            EnsureVisible(*lb, i);
            Redraw(*lb);
            return lb->Valid(i) ? i : LB_ERR;
        }
        case LB_GETSEL: return lb->Valid(int(wParam)) ? (lb->items[wParam].sel ? 1 : 0) : LB_ERR;
        // The flag is in wParam and the index in lParam. Index -1 applies the flag to all items
        // and leaves the caret where it is.
        case LB_SETSEL: {
            if (lb->Single()) return LB_ERR;
            int i = int(lParam);
            if (i == -1) {
                for (Item& it : lb->items) it.sel = wParam != 0;
            } else if (lb->Valid(i)) {
                lb->items[size_t(i)].sel = wParam != 0;
                lb->caret = i;
                EnsureVisible(*lb, i);
            } else {
                return LB_ERR;
            }
            Redraw(*lb);
            return LB_OKAY;
        }
        case LB_SELITEMRANGE:
        case LB_SELITEMRANGEEX: {
            if (lb->Single()) return LB_ERR;
            int a = msg == LB_SELITEMRANGE ? LOWORD(lParam) : int(wParam);
            int b = msg == LB_SELITEMRANGE ? HIWORD(lParam) : int(lParam);
            // The extended form has no flag; the order of its ends decides. 2 to 5 selects those
            // items, 5 to 2 deselects them, so this must be worked out before the swap. Items
            // outside the range keep their state in both forms.
            bool on = msg == LB_SELITEMRANGE ? wParam != 0 : a <= b;
            if (a > b) std::swap(a, b);
            for (int k = std::max(a, 0); k <= b && k < lb->Count(); ++k) lb->items[size_t(k)].sel = on;
            Redraw(*lb);
            return LB_OKAY;
        }
        case LB_GETSELCOUNT: {
            if (lb->Single()) return LB_ERR;
            return std::count_if(lb->items.begin(), lb->items.end(), [](const Item& it) { return it.sel; });
        }
        // Writes at most wParam indexes, in ascending order, and returns how many were written; a
        // null buffer gives 0.
        case LB_GETSELITEMS: {
            if (lb->Single()) return LB_ERR;
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            for (int k = 0; k < lb->Count() && out && n < int(wParam); ++k)
                if (lb->items[size_t(k)].sel) out[n++] = k;
            return n;
        }
        // The caller's buffer must hold the text and its terminating zero. The length returned
        // here and by LB_GETTEXTLEN leaves that zero out. Without text the item data is copied
        // instead.
        case LB_GETTEXT: {
            int i = int(wParam);
            if (!lb->Valid(i) || !lParam) return LB_ERR;
            if (!lb->HasStrings()) {
                memcpy(reinterpret_cast<void*>(lParam), &lb->items[size_t(i)].data, sizeof(ULONG_PTR));
                return sizeof(ULONG_PTR);
            }
            const std::string& t = lb->items[size_t(i)].text;
            memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
            return LRESULT(t.size());
        }
        case LB_GETTEXTLEN:
            if (!lb->Valid(int(wParam))) return LB_ERR;
            return lb->HasStrings() ? LRESULT(lb->items[wParam].text.size()) : LRESULT(sizeof(ULONG_PTR));
        case LB_FINDSTRING: return Find(*lb, int(wParam), reinterpret_cast<const char*>(lParam), false);
        case LB_FINDSTRINGEXACT: return Find(*lb, int(wParam), reinterpret_cast<const char*>(lParam), true);
        case LB_SELECTSTRING: {
            if (!lb->Single()) return LB_ERR;
            int i = Find(*lb, int(wParam), reinterpret_cast<const char*>(lParam), false);
            if (i < 0) return LB_ERR;
            // Sent as a message rather than done directly, so a procedure that subclasses the
            // window sees the selection change too.
            SendMessageA(hwnd, LB_SETCURSEL, WPARAM(i), 0);
            return i;
        }
        case LB_GETITEMDATA: return lb->Valid(int(wParam)) ? LRESULT(lb->items[wParam].data) : LB_ERR;
        case LB_SETITEMDATA:
            if (!lb->Valid(int(wParam))) return LB_ERR;
            lb->items[wParam].data = ULONG_PTR(lParam);
            return LB_OKAY;
        case LB_GETTOPINDEX: return lb->top;
        case LB_SETTOPINDEX:
            // Index 0 is accepted for an empty list, although no item has it.
            if (!lb->Valid(int(wParam)) && !(wParam == 0 && lb->Count() == 0)) return LB_ERR;
            SetTop(*lb, int(wParam));
            return LB_OKAY;
        case LB_GETITEMHEIGHT:
            if (lb->style & LBS_OWNERDRAWVARIABLE) return lb->Valid(int(wParam)) ? lb->items[wParam].height : LB_ERR;
            return lb->itemHeight;
        case LB_SETITEMHEIGHT: {
            // Accepted heights are 1 to 255. wParam, the item index, matters only for lists of
            // variable height.
            int h = LOWORD(lParam);
            if (h <= 0 || h > 255) return LB_ERR;
            if (lb->style & LBS_OWNERDRAWVARIABLE) {
                if (!lb->Valid(int(wParam))) return LB_ERR;
                lb->items[wParam].height = h;
            } else {
                lb->itemHeight = h;
            }
            Redraw(*lb);
            // Other heights change how many items fit, so the top is clamped again and the bar's
            // page updated.
            SetTop(*lb, lb->top);
            return LB_OKAY;
        }
        case LB_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            return r && ItemRect(*lb, int(wParam), *r) ? LB_OKAY : LB_ERR;
        }
        // The low word is an item index and the high word is 1 when the point is outside the
        // client area or on no item. A point below the last of 5 items gives 4 and 1.
        case LB_ITEMFROMPOINT: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int i = ItemAt(*lb, p);
            RECT c = Client(*lb);
            bool outside = i < 0 || !PtInRect(&c, p);
            if (i < 0) i = std::max(0, lb->Count() - 1);
            return MAKELONG(i, outside ? 1 : 0);
        }
        case LB_GETCARETINDEX: return lb->caret;
        case LB_SETCARETINDEX:
            if (!lb->Valid(int(wParam))) return LB_ERR;
            // Moves the focus item only; selection and anchor stay as they are.
            lb->caret = int(wParam);
            EnsureVisible(*lb, lb->caret);
            Redraw(*lb);
            return LB_OKAY;
        case LB_GETANCHORINDEX: return lb->anchor;
        case LB_SETANCHORINDEX:
            if (!lb->Valid(int(wParam))) return LB_ERR;
            lb->anchor = int(wParam);
            return LB_OKAY;
        case LB_SETHORIZONTALEXTENT: lb->hextent = int(wParam); return 0;
        case LB_GETHORIZONTALEXTENT: return lb->hextent;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void RegisterListBox() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = ListProc;
    // Room for the ListBox pointer that Get reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "ListBox";
    RegisterClassExA(&wc);
    wc.lpszClassName = "ComboLBox";  // the list of a combo box; the combo box takes its mouse input
    wc.style |= CS_SAVEBITS;
    RegisterClassExA(&wc);
}

// The initializer exists for its side effect: it hands over the registration function during
// static initialization, and the comma expression then yields true.
const bool g_registered = (kwplat::win::AddBuiltinClass(RegisterListBox), true);

}  // namespace
