// The render progress dialog (dialog 104): modeless while the job runs, fed by the job's notify
// callback (created at 1, refreshed at the worker's status ticks, destroyed at 2); after the last
// file it waits in a local modal loop with Open Folder and Play, unless the user asked it to
// close on completion.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/shell/apputil.h"
#include "app/shell/frame.h"
#include "app/shell/renderas.h"
#include "app/shell/shell.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

// Follows one render job from start to finish in a single dialog. Render_ProgressNotify creates
// the window, keeps its handle in the job's progress field and passes each status tick to
// Render_ProgressUpdate, which reads the background status and redraws bars, times and text. The
// dialog procedure finds its job through the pointer OnInit stores in DWLP_USER.
// Render_RunCompletionDialog sends kRenderMsgComplete, which sets the job's finished flag, and
// from then on the buttons end a modal loop instead of cancelling work. The timing variables are
// shared by the whole file and restart with each dialog.
constexpr int kIdJobBar = 1241;
constexpr int kIdOverallBar = 1240;
constexpr int kIdStatus = 1244;
constexpr int kIdElapsed = 1245;
constexpr int kIdRemaining = 1238;
constexpr int kIdOpenFolder = 3;
constexpr int kIdPlay = 4;
constexpr int kIdCloseOnComplete = 1135;
constexpr UINT kBarSetRange = 1549;
constexpr UINT kBarSetPos = 1548;

// The job percent last seen and the elapsed time when it changed.
LONG g_lastPercent = -1;
// Held in units of 100 ns, like the elapsed values passed to SetTime.
LONGLONG g_elapsedAtChange = 0;
DWORD g_startTick = 0;

// Null until OnInit has stored the pointer, so callers test the result.
RenderJobRecord* JobOf(HWND dialog) {
    return reinterpret_cast<RenderJobRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// The first output file, else the job's path.
std::string OutputPath(const RenderJobRecord* job) {
    if (job->render && !job->render->files.empty()) return job->render->files.front().path;
    return job->path;
}

// A render with an empty file list gives 0, which is why Render_ProgressUpdate checks the count
// before using it.
LONG FileCount(const RenderJobRecord* job) {
    return job->render ? LONG(job->render->files.size()) : 1;
}

// Takes 100 ns units: 37250000000 is 3725 seconds and shows as 1:02:05. Zero and negative times
// show as 0:00:00, and hours run on past 24.
void SetTime(HWND dialog, int id, LONGLONG time) {
    // Hours, minutes and seconds.
    const long long seconds = time > 0 ? static_cast<long long>(time / 10000000) : 0;
    char text[64] = "";
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    SetDlgItemTextA(dialog, id, text);
}

void Show(HWND dialog, int id, bool show) {
    ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE);
}

void OnInit(HWND dialog, RenderJobRecord* job) {
    // Must come before any message that looks the job up with JobOf.
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(job));
    App_SetActiveDialog(dialog);
    // Over the parent's client area: centred across, a third of the way down.
    HWND parent = GetParent(dialog);
    RECT area{}, box{};
    if (parent) {
        GetClientRect(parent, &area);
        // The count of 2 converts the rectangle's two corners from client to screen coordinates.
        MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&area), 2);
    }
    GetWindowRect(dialog, &box);
    const int w = box.right - box.left, h = box.bottom - box.top;
    // Across, with a parent spanning 100 to 1100 and a dialog 400 wide, (1200 - 400) / 2 puts the
    // left edge at 400, leaving 300 on both sides.
    SetWindowPos(dialog, nullptr, (area.left + area.right - w) / 2, (area.top + area.bottom - h) / 3, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    for (int bar : {kIdJobBar, kIdOverallBar}) {
        SendDlgItemMessageA(dialog, bar, kBarSetRange, TRUE, 100);
        SendDlgItemMessageA(dialog, bar, kBarSetPos, TRUE, 0);
    }
    char text[400] = "";
    Render_JobText(job, text, int(sizeof text));
    SetDlgItemTextA(dialog, kIdStatus, text);
    SetTime(dialog, kIdElapsed, 0);
    SetTime(dialog, kIdRemaining, 0);
    // No first reading of 0 or more equals -1, so the first update always records a change.
    g_lastPercent = -1;
    g_elapsedAtChange = 0;
    g_startTick = GetTickCount();
    if (job->showOpenPlay) {
        const bool several = FileCount(job) > 1;
        // Play and Open Folder stay disabled until OnComplete. With several files there is no
        // single one to play, so Play is hidden as well.
        EnableWindow(GetDlgItem(dialog, kIdPlay), FALSE);
        Show(dialog, kIdPlay, !several);
        EnableWindow(GetDlgItem(dialog, kIdOpenFolder), FALSE);
        Show(dialog, kIdCloseOnComplete, true);
        CheckDlgButton(dialog, kIdCloseOnComplete, Prefs_Get()->closeRenderDialogOnComplete ? BST_CHECKED : BST_UNCHECKED);
    } else {
        Show(dialog, kIdOpenFolder, false);
        Show(dialog, kIdPlay, false);
        Show(dialog, kIdCloseOnComplete, false);
    }
}

