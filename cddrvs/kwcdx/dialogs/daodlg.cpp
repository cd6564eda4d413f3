// The disc-at-once burn dialog (KwDAOX_Dialog): drive, speed and options, the time the audio
// needs against the time the disc offers, and the optional erase and the one-pass write of a
// laid-out track list with a progress display. Everything runs on the caller's UI thread; an
// operation's polling loop is the message loop and waits up to 100 ms at a time for a
// message, so the dialog stays responsive without spinning.
#include "cddrvs/kwcdx/dialogs/daodlg.h"

#include "cddrvs/kwcdx/dialogs/burnpoll.h"

#include <cstdio>
#include <cstring>

#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

constexpr UINT kTimerId = 111;
// Milliseconds between two looks at the disc while the dialog is idle. Begin stops this timer for
// a run and Finish starts it again, so the drive is not queried from the timer in the middle of an
// erase or a write.
constexpr UINT kTimerPeriod = 2000;

// The step a run is in. Everything but kIdle blocks a second run, makes Update return at once and
// turns the Cancel button into a question. OnWrite also reads it after a failure to pick the error
// box's last argument.
enum Busy : DWORD { kIdle = 0, kErasing = 1, kWriting = 3 };

constexpr int kOptionControls[] = {202, 1000, 203, 1001, 1002, 1003, 1004, 1005, 1006};
// These controls and kTimeTexts take turns: Begin hides the time texts and shows the progress
// group, Finish does the reverse.
constexpr int kProgressControls[] = {1163, 201, 1161, 1162, 1146, 1147, 1148};
constexpr int kTimeTexts[] = {1139, 1140, 1141, 1142};

// Rewritten by Settings before each erase and each write, so it holds the values of the latest
// step, not of a whole run. Zeroed until the first one.
KWCDBURNSETTINGS g_lastSettings{};

// Lives in a zeroed global block whose pointer sits in DWLP_USER from WM_INITDIALOG to WM_DESTROY.
// The zeroing matters: it means no open device, no timer, options off and kIdle before any of
// these is set.
struct DaoState {
    _kwdaoxburntag job;
    DWORD speed;
    BOOL eject, test, throttle, eraseFirst, close;
    DWORD timerPeriod;
    HKWCD device;
    DWORD framesNeeded;
    UINT_PTR timer;
    DWORD busy;
    BurnRun run;
};

// Lives on Poll's stack for one step. firstTick and firstDone are the baseline of the time
// estimate, taken from the first status that isn't the finished one.
struct DaoProgress {
    HWND overall, buffer, timeLeft, throughput, state;
    DWORD firstTick;
    ULONGLONG firstDone;
    bool started;
};

template <size_t N>
void Show(HWND dlg, const int (&ids)[N], bool show) {
    for (int id : ids) ShowWindow(GetDlgItem(dlg, id), show ? SW_SHOW : SW_HIDE);
}
template <size_t N>
void Enable(HWND dlg, const int (&ids)[N], bool enable) {
    for (int id : ids) EnableWindow(GetDlgItem(dlg, id), enable);
}

// Maps a combo box's item data to a drive. The "No Device Available" entry carries -1, and
// CB_GETITEMDATA also yields -1 when nothing is selected, so both end as nullptr here.
tKWCDDEVICE* DeviceAt(tKWLIST* devices, LONG index) {
    if (!devices || index < 0 || index >= devices->nItems) return nullptr;
    return static_cast<tKWCDDEVICE*>(KwList_Word(devices, index));
}

// Closes the old handle before opening the drive named by job.device, so job.device must be set
// first. The open works on a copy, which keeps the stored description unchanged whatever the call
// does to its argument. After a failure the handle is null, which QueryDevice reports as "No
// Device".
void OpenDevice(DaoState* st) {
    if (st->device) cdr_Close(st->device);
    st->device = nullptr;
    tPARAMETERS_DEVDES copy = st->job.device;
    if (FAILED(cdr_Open(&copy, &st->device))) st->device = nullptr;
}

struct DeviceState {
    bool writable, erasable;
    DWORD freeFrames;
};

