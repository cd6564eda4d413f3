// The track-at-once burn dialog (taodlg.h). Everything runs on the caller's UI thread; while an
// operation runs, its polling loop is the message loop and waits up to 100 ms at a time for a
// message, so the dialog stays responsive without spinning.
#include "cddrvs/kwcdx/dialogs/taodlg.h"

#include "cddrvs/kwcdx/dialogs/burnpoll.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/lang.h"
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
#include "platform/module.h"
#include "platform/window.h"

namespace {

// Runs a modal dialog that burns, test-burns, closes or erases a disc, and keeps the user's
// choices in the caller's job record. A change of action, drive or speed goes into the job at
// once. Update then asks the drive about its disc and sets texts and controls to match, after a
// change and on a timer. Run turns the action into a chain of steps that each create a burner or
// erase object, start it and wait in Poll. TaoState, held in DWLP_USER, links these parts through
// the open device, the busy stage and the cancel state. The string table behind KwCdx_Lang is
// shared by the whole module.
constexpr UINT kTimerId = 111;
// Milliseconds between two looks at the drive while idle, so a disc put in or taken out shows up
// after about 8 seconds at the latest.
constexpr UINT kTimerPeriod = 8000;

// Anything but kIdle locks the controls and makes Update return at once. kErasing and kClosing
// also refuse a cancel, and kWriting alone shows the buffer and speed details.
enum Busy : DWORD { kIdle = 0, kPreparing = 1, kErasing = 2, kClosing = 3, kWriting = 4 };

// Control groups of the enabling rules.
constexpr int kActionControls[] = {210, 204, 1004, 1002, 1003, 215, 1};
// These stay enabled while idle even if no device is open, so that another drive can be picked;
// 218 is the exception, as it needs an open device.
constexpr int kDriveControls[] = {202, 1000, 203, 1001, 218};
constexpr int kTimeTexts[] = {1141, 1142, 1139, 1140};
constexpr int kProgressControls[] = {206, 1147, 1146};
constexpr int kWriteDetails[] = {1161, 1162, 207, 1148};

// Pairs of control id and help topic, ended by 0, 0. Controls that belong together share a topic,
// as 202 and 1000 do.
constexpr DWORD kHelpTable[] = {210, 1000, 204, 1000, 1004, 1010, 1002, 1020, 1003, 1030, 215, 1035, 202, 1040,
                                1000, 1040, 203, 1050, 1001, 1050, 218, 1055, 1141, 1060, 1142, 1060, 1139, 1070,
                                1140, 1070, 206, 1080, 1147, 1080, 1146, 1090, 1161, 2000, 1162, 2000, 207, 2010,
                                1148, 2010, 1, 2020, 2, 2030, 0, 0};

// Opened on first use or by KwCdx_Initialize, and null again after KwCdx_Terminate.
tKWLANG* g_lang = nullptr;

struct TaoState {
    // Borrowed from the caller of KwTAOX_Dialog and edited in place; it must outlive the dialog.
    _kwtaoxburntag* job;
    DWORD timerPeriod;
    // Owned here: OpenDevice closes it before opening another, OnDestroy closes the last one. Null
    // means that no drive is chosen or that opening failed.
    HKWCD device;
    // 0 when the job has no usable audio source, which Update takes as nothing to burn.
    DWORD framesNeeded;
    UINT_PTR timer;
    DWORD busy;
    BurnRun run;
};

// Lives on Poll's stack for one step, so the time estimate starts afresh with each step instead of
// mixing the rates of, say, a test and a real burn.
struct ProgressBox {
    HWND overall, buffer, timeLeft, speed, close;
    DWORD firstTick;
    ULONGLONG firstDone;
    bool started;
    BOOL test;
};

// A snapshot from one query. A value-initialised one allows nothing, which is what the no-device
// and no-disc cases return.
struct DeviceState {
    bool noDevice, writable, closable, erasable;
    DWORD freeFrames;
};

void Show(HWND dlg, const int* ids, size_t n, bool show) {
    for (size_t i = 0; i < n; ++i) ShowWindow(GetDlgItem(dlg, ids[i]), show ? SW_SHOW : SW_HIDE);
}
void Enable(HWND dlg, const int* ids, size_t n, bool enable) {
    for (size_t i = 0; i < n; ++i) EnableWindow(GetDlgItem(dlg, ids[i]), enable);
}
template <size_t N>
void Show(HWND dlg, const int (&ids)[N], bool show) {
    Show(dlg, ids, N, show);
}
template <size_t N>
void Enable(HWND dlg, const int (&ids)[N], bool enable) {
    Enable(dlg, ids, N, enable);
}

bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

// The caller must release the result. Null when the job has no source or the source lacks the
// audio interface.
IKwCDAudioSource* AudioSource(_kwtaoxburntag* job) {
    IKwCDAudioSource* source = nullptr;
    if (job->source) job->source->QueryInterface(IID_IKwCDAudioSource, reinterpret_cast<void**>(&source));
    return source;
}

void SetLoopOnly(_kwtaoxburntag* job, BOOL loop) {
    if (IKwCDAudioSource* s = AudioSource(job)) {
        s->SetLoopOnly(loop);
        s->Release();
    }
}

DWORD FramesNeeded(_kwtaoxburntag* job) {
    IKwCDAudioSource* s = AudioSource(job);
    if (!s) return 0;
    const DWORD n = TaoDlg_FramesNeeded(s);
    s->Release();
    return n;
}

// Fills text with the free time or with the reason there is none. CdFormatCdTime takes no size, so
// the buffer must hold its longest text whatever size says; the callers here pass 128 bytes.
DeviceState QueryDevice(HWND dlg, TaoState* st, char* text, size_t size) {
    DeviceState d{};
    d.noDevice = st->device == nullptr;
    if (d.noDevice) {
        std::snprintf(text, size, "No Device");
        return d;
    }
    HCURSOR old = SetCursor(KwGetUICursor(32514));
    // Zeroed first, so a query that fills in nothing reads as no disc present.
    _mediainfo info{};
    tCDR_ERRORDATA error{};
    cdr_GetMediaInfo(st->device, &info);
    cdr_GetErrorState(st->device, &error);
    SetCursor(old);
    (void)dlg;
    if (!(info.flags & CDRMEDIA_PRESENT)) {
        std::snprintf(text, size, "%s", error.code == 123 ? "Becoming Ready" : "No Disc");
    } else if (info.flags & CDRMEDIA_READONLY) {
        std::snprintf(text, size, "Read only disc");
        // A rewritable disc that can't be written further can still be erased, so this flag is
        // kept apart from writable.
        d.erasable = (info.flags & CDRMEDIA_REWRITABLE) != 0;
    } else {
        d.freeFrames = info.freeBlocks;
        // Free time is rounded down here, while Update rounds the needed time up, so the two texts
        // don't make a tight fit look roomier than it is.
        CdFormatCdTime(text, info.freeBlocks, FALSE);
        d.writable = true;
        d.closable = !(info.flags & CDRMEDIA_NOTCLOSABLE);
        d.erasable = (info.flags & CDRMEDIA_REWRITABLE) != 0;
    }
    return d;
}

void EnableControls(HWND dlg, DWORD busy, DWORD action, const DeviceState& d, bool blocked) {
    // Button 2 is in none of the groups, so it stays usable as Cancel during a run. The device
    // state isn't looked at in this branch.
    if (busy == kErasing || busy == kClosing || busy == kWriting || busy == kPreparing) {
        Enable(dlg, kActionControls, false);
        Enable(dlg, kDriveControls, false);
        Show(dlg, kTimeTexts, false);
        Show(dlg, kProgressControls, true);
        Show(dlg, kWriteDetails, busy == kWriting);
        return;
    }
    Enable(dlg, kDriveControls, true);
    Show(dlg, kTimeTexts, true);
    Show(dlg, kProgressControls, false);
    Show(dlg, kWriteDetails, false);
    if (d.noDevice || blocked) {
        Enable(dlg, kActionControls, false);
        // Eject remains possible with a disc that allows no action, so that it can be swapped.
        EnableWindow(GetDlgItem(dlg, 218), !d.noDevice);
        return;
    }
    EnableWindow(GetDlgItem(dlg, 210), TRUE);
    EnableWindow(GetDlgItem(dlg, 204), TRUE);
    bool start = false, erase = false, close = false, eject = false, loop = false;
    // Actions as Run carries them out: 0 burns, 1 tests and then burns, 2 tests, 3 closes, 4
    // erases. The start button needs the matching ability of the disc, and an option box is
    // enabled where it makes sense. A test, for example, offers the loop option but no erase,
    // close or eject.
    switch (action) {
    case 0:
    case 1:
        start = d.writable;
        erase = d.erasable;
        close = eject = loop = true;
        break;
    case 2:
        start = d.writable;
        loop = true;
        break;
    case 3:
        start = d.closable;
        eject = true;
        break;
    default:
        start = d.erasable;
        eject = true;
        break;
    }
    EnableWindow(GetDlgItem(dlg, 1), start);
    EnableWindow(GetDlgItem(dlg, 1004), erase);
    EnableWindow(GetDlgItem(dlg, 1002), close);
    EnableWindow(GetDlgItem(dlg, 1003), eject);
    EnableWindow(GetDlgItem(dlg, 215), loop);
}

void Update(HWND dlg, TaoState* st) {
    // The timer and the controls call this freely. During a run it must not query the drive or
    // re-enable the controls that Stage has locked.
    if (st->busy != kIdle) return;
    char text[128];
    DeviceState d = QueryDevice(dlg, st, text, sizeof text);
    // Without audio nothing can be burned, yet closing and erasing remain available because their
    // flags are left alone.
    if (st->framesNeeded == 0) d.writable = false;
    SetDlgItemTextA(dlg, 1142, text);
    CdFormatCdTime(text, st->framesNeeded, TRUE);
    SetDlgItemTextA(dlg, 1140, text);
    const bool blocked = d.noDevice || !(d.closable || d.writable || d.erasable);
    EnableControls(dlg, kIdle, st->job->action, d, blocked);
}

void FillActions(HWND dlg, _kwtaoxburntag* job) {
    HWND list = GetDlgItem(dlg, 204);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT select = 0;
    // The texts are strings 1 to 5 for codes 0 to 4. The code travels as item data, so the
    // selection handler doesn't depend on an item's position. A job with an unknown action gets
    // item 0 selected.
    for (DWORD code = 0; code <= 4; ++code) {
        const LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), code + 1)));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(code));
        if (code == job->action) select = i;
    }
    SendMessageA(list, CB_SETCURSEL, WPARAM(select), 0);
}

