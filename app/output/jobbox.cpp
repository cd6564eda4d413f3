// The job progress box (dialog 967).
#include "app/output/jobbox.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/base/appbase.h"
#include "app/project/media/bgops.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/kwstring.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Shows one modeless dialog for however many modal jobs are queued, steered by the codes
// JobBox_Notify receives. The first queued job creates the window and later ones raise a count;
// each delivery lowers it, and the last destroys the window. In between, timer ticks make
// JobBox_Update poll the worker's status. The variables below are the single box's state, shared
// without locking, so everything here stays on the UI thread. Destroying the window resets the
// handle and the count in the dialog procedure, not in the caller.
JobBoxShellHooks g_boxHooks{};
BOOL g_allowed = TRUE;
HWND g_box = nullptr;
LONG g_boxJobs = 0;          // modal jobs queued and not yet delivered while the box is up
DWORD g_lastRefresh = 0;     // tick of the last refresh
LONGLONG g_lastElapsed = -1;  // elapsed time shown last (100 ns)

// In a dialog template these ordinals name the predefined button and static window classes.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Dialog units inside the 260 x 85 box of CreateBox: the bars end at 7 + 246 = 253 and the button
// at 203 + 50 = 253, which leaves the same margin of 7 on the right. The caption "Elapsed time:"
// has the id 0xFFFF because no code addresses it.
const tKWDLGITEMDESC kItems[] = {
    {kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 246, 10, kJobBoxText, kStatic, ""},
    {kChild | WS_BORDER, 0, 7, 20, 246, 10, kJobBoxJobBar, KWDONEBAR_CLASSNAME, ""},
    {kChild | WS_BORDER, 0, 7, 34, 246, 10, kJobBoxOverallBar, KWDONEBAR_CLASSNAME, ""},
    {kChild | SS_LEFT, 0, 7, 50, 60, 8, 0xFFFF, kStatic, "Elapsed time:"},
    {kChild | SS_LEFT, 0, 70, 50, 80, 8, kJobBoxElapsed, kStatic, ""},
    {kChild | SS_LEFT, 0, 160, 50, 40, 8, kJobBoxValue, kStatic, ""},
    {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 203, 64, 50, 14, IDCANCEL, kButton, "Cancel"},
};

// The job the box was created for. Jobs counted later do not replace it.
BackgroundJob* JobOf(HWND dialog) {
    return reinterpret_cast<BackgroundJob*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void OnInit(HWND dialog, BackgroundJob* job) {
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(job));
    if (g_boxHooks.setActiveDialog) g_boxHooks.setActiveDialog(dialog);
    // Centred across the owner's client area, a third of the way down it.
    HWND owner = GetParent(dialog);
    RECT area{}, box{};
    if (owner) {
        GetClientRect(owner, &area);
        // A RECT passed as two points: the client corners become screen coordinates, which a
        // popup's SetWindowPos expects.
        MapWindowPoints(owner, nullptr, reinterpret_cast<POINT*>(&area), 2);
    }
    GetWindowRect(dialog, &box);
    const int w = box.right - box.left, h = box.bottom - box.top;
    // With an owner area 1000 x 800 at (100, 50) and a box of 400 x 200, the box goes to x = 100 +
    // 600 / 2 = 400 and y = 50 + 600 / 3 = 250.
    SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 3, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    for (int bar : {kJobBoxJobBar, kJobBoxOverallBar}) {
        SendDlgItemMessageA(dialog, bar, KWDBM_SETRANGE, TRUE, 100);
        SendDlgItemMessageA(dialog, bar, KWDBM_SETPOS, TRUE, 0);
    }
    char text[400] = "";
    JobBox_FormatText(job, text, int(sizeof text));
    SetDlgItemTextA(dialog, kJobBoxText, text);
    char time[64] = "";
    JobBox_TimeText(0, time, int(sizeof time));
    SetDlgItemTextA(dialog, kJobBoxElapsed, time);
    std::snprintf(text, sizeof text, "%.2f", 1.1);
    SetDlgItemTextA(dialog, kJobBoxValue, text);
    // Below any real elapsed time, so that even a first refresh at 0 passes the test in
    // JobBox_Update.
    g_lastElapsed = -1;
    // Backdated by a whole interval so the first tick refreshes at once. The unsigned subtraction
    // may wrap without harm.
    g_lastRefresh = GetTickCount() - kJobBoxRefreshMs;
}

HWND CreateBox(BackgroundJob* job) {
    HWND owner = g_boxHooks.frame ? g_boxHooks.frame() : nullptr;
    if (!owner) return nullptr;
    // WS_VISIBLE is left out: the window stays hidden until OnInit has filled and placed it and
    // JobBox_Notify shows it.
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
                             0,
                             WORD(std::size(kItems)),
                             0,
                             0,
                             260,
                             85,
                             0,
                             0,
                             "Please Wait",
                             8,
                             nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, kItems);
    if (!t) return nullptr;
    HWND box = CreateDialogIndirectParamA(nullptr, t, owner, JobBox_DlgProc, reinterpret_cast<LPARAM>(job));
    // The template is needed only during the creation call, so its block is freed here whether or
    // not a window came back.
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    return box;
}

}  // namespace