// Fills text with a free time or a reason why there is none. The result starts zeroed, so a branch
// sets just what holds: freeFrames stays 0 unless the disc is writable.
DeviceState QueryDevice(DaoState* st, char* text, size_t size) {
    DeviceState d{};
    if (!st->device) {
        std::snprintf(text, size, "No Device");
        return d;
    }
    // Zeroed first, so if the query leaves it untouched the flags read as no disc present.
    _mediainfo info{};
    tCDR_ERRORDATA error{};
    cdr_GetMediaInfo(st->device, &info);
    cdr_GetErrorState(st->device, &error);
    if (!(info.flags & CDRMEDIA_PRESENT)) {
        std::snprintf(text, size, "%s", error.code == 123 ? "Becoming Ready" : "No Disc");
    } else if (info.flags & CDRMEDIA_READONLY) {
        // A disc that can't be written may still be rewritable. It then counts as erasable but not
        // writable, which OnWrite accepts when an erase comes first.
        std::snprintf(text, size, "Read only disc");
        d.erasable = (info.flags & CDRMEDIA_REWRITABLE) != 0;
    } else {
        d.freeFrames = info.freeBlocks;
        CdFormatCdTime(text, info.freeBlocks, FALSE);
        d.writable = true;
        d.erasable = (info.flags & CDRMEDIA_REWRITABLE) != 0;
    }
    return d;
}

// Runs from the timer, at start-up and at the end of a run. It leaves the buttons alone during a
// run, since Begin has disabled them.
void Update(HWND dlg, DaoState* st) {
    if (st->busy != kIdle) return;
    char text[128];
    DeviceState d = QueryDevice(st, text, sizeof text);
    // With no audio to write, the burn button stays disabled even with a blank disc in the drive;
    // erasing is not affected.
    if (st->framesNeeded == 0) d.writable = false;
    EnableWindow(GetDlgItem(dlg, 1137), d.writable);
    EnableWindow(GetDlgItem(dlg, 1143), d.erasable);
    SetDlgItemTextA(dlg, 1142, text);
    CdFormatCdTime(text, st->framesNeeded, TRUE);
    SetDlgItemTextA(dlg, 1140, text);
}

// Lists the drives that can write, with their index in job.devices as item data. Drives without
// that capability are skipped, so positions in the box and indices in the list differ even before
// sorting.
void FillDrives(HWND dlg, DaoState* st) {
    HWND list = GetDlgItem(dlg, 1000);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM("No Device Available"));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(-1));
    // Stays -1 if no listed drive matches job.device, and the loop at the end then selects the "No
    // Device Available" entry, whose data is -1 too.
    LONG chosen = -1;
    for (LONG k = 0; st->job.devices && k < st->job.devices->nItems; ++k) {
        const tKWCDDEVICE* d = DeviceAt(st->job.devices, k);
        if (!d || !(d->caps & CDRDEV_CAN_WRITE)) continue;
        char name[200];
        if (d->des.ids[1] < 0) std::snprintf(name, sizeof name, "%s", d->name);
        else std::snprintf(name, sizeof name, "%s (%d,%d)", d->name, int(d->des.ids[1]), int(d->des.ids[2]));
        i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(name));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(k));
        if (std::strcmp(d->des.vendor, st->job.device.vendor) == 0 &&
            std::strcmp(d->des.product, st->job.device.product) == 0 &&
            std::strcmp(d->des.revision, st->job.device.revision) == 0)
            chosen = k;
    }
    // The list sorts by text: the selection is found by the item data, never by position.
    const LRESULT n = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT k = 0; k < n; ++k)
        if (LONG(SendMessageA(list, CB_GETITEMDATA, WPARAM(k), 0)) == chosen) SendMessageA(list, CB_SETCURSEL, WPARAM(k), 0);
}