// Index -1, the item data of the entry without a drive, gives null like any index out of range.
// The record belongs to the job's list.
tKWCDDEVICE* DeviceAt(_kwtaoxburntag* job, LONG index) {
    if (!job->devices || index < 0 || index >= job->devices->nItems) return nullptr;
    return static_cast<tKWCDDEVICE*>(KwList_Word(job->devices, index));
}

// Compares the identity strings and leaves out the ids, so a drive is still recognised if its
// address has changed.
bool SameDevice(const tPARAMETERS_DEVDES& a, const tPARAMETERS_DEVDES& b) {
    return std::strcmp(a.vendor, b.vendor) == 0 && std::strcmp(a.product, b.product) == 0 &&
           std::strcmp(a.revision, b.revision) == 0;
}

void FillDrives(HWND dlg, _kwtaoxburntag* job) {
    HWND list = GetDlgItem(dlg, 1000);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), 284)));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(-1));
    LRESULT select = 0;
    for (LONG k = 0; job->devices && k < job->devices->nItems; ++k) {
        const tKWCDDEVICE* d = DeviceAt(job, k);
        // Drives that can't write are skipped, so positions in the box and in the job's list can
        // differ. The item data therefore holds k, the list index that DeviceAt expects.
        if (!d || !(d->caps & CDRDEV_CAN_WRITE)) continue;
        char name[200];
        if (d->des.ids[1] < 0) std::snprintf(name, sizeof name, "%s", d->name);
        else std::snprintf(name, sizeof name, "%s (%d,%d)", d->name, int(d->des.ids[1]), int(d->des.ids[2]));
        i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(name));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(k));
        if (SameDevice(d->des, job->device)) select = i;
    }
    SendMessageA(list, CB_SETCURSEL, WPARAM(select), 0);
}

