// The burn dialogs' wait (burnpoll.h).
#include "cddrvs/kwcdx/dialogs/burnpoll.h"

#include <atomic>
#include <cstring>

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/msgbox.h"
#include "platform/clock.h"
#include "platform/dialog.h"

namespace {

constexpr DWORD kPollWaitMs = 100;
#ifdef KWCDX_TEST_CONTROLS
std::atomic<LONG> g_statusPolls{0};
#endif

}  // namespace

// Each turn does one thing: handle a waiting message, sleep for the rest of the interval, or ask
// the status. The loop ends only on a failed query or the finished state, so a cancel still waits
// for the object to report.
HRESULT BurnPoll_Loop(BurnPollWait* wait, void* object, HRESULT (*status)(void*, KWCDBURNSTATUS*), void (*cancel)(void*)) {
    HRESULT result = S_OK;
    bool polled = false;
    DWORD lastPoll = 0;
    for (;;) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit message is out of the queue now, so its code is kept for
                // BurnPoll_EndRun to post again.
                wait->run->quit = TRUE;
                wait->run->quitCode = int(msg.wParam);
                wait->run->cancel = TRUE;
                cancel(object);
                continue;
            }
            if (!IsDialogMessageA(wait->dlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            continue;
        }
        // Unsigned subtraction stays right when timeGetTime wraps: from 0xFFFFFFF0 to 0x10 gives
        // 32. On the first turn lastPoll means nothing, hence polled.
        const DWORD since = timeGetTime() - lastPoll;
        if (polled && since < kPollWaitMs) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollWaitMs - since, QS_ALLINPUT);
            continue;
        }
        polled = true;
        lastPoll = timeGetTime();
        KWCDBURNSTATUS st{};
#ifdef KWCDX_TEST_CONTROLS
        ++g_statusPolls;
#endif
        const HRESULT hr = status(object, &st);
        if (FAILED(hr)) {
            result = hr;
            break;
        }
        // Any other success code leaves the status unread, and the polling goes on.
        if (hr == S_OK) {
            if (wait->update) wait->update(wait->context, st);
            if (st.state == KWCDSTATE_FINISHED) {
                result = st.result;
                break;
            }
        }
        // Sent again after each query while the flag is set, so the object's cancel must bear
        // repeated calls.
        if (wait->run->cancel) cancel(object);
    }
    return result;
}

void BurnPoll_SetText(HWND control, const char* text) {
    char now[256] = {};
    GetWindowTextA(control, now, sizeof now);
    if (std::strcmp(now, text) != 0) SetWindowTextA(control, text);
}

void BurnPoll_SetBar(HWND bar, DWORD percent) {
    if (DWORD(SendMessageA(bar, KWDBM_GETPOS, 0, 0)) != percent) SendMessageA(bar, KWDBM_SETPOS, TRUE, LPARAM(percent));
}

void BurnPoll_AskCancel(HKWCD device, BurnRun* run) {
    const char* text =
        cdr_GetTestMode(device)
            ? "Warning: Cancelling during a test burn may leave some drives in an unuseable state.\n\nAre you sure you "
              "want to cancel?"
            : "Warning: If you cancel this operation, you will most likely end up with an unfinished track on your "
              "CD.\n\nAre you sure you want to cancel?";
    if (KwMsgBox(nullptr, 0x114, "%s", text) == IDYES) run->cancel = TRUE;
}

void BurnPoll_EndRun(HWND dlg, int start, BurnRun* run) {
    const HWND focus = IsWindowEnabled(GetDlgItem(dlg, start)) ? GetDlgItem(dlg, start) : GetDlgItem(dlg, 2);
    // WM_NEXTDLGCTL moves the default button along with the focus, which SetFocus would not do.
    SendMessageA(dlg, WM_NEXTDLGCTL, WPARAM(focus), TRUE);
    if (!run->quit) return;
    // Cleared first, so a second call with the same run does not post the quit twice.
    run->quit = FALSE;
    PostQuitMessage(run->quitCode);
}

#ifdef KWCDX_TEST_CONTROLS
LONG BurnPoll_StatusPolls(BOOL reset) { return reset ? g_statusPolls.exchange(0) : g_statusPolls.load(); }
#endif