// Reads the drive box's current selection, so that box must be filled and selected first. Without
// a drive the list holds just "MAX".
void FillSpeeds(HWND dlg, DaoState* st) {
    HWND drives = GetDlgItem(dlg, 1000);
    const LRESULT sel = SendMessageA(drives, CB_GETCURSEL, 0, 0);
    const tKWCDDEVICE* d = DeviceAt(st->job.devices, LONG(SendMessageA(drives, CB_GETITEMDATA, WPARAM(sel), 0)));
    HWND list = GetDlgItem(dlg, 1001);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (int k = 0; d && k < 7; ++k) {
        if (!(d->caps & CDRDEV_SPEED_BITS[k])) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%dx", CDRDEV_SPEED_FACTORS[k]);
        const LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(CDRDEV_SPEED_BITS[k]));
    }
    const LRESULT max = SendMessageA(list, CB_ADDSTRING, 0, LPARAM("MAX"));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(max), LPARAM(CDR_SPEED_MAX));
    const LRESULT n = SendMessageA(list, CB_GETCOUNT, 0, 0);
    // "MAX" is added unconditionally, so n is at least 1 and n - 1 is a valid position to fall
    // back on when no entry carries the current speed.
    LRESULT select = n - 1;
    for (LRESULT k = 0; k < n; ++k)
        if (DWORD(SendMessageA(list, CB_GETITEMDATA, WPARAM(k), 0)) == st->speed) select = k;
    SendMessageA(list, CB_SETCURSEL, WPARAM(select), 0);
}

// --- progress ---------------------------------------------------------------------------------

const char* StateText(DWORD state) {
    switch (state) {
    case 0: return "Preparing to write";
    case 1: return "Writing leadin";
    case 2: return "Writing tracks";
    case 3: return "Writing leadout";
    case 4: return "Closing disc";
    case 5: return "Erasing";
    case 6: return "Idle";
    case 7: return "Finished";
    default: return "";
    }
}

// A bar of this dialog shows its percentage as its text.
void SetBar(HWND bar, DWORD percent) {
    BurnPoll_SetBar(bar, percent);
    char text[16];
    std::snprintf(text, sizeof text, "%d %%", int(percent));
    BurnPoll_SetText(bar, text);
}

// Rewords the shared time-left text for this dialog. The match is on the exact string
// "Calculating...", so a change of that wording in the shared function would send it into the
// estimate branch.
void TimeLeft(char* out, const DaoProgress& p, DWORD now, DWORD done, DWORD total) {
    CdProgressBox_TimeLeftText(out, p.firstTick, p.firstDone, now, done, total);
    if (std::strcmp(out, "Calculating...") == 0) {
        std::strcpy(out, "Calculating time left:");
        return;
    }
    // A separate buffer is needed because out is both source and target. The prefix has 21
    // characters and %.60s adds at most 60, so with the terminator 82 of the 96 bytes are used.
    char estimate[96];
    std::snprintf(estimate, sizeof estimate, "Estimated time left: %.60s", out);
    std::strcpy(out, estimate);
}

void ProgressUpdate(DaoProgress* p, const KWCDBURNSTATUS& s) {
    // The finished status changes the state line alone; the bars keep their last values until Poll
    // resets them.
    if (s.state == KWCDSTATE_FINISHED) {
        BurnPoll_SetText(p->state, StateText(7));
        return;
    }
    // The product is formed in 64 bits, as done * 100 would overflow a DWORD from 42,949,673 on.
    // For example, 1500 of 6000 gives 25. A total of 0 shows 0 instead of dividing by it.
    SetBar(p->overall, s.total ? DWORD(ULONGLONG(s.done) * 100 / s.total) : 0);
    // Fill level and buffer count each arrive as two 32-bit halves and are joined before the
    // division; 48 filled of 64 gives 75 percent.
    const ULONGLONG filled = ULONGLONG(s.filled) | ULONGLONG(s.filledHigh) << 32;
    const ULONGLONG count = ULONGLONG(s.buffers) | ULONGLONG(s.buffersHigh) << 32;
    SetBar(p->buffer, count ? DWORD(filled * 100 / count) : 0);
    char text[128];
    DaoDlg_ThroughputText(text, sizeof text, s.writeRate);
    BurnPoll_SetText(p->throughput, text);
    const DWORD now = timeGetTime();
    // The first status only sets the baseline. Estimating from it would mean zero elapsed time and
    // zero progress, so the text stays at "Calculating" until the next one.
    if (!p->started) {
        p->started = true;
        p->firstTick = now;
        p->firstDone = s.done;
        BurnPoll_SetText(p->timeLeft, "Calculating time left:");
    } else {
        TimeLeft(text, *p, now, s.done, s.total);
        BurnPoll_SetText(p->timeLeft, text);
    }
    BurnPoll_SetText(p->state, StateText(s.state));
}

void UpdateProgress(void* p, const KWCDBURNSTATUS& status) { ProgressUpdate(static_cast<DaoProgress*>(p), status); }