// Reads the drive from the selection in control 1000, so FillDrives must have run before it.
void FillSpeeds(HWND dlg, _kwtaoxburntag* job) {
    HWND drives = GetDlgItem(dlg, 1000);
    const LRESULT sel = SendMessageA(drives, CB_GETCURSEL, 0, 0);
    const LONG data = LONG(SendMessageA(drives, CB_GETITEMDATA, WPARAM(sel), 0));
    const tKWCDDEVICE* d = data >= 0 ? DeviceAt(job, data) : nullptr;
    if (data >= 0 && !d) return;
    HWND list = GetDlgItem(dlg, 1001);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT select = -1, i = 0;
    for (int k = 0; d && k < 7; ++k) {
        // Item data is the capability bit itself, the same form in which job->speed is kept. A
        // drive offers just the speeds whose bits are in its caps.
        if (!(d->caps & CDRDEV_SPEED_BITS[k])) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%dx", CDRDEV_SPEED_FACTORS[k]);
        i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(CDRDEV_SPEED_BITS[k]));
        if (job->speed == CDRDEV_SPEED_BITS[k]) select = i;
    }
    // The maximum entry is added last, even without a drive, so the box is never empty. It is also
    // what gets selected if the job's speed isn't among those listed.
    i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), 285)));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(CDR_SPEED_MAX));
    SendMessageA(list, CB_SETCURSEL, WPARAM(select >= 0 ? select : i), 0);
}

