// Owner: the publish wizard. Thread: the UI thread, in a modal loop that polls the request
// without waiting on it. Load: one request at a time, its byte counters redrawn as they move.
#include "kwpublish/uploaddlg.h"

#include <stdio.h>

#include "kernel/foundation/paths.h"
#include "kernel/foundation/winutil.h"
#include "kwpublish/publish.h"
#include "netshared/kwinternet.h"
#include "netshared/progressanim.h"
#include "platform/clock.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"

namespace {

// Shows two modal dialogs over the internet client and turns byte counters into percent, rate and
// time left. The upload window gets its UploadDlg through WM_INITDIALOG, and the struct's hwnd
// links the two: while it is null, updates and the finish call do nothing. UploadDlg_Setup must
// come before UploadDlg_Run, then updates, then UploadDlg_Finish, which turns the button from
// cancelling into confirming. The wait window instead registers itself with the session and ends
// on WM_KWINET_COMPLETE or on its own Cancel.
constexpr int kUploadStrip = 190, kUploadEndBitmap = 192;  // bitmap resources

HWND g_upload = nullptr;
HWND g_wait = nullptr;

std::string Bytes(ULONGLONG n) {
    char buf[64] = "";
    KwGetByteSizeText(static_cast<LONGLONG>(n), buf);
    return buf;
}

// Rounds up to whole seconds, so a remainder above zero never shows as 0:00: 61001 ms gives 62 s
// and "1:02", 3600000 ms gives "1:00:00".
std::string Duration(ULONGLONG ms) {
    char buf[64];
    const unsigned long long s = (ms + 999) / 1000;
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
    return buf;
}

void Center(HWND dlg) {
    HWND parent = GetParent(dlg);
    POINT none{0, 0};
    KwWndCenter(dlg, parent, none, 0x8001);
}

INT_PTR CALLBACK UploadProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<UploadDlg*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            d = reinterpret_cast<UploadDlg*>(lp);
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            d->hwnd = dlg;
            g_upload = dlg;
            Center(dlg);
            ShowWindow(GetDlgItem(dlg, kUploadEndPicture), SW_HIDE);
            ShowWindow(GetDlgItem(dlg, kUploadEndText), SW_HIDE);
            NetAnim_Start(dlg, kUploadAnimation, Publish_Module(), kUploadStrip);
            NetAnim_MakeBar(dlg, kUploadBar, 7, 36, 246, 9);
            SetDlgItemTextA(dlg, kUploadTarget, d->target.c_str());
            // UploadDlg_Update measures elapsed time from here, so the rate covers the time since
            // the window opened, not since the first byte.
            d->startTick = GetTickCount64();
            d->finished = false;
            return TRUE;
        }
        case WM_COMMAND:
            // The button only reports to the callback; nothing here ends the dialog, so the
            // callback has to do that. Which method runs depends on whether UploadDlg_Finish has
            // been called.
            if (LOWORD(wp) == IDCANCEL && d && d->setUp && d->callback) {
                if (d->finished)
                    d->callback->OK(dlg);
                else
                    d->callback->Cancel(dlg);
            }
            return TRUE;
        case WM_CLOSE:
            // Sends the close box down the same path as the button, so the callback hears of both.
            SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        case WM_DESTROY:
            NetAnim_Release(dlg, kUploadEndPicture);
            if (g_upload == dlg) g_upload = nullptr;
            // With hwnd null, a late UploadDlg_UpdateAt or UploadDlg_Finish returns early instead
            // of addressing a destroyed window.
            if (d) d->hwnd = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

struct WaitState {
    std::string text;
    CKwInet* session;
};