void OnComplete(HWND dialog, RenderJobRecord* job) {
    // Set even for jobs without the extra buttons: it stops further refreshes and turns IDCANCEL
    // from cancelling into closing.
    job->finished = TRUE;
    if (!job->showOpenPlay) return;
    if (FileCount(job) == 1) EnableWindow(GetDlgItem(dialog, kIdPlay), TRUE);
    EnableWindow(GetDlgItem(dialog, kIdOpenFolder), TRUE);
    SetDlgItemTextA(dialog, IDCANCEL, "Close");
    char text[400] = "";
    const std::string path = OutputPath(job);
    KwPrintFN(text, int(sizeof text), "Rendering complete: %s", KwGetFileNamePtrA(path.c_str()));
    SetDlgItemTextA(dialog, kIdStatus, text);
    // Render_ProgressUpdate returns early once the job is finished, so the bars are filled here or
    // they would stay at the last tick's value.
    SendDlgItemMessageA(dialog, kIdJobBar, kBarSetPos, TRUE, 100);
    SendDlgItemMessageA(dialog, kIdOverallBar, kBarSetPos, TRUE, 100);
    SetTime(dialog, kIdRemaining, 0);
    if (g_app.context) Frame_EnablePanes(g_app.context, TRUE);
}

// Does nothing while the dialog is still modeless or when the running loop belongs to another
// window, so a button press cannot end someone else's loop.
void EndWith(HWND dialog, LONG_PTR result) {
    if (App_IsModalLoopRunning() && App_GetModalWindow() == dialog) App_EndModalLoop(dialog, result);
}

void OnCommand(HWND dialog, RenderJobRecord* job, int id) {
    switch (id) {
        case IDCANCEL:
            // During the render this only asks for cancellation; the window stays until notify
            // code 2 destroys it.
            if (job && job->finished)
                EndWith(dialog, IDCANCEL);
            else
                BgOps_CancelCurrentJob();
            return;
        case kIdOpenFolder: {
            std::string folder = job ? OutputPath(job) : std::string();
            const size_t slash = folder.find_last_of('/');
            // The slash is kept, so "/out/clip.wav" gives "/out/" and a file in the root gives
            // "/". A bare file name, or no job, gives the current folder.
            folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
            App_ShellOpenFile(folder.c_str());
            EndWith(dialog, kIdOpenFolder);
            return;
        }
        case kIdPlay:
            if (!job || !App_ShellOpenFile(OutputPath(job).c_str()))
                KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s",
                         "An error occured trying to open the file with the associated player. Please verify that "
                         "you have a player application associated with the render file type.");
            // The loop ends even when the player could not be opened.
            EndWith(dialog, kIdPlay);
            return;
        case kIdCloseOnComplete:
            // Stored at the click, so the choice holds however the dialog is closed later.
            Prefs_Get()->closeRenderDialogOnComplete = IsDlgButtonChecked(dialog, kIdCloseOnComplete) == BST_CHECKED;
            return;
        default:
            return;
    }
}

}  // namespace

INT_PTR CALLBACK Render_ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInit(dialog, reinterpret_cast<RenderJobRecord*>(lParam));
            return TRUE;
        case WM_COMMAND:
            OnCommand(dialog, JobOf(dialog), LOWORD(wParam));
            return TRUE;
        case kRenderMsgComplete:
            if (RenderJobRecord* job = JobOf(dialog)) OnComplete(dialog, job);
            return TRUE;
        case WM_DESTROY:
            App_SetActiveDialog(nullptr);
            return FALSE;
        default:
            return FALSE;
    }
}

// Below 4 percent the total is taken as 25 times the elapsed time, which avoids dividing by a tiny
// share. After that it is the time of the last percent change divided by the share: 25 percent
// reached at 60 s gives 240 s, so at 70 s there are 170 s left. Using the change time lets the
// figure count down between changes. From 1.0 up the result is 0.
LONGLONG Render_EstimateRemaining(double f, LONGLONG elapsed, LONGLONG atChange) {
    double total = 0.0;
    if (f < 0.04)
        total = 25.0 * double(elapsed);
    else if (f < 1.0)
        total = double(atChange) / f;
    const LONGLONG remaining = LONGLONG(total) - elapsed;
    return remaining > 0 && f < 1.0 ? remaining : 0;
}

