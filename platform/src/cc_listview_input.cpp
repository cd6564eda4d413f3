// List view input: the mouse (selection by click, Ctrl and Shift, check boxes, drag start,
// click notifications, the delayed label edit) and the keyboard (LVN_KEYDOWN first, then
// navigation, check toggling and type-ahead). The only place where the user changes the
// selection; painting follows the state these routines leave.
// Load: a message per user action.
#include <algorithm>
#include <cstdlib>

#include "platform/src/cc_listview_internal.h"
#include "platform/text.h"

namespace kwplat::views::lv {

namespace {

// Id of the timer that OnButtonUp sets after a click that may start a label edit. The next press
// kills it, so a double click does not open the editor.
constexpr UINT_PTR kEditTimer = 1;
constexpr DWORD kTypeAheadMs = 1000;

bool Multi(const ListView& lv) { return !(lv.style & LVS_SINGLESEL); }

// The check mark is the state image index in bits 12 to 15: 2 is checked, and any other index, 0
// included, turns into 2. A state of 0x2000 gives idx 2 and becomes 0x1000.
void ToggleCheck(ListView& lv, int i) {
    if (!lv.Valid(i)) return;
    UINT idx = (lv.items[size_t(i)].state & LVIS_STATEIMAGEMASK) >> 12;
    SetState(lv, i, INDEXTOSTATEIMAGEMASK(idx == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Both ends are included and may come in either order: 5 and 2 select items 2 to 5 and deselect
// the rest. Only items whose bit differs go through SetState, so the parent hears of real changes
// only. Count() is read on each pass because a handler may remove items meanwhile.
void SelectRange(ListView& lv, int a, int b) {
    if (a > b) std::swap(a, b);
    for (int k = 0; k < lv.Count(); ++k) {
        bool in = k >= a && k <= b;
        bool sel = lv.items[size_t(k)].state & LVIS_SELECTED;
        if (in != sel) SetState(lv, k, in ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
}

int SelectedCount(const ListView& lv) {
    int n = 0;
    for (const Item& it : lv.items) n += (it.state & LVIS_SELECTED) ? 1 : 0;
    return n;
}

// Moves the focus to `to` as a navigation key does.
void MoveTo(ListView& lv, int to, bool shift, bool ctrl) {
    if (!lv.Valid(to)) return;
    // Shift selects from the mark and leaves the mark in place, so repeated steps grow or shrink
    // the range around one anchor. Ctrl alone skips both branches and moves just the focus.
    if (shift && Multi(lv) && lv.Valid(lv.mark)) {
        SelectRange(lv, lv.mark, to);
    } else if (!(ctrl && Multi(lv))) {
        SelectOnly(lv, to);
        lv.mark = to;
    }
    SetFocusItem(lv, to);
    EnsureVisible(lv, to, false);
}

}  // namespace

// Forgets the press without selecting or notifying; OnMouseMove and OnButtonUp test pressTracking
// first and then do nothing.
void CancelMouse(ListView& lv) {
    lv.pressTracking = false;
    lv.pressDeferred = false;
}

void OnButtonDown(ListView& lv, POINT p, WPARAM keys, bool right, bool dbl) {
    HWND hwnd = lv.hwnd;
    if (lv.edit) EndEdit(lv, true);
    KillTimer(hwnd, kEditTimer);
    lv.editPending = false;
    // Read before SetFocus, since the click that brings the focus to the list must not also start
    // a label edit.
    bool wasFocused = GetFocus() == hwnd;
    if (!wasFocused) SetFocus(hwnd);
    // SetFocus sends messages before it returns, and a handler may destroy the list. The window is
    // looked up again through the saved handle before lv is used further.
    if (Get(hwnd) != &lv) return;
    UINT flags = 0;
    int sub = 0;
    int i = HitTest(lv, p, &flags, &sub);
    // In report view HitTest can return a row for a point on none of its parts; such a press
    // counts as one on empty space.
    if (!(flags & LVHT_ONITEM)) i = -1;
    if (dbl) {
        if (!right && i >= 0 && (flags & LVHT_ONITEMSTATEICON) && lv.Checkboxes()) ToggleCheck(lv, i);
        NotifyActivate(lv, right ? NM_RDBLCLK : NM_DBLCLK, i, sub, p);
        return;
    }
    const bool ctrl = keys & MK_CONTROL, shift = keys & MK_SHIFT;
    // A press on the check box moves the focus but leaves the selection as it was.
    if (i >= 0 && !right && (flags & LVHT_ONITEMSTATEICON) && lv.Checkboxes()) {
        ToggleCheck(lv, i);
        SetFocusItem(lv, i);
    } else if (i >= 0) {
        bool selected = lv.items[size_t(i)].state & LVIS_SELECTED;
        if (right) {
            // A right press inside a selected group keeps the group, so a context menu can act on
            // all of it.
            if (!selected) SelectOnly(lv, i), lv.mark = i;
        } else if (ctrl && Multi(lv)) {
            SetState(lv, i, selected ? 0 : LVIS_SELECTED, LVIS_SELECTED);
            lv.mark = i;
        } else if (shift && Multi(lv) && lv.Valid(lv.mark)) {
            SelectRange(lv, lv.mark, i);
        } else if (selected && SelectedCount(lv) > 1) {
            lv.pressDeferred = true;  // keep the group for a drag; a plain click narrows it on release
            lv.mark = i;
        } else {
            // A group was caught by the branch above, so a selected item here is the only one. The
            // edit needs a second click on the label of an item that already had selection and
            // focus; the timer starts on release.
            if (selected && wasFocused && i == lv.focus && (lv.style & LVS_EDITLABELS) && (flags & LVHT_ONITEMLABEL))
                lv.editPending = true;
            SelectOnly(lv, i);
            lv.mark = i;
        }
        SetFocusItem(lv, i);
    } else if (!ctrl && !shift) {
        SelectOnly(lv, -1);
    }
    if (Get(hwnd) != &lv) return;
    // Capture brings the release here even when it happens outside the window. pressItem may be
    // -1: the release still notifies, but no drag starts.
    SetCapture(hwnd);
    lv.pressTracking = true;
    lv.pressItem = i;
    lv.pressRight = right;
    lv.pressPoint = p;
}

void OnMouseMove(ListView& lv, POINT p, WPARAM keys) {
    (void)keys;
    if (!lv.pressTracking || lv.pressItem < 0) return;
    // The press stays a click while both distances are within the system limits: with a limit of
    // 4, a move of 4 pixels is ignored and one of 5 starts the drag.
    if (std::abs(p.x - lv.pressPoint.x) <= GetSystemMetrics(SM_CXDRAG) &&
        std::abs(p.y - lv.pressPoint.y) <= GetSystemMetrics(SM_CYDRAG))
        return;
    // The flags are cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. Dropping
    // pressDeferred keeps the whole group selected for the drag.
    lv.pressTracking = false;
    lv.pressDeferred = false;
    lv.editPending = false;
    if (GetCapture() == lv.hwnd) ReleaseCapture();
    NotifyItem(lv, lv.pressRight ? LVN_BEGINRDRAG : LVN_BEGINDRAG, lv.pressItem, 0, lv.pressPoint);
}

void OnButtonUp(ListView& lv, POINT p, bool right) {
    if (!lv.pressTracking || lv.pressRight != right) return;
    lv.pressTracking = false;
    const bool deferred = lv.pressDeferred;
    lv.pressDeferred = false;
    if (GetCapture() == lv.hwnd) ReleaseCapture();
    int item = lv.pressItem;
    if (deferred) SelectOnly(lv, item);
    UINT flags = 0;
    int sub = 0;
    HitTest(lv, p, &flags, &sub);
    HWND hwnd = lv.hwnd;
    NotifyActivate(lv, right ? NM_RCLICK : NM_CLICK, item, sub, p);
    if (Get(hwnd) == &lv && lv.editPending) SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
}

void OnKeyDown(ListView& lv, UINT vk) {
    HWND hwnd = lv.hwnd;
    NMLVKEYDOWN kd{};
    kd.wVKey = WORD(vk);
    SendNotify(hwnd, LVN_KEYDOWN, &kd.hdr);
    if (Get(hwnd) != &lv || lv.Count() == 0) return;
    const bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    int cur = lv.Valid(lv.focus) ? lv.focus : -1;
    int page = lv.Report() ? RowsPerPage(lv) : lv.View() == LVS_LIST ? ListRows(lv) : PerRow(lv);
    // Without a focused item an arrow key goes to item 0. At an edge the result is -1, and the
    // test at the end then skips the move.
    auto step = [&](UINT dir) { return cur < 0 ? 0 : std::max(NeighbourOf(lv, cur, dir), -1); };
    int to = -2;
    switch (vk) {
        case VK_UP: to = step(LVNI_ABOVE); break;
        case VK_DOWN: to = step(LVNI_BELOW); break;
        case VK_LEFT:
            if (lv.Report()) SetScrollX(lv, lv.scrollX - 16);
            else to = step(LVNI_TOLEFT);
            break;
        case VK_RIGHT:
            if (lv.Report()) SetScrollX(lv, lv.scrollX + 16);
            else to = step(LVNI_TORIGHT);
            break;
        case VK_HOME: to = 0; break;
        case VK_END: to = lv.Count() - 1; break;
        // A page step keeps one item of the old page: with page 10, item 25 goes to 16. The inner
        // max still moves by one when a page holds a single item.
        case VK_PRIOR: to = std::max(0, (cur < 0 ? 0 : cur) - std::max(1, page - 1)); break;
        case VK_NEXT: to = std::min(lv.Count() - 1, (cur < 0 ? 0 : cur) + std::max(1, page - 1)); break;
        case VK_SPACE:
            if (cur < 0) break;
            if (lv.Checkboxes()) ToggleCheck(lv, cur);
            else if (ctrl && Multi(lv)) SetState(lv, cur, (lv.items[size_t(cur)].state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
            else if (!(lv.items[size_t(cur)].state & LVIS_SELECTED)) MoveTo(lv, cur, false, false);
            break;
        case VK_RETURN: SendSimpleNotify(hwnd, NM_RETURN); break;
        default: break;
    }
    if (to >= 0 && Get(hwnd) == &lv) MoveTo(lv, to, shift, ctrl);
}

void OnChar(ListView& lv, char c) {
    if (static_cast<unsigned char>(c) <= ' ' || lv.Count() == 0) return;
    DWORD now = DWORD(GetMessageTime());
    // Unsigned subtraction stays right when the message time wraps around.
    if (now - lv.typedAt > kTypeAheadMs) lv.typed.clear();
    lv.typedAt = now;
    lv.typed.push_back(c);
    // One letter steps on to the next item starting with it; more letters refine from the focus.
    bool repeat = lv.typed.size() > 1 && lv.typed.find_first_not_of(lv.typed[0]) == std::string::npos;
    std::string want = repeat ? lv.typed.substr(0, 1) : lv.typed;
    // Typing "b" or "bb" searches for "b" after the focus, so repeats walk through the matches.
    // "ba" starts at the focused item itself, which stays if it still fits.
    int start = lv.typed.size() == 1 || repeat ? lv.focus + 1 : std::max(lv.focus, 0);
    for (int k = 0; k < lv.Count(); ++k) {
        // The search wraps past the end, so a start at focus + 1 tries the focused item last.
        int i = (start + k) % lv.Count();
        std::string t = ItemText(lv, i, 0);
        if (t.size() >= want.size() && lstrcmpiA(t.substr(0, want.size()).c_str(), want.c_str()) == 0) {
            MoveTo(lv, i, false, false);
            return;
        }
    }
}

}  // namespace kwplat::views::lv