// Waits for the step's object with the progress display; a quit cancels the run.
template <class Object>
HRESULT Poll(HWND dlg, DaoState* st, Object* object) {
    DaoProgress p{};
    p.overall = GetDlgItem(dlg, 1146);
    p.buffer = GetDlgItem(dlg, 1162);
    p.timeLeft = GetDlgItem(dlg, 1147);
    p.throughput = GetDlgItem(dlg, 1148);
    p.state = GetDlgItem(dlg, 201);
    SendMessageA(p.overall, KWDBM_SETRANGE, 0, 100);
    SendMessageA(p.buffer, KWDBM_SETRANGE, 0, 100);
    BurnPollWait wait{dlg, &st->run, UpdateProgress, &p};
    const HRESULT result = BurnPoll_Wait(&wait, object);
    // The last percentage would otherwise remain as the bar's text and show up again when the next
    // step starts.
    for (HWND bar : {p.overall, p.buffer}) {
        SendMessageA(bar, KWDBM_SETPOS, TRUE, 0);
        SetWindowTextA(bar, "Meter");
    }
    return result;
}

// Used by both Erase and Write. The caller's flags are the base, and the test and throttle options
// are added on top.
KWCDBURNSETTINGS Settings(DaoState* st, DWORD flags) {
    // The settings carry a data rate, as every burner expects.
    KWCDBURNSETTINGS s{st->device, cdr_SpeedIndexToDataRate(st->speed), flags};
    if (st->test) s.flags |= KWCDBURN_TESTWRITE;
    if (st->throttle) s.flags |= KWCDBURN_THROTTLE;
    g_lastSettings = s;
    return s;
}

// Each step runs only if the one before it succeeded, and the burner is released on every path
// once it was obtained. Release comes after Poll because the write is still going on after Start
// returns.
HRESULT Write(HWND dlg, DaoState* st) {
    IKwCDBurnAudioDAO* burner = nullptr;
    HRESULT hr = KwCDGetIKwCDBurnAudioDAO(&burner);
    if (FAILED(hr)) return hr;
    const KWCDBURNSETTINGS s = Settings(st, 0);
    hr = burner->Init(&s);
    // "Burn the disc anyway?" answered No comes back as S_FALSE: nothing is burned.
    if (hr == S_OK) hr = burner->SetTracks(dlg, st->job.tracks);
    // S_FALSE counts as success for SUCCEEDED, so without this conversion a declined burn would go
    // on to SetDiscInfo and Start.
    if (hr == S_FALSE) hr = KWERR_CDX_CANCELLED;
    if (SUCCEEDED(hr)) hr = burner->SetDiscInfo(&st->job.disc);
    if (SUCCEEDED(hr)) hr = burner->SetSource(st->job.source);
    if (SUCCEEDED(hr)) hr = burner->Start();
    if (SUCCEEDED(hr)) hr = Poll(dlg, st, burner);
    burner->Release();
    return hr;
}

HRESULT Erase(HWND dlg, DaoState* st) {
    IKwCDErase* erase = nullptr;
    HRESULT hr = KwCDGetIKwCDErase(&erase);
    if (FAILED(hr)) return hr;
    const KWCDBURNSETTINGS s = Settings(st, 1);
    hr = erase->Init(&s);
    if (SUCCEEDED(hr)) hr = erase->Start();
    if (SUCCEEDED(hr)) hr = Poll(dlg, st, erase);
    erase->Release();
    return hr;
}

// Prepares the dialog for a run but does not set busy; the caller does that when it starts a step.
// A cancel flag left from an earlier run must be cleared here, or OnWrite would report the new run
// as cancelled.
void Begin(HWND dlg, DaoState* st) {
    st->run.cancel = FALSE;
    if (st->timer) KillTimer(dlg, st->timer);
    st->timer = 0;
    EnableWindow(GetDlgItem(dlg, 1137), FALSE);
    EnableWindow(GetDlgItem(dlg, 1143), FALSE);
    Enable(dlg, kOptionControls, false);
    Show(dlg, kTimeTexts, false);
    Show(dlg, kProgressControls, true);
}