void OpenDevice(TaoState* st) {
    if (st->device) cdr_Close(st->device);
    st->device = nullptr;
    // cdr_Open takes a pointer it could write through; the copy keeps the job's own record as
    // chosen.
    tPARAMETERS_DEVDES copy = st->job->device;
    if (FAILED(cdr_Open(&copy, &st->device))) st->device = nullptr;
}

// --- progress ---------------------------------------------------------------------------------

const char* StageText(DWORD state, BOOL test) {
    switch (state) {
    case 0: return "Preparing to burn";
    case 1: return "Writing lead-in";
    case 2: return test ? "Test burning audio" : "Burning audio";
    case 3: return "Writing lead-out";
    case 4: return "Closing disc";
    case 5: return "Erasing disc";
    case 6: return "Idle";
    case 7: return "Finished";
    default: return "";
    }
}


void ProgressAttach(HWND dlg, ProgressBox* box, BOOL test) {
    *box = ProgressBox{};
    box->overall = GetDlgItem(dlg, 1146);
    box->buffer = GetDlgItem(dlg, 1162);
    box->timeLeft = GetDlgItem(dlg, 1147);
    box->speed = GetDlgItem(dlg, 1148);
    box->close = GetDlgItem(dlg, 2);
    box->test = test;
    // Both bars run from 0 to 100 because ProgressUpdate passes percentages, not raw counts.
    SendMessageA(box->overall, KWDBM_SETRANGE, 0, 100);
    SendMessageA(box->buffer, KWDBM_SETRANGE, 0, 100);
    SetWindowTextA(box->close, "Cancel");
}

void ProgressUpdate(ProgressBox* box, const KWCDBURNSTATUS& st) {
    char text[128];
    if (st.state == KWCDSTATE_FINISHED) {
        BurnPoll_SetText(box->overall, "Finished");
        return;
    }
    const DWORD percent = st.total ? DWORD(st.done * 100u / st.total) : 0;
    BurnPoll_SetBar(box->overall, percent);
    // The buffer counts arrive as two 32-bit halves and are joined before use. With 3 of 4 buffers
    // filled, the bar shows "75 %"; a count of 0 shows 0 instead of dividing by it.
    const ULONGLONG filled = ULONGLONG(st.filled) | ULONGLONG(st.filledHigh) << 32;
    const ULONGLONG count = ULONGLONG(st.buffers) | ULONGLONG(st.buffersHigh) << 32;
    const DWORD buffer = count ? DWORD(filled * 100 / count) : 0;
    BurnPoll_SetBar(box->buffer, buffer);
    std::snprintf(text, sizeof text, "%d %%", int(buffer));
    BurnPoll_SetText(box->buffer, text);
    // 176400 bytes a second is CD audio at normal speed (44100 samples of 4 bytes). Working in
    // tenths avoids floating point: 2,000,000 bytes a second gives 113, shown as "11.3x".
    const DWORD tenths = DWORD(ULONGLONG(st.writeRate) * 10 / 176400);
    std::snprintf(text, sizeof text, "%d.%dx", int(tenths / 10), int(tenths % 10));
    BurnPoll_SetText(box->speed, text);
    const DWORD now = timeGetTime();
    // The first status serves as the base for the estimate, so time spent before it doesn't drag
    // the rate down. A time can be worked out from the second status on.
    if (!box->started) {
        box->started = true;
        box->firstTick = now;
        box->firstDone = st.done;
        BurnPoll_SetText(box->timeLeft, "Calculating...");
    } else {
        CdProgressBox_TimeLeftText(text, box->firstTick, box->firstDone, now, st.done, st.total);
        BurnPoll_SetText(box->timeLeft, text);
    }
    // The stage's name with the percentage done.
    std::snprintf(text, sizeof text, "%s %d %%", StageText(st.state, box->test), int(percent));
    BurnPoll_SetText(box->overall, text);
}

void ProgressComplete(ProgressBox* box) {
    SendMessageA(box->overall, KWDBM_SETPOS, TRUE, 0);
    SendMessageA(box->buffer, KWDBM_SETPOS, TRUE, 0);
    SetWindowTextA(box->overall, "Completed");
    SetWindowTextA(box->buffer, "");
    SetWindowTextA(box->timeLeft, "0 Seconds");
    SetWindowTextA(box->close, "Close");
}

// The message that a run ended well, by its action.
const char* DoneText(DWORD action) {
    switch (action) {
    case 0:
    case 1: return "The disc was burned.";
    case 2: return "The test burn finished without errors.";
    case 3: return "The disc was closed.";
    default: return "The disc was erased.";
    }
}

