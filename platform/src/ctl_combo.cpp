// The combo box ("ComboBox"): simple, drop-down and drop-down list kinds, owner-drawn items, the
// CB_* messages and CBN_* notifications. The items live in a "ComboLBox" list box (a child for
// simple combo boxes, a popup holding the mouse capture while dropped down); the text field is an
// "Edit" child, except in drop-down lists where the control draws the selected item. Mouse and
// keyboard of the control, its field and its list all go through Mouse() and Key(); WM_PAINT only
// draws. Load: a message per user action; lists of up to a few thousand items.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/src/ctl_common.h"
#include "platform/src/win_internal.h"

namespace kwplat::dlg {
namespace {

// Child window ids for the two parts: the edit gets kEditId, and the list gets kListId only in a
// simple combo box, because a popup list has no id.
constexpr int kEditId = 1001;
constexpr int kListId = 1000;
// A gap longer than this between two typed characters starts a new search prefix in TypeAhead().
constexpr DWORD kTypeAheadMs = 1000;

// One Combo belongs to each control. ComboProc allocates it in WM_NCCREATE, keeps its address in
// the window's extra bytes and deletes it in WM_NCDESTROY. The list and the edit carry the same
// pointer in their GWLP_USERDATA, without owning it. The selection itself is not stored here: the
// list box holds it, and CurSel() asks for it each time.
struct Combo {
    HWND hwnd = nullptr;
    // Null in drop-down lists, so much of the code tests this pointer rather than the style.
    HWND edit = nullptr;
    HWND list = nullptr;
    WNDPROC editProc = nullptr;
    WNDPROC listProc = nullptr;
    DWORD style = 0;
    HFONT font = nullptr;
    int fieldHeight = 0;    // the selection field (and the whole control unless simple)
    // Set from the creation height and from later resizes; ListHeight() uses it as the upper limit
    // for the popup.
    int droppedHeight = 0;  // what the list may take below the field
    bool dropped = false;
    bool pressed = false;  // the button is held down (the press that opened the list)
    bool focused = false;
    bool extendedUI = false;
    // Set while FitHeight() resizes the control itself, so that the WM_SIZE this causes does not
    // start another fit.
    bool sizing = false;
    bool quiet = false;  // the field's text is being set from the list: no CBN_EDIT* for it
    // The selection that Close() compares against and that a cancel goes back to; -1 means nothing
    // was selected. Choose() and CB_SETCURSEL move it along while the list is open.
    int selAtOpen = -1;
    std::string typed;
    // Both are message times in milliseconds: keyTime is that of the latest key down, typedAt that
    // of the last character added to the type-ahead prefix.
    DWORD typedAt = 0, keyTime = 0;