void JobBox_InstallShellHooks(const JobBoxShellHooks* hooks) {
    g_boxHooks = hooks ? *hooks : JobBoxShellHooks{};
}
KW_INSTALL_TABLE("job box's shell", &g_boxHooks);

void JobBox_SetAllowed(BOOL allowed) {
    g_allowed = allowed;
}

HWND JobBox_GetWindow() {
    return g_box;
}

void JobBox_FormatText(BackgroundJob* job, char* buffer, int size) {
    // The buffer is emptied before the job is looked at, so a null job yields an empty text.
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!job) return;
    if (job->text) {
        job->text(job, buffer, size);
        return;
    }
    const char* format = job->text_id ? App_GetString(job->text_id) : "";
    // Only a job flagged with a path has its string used as a format. Other strings are copied as
    // they are, so a percent sign in them stays literal.
    if (job->flags.load() & KWBGJOB_PATH)
        KwPrintFN(buffer, size, format, KwGetFileNamePtrA(job->path));
    else
        KwStrCopyN(buffer, format, size);
}

void JobBox_Notify(void*, BackgroundJob* job, UINT code) {
    switch (code) {
        case 1: {
            if (!g_allowed) return;
            if (g_box) {
                ++g_boxJobs;
                return;
            }
            // The handle and count are set only after a successful creation. If it fails, g_box
            // stays null and the delivery of this job finds nothing to count down.
            HWND box = CreateBox(job);
            if (!box) return;
            g_box = box;
            g_boxJobs = 1;
            ShowWindow(box, SW_SHOW);
            SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            UpdateWindow(box);
            return;
        }
        // Three queued jobs make the count 3; the deliveries take it to 2, 1 and 0, and the third
        // destroys the box.
        case 2:
            // Also after the permission went: a box that is up goes with its last job.
            if (g_box && --g_boxJobs <= 0) DestroyWindow(g_box);
            return;
        case 275:
            if (g_box) JobBox_Update(g_box);
            return;
        default:
            return;
    }
}

INT_PTR CALLBACK JobBox_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInit(dialog, reinterpret_cast<BackgroundJob*>(lParam));
            return TRUE;
        case WM_COMMAND:
            // This only asks the worker to stop. The box stays up until the job's delivery is
            // notified.
            if (LOWORD(wParam) == IDCANCEL) BgOps_CancelCurrentJob();
            return TRUE;
        case WM_DESTROY:
            // The message loop must let go of the handle before the window is gone.
            if (g_boxHooks.setActiveDialog) g_boxHooks.setActiveDialog(nullptr);
            if (g_box == dialog) {
                g_box = nullptr;
                g_boxJobs = 0;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void JobBox_Update(HWND dialog) {
    if (!dialog) return;
    BackgroundJob* running = nullptr;
    LONG percent = 0, total = 0, done = 0;
    BgOps_GetStatus(&running, &percent, &total, &done, nullptr);
    BackgroundJob* job = running ? running : JobOf(dialog);
    // Tested before the interval check, so the word appears at the next tick. Returning here
    // freezes the bars and the time.
    if (BgOps_IsCancelled(job)) {
        SetDlgItemTextA(dialog, kJobBoxText, "Cancelled");
        return;
    }
    const DWORD now = GetTickCount();
    // Unsigned arithmetic keeps this right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    if (now - g_lastRefresh < kJobBoxRefreshMs) return;
    g_lastRefresh = now;
    DWORD start = 0, finishedMs = 0;
    BgOps_GetTimes(&start, &finishedMs);
    // No job counted yet: nothing to divide by.
    const double fraction = total > 0 ? double(percent + 100 * done) / (100.0 * double(total)) : 0.0;
    // Milliseconds times 10000 give 100 ns units. With 3000 ms finished and 2000 ms since start,
    // the sum is 50,000,000, or 5 s.
    LONGLONG elapsed = 0;
    if (done < total) elapsed += LONGLONG(now - start) * 10000;
    if (done > 0) elapsed += LONGLONG(finishedMs) * 10000;
    // The shown time never runs backwards; without progress in time the bars and text are left
    // alone too.
    if (elapsed <= g_lastElapsed) return;
    g_lastElapsed = elapsed;
    SendDlgItemMessageA(dialog, kJobBoxJobBar, KWDBM_SETPOS, TRUE, percent);
    // One job of four done and the next at 50 percent give (50 + 100) / 400 = 0.375, shown as 37.
    // The 0.1 guards the truncation: 0.29 * 100.0 comes out just below 29 and would otherwise show
    // 28.
    SendDlgItemMessageA(dialog, kJobBoxOverallBar, KWDBM_SETPOS, TRUE, LPARAM(LONG(fraction * 100.0 + 0.1)));
    char text[400] = "";
    JobBox_TimeText(elapsed, text, int(sizeof text));
    SetDlgItemTextA(dialog, kJobBoxElapsed, text);
    // Rewritten at each refresh because a different job may be running by now.
    JobBox_FormatText(job, text, int(sizeof text));
    SetDlgItemTextA(dialog, kJobBoxText, text);
}
