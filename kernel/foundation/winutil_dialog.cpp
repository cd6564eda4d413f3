// Helpers for dialog controls by id (moving, sizing, enabling, showing, radio groups, hit
// tests, rectangles in dialog coordinates, closing a dropped combo box) and for lining up
// the hook dialogs of the common dialogs with their main dialog.
// Load: called while dialogs are set up or resized.
#include <strings.h>
#include <cstring>

#include "kernel/foundation/winutil.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace {

// A window's rectangle in another window's client coordinates.
bool RectIn(HWND hwnd, HWND in, RECT* out) {
    if (!GetWindowRect(hwnd, out)) return false;
    // A null source window means screen coordinates, and the count of 2 converts both corners of
    // the rectangle in one call.
    MapWindowPoints(nullptr, in, reinterpret_cast<POINT*>(out), 2);
    return true;
}

// The buffer holds nine characters, one more than "ComboBox" needs, so a longer name such as
// "ComboBoxEx32" is cut to "ComboBoxE" and still differs. If the class name can't be read, the
// empty string is compared.
bool ClassIs(HWND hwnd, const char* name) {
    char cls[10] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    return strcasecmp(cls, name) == 0;
}

}  // namespace

// SetWindowPos places a child relative to its parent's client area, so the control's screen
// position is converted first: a left of 10 with dx 5 becomes 15.
BOOL KwDlgDeltaControlMove(HWND dialog, int id, int dx, int dy) {
    HWND c = GetDlgItem(dialog, id);
    RECT r;
    if (!c || !RectIn(c, dialog, &r)) return FALSE;
    return SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL KwDlgDeltaControlSize(HWND dialog, int id, int dw, int dh) {
    HWND c = GetDlgItem(dialog, id);
    RECT r;
    if (!c || !GetClientRect(c, &r)) return FALSE;
    return SetWindowPos(c, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void KwDlgEnableControls(HWND dialog, const int* ids, int count, BOOL enable) {
    if (!ids) return;
    for (int i = 0; i < count; ++i)
        if (HWND c = GetDlgItem(dialog, ids[i])) EnableWindow(c, enable);
}

void KwDlgShowControls(HWND dialog, const int* ids, int count, BOOL show) {
    if (!ids) return;
    for (int i = 0; i < count; ++i)
        if (HWND c = GetDlgItem(dialog, ids[i])) ShowWindow(c, show ? SW_SHOWNA : SW_HIDE);
}

// The range includes lastId and the lowest checked id wins; def is returned when nothing is
// checked or the range is empty.
int KwDlgWhichRadioButton(HWND dialog, int firstId, int lastId, int def) {
    for (int id = firstId; id <= lastId; ++id)
        if (IsDlgButtonChecked(dialog, id)) return id;
    return def;
}

BOOL KwIsMouseInControl(HWND dialog, int id, int x, int y, BOOL client) {
    HWND c = GetDlgItem(dialog, id);
    RECT r;
    if (!c || !GetWindowRect(c, &r)) return FALSE;
    POINT p{x, y};
    // The control's rectangle is in screen coordinates, so a point given in the dialog's client
    // coordinates has to be converted before the test.
    if (client) ClientToScreen(dialog, &p);
    return PtInRect(&r, p);
}

// A control handle takes precedence over the id. On failure a non-null out is zeroed.
BOOL KwDlgGetControlRect(HWND dialog, HWND control, int id, RECT* out) {
    if (!out) return FALSE;
    HWND c = control ? control : GetDlgItem(dialog, id);
    if (!c || !IsWindow(c) || !RectIn(c, dialog, out)) {
        *out = RECT{};
        return FALSE;
    }
    return TRUE;
}

BOOL KwDlgUndropComboBox(LPARAM) {
    HWND focus = GetFocus();
    if (!focus) return FALSE;
    HWND combo = nullptr;
    if (ClassIs(focus, "ComboBox"))
        combo = focus;
    else if (ClassIs(focus, "Edit")) {
        // In an editable combo box the focus sits in its child edit control, so the box itself is
        // found through the parent.
        HWND parent = GetParent(focus);
        if (parent && ClassIs(parent, "ComboBox")) combo = parent;
    }
    if (!combo || !SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0)) return FALSE;
    SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
    return TRUE;
}

// Only left and width come from the main dialog's control; top and height stay. With ours at left
// 10, width 50 and theirs spanning 80 to 280, ours ends at left 80, width 200.
BOOL KwSetHorizHookControlPos(HWND hook, HWND mainDialog, int id, int mainId) {
    if (!mainDialog) mainDialog = GetParent(hook);
    HWND own = GetDlgItem(hook, id), theirs = GetDlgItem(mainDialog, mainId);
    RECT a, b;
    if (!own || !theirs || !RectIn(own, hook, &a) || !RectIn(theirs, hook, &b)) return FALSE;
    return SetWindowPos(own, nullptr, b.left, a.top, b.right - b.left, a.bottom - a.top, 0);
}

BOOL KwLineupHookWithMainDialog(HWND hook, HWND mainDialog) {
    if (!mainDialog) mainDialog = GetParent(hook);
    RECT h, m;
    if (!RectIn(hook, mainDialog, &h) || !GetClientRect(mainDialog, &m)) return FALSE;
    RECT mainWindow;
    GetWindowRect(mainDialog, &mainWindow);
    MapWindowPoints(nullptr, mainDialog, reinterpret_cast<POINT*>(&mainWindow), 2);
    // The hook is only ever widened, up to the outer right edge of the main dialog: from left 3 to
    // an edge at 400 gives a width of 397.
    if (h.right >= mainWindow.right) return TRUE;
    return SetWindowPos(hook, nullptr, 0, 0, mainWindow.right - h.left, h.bottom - h.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