    // The three kinds are values of the low two bits, not separate flags: simple is 1, drop-down 2
    // and drop-down list 3. Testing a single bit would therefore confuse 3 with the other two.
    UINT Kind() const { return style & 3u; }
    bool Simple() const { return Kind() == CBS_SIMPLE; }
    bool HasEdit() const { return Kind() != CBS_DROPDOWNLIST; }
    bool OwnerDraw() const { return style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE); }
    // An owner-drawn list without CBS_HASSTRINGS keeps only a data value per item, so text lookups
    // and prefix searches have to be skipped for it.
    bool HasStrings() const { return !OwnerDraw() || (style & CBS_HASSTRINGS); }
};

Combo* Get(HWND hwnd) {
    return StateOf<Combo>(hwnd);
}
// Gives null once WM_NCDESTROY has cleared the edit's pointer; both part procedures then fall back
// to the default handling.
Combo* FromChild(HWND child) {
    return reinterpret_cast<Combo*>(GetWindowLongPtrA(child, GWLP_USERDATA));
}

LRESULT L(Combo& c, UINT msg, WPARAM w = 0, LPARAM l = 0) {
    return SendMessageA(c.list, msg, w, l);
}
int Count(Combo& c) {
    return int(L(c, LB_GETCOUNT));
}
int CurSel(Combo& c) {
    return int(L(c, LB_GETCURSEL));
}

void Redraw(Combo& c) {
    InvalidateRect(c.hwnd, nullptr, TRUE);
}

int ButtonWidth() {
    return GetSystemMetrics(SM_CXVSCROLL);
}

// The button sits 2 pixels inside the field's border and is measured from fieldHeight, not from
// the client height. With a client width of 100, a button width of 17 and a field height of 24 the
// result is 81, 2, 98, 22.
RECT ButtonRect(Combo& c) {
    RECT r;
    GetClientRect(c.hwnd, &r);
    return RECT{r.right - 2 - ButtonWidth(), 2, r.right - 2, c.fieldHeight - 2};
}

std::string ItemText(Combo& c, int i) {
    LRESULT n = L(c, LB_GETTEXTLEN, WPARAM(i));
    // A negative length means the index is not valid. Without strings LB_GETTEXT would deliver the
    // item's data value instead of characters, so the text counts as empty.
    if (n < 0 || !c.HasStrings()) return {};
    // One extra byte holds the terminator that LB_GETTEXT writes; the resize below drops it again.
    std::string s(size_t(n) + 1, '\0');
    L(c, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(strnlen(s.c_str(), s.size()));
    return s;
}

// An edit sends EN_UPDATE and EN_CHANGE to its parent before SetWindowTextA returns. The quiet
// flag is up just for that time, so WM_COMMAND can tell the control's own change from the user's
// typing.
void SetEditText(Combo& c, const char* text) {
    c.quiet = true;
    SetWindowTextA(c.edit, text);
    c.quiet = false;
}

// The field shows the selected item: the edit takes its text (all selected), a drawn field repaints.
void ShowSelection(Combo& c) {
    int sel = CurSel(c);
    // Without a selection the edit keeps whatever text it has; a caller that wants it emptied,
    // such as CB_SETCURSEL with an invalid index, does that itself.
    if (c.edit && sel >= 0) {
        SetEditText(c, ItemText(c, sel).c_str());
        SendMessageA(c.edit, EM_SETSEL, 0, -1);
    }
    Redraw(c);
}

// Places the children from fieldHeight, so it has to run after any change to that value. In a
// drop-down combo box the edit is 3 pixels inside the field and stops just short of the button;
// with a field height of 24 it is 18 high.
void Layout(Combo& c) {
    RECT r;
    GetClientRect(c.hwnd, &r);
    if (c.edit) {
        if (c.Simple())
            MoveWindow(c.edit, 0, 0, r.right, c.fieldHeight, TRUE);
        else
            MoveWindow(c.edit, 3, 3, std::max(0, int(r.right) - ButtonWidth() - 6), c.fieldHeight - 6, TRUE);
    }
    // A popup list is not placed here, since Open() works out its screen position each time it
    // drops.
    if (c.Simple()) MoveWindow(c.list, 0, c.fieldHeight, r.right, std::max(0, int(r.bottom) - c.fieldHeight), TRUE);
}

// Keeps a drop-down combo box as high as its field; a taller size sets how far the list drops.
void FitHeight(Combo& c) {
    // SetWindowPos below sends WM_SIZE, which calls this function again; the sizing flag ends that
    // inner call at once. A simple combo box keeps its full height because its list is part of it.
    if (c.Simple() || c.sizing) return;
    RECT r;
    GetWindowRect(c.hwnd, &r);
    int h = r.bottom - r.top;
    // Returning here leaves droppedHeight alone, so changing only the width does not lose the
    // list's height.
    if (h == c.fieldHeight) return;
    // With a field height of 24, a resize to 124 stores 100 for the list and the window goes back
    // to 24. A resize to 10 only restores the 24 and keeps the earlier list height.
    if (h > c.fieldHeight) c.droppedHeight = h - c.fieldHeight;
    c.sizing = true;
    SetWindowPos(c.hwnd, nullptr, 0, 0, r.right - r.left, c.fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    c.sizing = false;
}

// Derives fieldHeight from the current font: a text height of 16 gives 18 with its margin and 24
// with the 6 pixels for the border. CB_GETITEMHEIGHT and CB_SETITEMHEIGHT for item -1 use the same
// 6 pixels to convert between the two heights.
void MeasureField(Combo& c) {
    HDC dc = GetDC(c.hwnd);
    HGDIOBJ old = SelectObject(dc, ControlFont(c.font));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(c.hwnd, dc);
    int h = int(tm.tmHeight) + 2;
    if (c.OwnerDraw()) {  // the owner measures the field as item -1
        // The font-based height is filled in beforehand, so it stays in force when the owner does
        // not answer or sets zero.
        MEASUREITEMSTRUCT mi{ODT_COMBOBOX, UINT(GetDlgCtrlID(c.hwnd)), UINT(-1), 0, UINT(h), 0};
        SendMessageA(GetParent(c.hwnd), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        if (mi.itemHeight) h = int(mi.itemHeight);
    }
    c.fieldHeight = h + 6;
}

// ---- Dropping down and closing -----------------------------------------------------------------

int ListHeight(Combo& c) {
    int items = 0;
    // Heights are asked one by one because owner-drawn items may differ. The loop ends as soon as
    // the limit is reached, so a list of thousands costs only a few messages.
    for (int i = 0, n = Count(c); i < n && items < c.droppedHeight; ++i)
        items += int(L(c, LB_GETITEMHEIGHT, WPARAM(i)));
    int one = int(L(c, LB_GETITEMHEIGHT, 0));
    // At least one item's height is used, so an empty list still shows a box; the 2 pixels are for
    // the list's top and bottom border. With a limit of 100 and twenty items of 16, the loop stops
    // at 112, the limit cuts that to 100 and the result is 102.
    return std::max(one, std::min(items, c.droppedHeight)) + 2;
}

void Open(Combo& c) {
    if (c.dropped || c.Simple()) return;
    Notify(c.hwnd, CBN_DROPDOWN);  // the owner may fill the list now
    if (!IsWindow(c.hwnd)) return;
    RECT r;
    GetWindowRect(c.hwnd, &r);
    // Measured after CBN_DROPDOWN, so that items the owner has just added count.
    int h = ListHeight(c);
    int y = r.bottom;
    // On a screen 1080 high, a field from 1050 to 1074 with a list of 102 would end at 1176, so
    // the list goes to 948, right above the field. If it fits on neither side it stays below.
    if (y + h > GetSystemMetrics(SM_CYSCREEN) && r.top - h >= 0) y = r.top - h;  // no room below: above
    c.dropped = true;
    // Also read after CBN_DROPDOWN: a selection the owner sets in that handler is the one a cancel
    // returns to.
    c.selAtOpen = CurSel(c);
    SetWindowPos(c.list, HWND_TOPMOST, r.left, y, r.right - r.left, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (c.selAtOpen >= 0) L(c, LB_SETTOPINDEX, WPARAM(c.selAtOpen));
    // With the capture, clicks anywhere reach ListPartProc and from there Mouse(), which is how a
    // click outside the list closes it.
    SetCapture(c.list);
    Redraw(c);
}

// Closes the list. ok: the highlighted item is chosen; otherwise the choice made on opening stays.
void Close(Combo& c, bool ok) {
    // Makes a second close harmless; FocusLost() and WM_ENABLE call this without checking whether
    // the list is open.
    if (!c.dropped) return;
    Notify(c.hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    c.dropped = false;  // before the capture goes: losing it would close again
    c.pressed = false;
    // Undoes the highlight moved by the mouse or by EditChanged(). The field was not touched by
    // those moves, so only the list has to go back.
    if (!ok && CurSel(c) != c.selAtOpen) L(c, LB_SETCURSEL, WPARAM(c.selAtOpen));
    if (GetCapture() == c.list) ReleaseCapture();
    ShowWindow(c.list, SW_HIDE);
    Notify(c.hwnd, CBN_CLOSEUP);
    // The owner hears CBN_SELCHANGE after CBN_CLOSEUP, and only when the item differs from
    // selAtOpen. ShowSelection() comes first, so the field already shows the new text when the
    // owner reads it.
    if (ok && CurSel(c) != c.selAtOpen) {
        ShowSelection(c);
        Notify(c.hwnd, CBN_SELCHANGE);
    }
    Redraw(c);
}

// ---- Input: the one place where the user changes the state -----------------------------------

// A choice by keyboard takes effect at once.
void Choose(Combo& c, int i) {
    int n = Count(c);
    // An empty list would give std::clamp an upper bound of -1, below its lower bound, which is
    // undefined behaviour.
    if (n == 0) return;
    // Callers may pass any index: with five items, Down on the last asks for 5 and gets 4, which
    // the next line then treats as no change.
    i = std::clamp(i, 0, n - 1);
    if (i == CurSel(c)) return;
    L(c, LB_SETCURSEL, WPARAM(i));
    // Keeps the later Close() from undoing this choice or announcing it twice. If the list opened
    // on item 2 and Down moved to 3, Escape leaves 3 selected.
    if (c.dropped) c.selAtOpen = i;
    ShowSelection(c);
    Notify(c.hwnd, CBN_SELCHANGE);
}

// Returns the item under a screen point, or -1. The client rectangle is tested first because
// LB_ITEMFROMPOINT answers with the nearest item even for points outside; a nonzero high word
// marks the empty area below the last item.
int ListItemAt(Combo& c, POINT screen) {
    POINT p = screen;
    ScreenToClient(c.list, &p);
    RECT r;
    GetClientRect(c.list, &r);
    if (!PtInRect(&r, p)) return -1;
    LRESULT hit = L(c, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
    return HIWORD(hit) ? -1 : int(LOWORD(hit));
}

bool InCombo(Combo& c, POINT screen, bool buttonOnly) {
    POINT p = screen;
    ScreenToClient(c.hwnd, &p);
    RECT r;
    GetClientRect(c.hwnd, &r);
    if (buttonOnly) r = ButtonRect(c);
    return PtInRect(&r, p);
}

// Mouse messages of the control and of its list, at screen coordinates.
void Mouse(Combo& c, UINT msg, POINT screen) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (c.Simple()) {
                // The focus goes to the edit because the list of a simple combo box never holds
                // it; keys then arrive through EditPartProc.
                SetFocus(c.edit);
                int i = ListItemAt(c, screen);
                if (i < 0) return;
                Choose(c, i);
                if (msg == WM_LBUTTONDBLCLK) Notify(c.hwnd, CBN_DBLCLK);
                return;
            }
            if (c.dropped) {
                int i = ListItemAt(c, screen);
                if (i >= 0) {
                    // Only the highlight moves here. The release over an item closes the list with
                    // ok, and that is when the field changes and the owner is told.
                    L(c, LB_SETCURSEL, WPARAM(i));
                    c.pressed = true;  // chosen on release
                } else {
                    Close(c, false);  // outside the list, the control's own button included
                }
                return;
            }
            // With an edit only the button opens the list, since a click in the text has to place
            // the caret; a drop-down list opens from anywhere in the control.
            if (!InCombo(c, screen, c.HasEdit())) return;
            SetFocus(c.edit ? c.edit : c.hwnd);
            if (GetFocus() != c.edit && GetFocus() != c.hwnd) return;  // the focus was refused
            c.pressed = true;
            // Open() hands the capture to the list, so the release of this same press arrives
            // through ListPartProc. Press, drag to an item and release therefore picks it in one
            // movement.
            Open(c);
            return;
        case WM_MOUSEMOVE:
            if (c.dropped) {
                int i = ListItemAt(c, screen);
                // The highlight moves without any notification and needs no button held down.
                if (i >= 0 && i != CurSel(c)) L(c, LB_SETCURSEL, WPARAM(i));  // the highlight follows
            }
            return;
        case WM_LBUTTONUP:
            if (c.dropped && ListItemAt(c, screen) >= 0) {
                Close(c, true);
            } else if (c.pressed) {
                // The release of the press that opened the list ends here when it is not over an
                // item: the button comes up and the list stays open for a second click.
                c.pressed = false;
                Redraw(c);
            }
            return;
        default:
            return;
    }
}

void TypeAhead(Combo& c, char ch) {
    // The cast matters where char is signed: accented letters would be negative, compare below the
    // space and be dropped together with the control characters.
    if (!c.HasStrings() || static_cast<unsigned char>(ch) < ' ') return;
    // Unsigned subtraction gives the right distance even when the millisecond counter wraps
    // between two keys.
    if (c.keyTime - c.typedAt > kTypeAheadMs) c.typed.clear();
    c.typedAt = c.keyTime;
    c.typed.push_back(ch);
    int cur = CurSel(c);
    // A first letter moves on to the next item with it; more letters refine from the current item.
    int from = c.typed.size() == 1 ? cur : cur - 1;
    // LB_FINDSTRING begins after the given index and wraps around. With Ada, Ben, Bob and Ada
    // selected, "B" searches after 0 and finds Ben at 1; an "o" soon after makes "Bo", searches
    // after 0 again and finds Bob at 2.
    LRESULT found = L(c, LB_FINDSTRING, WPARAM(from), reinterpret_cast<LPARAM>(c.typed.c_str()));
    if (found >= 0) Choose(c, int(found));
}

// Keys for the control (from itself or its edit). True when the key was the combo box's.
bool Key(Combo& c, UINT msg, UINT vk) {
    bool alt = msg == WM_SYSKEYDOWN;
    if (alt) {
        // Other Alt combinations are left to the default handling, so menus keep working.
        if (vk != VK_DOWN && vk != VK_UP) return false;
        if (c.dropped)
            Close(c, true);
        else
            Open(c);
        return true;
    }
    if (vk == VK_F4) {
        // The extended interface swaps the keys: F4 does nothing, and Down opens the closed list
        // instead of moving the selection.
        if (c.extendedUI) return false;
        if (c.dropped)
            Close(c, true);
        else
            Open(c);
        return true;
    }
    // With the list closed, Enter and Escape reach the default case below and are not claimed.
    if (c.dropped && (vk == VK_RETURN || vk == VK_ESCAPE)) {
        Close(c, vk == VK_RETURN);
        return true;
    }
    if (vk == VK_DOWN && c.extendedUI && !c.dropped && !c.Simple()) {
        Open(c);
        return true;
    }
    // One page is the number of whole items in the list less one, so a line of the old page stays
    // in view. A list of 102 with items of 16 gives 6 - 1 = 5. The inner max avoids a division by
    // zero, the outer one makes a page move at least one item.
    int cur = CurSel(c), page = std::max(1, ListHeight(c) / std::max(1, int(L(c, LB_GETITEMHEIGHT, 0))) - 1);
    bool homeEnd = !c.HasEdit() || c.dropped;  // otherwise Home and End move the edit's caret
    switch (vk) {
        case VK_DOWN:
            Choose(c, cur < 0 ? 0 : cur + 1);
            // Claimed even when the selection is already at the end, so the arrow never moves the
            // caret of the edit.
            return true;
        case VK_UP:
            Choose(c, cur < 0 ? 0 : cur - 1);
            return true;
        case VK_NEXT:
            Choose(c, cur + page);
            return true;
        case VK_PRIOR:
            Choose(c, cur - page);
            return true;
        case VK_HOME:
            if (!homeEnd) return false;
            Choose(c, 0);
            return true;
        case VK_END:
            if (!homeEnd) return false;
            Choose(c, Count(c) - 1);
            return true;
        default:
            return false;
    }
}

// Called for the edit or for the control itself, whichever holds the focus; the flag makes sure
// the owner gets a single CBN_SETFOCUS per stay.
void FocusGained(Combo& c) {
    if (c.focused) return;
    c.focused = true;
    if (c.edit) SendMessageA(c.edit, EM_SETSEL, 0, -1);
    Redraw(c);
    Notify(c.hwnd, CBN_SETFOCUS);
}

void FocusLost(Combo& c, HWND to) {
    // Moves between the control and its edit are not a loss. The test for a null target matters in
    // drop-down lists: there the edit is null too, and focus going to no window would otherwise
    // look like a move to the edit.
    if (!c.focused || to == c.hwnd || (to && to == c.edit)) return;
    // Closed before the flag changes, so the owner sees the cancel and CBN_CLOSEUP before
    // CBN_KILLFOCUS.
    Close(c, false);
    c.focused = false;
    Redraw(c);
    Notify(c.hwnd, CBN_KILLFOCUS);
}

// While the list is dropped down an edit's text highlights the first item it begins.
void EditChanged(Combo& c) {
    if (!c.dropped || !c.HasStrings()) return;
    std::string t = WindowText(c.edit);
    LRESULT i = t.empty() ? -1 : L(c, LB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(t.c_str()));
    // Sets the highlight without ShowSelection(), which would overwrite what the user is typing.
    // After "Be" highlights Ben, Enter closes the list and puts the full "Ben" into the field;
    // Escape moves the highlight back and leaves "Be".
    if (i >= 0) L(c, LB_SETCURSEL, WPARAM(i));
}

// ---- The edit and the list as parts of the control --------------------------------------------

LRESULT CALLBACK EditPartProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Combo* c = FromChild(hwnd);
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    WNDPROC base = c->editProc;
    switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (Key(*c, msg, UINT(wParam))) return 0;
            break;
        case WM_CHAR:
            if (c->dropped && (wParam == '\r' || wParam == 27)) return 0;  // taken by the key down
            break;
        case WM_GETDLGCODE: {
            LRESULT code = CallWindowProcA(base, hwnd, msg, wParam, lParam);
            // Asking for all keys while the list is open keeps the dialog manager from turning
            // Enter and Escape into OK and Cancel, so Key() gets them.
            return c->dropped ? code | DLGC_WANTALLKEYS : code;
        }
        case WM_SETFOCUS: {
            // The edit handles the message first, so it is already in its focused state when
            // FocusGained() selects the text and notifies the owner. The loss below follows the
            // same order.
            LRESULT r = CallWindowProcA(base, hwnd, msg, wParam, lParam);
            FocusGained(*c);
            return r;
        }
        case WM_KILLFOCUS: {
            LRESULT r = CallWindowProcA(base, hwnd, msg, wParam, lParam);
            FocusLost(*c, reinterpret_cast<HWND>(wParam));
            return r;
        }
        default:
            break;
    }
    return CallWindowProcA(base, hwnd, msg, wParam, lParam);
}

// Mouse messages end here and never reach the list box's own procedure, so its built-in selection
// and capture handling cannot compete with Mouse(). Painting, scrolling and the LB_* messages
// still go to it.
LRESULT CALLBACK ListPartProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Combo* c = FromChild(hwnd);
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            Mouse(*c, msg, p);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // lParam is the window that takes the capture. If another one takes it, the list would
            // no longer see clicks outside, so it closes as cancelled. When Close() releases the
            // capture itself, dropped is already false and this does nothing.
            if (c->dropped && reinterpret_cast<HWND>(lParam) != hwnd) Close(*c, false);
            return 0;
        case WM_MOUSEACTIVATE:
            // Clicking the popup must not activate it: the focus would leave the field and
            // FocusLost() would close the list in the middle of the click.
            return MA_NOACTIVATE;
        default:
            return CallWindowProcA(c->listProc, hwnd, msg, wParam, lParam);
    }
}

// Owner-draw records from the list, re-addressed as the combo box's own.
LRESULT ForwardOwnerDraw(Combo& c, UINT msg, LPARAM lParam) {
    HWND parent = GetParent(c.hwnd);
    UINT id = UINT(GetDlgCtrlID(c.hwnd));
    switch (msg) {
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // The records are changed in place and passed on by pointer, so the height the owner
            // writes into this one goes straight back to the list.
            mi->CtlType = ODT_COMBOBOX;
            mi->CtlID = id;
            break;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            di->CtlType = ODT_COMBOBOX;
            di->CtlID = id;
            di->hwndItem = c.hwnd;
            break;
        }
        case WM_DELETEITEM: {
            auto* di = reinterpret_cast<DELETEITEMSTRUCT*>(lParam);
            di->CtlType = ODT_COMBOBOX;
            di->CtlID = id;
            di->hwndItem = c.hwnd;
            break;
        }
        case WM_COMPAREITEM: {
            auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
            ci->CtlType = ODT_COMBOBOX;
            ci->CtlID = id;
            ci->hwndItem = c.hwnd;
            break;
        }
        default:
            break;
    }
    // The owner's answer is returned to the list, which needs it for WM_COMPAREITEM to sort the
    // items.
    return parent ? SendMessageA(parent, msg, id, lParam) : 0;
}