// BurnPollWait carries the display as an untyped pointer; here it is the ProgressBox that Poll set
// up.
void UpdateBox(void* box, const KWCDBURNSTATUS& status) { ProgressUpdate(static_cast<ProgressBox*>(box), status); }

// Waits for the step's object with the progress display; a quit cancels the run.
template <class Object>
HRESULT Poll(HWND dlg, TaoState* st, Object* object, BOOL test) {
    ProgressBox box;
    ProgressAttach(dlg, &box, test);
    BurnPollWait wait{dlg, &st->run, UpdateBox, &box};
    const HRESULT result = BurnPoll_Wait(&wait, object);
    ProgressComplete(&box);
    return result;
}

DWORD DataRate(TaoState* st) { return cdr_SpeedIndexToDataRate(st->job->speed); }

// The calls must go in the order Init, AddSource, Start, Poll. A failure skips the remaining calls
// but still reaches the releases at the end.
HRESULT BurnTrack(HWND dlg, TaoState* st, BOOL test, BOOL loopOnly) {
    if (!st->job->source) return KWERR_CDX_NOSOURCE;
    IKwCDBurnAudioTAO* burner = nullptr;
    HRESULT hr = KwCDGetIKwCDBurnAudioTAO(&burner);
    if (FAILED(hr)) return hr;
    KWCDBURNSETTINGS s{st->device, DataRate(st), test ? KWCDBURN_TESTWRITE : 0};
    IKwCDAudioSource* source = nullptr;
    hr = burner->Init(&s);
    if (SUCCEEDED(hr)) {
        // Set before the source is handed over, so the burner gets it already switched to the loop
        // or the full length.
        SetLoopOnly(st->job, loopOnly);
        source = AudioSource(st->job);
        hr = source ? burner->AddSource(source) : KWERR_CDX_NOSOURCE;
    }
    if (SUCCEEDED(hr)) hr = burner->Start();
    if (SUCCEEDED(hr)) hr = Poll(dlg, st, burner, test);
    // This reference is held until Poll has returned, which keeps the source alive for the whole
    // write.
    if (source) source->Release();
    burner->Release();
    return hr;
}

// Works like BurnTrack without a source: CloseSession takes the place of Start, and the same
// polling waits for it.
HRESULT CloseDisc(HWND dlg, TaoState* st) {
    IKwCDBurnAudioTAO* burner = nullptr;
    HRESULT hr = KwCDGetIKwCDBurnAudioTAO(&burner);
    if (FAILED(hr)) return hr;
    KWCDBURNSETTINGS s{st->device, DataRate(st), 0};
    hr = burner->Init(&s);
    if (SUCCEEDED(hr)) hr = burner->CloseSession();
    if (SUCCEEDED(hr)) hr = Poll(dlg, st, burner, FALSE);
    burner->Release();
    return hr;
}

HRESULT EraseDisc(HWND dlg, TaoState* st) {
    IKwCDErase* erase = nullptr;
    HRESULT hr = KwCDGetIKwCDErase(&erase);
    if (FAILED(hr)) return hr;
    KWCDBURNSETTINGS s{st->device, DataRate(st), 1};
    hr = erase->Init(&s);
    if (SUCCEEDED(hr)) hr = erase->Start();
    if (SUCCEEDED(hr)) hr = Poll(dlg, st, erase, FALSE);
    erase->Release();
    return hr;
}

// Meant for the busy stages. The empty DeviceState is fine there because EnableControls returns
// before reading it.
void Stage(HWND dlg, TaoState* st, DWORD busy) {
    st->busy = busy;
    EnableControls(dlg, busy, st->job->action, DeviceState{}, false);
}

