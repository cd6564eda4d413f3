// The spread's in-place editor: opening it over the current cell when the column and the data
// source allow, storing its text when it commits, and the editor's own keys ("KwSpreadEdit", a
// superclass of the system edit control). One editor per spread, made with it; UI thread only.
#include <cstring>

#include "kernel/controls/spreadimpl.h"
#include "platform/controls.h"

namespace kwspr {
namespace {

// A current row of H (a whole column selected) passes too, because OpenEditor then edits row 0.
// KWSPCF_CANEDIT or KWSPS_ASKEDITALL hands the decision to the data source, where only an answer
// of 1 allows editing; otherwise KWSPCF_EDIT decides alone.
bool CanEdit(Spread* s) {
    if (!s->edit) return false;
    if (!(s->curRow < s->rowCount || s->curRow == H) || s->curCol >= s->colCount) return false;
    const WORD format = s->cols[s->curCol].format;
    if ((format & KWSPCF_CANEDIT) || (s->style & KWSPS_ASKEDITALL))
        return s->data.CanEditCell(&s->data, s->curRow, s->curCol, KWSPP_DISPLAY) == 1;
    return (format & KWSPCF_EDIT) != 0;
}

}  // namespace

// Drops whatever text the editor holds; CommitEdit stores it first. The focus is read before
// hiding and passed on only if the editor had it, so closing never takes it from another window.
void CloseEditor(Spread* s, int newState) {
    if (!s->edit) return;
    const bool hadFocus = GetFocus() == s->edit;
    ShowWindow(s->edit, SW_HIDE);
    if (hadFocus) SetFocus(s->hwnd);
    if (s->state < kSuspended) s->state = newState;
    InvalidateCell(s, s->curRow, s->curCol);
}

// Returns true only when the editor is open on return, including when it was open already.
bool OpenEditor(Spread* s) {
    if (s->state == kEditClosedBySelection) {
        InvalidateRanges(s);
        s->state = kIdle;
    }
    if (s->state != kIdle) return s->state == kEditing;
    if (!CanEdit(s)) {
        CloseEditor(s, kIdle);
        return false;
    }
    const DWORD row = s->curRow == H ? 0 : s->curRow;
    // Scrolling comes before CellRect, since it moves the cell that the editor must cover.
    EnsureVisible(s, row, s->curCol);
    UpdateWindow(s->hwnd);
    RECT rc;
    if (!CellRect(s, row, s->curCol, &rc)) return false;
    InflateRect(&rc, 1, 1);
    // A cell from x 100 to 150 gives a window starting at 99 and 53 pixels wide.
    SetWindowPos(s->edit, nullptr, rc.left, rc.top, rc.right - rc.left + 1, rc.bottom - rc.top + 1,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The owner can refuse with -1; the editor has not been shown yet, so only the state needs
    // resetting.
    if (NotifyCurrent(s, KWSPRN_BEGINEDIT) == -1) {
        s->state = kIdle;
        return false;
    }
    tKWSPREADCELL* c = CellText(s, row, s->curCol, KWSPP_EDIT);
    SetWindowTextA(s->edit, c ? c->text : "");
    SendMessageA(s->edit, EM_SETSEL, 0, -1);
    ShowWindow(s->edit, SW_SHOW);
    SetFocus(s->edit);
    // Cleared after the text is loaded, so that loading it does not count as a user's change.
    s->editChanged = false;
    s->state = kEditing;
    return true;
}

void CommitEdit(Spread* s) {
    if (s->state == kEditing && s->editChanged) {
        char text[1024];
        GetWindowTextA(s->edit, text, sizeof text);
        // Cleared before the data source is called, so a commit re-entered from there does not
        // store the text twice.
        s->editChanged = false;
        const UINT flags = s->data.SetCellText(&s->data, s->curRow, s->curCol, KWSPP_EDIT, text);
        ApplyUpdate(s, s->curRow, s->curCol, flags);
        if (flags) NotifyCurrent(s, KWSPRN_EDITCOMMITTED);
    }
    if (s->state < kSuspended) CloseEditor(s, kIdle);
}

// Keys that leave the cell go to the spread, the rest to the system edit control. Left, Right,
// Home and End move the caret while the editor is visible and the current cell while it is hidden.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    HWND spread = GetParent(hwnd);
    const bool hidden = !IsWindowVisible(hwnd);
    switch (msg) {
        case WM_GETDLGCODE:
            return CallWindowProcA(g_editClassProc, hwnd, msg, wp, lp) | DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            switch (wp) {
                case VK_TAB:
                case VK_PRIOR:
                case VK_NEXT:
                case VK_UP:
                case VK_DOWN: return SendMessageA(spread, WM_KEYDOWN, wp, lp);
                case VK_HOME:
                case VK_END:
                case VK_LEFT:
                case VK_RIGHT:
                    if (hidden) return SendMessageA(spread, WM_KEYDOWN, wp, lp);
                    break;
                case VK_RETURN: return SendMessageA(spread, WM_COMMAND, IDOK, lp);
                case VK_ESCAPE: return SendMessageA(spread, WM_COMMAND, IDCANCEL, 0);
                default: break;
            }
            break;
        // The releases of forwarded keys are swallowed, since the edit control never saw them
        // pressed.
        case WM_KEYUP:
            switch (wp) {
                case VK_TAB:
                case VK_PRIOR:
                case VK_NEXT:
                case VK_UP:
                case VK_DOWN:
                case VK_RETURN:
                case VK_ESCAPE: return 0;
                case VK_HOME:
                case VK_END:
                case VK_LEFT:
                case VK_RIGHT:
                    if (hidden) return 0;
                    break;
                default: break;
            }
            break;
        case WM_CHAR:
            // Enter, Escape and Tab also arrive as characters after their key-down was handled;
            // these must not reach the edit control.
            if (hidden || wp == '\r' || wp == 27 || wp == '\t') return 0;
            break;
        default: break;
    }
    return CallWindowProcA(g_editClassProc, hwnd, msg, wp, lp);
}

}  // namespace kwspr