// ---- Painting ---------------------------------------------------------------------------------

void Paint(Combo& c, HDC dc) {
    RECT client;
    GetClientRect(c.hwnd, &client);
    bool enabled = IsWindowEnabled(c.hwnd) != 0;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    // The whole client area is filled here because WM_ERASEBKGND reports the background as done
    // without painting.
    FillRect(dc, &client, c.Simple() ? ParentBrush(c.hwnd, dc, WM_CTLCOLORSTATIC) : face);
    if (c.Simple()) return;
    RECT field{0, 0, client.right, c.fieldHeight};
    RECT inner = field;
    InflateRect(&inner, -2, -2);
    HBRUSH bg = ParentBrush(c.hwnd, dc, c.HasEdit() ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX);
    FillRect(dc, &inner, enabled ? bg : face);
    DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
    RECT button = ButtonRect(c);
    // The button looks pressed only while the list is open too, so a cancelled drop shows it
    // raised even with the mouse button still down.
    UINT state = DFCS_SCROLLCOMBOBOX | (c.pressed && c.dropped ? DFCS_PUSHED : 0u) | (enabled ? 0u : DFCS_INACTIVE);
    DrawFrameControl(dc, &button, DFC_SCROLL, state);
    if (c.HasEdit()) return;
    RECT item{inner.left + 1, inner.top + 1, button.left - 1, inner.bottom - 1};
    int sel = CurSel(c);
    // While the list is open the highlight is shown there, so the field is drawn plain.
    bool highlight = c.focused && !c.dropped;
    if (c.OwnerDraw()) {
        UINT s = ODS_COMBOBOXEDIT | (highlight ? ODS_SELECTED | ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED);
        DRAWITEMSTRUCT di{ODT_COMBOBOX,
                          UINT(GetDlgCtrlID(c.hwnd)),
                          UINT(sel),
                          ODA_DRAWENTIRE,
                          s,
                          c.hwnd,
                          dc,
                          item,
                          sel >= 0 ? ULONG_PTR(L(c, LB_GETITEMDATA, WPARAM(sel))) : 0};
        SendMessageA(GetParent(c.hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    if (highlight) FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(c.font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : highlight ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    if (sel >= 0) {
        std::string t = ItemText(c, sel);
        RECT tr{item.left + 2, item.top, item.right - 2, item.bottom};
        // DT_NOPREFIX shows an ampersand in an item as it is instead of underlining the next
        // letter.
        DrawTextA(dc, t.c_str(), int(t.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (highlight) DrawFocusRect(dc, &item);
    SelectObject(dc, oldFont);
}

// ---- Creation ---------------------------------------------------------------------------------

bool Create(Combo& c, const CREATESTRUCTA& cs) {
    HINSTANCE inst = cs.hInstance;
    c.font = nullptr;
    // Runs before any child is created, because the list's size and position and the height split
    // below depend on fieldHeight.
    MeasureField(c);
    // The creation height covers field and list together: 150 with a field of 24 leaves 126 for
    // the list. FitHeight() at the end shrinks a drop-down control to its field.
    c.droppedHeight = std::max(int(cs.cy) - c.fieldHeight, 0);
    DWORD listStyle = LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT;
    if (c.style & CBS_SORT) listStyle |= LBS_SORT;
    if (c.style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
    if (c.style & CBS_OWNERDRAWVARIABLE) listStyle |= LBS_OWNERDRAWVARIABLE;
    if (c.OwnerDraw() && !(c.style & CBS_HASSTRINGS)) listStyle &= ~UINT(LBS_HASSTRINGS);
    // The simple kind shows its list as a child below the edit. The others need a popup, since a
    // child would be clipped to the control; it starts hidden and never becomes active.
    if (c.Simple())
        c.list =
            CreateWindowExA(0, "ComboLBox", "", listStyle | WS_CHILD | WS_VISIBLE, 0, c.fieldHeight, cs.cx,
                            std::max(0, cs.cy - c.fieldHeight), c.hwnd, reinterpret_cast<HMENU>(kListId), inst, c.hwnd);
    else
        c.list = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "ComboLBox", "",
                                 listStyle | WS_POPUP, 0, 0, cs.cx, c.droppedHeight, c.hwnd, nullptr, inst, c.hwnd);
    // A failure makes WM_CREATE return -1, which destroys the window; WM_NCDESTROY then frees the
    // state.
    if (!c.list) return false;
    // The pointer is stored before the procedure is replaced, so ListPartProc finds its Combo from
    // its first message. The edit below is set up in the same order.
    SetWindowLongPtrA(c.list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&c));
    c.listProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListPartProc)));
    if (c.HasEdit()) {
        DWORD es = WS_CHILD | WS_VISIBLE | (c.Simple() ? WS_BORDER : 0u);
        if (c.style & CBS_AUTOHSCROLL) es |= ES_AUTOHSCROLL;
        if (c.style & CBS_UPPERCASE) es |= ES_UPPERCASE;
        if (c.style & CBS_LOWERCASE) es |= ES_LOWERCASE;
        // The window name can be a resource number in place of a pointer; such a value must not be
        // read as text.
        c.edit = CreateWindowExA(0, WC_EDITA, cs.lpszName && !IS_INTRESOURCE(cs.lpszName) ? cs.lpszName : "", es, 0, 0,
                                 cs.cx, c.fieldHeight, c.hwnd, reinterpret_cast<HMENU>(kEditId), inst, nullptr);
        if (!c.edit) return false;
        SetWindowLongPtrA(c.edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&c));
        c.editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(c.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditPartProc)));
    }
    FitHeight(c);
    Layout(c);
    return true;
}

