// The burn dialogs' wait for a running burner, erase or session close: the dialog's messages
// are handled at once and the object's status asked for about every 100 ms until it reports
// state 7. A quit message that arrives meanwhile cancels the object, which is still waited
// for: the program never goes while a burn writes, and the caller learns of the quit (to
// report the interruption, skip what was to follow, and post the quit again). UI thread only.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"
#include "platform/window.h"

struct BurnPollWait {
    HWND dlg;
    const BOOL* cancel;  // the dialog's cancel flag: set, the object is cancelled
    void (*update)(void* context, const KWCDBURNSTATUS& status);  // each status with S_OK
    void* context;
    BOOL quit;     // out: a quit message came; quitCode is its code
    int quitCode;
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

#ifdef KWCDX_TEST_CONTROLS
// The status queries made by the dialogs' waits since the last reset.
LONG BurnPoll_StatusPolls(BOOL reset);
#endif
