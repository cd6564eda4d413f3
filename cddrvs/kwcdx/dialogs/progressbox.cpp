// The disc work's progress box: its record lives in the window (DWLP_USER) and goes with it.
#include "cddrvs/kwcdx/dialogs/progressbox.h"

#include <cstdio>

#include "cddrvs/kwcdx/dialogs/taodlg.h"

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

// Shows a small modeless window with a done bar and a write-buffer bar for a caller that reports
// progress from its own loop. CdUI_ProgressBox creates the dialog, then hangs a zeroed
// ProgressState on it; the other functions find that record again through StateOf, so the window
// handle is all the caller keeps. Cancel and the close command just set a flag in the record, and
// the progress and buffer setters hand that flag back. The caller ends the box with
// CdUI_ProgressBoxClose, which also frees the record.
constexpr int kText = 1181, kBar = 1183, kLeftLabel = 1185, kLeft = 1186, kBufferLabel = 1161, kBuffer = 1162;

struct ProgressState {
    HWND box;
    DWORD done, total;
    DWORD bufferDone, bufferTotal;
    // Once set it stays set for the life of the box, so a cancel between two reports is still seen
    // at the next one.
    BOOL cancel;
    BOOL showLeft;
};

// Null for a null box, and also while the dialog is being created, because the record is stored
// after creation. The dialog procedure therefore tests the result before using it.
ProgressState* StateOf(HWND box) {
    return box ? reinterpret_cast<ProgressState*>(GetWindowLongPtrA(box, DWLP_USER)) : nullptr;
}

// A total of 0 becomes 1 to avoid a division by zero. The product is taken in 64 bits, as done *
// 100 leaves 32 bits above 42,949,672. For example, 50 of 200 gives "25 %".
void ShowBarPercent(HWND bar, DWORD done, DWORD total) {
    if (!total) total = 1;
    SendMessageA(bar, KWDBM_SETPOS, TRUE, LPARAM(done));
    char text[32];
    std::snprintf(text, sizeof text, "%d %%", int(ULONGLONG(done) * 100 / total));
    SetWindowTextA(bar, text);
}

INT_PTR CALLBACK ProgressProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    ProgressState* st = StateOf(dlg);
    switch (msg) {
    case WM_INITDIALOG: {
        HFONT font = KwGetUIFont(100);
        SendMessageA(dlg, WM_SETFONT, WPARAM(font), 0);
        SendDlgItemMessageA(dlg, kBar, WM_SETFONT, WPARAM(font), 0);
        for (int id : {kLeftLabel, kLeft, kBufferLabel, kBuffer}) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
        KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL && st) st->cancel = TRUE;
        return TRUE;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // the comparison. Returning TRUE keeps the default close from running.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            if (st) st->cancel = TRUE;
            return TRUE;
        }
        break;
    default: break;
    }
    return FALSE;
}

}  // namespace

HWND CdUI_ProgressBox(HWND owner, const char* text, DWORD total, BOOL showCancel) {
    HWND box = KwCreateDialogParam(KwCdx_Lang(), MAKEINTRESOURCEA(900), owner, ProgressProc, 0);
    if (!box) return nullptr;
    // LPTR zeroes the block, so cancel and showLeft start as FALSE and both counts as 0.
    auto* st = static_cast<ProgressState*>(LocalAlloc(LPTR, sizeof(ProgressState)));
    if (!st) {
        DestroyWindow(box);
        return nullptr;
    }
    st->box = box;
    st->total = total;
    SetWindowLongPtrA(box, DWLP_USER, LONG_PTR(st));
    SetDlgItemTextA(box, kText, text ? text : "");
    SetDlgItemTextA(box, kBar, "");
    SendDlgItemMessageA(box, kBar, KWDBM_SETRANGE, 0, LPARAM(total ? total : 1));
    SendDlgItemMessageA(box, kBuffer, KWDBM_SETRANGE, 0, 1);
    ShowWindow(GetDlgItem(box, IDCANCEL), showCancel ? SW_SHOW : SW_HIDE);
    ShowWindow(box, SW_SHOW);
    return box;
}

void CdUI_ProgressBoxClose(HWND box) {
    ProgressState* st = StateOf(box);
    if (!box) return;
    // The record is unhooked before the window goes, so messages sent during destruction find
    // null, and it is freed after that.
    SetWindowLongPtrA(box, DWLP_USER, 0);
    DestroyWindow(box);
    if (st) LocalFree(st);
}

void CdUI_ProgressBoxSetText(HWND box, const char* text) {
    if (StateOf(box)) SetDlgItemTextA(box, kText, text ? text : "");
}

void CdUI_ProgressBoxShowTimeLeft(HWND box, BOOL show) {
    ProgressState* st = StateOf(box);
    if (!st) return;
    st->showLeft = show;
    for (int id : {kLeftLabel, kLeft}) ShowWindow(GetDlgItem(box, id), show ? SW_SHOW : SW_HIDE);
}

void CdUI_ProgressBoxShowBuffer(HWND box, BOOL show) {
    if (!StateOf(box)) return;
    for (int id : {kBufferLabel, kBuffer}) ShowWindow(GetDlgItem(box, id), show ? SW_SHOW : SW_HIDE);
}

void CdUI_ProgressBoxSetTimeLeft(HWND box, const char* text) {
    if (StateOf(box)) SetDlgItemTextA(box, kLeft, text ? text : "");
}

BOOL CdUI_SetProgress(HWND box, DWORD done) {
    ProgressState* st = StateOf(box);
    if (!st) return TRUE;
    st->done = done;
    ShowBarPercent(GetDlgItem(box, kBar), done, st->total);
    if (st->showLeft) {
        char text[32];
        // Clamped to 0 when done passes the total, since the unsigned difference would wrap. While
        // showLeft is set, this count replaces text put there by CdUI_ProgressBoxSetTimeLeft.
        std::snprintf(text, sizeof text, "%u", unsigned(st->total > done ? st->total - done : 0));
        SetDlgItemTextA(box, kLeft, text);
    }
    return st->cancel;
}

BOOL CdUI_SetProgressTotal(HWND box, DWORD total) {
    ProgressState* st = StateOf(box);
    if (!st) return TRUE;
    st->total = total;
    SendDlgItemMessageA(box, kBar, KWDBM_SETRANGE, 0, LPARAM(total ? total : 1));
    return CdUI_SetProgress(box, 0);
}

BOOL CdUI_SetBufferTotal(HWND box, DWORD total) {
    ProgressState* st = StateOf(box);
    if (!st) return TRUE;
    st->bufferTotal = total;
    // The range is at least 1, matching how ShowBarPercent treats a total of 0.
    SendDlgItemMessageA(box, kBuffer, KWDBM_SETRANGE, 0, LPARAM(total ? total : 1));
    return CdUI_SetBuffer(box, 0);
}

BOOL CdUI_SetBuffer(HWND box, DWORD done) {
    ProgressState* st = StateOf(box);
    if (!st) return TRUE;
    st->bufferDone = done;
    ShowBarPercent(GetDlgItem(box, kBuffer), done, st->bufferTotal);
    return st->cancel;
}