INT_PTR CALLBACK WaitProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* w = reinterpret_cast<WaitState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            w = reinterpret_cast<WaitState*>(lp);
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            g_wait = dlg;
            Center(dlg);
            // Must come before the completion check below: a request ending between the two then
            // still posts its message here. In the opposite order that end would go unnoticed and
            // the window would stay open.
            w->session->SetNotifyWindow(dlg);
            SetDlgItemTextA(dlg, kWaitText, w->text.c_str());
            // A request that ended before the window came up closes it at once.
            if (w->session->WaitForCompletion(0) == S_OK) {
                EndDialog(dlg, IDOK);
                return FALSE;
            }
            // FALSE is returned after setting the focus by hand; TRUE would let the dialog manager
            // move it to its default control.
            SetFocus(GetDlgItem(dlg, IDCANCEL));
            return FALSE;
        case WM_KWINET_COMPLETE:
            EndDialog(dlg, IDOK);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL && w) {
                // Only raises the session's cancel flag; the window closes without waiting for the
                // worker to stop.
                w->session->CancelRequest();
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        case WM_DESTROY:
            if (g_wait == dlg) g_wait = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

HRESULT UploadDlg_Setup(UploadDlg* dlg, const char* filePath, const char* target, UploadDlgCallback* callback) {
    // A dialog struct is set up once. The two strings are copied, but the callback is kept as a
    // pointer and must outlive the window.
    if (!dlg || dlg->setUp || !filePath || !target || !callback) return E_INVALIDARG;
    dlg->filePath = filePath;
    dlg->target = target;
    dlg->callback = callback;
    dlg->setUp = true;
    return S_OK;
}

void UploadDlg_UpdateAt(UploadDlg* dlg, ULONGLONG sent, ULONGLONG expected, ULONGLONG elapsed) {
    if (!dlg || !dlg->hwnd || expected == 0) return;
    // Keeps the percentage at 100 or below and the unsigned subtraction for the remaining bytes
    // from wrapping.
    if (sent > expected) sent = expected;
    const int percent = static_cast<int>(sent * 100 / expected);
    SendDlgItemMessageA(dlg->hwnd, kUploadBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    char text[1024];
    if (elapsed != 0) {
        // Bytes per millisecond; nothing to estimate from before the first byte.
        const double rate = static_cast<double>(sent) / static_cast<double>(elapsed);
        if (rate > 0) {
            // With 500000 of 2000000 bytes sent in 2000 ms the rate is 250 bytes per ms, so
            // 1500000 / 250 = 6000 ms remain, shown as "0:06"; the rate line below gets 250000
            // bytes per second.
            const ULONGLONG left = static_cast<ULONGLONG>(static_cast<double>(expected - sent) / rate);
            snprintf(text, sizeof text, Publish_Text(106).c_str(), Duration(left).c_str(), Bytes(sent).c_str(),
                     Bytes(expected).c_str());
            SetDlgItemTextA(dlg->hwnd, kUploadTimeLeft, text);
            snprintf(text, sizeof text, Publish_Text(105).c_str(), Bytes(sent * 1000 / elapsed).c_str());
            SetDlgItemTextA(dlg->hwnd, kUploadRate, text);
        }
    }
    snprintf(text, sizeof text, Publish_Text(104).c_str(), percent, dlg->filePath.c_str());
    SetWindowTextA(dlg->hwnd, text);
}

void UploadDlg_Update(UploadDlg* dlg, ULONGLONG sent, ULONGLONG expected) {
    if (!dlg) return;
    UploadDlg_UpdateAt(dlg, sent, expected, GetTickCount64() - dlg->startTick);
}

void UploadDlg_Finish(UploadDlg* dlg, bool complete) {
    if (!dlg || !dlg->hwnd) return;
    NetAnim_ShowEnd(dlg->hwnd, kUploadAnimation, kUploadEndPicture, Publish_Module(), kUploadEndBitmap);
    SetDlgItemTextA(dlg->hwnd, kUploadEndText, Publish_Text(complete ? 128 : 129).c_str());
    ShowWindow(GetDlgItem(dlg->hwnd, kUploadEndText), SW_SHOW);
    SetDlgItemTextA(dlg->hwnd, IDCANCEL, "OK");
    // From now on IDCANCEL leads to the callback's OK instead of Cancel.
    dlg->finished = true;
}

INT_PTR UploadDlg_Run(UploadDlg* dlg, HWND parent) {
    if (!dlg || !dlg->setUp) return -1;
    return DialogBoxParamA(Publish_Module(), MAKEINTRESOURCEA(202), parent, UploadProc,
                           reinterpret_cast<LPARAM>(dlg));
}

HWND UploadDlg_Current() {
    return g_upload;
}

INT_PTR RequestWaitDlg_Run(HWND parent, const char* text, CKwInet* session) {
    if (!session) return -1;
    // Holds the session for as long as the window may use it, even if the caller's own reference
    // goes away inside the modal loop.
    session->AddRef();
    WaitState w{text ? text : "", session};
    const INT_PTR r =
        DialogBoxParamA(Publish_Module(), MAKEINTRESOURCEA(212), parent, WaitProc, reinterpret_cast<LPARAM>(&w));
    // Stops the worker from picking up the handle of a window that no longer exists; done before
    // the reference is returned.
    session->SetNotifyWindow(nullptr);
    session->Release();
    return r;
}

HWND RequestWaitDlg_Current() {
    return g_wait;
}