void Render_ProgressUpdate(HWND dialog, RenderJobRecord* job) {
    if (!dialog || !job) return;
    if (BgOps_IsCancelled(job)) {
        SetDlgItemTextA(dialog, kIdStatus, "Render canceled by user...");
        // Posted rather than sent, so this update returns before OnCommand ends the modal loop.
        if (job->finished) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (job->finished) return;
    LONG percent = 0, queued = 0, done = 0;
    BgOps_GetStatus(nullptr, &percent, &queued, &done, nullptr);
    // This job is the one running: its own files make the overall share.
    const LONG count = FileCount(job);
    const double f = count > 0 ? double(percent) / 100.0 : 0.0;
    // The unsigned subtraction stays right across one wrap of the tick counter, and widening
    // before the multiplication keeps the product from overflowing.
    const LONGLONG elapsed = LONGLONG(GetTickCount() - g_startTick) * 10000;
    if (percent != g_lastPercent) {
        g_lastPercent = percent;
        g_elapsedAtChange = elapsed;
    }
    SetTime(dialog, kIdElapsed, elapsed);
    SetTime(dialog, kIdRemaining, Render_EstimateRemaining(f, elapsed, g_elapsedAtChange));
    // The job bar shows the running file, the overall bar the whole job.
    const LONG written = job->filesWritten;
    // Scales the job's percent to files and takes off those already written: 3 files at 50 percent
    // with 1 written gives 150 - 100 = 50.
    LONG filePercent = count > 0 ? percent * count - written * 100 : percent;
    // Rounding can put the two figures slightly out of step: 33 percent of 3 files with 1 written
    // gives -1.
    if (filePercent < 0) filePercent = 0;
    if (filePercent > 100) filePercent = 100;
    SendDlgItemMessageA(dialog, kIdJobBar, kBarSetPos, TRUE, LPARAM(filePercent));
    // The 0.1 makes up for truncation: 0.29 * 100.0 comes out just under 29 and would show as 28.
    SendDlgItemMessageA(dialog, kIdOverallBar, kBarSetPos, TRUE, LPARAM(LONG(f * 100.0 + 0.1)));
    char text[400] = "";
    Render_JobText(job, text, int(sizeof text));
    SetDlgItemTextA(dialog, kIdStatus, text);
}

void Render_ProgressNotify(void*, BackgroundJob* base, UINT code) {
    auto* job = static_cast<RenderJobRecord*>(base);
    // The work function identifies a render job; until it matches, nothing but the base class's
    // fields may be read through the cast pointer.
    if (!job || job->work != Render_JobWork) return;
    FrameContext* c = g_app.context;
    switch (code) {
        case 1: {
            HWND parent = c ? c->frame : g_app.frame;
            if (!parent) return;
            // OnInit runs inside this call, before job->progress is set.
            HWND dialog = KwCreateDialogParam(g_app.lang, MAKEINTRESOURCEA(104), parent, Render_ProgressDlgProc,
                                              reinterpret_cast<LPARAM>(job));
            if (!dialog) return;
            job->progress = dialog;
            if (c) c->progressWindow = dialog;
            ShowWindow(dialog, SW_SHOW);
            SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            UpdateWindow(dialog);
            return;
        }
        case 2:
            if (job->progress) DestroyWindow(job->progress);
            // Compared before job->progress is cleared, so the frame forgets the window only if it
            // is this job's.
            if (c && c->progressWindow == job->progress) c->progressWindow = nullptr;
            job->progress = nullptr;
            return;
        case 275:
            Render_ProgressUpdate(job->progress, job);
            return;
        default:
            return;
    }
}

HWND Render_GetJobProgressWindow(BackgroundJob* base) {
    if (!base || base->work != Render_JobWork) return nullptr;
    return static_cast<RenderJobRecord*>(base)->progress;
}

// Returns 0 at once for a job without a progress window. The message is sent, not posted, so the
// finished flag is set before the loop starts and the first click on Close ends it.
LONG_PTR Render_RunCompletionDialog(RenderJobRecord* job) {
    if (!job || !job->progress) return 0;
    SendMessageA(job->progress, kRenderMsgComplete, 0, 0);
    // The user closes it: Close, Open Folder or Play.
    return App_RunModalLoop(job->progress, TRUE, FALSE, nullptr, nullptr, GetDlgItem(job->progress, IDCANCEL));
}