// Carries out the chosen action from start to message. Messages are still handled while a step is
// polled, so the action and the boxes are read once up front and the chain can't change midway.
void Run(HWND dlg, TaoState* st) {
    if (st->timer) KillTimer(dlg, st->timer);
    st->timer = 0;
    Stage(dlg, st, kPreparing);
    // Clears a cancel left from an earlier run, which would otherwise stop the first step.
    st->run.cancel = FALSE;
    char text[128];
    const DeviceState d = QueryDevice(dlg, st, text, sizeof text);
    const BOOL loop = Checked(dlg, 215), erase = Checked(dlg, 1004), eject = Checked(dlg, 1003), close = Checked(dlg, 1002);
    const DWORD action = st->job->action;
    HRESULT hr = S_OK;
    // Names the last step that really began, so that an error can be matched to its operation.
    DWORD last = kPreparing;
    // A cancelled or interrupted run stops before its next step (no disc is closed after a
    // cancelled track) and says so.
    auto step = [&](DWORD busy, auto&& fn) {
        // An earlier failure is kept and outranks a later cancel. After a failed test, for
        // example, the real burn and the closing are both skipped and the test's error is
        // reported.
        if (FAILED(hr)) return;
        if (st->run.cancel) {
            hr = KWERR_CDX_CANCELLED;
            return;
        }
        last = busy;
        Stage(dlg, st, busy);
        hr = fn();
    };
    if (action <= 2) {
        if (d.freeFrames < st->framesNeeded) hr = KWERR_CDX_NOTENOUGHSPACE;
        // A test never erases: the erase box only counts for the burning actions.
        if (erase && d.erasable && action != 2) step(kErasing, [&] { return EraseDisc(dlg, st); });
        // Action 1 passes through here and then through the real burn below, so the disc is
        // written only after the test has succeeded.
        if (action == 1 || action == 2) step(kWriting, [&] { return BurnTrack(dlg, st, TRUE, loop); });
        if (action == 0 || action == 1) {
            step(kWriting, [&] { return BurnTrack(dlg, st, FALSE, loop); });
            if (close) step(kClosing, [&] { return CloseDisc(dlg, st); });
            if (eject && SUCCEEDED(hr)) cdr_Eject(st->device, 1);
        }
    } else if (action == 3) {
        step(kClosing, [&] { return CloseDisc(dlg, st); });
        if (eject && SUCCEEDED(hr)) cdr_Eject(st->device, 1);
    } else {
        step(kErasing, [&] { return EraseDisc(dlg, st); });
        if (eject && SUCCEEDED(hr)) cdr_Eject(st->device, 1);
    }
    // No further step looks at the flag after the last one, so a cancel that came during it is
    // turned into a result here.
    if (SUCCEEDED(hr) && st->run.cancel) hr = KWERR_CDX_CANCELLED;
    // Stays -1 if the run ended before any step began, as it does when the disc has too little
    // space.
    const int operation = last == kErasing ? 3 : last == kClosing ? 4 : last == kWriting ? 1 : -1;
    KwCDUI_CD_ShowErrorBox(dlg, hr, st->device, operation);
    if (SUCCEEDED(hr)) KwMsgBox(dlg, MB_OK | MB_ICONINFORMATION, "%s", DoneText(action));
    // Must come before Update, which does nothing while busy is set.
    st->busy = kIdle;
    Update(dlg, st);
    st->timer = SetTimer(dlg, kTimerId, st->timerPeriod, nullptr);
    BurnPoll_EndRun(dlg, 1, &st->run);
}

void ConfirmCancel(TaoState* st) {
    // Erasing and closing are left to finish. Cancelling is open to the preparing and writing
    // stages, where the user is asked first.
    if (st->busy == kErasing || st->busy == kClosing) {
        KwMsgBox(nullptr, 0x110, "Warning: This operation cannot be cancelled. Please wait until the operation finishes");
        return;
    }
    BurnPoll_AskCancel(st->device, &st->run);
}

// WM_DESTROY reaches a window before its children are destroyed, so the boxes can still be read.
// This runs however the dialog is left, so the options are saved after Cancel too.
void OnDestroy(HWND dlg, TaoState* st) {
    if (st->timer) KillTimer(dlg, st->timer);
    if (st->device) cdr_Close(st->device);
    DWORD options = 0;
    // The same bits that WM_INITDIALOG reads: 1 erase, 2 close, 4 eject, 8 loop. Erase and eject
    // ticked together give 5.
    if (Checked(dlg, 1004)) options |= 1;
    if (Checked(dlg, 1002)) options |= 2;
    if (Checked(dlg, 1003)) options |= 4;
    if (Checked(dlg, 215)) options |= 8;
    st->job->options = options;
    // Messages that arrive after this find null and are passed over, as the state is about to be
    // freed.
    SetWindowLongPtrA(dlg, DWLP_USER, 0);
    GlobalFree(GlobalHandle(st));
}