// Counterpart of Begin, reached on success and failure alike. busy has to be kIdle before Update
// is called: Update returns early otherwise, and the two buttons would stay disabled until the
// next timer tick.
void Finish(HWND dlg, DaoState* st) {
    Show(dlg, kProgressControls, false);
    Show(dlg, kTimeTexts, true);
    Enable(dlg, kOptionControls, true);
    st->timer = SetTimer(dlg, kTimerId, st->timerPeriod, nullptr);
    st->busy = kIdle;
    Update(dlg, st);
    BurnPoll_EndRun(dlg, 1137, &st->run);
}

// Checks the disc, erases it if asked, writes, then reports. A failure in one stage skips the
// later ones through hr, but the report and Finish still run, so the dialog returns to its idle
// state.
void OnWrite(HWND dlg, DaoState* st) {
    Begin(dlg, st);
    HRESULT hr = S_OK;
    char text[128];
    // Asked again instead of relying on the last Update, since the disc may have been changed
    // since then. The free space is compared only for a writable disc, because freeFrames is 0 for
    // one that must be erased first.
    const DeviceState d = QueryDevice(st, text, sizeof text);
    // Nothing is written (or erased) for audio that cannot fit.
    if (!d.writable && !(st->eraseFirst && d.erasable && !st->test)) hr = KWERR_CDI_BADDISC;
    else if (d.writable && d.freeFrames < st->framesNeeded) hr = KWERR_CDX_NOTENOUGHSPACE;
    // A test write changes nothing on the disc, so it never erases either.
    if (SUCCEEDED(hr) && st->eraseFirst && d.erasable && !st->test) {
        st->busy = kErasing;
        hr = Erase(dlg, st);
    }
    // A cancel or quit during the erase stops the run before the write.
    if (SUCCEEDED(hr) && st->run.cancel) hr = KWERR_CDX_CANCELLED;
    if (SUCCEEDED(hr)) {
        st->busy = kWriting;
        hr = Write(dlg, st);
    }
    // A cancel can arrive while the write still ends with success. Turning it into an error here
    // suppresses both the eject and the success message.
    if (SUCCEEDED(hr) && st->run.cancel) hr = KWERR_CDX_CANCELLED;
    if (SUCCEEDED(hr) && st->eject) cdr_Eject(st->device, 1);
    // busy still names the last step begun: 3 is passed if the run ended in the erase, 1 if it
    // ended in the write or before any step. Finish clears busy, so it must come later.
    KwCDUI_CD_ShowErrorBox(dlg, hr, st->device, st->busy == kErasing ? 3 : 1);
    if (SUCCEEDED(hr)) KwMsgBox(dlg, MB_OK | MB_ICONINFORMATION, "%s", st->test ? "The test burn finished without errors." : "The disc was burned.");
    Finish(dlg, st);
}

void OnErase(HWND dlg, DaoState* st) {
    Begin(dlg, st);
    st->busy = kErasing;
    HRESULT hr = Erase(dlg, st);
    if (SUCCEEDED(hr) && st->eject) cdr_Eject(st->device, 1);
    KwCDUI_CD_ShowErrorBox(dlg, hr, st->device, 3);
    if (SUCCEEDED(hr)) KwMsgBox(dlg, MB_OK | MB_ICONINFORMATION, "The disc was erased.");
    Finish(dlg, st);
}

void ConfirmCancel(DaoState* st) { BurnPoll_AskCancel(st->device, &st->run); }

