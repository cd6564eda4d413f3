// The burn dialogs' wait for a running burner, erase or session close: the dialog's messages
// are handled at once and the object's status asked for about every 100 ms until it reports
// state 7. A quit message that arrives meanwhile cancels the object, which is still waited
// for: the program never goes while a burn writes, and the caller learns of the quit (to
// report the interruption, skip what was to follow, and post the quit again). UI thread only.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"
#include "platform/window.h"

// What a dialog's run of steps shares with its waits: the user's cancel, and a quit message
// that came (its code posted again when the run ends).
struct BurnRun {
    BOOL cancel;
    BOOL quit;
    int quitCode;
};

struct BurnPollWait {
    HWND dlg;
    BurnRun* run;  // its cancel cancels the object; a quit sets quit and cancel
    void (*update)(void* context, const KWCDBURNSTATUS& status);  // each status with S_OK
    void* context;
};

HRESULT BurnPoll_Loop(BurnPollWait* wait, void* object, HRESULT (*status)(void*, KWCDBURNSTATUS*), void (*cancel)(void*));

// Waits for any object with GetStatus and Cancel; the object's last result (its status's
// result at state 7, or a failed status query).
template <class Object>
HRESULT BurnPoll_Wait(BurnPollWait* wait, Object* object) {
    return BurnPoll_Loop(
        wait, object, [](void* o, KWCDBURNSTATUS* s) { return static_cast<Object*>(o)->GetStatus(s); },
        [](void* o) { static_cast<Object*>(o)->Cancel(); });
}

// The progress display of both dialogs. A control changes only when its text differs: an
// unchanged status then leaves nothing to repaint, and the wait is not cut short by paint
// messages. A done bar moves only when its position differs.
void BurnPoll_SetText(HWND control, const char* text);
void BurnPoll_SetBar(HWND bar, DWORD percent);

// The warning before a cancel of a write (a test write's own text); Yes sets the run's cancel.
void BurnPoll_AskCancel(HKWCD device, BurnRun* run);
// Ends a run: the focus goes back to `start` when it is enabled, else to Cancel (2), so that Tab
// and Escape work again after controls were disabled; a quit that came is posted again.
void BurnPoll_EndRun(HWND dlg, int start, BurnRun* run);

#ifdef KWCDX_TEST_CONTROLS
// The status queries made by the dialogs' waits since the last reset.
LONG BurnPoll_StatusPolls(BOOL reset);
#endif