INT_PTR CALLBACK TaoDlg_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* st = reinterpret_cast<TaoState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TaoState));
        st = h ? static_cast<TaoState*>(GlobalLock(h)) : nullptr;
        if (!st) {
            EndDialog(dlg, 2);
            return TRUE;
        }
        SetWindowLongPtrA(dlg, DWLP_USER, LONG_PTR(st));
        st->job = reinterpret_cast<_kwtaoxburntag*>(lParam);
        st->timerPeriod = kTimerPeriod;
        if (st->job->source) {
            // The loop setting must be in place before the frames are counted, as it decides how
            // much audio the source offers.
            SetLoopOnly(st->job, (st->job->options & 8) ? TRUE : FALSE);
            st->framesNeeded = FramesNeeded(st->job);
        }
        OpenDevice(st);
        CheckDlgButton(dlg, 1004, (st->job->options & 1) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, 1002, (st->job->options & 2) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, 1003, (st->job->options & 4) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, 215, (st->job->options & 8) ? BST_CHECKED : BST_UNCHECKED);
        FillActions(dlg, st->job);
        // The order matters from here: FillSpeeds needs the drive selected by FillDrives, and
        // Update needs the device opened above.
        FillDrives(dlg, st->job);
        FillSpeeds(dlg, st->job);
        Update(dlg, st);
        st->timer = SetTimer(dlg, kTimerId, st->timerPeriod, nullptr);
        // Without flag bit 1 the loop box is hidden, but it keeps its check state, and Run and
        // OnDestroy still read it.
        if (!(st->job->flags & 1)) ShowWindow(GetDlgItem(dlg, 215), SW_HIDE);
        return TRUE;
    }
    case WM_COMMAND: {
        if (!st) break;
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == 204 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 204, CB_GETCURSEL, 0, 0);
            st->job->action = DWORD(SendDlgItemMessageA(dlg, 204, CB_GETITEMDATA, WPARAM(sel), 0));
            Update(dlg, st);
        } else if (id == 1 && code == BN_CLICKED) {
            // The polling loop still delivers clicks, so this test keeps a second run from
            // starting inside the first.
            if (st->busy == kIdle) Run(dlg, st);
        } else if (id == 2 && code == BN_CLICKED) {
            // One button with two roles: it closes the dialog while idle and asks for a cancel
            // during a run.
            if (st->busy == kIdle) EndDialog(dlg, 2);
            else ConfirmCancel(st);
        } else if (id == 215 && code == BN_CLICKED) {
            SetLoopOnly(st->job, Checked(dlg, 215));
            // The length may have changed with the loop setting, so the count is taken again
            // before Update compares it with the disc.
            st->framesNeeded = FramesNeeded(st->job);
            Update(dlg, st);
        } else if (id == 1000 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 1000, CB_GETCURSEL, 0, 0);
            const LONG data = LONG(SendDlgItemMessageA(dlg, 1000, CB_GETITEMDATA, WPARAM(sel), 0));
            // The entry without a drive gives null here and clears the job's drive. The speeds are
            // then refilled and the device reopened to match the new choice.
            const tKWCDDEVICE* d = DeviceAt(st->job, data);
            if (d) st->job->device = d->des;
            else std::memset(&st->job->device, 0, sizeof st->job->device);
            FillSpeeds(dlg, st->job);
            OpenDevice(st);
            Update(dlg, st);
        } else if (id == 1001 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 1001, CB_GETCURSEL, 0, 0);
            st->job->speed = DWORD(SendDlgItemMessageA(dlg, 1001, CB_GETITEMDATA, WPARAM(sel), 0));
        } else if (id == 218 && code == BN_CLICKED) {
            if (st->device) cdr_Eject(st->device, 1);
            Update(dlg, st);
        }
        return TRUE;
    }
    case WM_TIMER:
        if (st && wParam == kTimerId) Update(dlg, st);
        return TRUE;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (info) KwHelp_ContextPopupHelp(0, dlg, 0, info->iCtrlId, kHelpTable, 0);
        return TRUE;
    }
    case WM_DESTROY:
        if (st) OnDestroy(dlg, st);
        return FALSE;
    default: break;
    }
    return FALSE;
}

}  // namespace

// Finds the module from the address of a function inside it, so it works from a DLL without a
// handle passed in. The reference count is left alone, so the handle must not be freed.
HMODULE KwCdx_Module() {
    static HMODULE self = [] {
        HMODULE m = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&KwCdx_Module), &m);
        return m;
    }();
    return self;
}

tKWLANG* KwCdx_Lang() {
    // Falls back to US English (0x0409) if nothing has opened the table yet. A later
    // KwCdx_Initialize keeps that table, so it must be called first for its lcid to count.
    if (!g_lang) KwLang_Open(&g_lang, KwCdx_Module(), 0x0409, 0);
    return g_lang;
}

HRESULT KwCdx_Initialize(HINSTANCE host, DWORD, const char* text, DWORD lcid) {
    // Done before the table is looked at, so a call from another thread sets up the message boxes
    // there even when the strings are already open.
    if (KwMsgBox_AppThread() != GetCurrentThreadId()) KwMsgBoxSetAppData(host, nullptr, text);
    if (g_lang) return S_OK;
    return KwLang_Open(&g_lang, KwCdx_Module(), lcid ? lcid : 0x0409, 0);
}