void SetFont(Combo& c, HFONT font, bool redraw) {
    c.font = font;
    if (c.edit) SendMessageA(c.edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
    SendMessageA(c.list, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
    // Owner-drawn fields keep the height their owner gave them; for the others the new font can
    // change fieldHeight, and the window and its children follow in that order.
    if (!c.OwnerDraw()) {
        MeasureField(c);
        FitHeight(c);
        Layout(c);
    }
    if (redraw) Redraw(c);
}

// ---- Messages ---------------------------------------------------------------------------------

LRESULT CALLBACK ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Combo* state = Get(hwnd);
    if (msg == WM_NCCREATE) {
        auto* c = new Combo();
        c->hwnd = hwnd;
        // The style is copied before the scroll bar bits are removed from the window; later tests
        // use this copy, so a style changed on the window afterwards has no effect on them.
        c->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
        // Scroll bar styles are the list's (it always has its vertical one), never the field's.
        if (c->style & (WS_VSCROLL | WS_HSCROLL))
            SetWindowLongPtrA(hwnd, GWL_STYLE, LONG_PTR(c->style & ~(WS_VSCROLL | WS_HSCROLL)));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Covers messages that arrive before WM_NCCREATE and after WM_NCDESTROY, when there is no
    // state.
    if (!state) return DefWindowProcA(hwnd, msg, wParam, lParam);
    Combo& c = *state;
    switch (msg) {
        case WM_CREATE:
            return Create(c, *reinterpret_cast<CREATESTRUCTA*>(lParam)) ? 0 : -1;
        case WM_DESTROY:
            // Cleared first, so that the list losing the capture as it is destroyed does not run
            // Close() and notify the owner of a control that is going away.
            c.dropped = false;
            if (c.list && !c.Simple()) DestroyWindow(c.list);  // a popup: not destroyed with its children
            c.list = nullptr;
            return 0;
        case WM_NCDESTROY:
            if (c.edit && IsWindow(c.edit)) SetWindowLongPtrA(c.edit, GWLP_USERDATA, 0);
            // The slot is emptied before the delete, so a message that still arrives finds no
            // state instead of a freed one.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete state;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) Paint(c, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            Paint(c, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            FitHeight(c);
            Layout(c);
            return 0;
        case WM_SETFONT:
            SetFont(c, reinterpret_cast<HFONT>(wParam), LOWORD(lParam) != 0);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(c.font);
        case WM_ENABLE:
            // Closing comes first, so the highlight is taken back and the capture released while
            // the parts still work.
            if (!wParam) Close(c, false);
            if (c.edit) EnableWindow(c.edit, BOOL(wParam));
            EnableWindow(c.list, BOOL(wParam));
            Redraw(c);
            return 0;
        case WM_GETDLGCODE: {
            // Arrows and characters are claimed from the dialog manager for moving the selection
            // and for type-ahead.
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            return c.dropped ? code | DLGC_WANTALLKEYS : code;
        }
        case WM_SETFOCUS:
            if (c.edit) {
                // The edit then gets its own WM_SETFOCUS, and EditPartProc reports the gain from
                // there.
                SetFocus(c.edit);
                return 0;
            }
            FocusGained(c);
            return 0;
        case WM_KILLFOCUS:
            FocusLost(c, reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Recorded here because the WM_CHAR made from this key reaches TypeAhead() later,
            // which compares this time with typedAt.
            c.keyTime = DWORD(GetMessageTime());
            if (Key(c, msg, UINT(wParam))) return 0;
            return msg == WM_SYSKEYDOWN ? DefWindowProcA(hwnd, msg, wParam, lParam) : 0;
        case WM_CHAR:
            if (!c.HasEdit()) TypeAhead(c, char(wParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &p);
            Mouse(c, msg, p);
            return 0;
        }
        case WM_COMMAND:
            // The separate null test is needed because a command without a control has lParam 0,
            // which would equal the null edit of a drop-down list. It also ignores what the edit
            // sends while it is still being created.
            if (reinterpret_cast<HWND>(lParam) == c.edit && c.edit && !c.quiet) {
                switch (HIWORD(wParam)) {
                    case EN_CHANGE:
                        // The highlight moves first, so the owner already sees the matching
                        // selection when it handles CBN_EDITCHANGE.
                        EditChanged(c);
                        Notify(hwnd, CBN_EDITCHANGE);
                        break;
                    case EN_UPDATE:
                        Notify(hwnd, CBN_EDITUPDATE);
                        break;
                    default:
                        break;
                }
            }
            return 0;  // the list's own notifications are not passed on
        case WM_MEASUREITEM:
        case WM_DRAWITEM:
        case WM_DELETEITEM:
        case WM_COMPAREITEM:
            return ForwardOwnerDraw(c, msg, lParam);
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSTATIC: {
            // The children ask this window for their colours; the question goes on to its parent,
            // which can then colour the parts like separate controls.
            HWND parent = GetParent(hwnd);
            if (parent) return SendMessageA(parent, msg, wParam, lParam);
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        case WM_SETTEXT: {
            const char* t = reinterpret_cast<const char*>(lParam);
            LRESULT i = t && c.HasStrings() ? L(c, LB_FINDSTRINGEXACT, WPARAM(-1), lParam) : -1;
            // With an edit any text is accepted: an exact match selects its item, and no match
            // gives -1, which clears the selection. A drop-down list can only show one of its
            // items, so there an unknown text fails and the selection stays.
            if (c.edit) {
                L(c, LB_SETCURSEL, WPARAM(i));
                SetEditText(c, t ? t : "");
                Redraw(c);
                return TRUE;
            }
            if (i < 0) return CB_ERR;
            L(c, LB_SETCURSEL, WPARAM(i));
            Redraw(c);
            return TRUE;
        }
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            if (c.edit) return SendMessageA(c.edit, msg, wParam, lParam);
            int sel = CurSel(c);
            std::string t = sel >= 0 ? ItemText(c, sel) : std::string();
            if (msg == WM_GETTEXTLENGTH) return LRESULT(t.size());
            char* buf = reinterpret_cast<char*>(lParam);
            if (!buf || wParam == 0) return 0;
            // One byte is kept for the terminator: a buffer of 4 and the text "Berlin" give "Ber"
            // and the result 3.
            size_t n = std::min(t.size(), size_t(wParam) - 1);
            memcpy(buf, t.data(), n);
            buf[n] = 0;
            return LRESULT(n);
        }

        case CB_ADDSTRING: {
            LRESULT r = L(c, LB_ADDSTRING, 0, lParam);
            Redraw(c);
            return r;
        }
        case CB_INSERTSTRING:
            return L(c, LB_INSERTSTRING, wParam, lParam);
        case CB_DELETESTRING: {
            LRESULT r = L(c, LB_DELETESTRING, wParam, lParam);
            Redraw(c);
            return r;
        }
        case CB_RESETCONTENT:
            L(c, LB_RESETCONTENT);
            if (c.edit) SetEditText(c, "");
            Redraw(c);
            return CB_OKAY;
        case CB_GETCOUNT:
            return Count(c);
        case CB_GETCURSEL:
            return CurSel(c);
        case CB_SETCURSEL: {
            int i = int(wParam);
            // An index outside the list, -1 included, clears the selection and the edit and
            // returns CB_ERR, even when clearing was what the caller wanted. No CBN_SELCHANGE is
            // sent, as the change does not come from the user.
            bool valid = i >= 0 && i < Count(c);
            L(c, LB_SETCURSEL, valid ? WPARAM(i) : WPARAM(-1));
            // A selection set by the program while the list is open becomes the one a cancel
            // returns to, and Close() does not report it as the user's.
            if (c.dropped) c.selAtOpen = valid ? i : -1;
            if (valid)
                ShowSelection(c);
            else if (c.edit)
                SetEditText(c, "");
            Redraw(c);
            return valid ? i : CB_ERR;
        }
        case CB_GETLBTEXT:
            return L(c, LB_GETTEXT, wParam, lParam);
        case CB_GETLBTEXTLEN:
            return L(c, LB_GETTEXTLEN, wParam, lParam);
        case CB_FINDSTRING:
            return L(c, LB_FINDSTRING, wParam, lParam);
        case CB_FINDSTRINGEXACT:
            return L(c, LB_FINDSTRINGEXACT, wParam, lParam);
        case CB_SELECTSTRING: {
            LRESULT i = L(c, LB_FINDSTRING, wParam, lParam);
            if (i < 0) return CB_ERR;
            // Goes through CB_SETCURSEL so that the field, the edit and selAtOpen are updated in
            // one place. If nothing matches, the selection above is left as it was.
            return SendMessageA(hwnd, CB_SETCURSEL, WPARAM(i), 0);
        }
        case CB_GETITEMDATA:
            return L(c, LB_GETITEMDATA, wParam);
        case CB_SETITEMDATA:
            return L(c, LB_SETITEMDATA, wParam, lParam);
        case CB_SHOWDROPDOWN:
            if (wParam)
                Open(c);
            else
                Close(c, false);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return c.dropped;
        case CB_SETEXTENDEDUI:
            c.extendedUI = wParam != 0;
            return CB_OKAY;
        case CB_GETEXTENDEDUI:
            return c.extendedUI;
        case CB_GETEDITSEL:
            return c.edit ? SendMessageA(c.edit, EM_GETSEL, wParam, lParam) : CB_ERR;
        case CB_SETEDITSEL:
            if (!c.edit) return CB_ERR;
            // The positions are 16-bit values and may be negative. Widening them through short
            // keeps 0xFFFF as -1, so a start of 0 and an end of -1 selects all the text.
            SendMessageA(c.edit, EM_SETSEL, WPARAM(INT(short(LOWORD(lParam)))), LPARAM(INT(short(HIWORD(lParam)))));
            return TRUE;
        case CB_LIMITTEXT:
            if (!c.edit) return CB_ERR;
            SendMessageA(c.edit, EM_LIMITTEXT, wParam, 0);
            return TRUE;
        case CB_GETITEMHEIGHT:
            // Item -1 means the selection field, given without its border: a field of 24 answers
            // 18. Other indexes go to the list.
            if (int(wParam) == -1) return c.fieldHeight - 6;
            return L(c, LB_GETITEMHEIGHT, wParam);
        case CB_SETITEMHEIGHT: {
            if (int(wParam) != -1) return L(c, LB_SETITEMHEIGHT, wParam, lParam);
            int h = LOWORD(lParam);
            if (h <= 0 || h > 255) return CB_ERR;
            c.fieldHeight = h + 6;
            FitHeight(c);
            Layout(c);
            Redraw(c);
            return CB_OKAY;
        }
        case CB_GETDROPPEDCONTROLRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return CB_ERR;
            GetWindowRect(hwnd, r);
            // Reports the control as if dropped below at its full limit, whether or not it is
            // open: a top of 200, a field of 24 and a limit of 100 give a bottom of 324. The list
            // on screen can be shorter or lie above the field.
            if (!c.Simple()) r->bottom = r->top + c.fieldHeight + c.droppedHeight;
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void RegisterComboBox() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive, and CBN_DBLCLK depends on it. A quick
    // second press then comes as a double click, which is why Mouse() treats both messages as a
    // press.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC;
    wc.lpfnWndProc = ComboProc;
    // Room for one pointer at offset 0, where WM_NCCREATE stores the Combo.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "ComboBox";
    RegisterClassExA(&wc);
}

// Initialising this constant hands RegisterComboBox to AddBuiltinClass before main code runs; the
// comma expression only supplies a value to store.
const bool g_registered = (kwplat::win::AddBuiltinClass(RegisterComboBox), true);

}  // namespace
}  // namespace kwplat::dlg