INT_PTR CALLBACK DaoDlg_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the state and again after WM_DESTROY, so messages
    // outside that span must be checked for it.
    auto* st = reinterpret_cast<DaoState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DaoState));
        st = h ? static_cast<DaoState*>(GlobalLock(h)) : nullptr;
        if (!st) {
            // The pointer is not stored yet, so WM_DESTROY finds null and has nothing to release.
            EndDialog(dlg, 2);
            return TRUE;
        }
        SetWindowLongPtrA(dlg, DWLP_USER, LONG_PTR(st));
        // A member-by-member copy: a drive chosen in the dialog doesn't reach the caller's job,
        // while the device list, tracks and source it points to remain the caller's and must
        // outlive the dialog.
        st->job = *reinterpret_cast<_kwdaoxburntag*>(lParam);
        st->speed = CDR_SPEED_MAX;
        st->timerPeriod = kTimerPeriod;
        st->framesNeeded = st->job.source ? TaoDlg_FramesNeeded(st->job.source) : 0;
        // The order counts: FillSpeeds reads the selection FillDrives makes, and Update queries
        // the handle OpenDevice sets.
        OpenDevice(st);
        FillDrives(dlg, st);
        FillSpeeds(dlg, st);
        Update(dlg, st);
        st->timer = SetTimer(dlg, kTimerId, st->timerPeriod, nullptr);
        Enable(dlg, kOptionControls, true);
        Show(dlg, kTimeTexts, true);
        Show(dlg, kProgressControls, false);
        return TRUE;
    }
    case WM_COMMAND: {
        if (!st) break;
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == 1000 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 1000, CB_GETCURSEL, 0, 0);
            const tKWCDDEVICE* d = DeviceAt(st->job.devices, LONG(SendDlgItemMessageA(dlg, 1000, CB_GETITEMDATA, WPARAM(sel), 0)));
            if (d) st->job.device = d->des;
            else std::memset(&st->job.device, 0, sizeof st->job.device);
            // The buttons and the free time are not refreshed here; the next timer tick does it,
            // within about two seconds.
            FillSpeeds(dlg, st);
            OpenDevice(st);
        } else if (id == 1001 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 1001, CB_GETCURSEL, 0, 0);
            st->speed = DWORD(SendDlgItemMessageA(dlg, 1001, CB_GETITEMDATA, WPARAM(sel), 0));
        } else if (code == BN_CLICKED && id >= 1002 && id <= 1006) {
            const BOOL on = IsDlgButtonChecked(dlg, id) == BST_CHECKED;
            // The order must follow the control ids from 1002 to 1006. For example, 1004 gives
            // index 2, which is eraseFirst.
            BOOL* boxes[] = {&st->close, &st->eject, &st->eraseFirst, &st->test, &st->throttle};
            *boxes[id - 1002] = on;
        } else if (id == 1137 && code == BN_CLICKED) {
            // A run pumps messages while it waits, so a command can arrive here nested inside
            // OnWrite or OnErase. The busy check keeps it from starting a second run.
            if (st->busy == kIdle) OnWrite(dlg, st);
        } else if (id == 1143 && code == BN_CLICKED) {
            if (st->busy == kIdle) OnErase(dlg, st);
        } else if (id == IDCANCEL && code == BN_CLICKED) {
            if (st->busy == kIdle) EndDialog(dlg, 2);
            else ConfirmCancel(st);
        }
        return TRUE;
    }
    case WM_TIMER:
        if (st && wParam == kTimerId) Update(dlg, st);
        return TRUE;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally, hence the mask. Closing the window
        // is swallowed during a run, as the state and device handle are still in use further up
        // the stack.
        if ((wParam & 0xFFF0) == SC_CLOSE && st && st->busy != kIdle) return TRUE;
        break;
    case WM_DESTROY:
        if (st) {
            if (st->timer) KillTimer(dlg, st->timer);
            if (st->device) cdr_Close(st->device);
            SetWindowLongPtrA(dlg, DWLP_USER, 0);
            // Only the locked pointer was kept, so the block's handle is recovered from it.
            GlobalFree(GlobalHandle(st));
        }
        return FALSE;
    default: break;
    }
    return FALSE;
}

}  // namespace

// Counts a kB as 1000 bytes and drops the remainder: 176400 bytes per second is shown as 176 kB/s.
void DaoDlg_ThroughputText(char* out, size_t size, DWORD bytesPerSecond) {
    std::snprintf(out, size, "Throughput: %u kB/s", unsigned(bytesPerSecond / 1000));
}

// The device handle in the returned copy belongs to the dialog, which closes it on a drive change
// and on WM_DESTROY; afterwards only the rate and flags are meaningful.
KWCDBURNSETTINGS DaoDlg_LastSettings() { return g_lastSettings; }

// The dialog's own result is dropped, so S_OK says nothing about whether a disc was burned, the
// user cancelled or the dialog could be set up.
HRESULT KwDAOX_Dialog(HWND owner, _kwdaoxburntag* job) {
    if (!job) return E_POINTER;
    KwDialogBoxParam(KwCdx_Lang(), MAKEINTRESOURCEA(903), owner, DaoDlg_Proc, LPARAM(job));
    return S_OK;
}