HRESULT KwCdx_Terminate() {
    if (!g_lang) return S_OK;
    const HRESULT hr = KwLang_Close(g_lang);
    // Cleared even if closing failed, so the next KwCdx_Lang opens a new table instead of using
    // the closed one.
    g_lang = nullptr;
    return hr;
}

DWORD TaoDlg_FramesNeeded(IKwCDAudioSource* source) {
    if (!source) return 0;
    const ULONGLONG samples = ULONGLONG(DWORD(source->GetLength()));  // the low 32 bits
    // A sample takes 4 bytes and a CD audio frame 2352, rounded up to whole frames. 441000 samples
    // make 750 frames, and 900 with the 150 added below. 44100 samples make 75, which is raised to
    // 300 and ends as 450.
    ULONGLONG frames = (samples * 4 + 2351) / 2352;
    // An empty source stays at 0 here and ends as 150, so a result of 0 always means that there
    // was no source.
    if (frames && frames < 300) frames = 300;
    frames += 150;
    return frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(frames);
}

void CdFormatCdTime(char* out, DWORD frames, BOOL round) {
    _cdrmsf msf{};
    cdr_LBAToMSF(&msf, frames);
    DWORD minutes = msf.minutes, seconds = msf.seconds;
    // Any part of a second counts as a full one, and the carry below keeps the seconds under 60: 1
    // minute, 59 seconds and 10 frames becomes "2 minute(s)".
    if (round && msf.frames) ++seconds;
    if (seconds >= 60) {
        seconds -= 60;
        ++minutes;
    }
    if (!minutes) std::sprintf(out, "%u second(s)", unsigned(seconds));
    else if (!seconds) std::sprintf(out, "%u minute(s)", unsigned(minutes));
    else std::sprintf(out, "%u minute(s) %u second(s)", unsigned(minutes), unsigned(seconds));
}

void CdProgressBox_TimeLeftText(char* out, DWORD firstTick, ULONGLONG firstDone, DWORD now, DWORD done, DWORD total) {
    std::strcpy(out, "Calculating...");
    // The unsigned difference stays right when the tick counter wraps past zero. With no time
    // elapsed, "Calculating..." is left standing.
    const LONG elapsed = LONG(now - firstTick);
    if (elapsed <= 0) return;
    // The average rate since the first status, in units per millisecond. If 100 of 1000 units are
    // done after 1000 ms, the rate is 0.1, the other 900 need 9000 ms, and the text is "9
    // Seconds".
    const double rate = (double(done) - double(firstDone)) / double(elapsed);
    if (rate <= 0) return;
    const double ms = double(DWORD(total - done)) / rate;
    // Keeps the seconds within a DWORD, as 4e12 ms is 4,000,000,000 s. Written as a negation so
    // that a NaN is turned away too.
    if (!(ms < 4e12)) return;
    DWORD s = DWORD(ULONGLONG(ms) / 1000);
    DWORD m = s / 60;
    s %= 60;
    // A lone second is dropped, so no singular form is needed: 61 s reads "1 Minute", and 125 s
    // reads "2 Minutes 5 Seconds".
    if (s == 1) s = 0;
    if (s == 0 && m > 0) KwPrintF(out, m > 1 ? "$d Minutes" : "$d Minute", int(m));
    else if (m > 1) KwPrintF(out, "$d Minutes $d Seconds", int(m), int(s));
    else if (m == 1) KwPrintF(out, "$d Minute $d Seconds", int(m), int(s));
    else KwPrintF(out, "$d Seconds", int(s));
}

void KwCdx_SetMsgBoxHook(int (*hook)(void*, HWND, const char*, const char*, unsigned), void* data) {
    // This library's copy of the box code answers on the thread that sets it up.
    if (KwMsgBox_AppThread() != GetCurrentThreadId()) KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
    KwMsgBoxSetHook(hook, data);
    // The hook is passed on to the KwCdi side as well, so boxes raised there reach the same
    // function.
    KwCdi_SetMsgBoxHook(hook, data);
}

// Blocks until the dialog is closed. S_OK says that the job was accepted, not that a disc was
// burned; run errors are shown to the user inside the dialog.
HRESULT KwTAOX_Dialog(HWND owner, _kwtaoxburntag* job) {
    if (!job) return E_POINTER;
    AutoInsert_HotEnable(FALSE);
    const BOOL agent = SystemAgent_HotEnable(FALSE);
    KwDialogBoxParam(KwCdx_Lang(), MAKEINTRESOURCEA(901), owner, TaoDlg_Proc, LPARAM(job));
    // Puts back the state that the earlier call returned, whereas auto-insert is simply switched
    // on again.
    SystemAgent_HotEnable(agent);
    AutoInsert_HotEnable(TRUE);
    return S_OK;
}
