// The Sync page: which MIDI ports generate time code and clock and which one's incoming time
// code triggers playback, with the frame rates; an Advanced sheet holds the finer settings of
// each configured direction. Sync that ran when the page opened stays stopped while it is open
// and is started again when it closes. The transport is reached through the sheet's hooks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/smpte.h"
#include "platform/controls.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_sync {

constexpr LONGLONG kMs = 10000;  // 100-ns units in a millisecond
constexpr DWORD kUiDirtySync = 0x10;
// The count is measured on midiOutputEnabled but also bounds reads of midiInputEnabled in
// FillDevices and Impl_SyncPage_CheckSyncPortsOf, so the input array must hold at least as many
// entries. A port whose index reaches this limit is treated as disabled.
constexpr size_t kMaxPorts = sizeof(AppPrefs{}.midiOutputEnabled) / sizeof(LONG);
constexpr char kNone[] = "(None)";

// A row pairs the text of a frame-rate list entry with the format code that goes into the entry's
// item data and, once picked, into the preferences.
struct RateRow {
    const char* text;
    DWORD code;
};
// Rows stand in display order, not in code order (the first row carries code 5), so a list index
// must not be used as a code. The first row is also the one FillRates shows when the stored code
// matches none of them.
constexpr RateRow kRates[] = {{"SMPTE Non-Drop (29.97 fps)", 5},
                              {"SMPTE Non-Drop 30 (30 fps)", 1},
                              {"SMPTE Drop (29.97 fps)", 2},
                              {"SMPTE EBU (25 fps)", 3},
                              {"SMPTE Film Sync (24 fps)", 4}};

// Page state: one Sync page at a time.
struct SyncPageState {
    // Taken from the status word when the page opens and read by Restart when it closes, so that
    // only sync this page stopped is started again.
    bool wasChasing = false, wasMtcOut = false, wasClockOut = false;
    // Set by edits of the matching direction and by RestoreDefaults, which reads them to decide
    // whether the sheet has to be marked as changed.
    bool inChanged = false, outChanged = false, clockChanged = false;
    // The port references the three device lists hold (kept here too: the lists may be gone
    // by the time the page is destroyed).
    std::vector<IUnknown*> held[3];
};
// WM_INITDIALOG overwrites this with a fresh value. The held references have to be released before
// that, since assigning over the vectors drops the pointers without a Release.
SyncPageState g_sync;

// With no hooks registered this yields a table of null members, so callers test the single member
// they need and not the table. The lookup runs anew on each call.
const tKWPREFSAPPLYHOOKS& Hooks() {
    static const tKWPREFSAPPLYHOOKS none{};
    const tKWPREFSAPPLYHOOKS* h = Prefs_GetApplyHooks();
    return h ? *h : none;
}
// Without the hook the status is 0, which passes none of the bit tests in WM_INITDIALOG: nothing
// is stopped, and so nothing is restarted later.
DWORD Status() {
    return Hooks().syncStatus ? Hooks().syncStatus() : 0;
}
// Kind 1 is the time code output and kind 2 the clock output. A missing hook counts as success, so
// Restart raises no error box for it.
HRESULT SyncRequest(BOOL on, DWORD kind) {
    return Hooks().syncRequest ? Hooks().syncRequest(on, kind) : S_OK;
}
void ApplySync() {
    if (Hooks().applySync) Hooks().applySync();
}

// ---- frames of a time-code format ----

LONGLONG FramesToTime(DWORD format, DWORD frames) {
    // The format has to be set before the conversion, because the same frame count lasts a
    // different time at each rate: 4 frames are 160 ms at 25 fps, that is 1600000 units of 100 ns.
    _smpteval v{};
    v.format = format;
    KWSMPTE_FrameCountToSMPTE(&v, frames);
    return KWSMPTE_SMPTEToNanos(&v);
}
DWORD TimeToFrames(DWORD format, LONGLONG time) {
    _smpteval v{};
    v.format = format;
    KWSMPTE_NanoToSMPTE(time, &v);
    return KWSMPTE_SMPTEToFrameCount(&v);
}
// Turns the limits of the sync delay into spinner positions. At 25 fps, 1 and 5 seconds become 25
// and 125 frames.
DWORD SecondsToFrames(DWORD format, DWORD seconds) {
    _smpteval v{};
    v.format = format;
    v.seconds = seconds;
    return KWSMPTE_SMPTEToFrameCount(&v);
}
// The shortest free-wheel slack: four frames, in whole milliseconds.
LONG SlackFloorMs(DWORD format) {
    // The division drops the part below a millisecond: four frames at 24 fps last 166.67 ms and
    // give 166.
    return static_cast<LONG>(FramesToTime(format, 4) / kMs);
}

// ---- the device lists ----

std::vector<IUnknown*>& Held(int id) {
    // An id other than the two time code lists falls into the third slot, so only the three device
    // list ids may be passed.
    return g_sync.held[id == kPrefsIdSyncMtcIn ? 0 : id == kPrefsIdSyncMtcOut ? 1 : 2];
}

// The vector owns the references, while the pointers in the combo's item data are only borrowed.
// Releasing therefore works from the vector, even when the combo no longer exists, and the list is
// emptied in the same call so that no entry keeps a pointer to a released port.
void ReleaseItems(HWND page, int id) {
    std::vector<IUnknown*>& held = Held(id);
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Release();
    held.clear();
    if (HWND combo = GetDlgItem(page, id)) SendMessageA(combo, CB_RESETCONTENT, 0, 0);
}

// The flag picks the interface the pointer is cast to, so it must match the kind of port passed
// in. The buffer starts zeroed, so a GetName that writes nothing gives an empty name.
std::string PortName(IUnknown* port, bool input) {
    char name[260] = {};
    if (input)
        static_cast<IKWMIDIInPort*>(port)->GetName(name, sizeof name);
    else
        static_cast<IKWMIDIOutPort*>(port)->GetName(name, sizeof name);
    return name;
}

// "(None)", then the enabled ports under their names (31 characters at most), the stored one selected.
void FillDevices(HWND page, int id, const AppPrefs* p, bool input, const char* stored) {
    // This invalidates pointers obtained earlier from this list through Selected; a handler that
    // still needs such a port must not refill the list it came from.
    ReleaseItems(page, id);
    HWND combo = GetDlgItem(page, id);
    // This entry gets no item data. It therefore reads back as zero, which Selected hands on as a
    // null port and OnCommand stores as an empty device name.
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNone));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    PrefsMidiPortList ports = Prefs_GetMidiPortList ? Prefs_GetMidiPortList() : PrefsMidiPortList{};
    const size_t n = input ? ports.ins.size() : ports.outs.size();
    for (size_t k = 0; k < n; ++k) {
        IUnknown* port = input ? static_cast<IUnknown*>(ports.ins[k]) : static_cast<IUnknown*>(ports.outs[k]);
        const LONG* enabled = input ? p->midiInputEnabled : p->midiOutputEnabled;
        // The index runs over all ports of the driver, disabled ones included, because the enabled
        // flags are kept by that index. The limit is tested first, so the flag array is not read
        // past its end.
        if (k >= kMaxPorts || !enabled[k]) continue;
        const std::string name = PortName(port, input);
        char shown[32] = {};
        lstrcpynA(shown, name.c_str(), sizeof shown);
        const LRESULT i = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown));
        // The port list is released at the end of this function, so each entry needs a reference
        // of its own; ReleaseItems gives it back.
        port->AddRef();
        Held(id).push_back(port);
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(port));
        // The comparison uses the full name, not the shortened one on display, so ports that share
        // their first 31 characters stay distinct. If no port matches, "(None)" stays selected
        // while the stored name is left as it is.
        if (name == stored) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    Prefs_ReleaseMidiPortList(&ports);
}

void FillRates(HWND page, int id, int label, const char* device, DWORD code, bool noneRow) {
    // An empty device name means that the direction is not configured; its rate list and label are
    // then disabled and the list holds no rates.
    HWND combo = GetDlgItem(page, id);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    const bool on = device[0] != 0;
    EnableWindow(combo, on);
    EnableWindow(GetDlgItem(page, label), on);
    if (!on) {
        // The inner message runs first and returns the index of the new row, which the outer one
        // uses to attach code 7. That code belongs to no row of kRates.
        if (noneRow) SendMessageA(combo, CB_SETITEMDATA, SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNone)), 7);
        return;
    }
    // An unknown code shows the first row, but the stored value changes only when the user picks a
    // rate.
    LRESULT chosen = 0;
    for (const RateRow& r : kRates) {
        const LRESULT i = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.text));
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), r.code);
        if (r.code == code) chosen = i;
    }
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

void UpdateAdvanced(HWND page, const AppPrefs* p) {
    // With no device configured the mask built in OnCommand would be 0 and the Advanced sheet
    // would have no page to show.
    EnableWindow(GetDlgItem(page, kPrefsIdSyncAdvanced),
                 p->mtcInputDevice[0] || p->mtcOutputDevice[0] || p->mclkOutputDevice[0]);
}

// Redraws the page from the working copy alone, so it can be called after any change to it. Each
// rate list depends on its device name; the clock output has no rate. 1165 and 1166 are the labels
// beside the rate lists.
void FillAll(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    FillDevices(page, kPrefsIdSyncMtcIn, p, true, p->mtcInputDevice);
    FillRates(page, kPrefsIdSyncMtcInRate, 1165, p->mtcInputDevice, p->mtcInputSMPTEFormat, false);
    FillDevices(page, kPrefsIdSyncMtcOut, p, false, p->mtcOutputDevice);
    FillRates(page, kPrefsIdSyncMtcOutRate, 1166, p->mtcOutputDevice, p->mtcOutputSMPTEFormat, true);
    FillDevices(page, kPrefsIdSyncClock, p, false, p->mclkOutputDevice);
    UpdateAdvanced(page, p);
}

// The two flags serve different steps: changed means the working copy differs and needs applying,
// while syncChanged makes the PSN_APPLY handler call ApplySync instead of only raising the dirty
// bit. PSM_CHANGED enables the sheet's Apply button.
void MarkSync(HWND page, PrefsSheetContext* ctx) {
    ctx->changed = TRUE;
    ctx->syncChanged = TRUE;
    SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// A null result has two meanings, told apart by any: false means that nothing is selected, true
// that "(None)" was chosen. The pointer is borrowed and lasts until the list is next released or
// refilled.
IUnknown* Selected(HWND page, int id, bool* any) {
    const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
    *any = sel >= 0;
    return sel < 0 ? nullptr : reinterpret_cast<IUnknown*>(SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

// The index of `port` among the driver's inputs: the port id the transport opens.
DWORD InputIndex(IUnknown* port) {
    PrefsMidiPortList ports = Prefs_GetMidiPortList ? Prefs_GetMidiPortList() : PrefsMidiPortList{};
    // Stays at 0xFFFFFFFF, the same value OnCommand stores for "(None)", when the port is not in
    // the list. Ports are compared by pointer, and disabled ones count too: if port 0 is disabled
    // and port 1 is picked, the result is 1.
    DWORD found = 0xFFFFFFFFu;
    for (size_t k = 0; k < ports.ins.size(); ++k)
        if (static_cast<IUnknown*>(ports.ins[k]) == port) found = static_cast<DWORD>(k);
    Prefs_ReleaseMidiPortList(&ports);
    return found;
}

void OnCommand(HWND page, PrefsSheetContext* ctx, int id, int code);

// Edits only the working copy; the live settings follow when the sheet is applied. Device names
// are emptied instead of being copied from the defaults, which leaves all three directions
// unconfigured.
void RestoreDefaults(HWND page, PrefsSheetContext* ctx) {
    AppPrefs* p = ctx->working;
    const AppPrefs* d = Prefs_GetDefaults();
    // The comparison has to come before the assignment, otherwise no difference would be seen. The
    // mark is only ever raised here, so one differing field is enough for its whole direction.
    auto set = [](auto& field, const auto& value, bool& mark) {
        if (field != value) mark = true;
        field = value;
    };
    // Names are character arrays, which cannot be assigned and would compare by address, so they
    // need this separate helper.
    auto clear = [](char* name, bool& mark) {
        if (name[0]) mark = true;
        name[0] = 0;
    };
    clear(p->mtcInputDevice, g_sync.inChanged);
    clear(p->mtcOutputDevice, g_sync.outChanged);
    clear(p->mclkOutputDevice, g_sync.clockChanged);
    set(p->mtcInputPortID, d->mtcInputPortID, g_sync.inChanged);
    set(p->mtcInputSMPTEFormat, d->mtcInputSMPTEFormat, g_sync.inChanged);
    set(p->mtcInputFreeWheel, d->mtcInputFreeWheel, g_sync.inChanged);
    set(p->mtcInputFreeWheelSlack, d->mtcInputFreeWheelSlack, g_sync.inChanged);
    set(p->mtcInputFreeWheelTime, d->mtcInputFreeWheelTime, g_sync.inChanged);
    set(p->mtcInputFrameOffSet, d->mtcInputFrameOffSet, g_sync.inChanged);
    set(p->mtcInputUseAsMstClk, d->mtcInputUseAsMstClk, g_sync.inChanged);
    set(p->mtcInputChase, d->mtcInputChase, g_sync.inChanged);
    set(p->mtcInputAlwaysListen, d->mtcInputAlwaysListen, g_sync.inChanged);
    set(p->mtcOutputSMPTEFormat, d->mtcOutputSMPTEFormat, g_sync.outChanged);
    set(p->mtcOutputSendFFMsgs, d->mtcOutputSendFFMsgs, g_sync.outChanged);
    set(p->mtcOutputAlwaysOpen, d->mtcOutputAlwaysOpen, g_sync.outChanged);
    set(p->mtcOutputUseInternalTimer, d->mtcOutputUseInternalTimer, g_sync.outChanged);
    set(p->mtcOutputTimerRes, d->mtcOutputTimerRes, g_sync.outChanged);
    set(p->mtcOutputTimerPer, d->mtcOutputTimerPer, g_sync.outChanged);
    set(p->mtcOutputGenOnRec, d->mtcOutputGenOnRec, g_sync.outChanged);
    set(p->mclkOutputStartMsg, d->mclkOutputStartMsg, g_sync.clockChanged);
    set(p->mclkOutputStartSPP, d->mclkOutputStartSPP, g_sync.clockChanged);
    set(p->mclkOutputSendSPP, d->mclkOutputSendSPP, g_sync.clockChanged);
    set(p->mclkOutputTempo, d->mclkOutputTempo, g_sync.clockChanged);
    set(p->mclkOutputAlwaysOpen, d->mclkOutputAlwaysOpen, g_sync.clockChanged);
    set(p->mclkOutputUseInternalTimer, d->mclkOutputUseInternalTimer, g_sync.clockChanged);
    set(p->mclkOutputTimerRes, d->mclkOutputTimerRes, g_sync.clockChanged);
    set(p->mclkOutputTimerPer, d->mclkOutputTimerPer, g_sync.clockChanged);
    // The flags may already be set by an earlier edit on this page. If every field equals its
    // default and no such edit was made, the sheet stays unmarked.
    if (g_sync.inChanged || g_sync.outChanged || g_sync.clockChanged) MarkSync(page, ctx);
    FillAll(page, ctx);
    HWND button = GetDlgItem(page, kPrefsIdSyncDefaults);
    // With the device names empty, FillAll has just disabled the rate lists and the Advanced
    // button. A disabled control takes no keyboard input, so the focus is put on a button that is
    // still enabled.
    if (GetFocus() != button) SetFocus(button);
}

void OnCommand(HWND page, PrefsSheetContext* ctx, int id, int code) {
    AppPrefs* p = ctx->working;
    if (id == kPrefsIdSyncAdvanced && code == BN_CLICKED) {
        // The sheet sends PSN_APPLY to its pages during this call, so pending edits reach the live
        // settings before the Advanced sheet opens on the same context.
        SendMessageA(GetParent(page), PSM_APPLY, 0, 0);
        // The bits must agree with the PageRow table in Impl_SyncAdv_ShowSheet: 1 for time code
        // input, 2 for time code output and 8 for clock. With an input and a clock device
        // configured the mask is 9.
        const DWORD mask = (p->mtcInputDevice[0] ? 1u : 0u) | (p->mtcOutputDevice[0] ? 2u : 0u) | (p->mclkOutputDevice[0] ? 8u : 0u);
        // Owned by the Preferences sheet, the page's top-level window, which it disables.
        SyncAdv_ShowSheet(GetParent(page), mask, ctx);
        // The Advanced pages work on the same working copy, so this page is drawn again once their
        // sheet has closed.
        FillAll(page, ctx);
        return;
    }
    if (id == kPrefsIdSyncDefaults && code == BN_CLICKED) {
        RestoreDefaults(page, ctx);
        return;
    }
    // Windows sends this notification for a choice made by the user, not for CB_SETCURSEL, so the
    // fill functions can select entries without coming back here.
    if (code != CBN_SELCHANGE) return;
    bool any = false;
    if (id == kPrefsIdSyncMtcInRate || id == kPrefsIdSyncMtcOutRate) {
        const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
        if (sel < 0) return;
        // The code comes from the item data because the row number is not the code: picking the
        // top row gives index 0 but code 5.
        const DWORD code2 = static_cast<DWORD>(SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
        (id == kPrefsIdSyncMtcInRate ? p->mtcInputSMPTEFormat : p->mtcOutputSMPTEFormat) = code2;
        (id == kPrefsIdSyncMtcInRate ? g_sync.inChanged : g_sync.outChanged) = true;
    } else if (id == kPrefsIdSyncMtcOut || id == kPrefsIdSyncClock) {
        IUnknown* port = Selected(page, id, &any);
        if (!any) return;
        const bool mtc = id == kPrefsIdSyncMtcOut;
        char* name = mtc ? p->mtcOutputDevice : p->mclkOutputDevice;
        // Emptied first, so that choosing "(None)" leaves the direction unconfigured. For a real
        // port the full name is stored, not the shortened text of the list, since later lookups
        // compare full names.
        name[0] = 0;
        if (port) lstrcpynA(name, PortName(port, false).c_str(), 260);
        (mtc ? g_sync.outChanged : g_sync.clockChanged) = true;
        // The other output list loses or regains nothing, but is shown again over the same ports.
        if (mtc) {
            FillRates(page, kPrefsIdSyncMtcOutRate, 1166, p->mtcOutputDevice, p->mtcOutputSMPTEFormat, true);
            FillDevices(page, kPrefsIdSyncClock, p, false, p->mclkOutputDevice);
        } else {
            FillDevices(page, kPrefsIdSyncMtcOut, p, false, p->mtcOutputDevice);
            FillRates(page, kPrefsIdSyncMtcOutRate, 1166, p->mtcOutputDevice, p->mtcOutputSMPTEFormat, true);
        }
        UpdateAdvanced(page, p);
    } else if (id == kPrefsIdSyncMtcIn) {
        IUnknown* port = Selected(page, id, &any);
        if (!any) return;
        // Going from no input device to one starts this setting from its default; changing from
        // one device to another keeps it. The test must come before the name is cleared, or it
        // would hold every time.
        if (!p->mtcInputDevice[0]) p->mtcInputUseAsMstClk = Prefs_GetDefaults()->mtcInputUseAsMstClk;
        p->mtcInputDevice[0] = 0;
        p->mtcInputPortID = 0xFFFFFFFFu;
        if (port) {
            lstrcpynA(p->mtcInputDevice, PortName(port, true).c_str(), sizeof p->mtcInputDevice);
            // The port id is an index into the driver's inputs and can go stale when ports come or
            // go; SyncPage_CheckSyncPortsOf finds it again by name.
            p->mtcInputPortID = InputIndex(port);
        }
        g_sync.inChanged = true;
        FillRates(page, kPrefsIdSyncMtcInRate, 1165, p->mtcInputDevice, p->mtcInputSMPTEFormat, false);
        UpdateAdvanced(page, p);
    } else {
        return;
    }
    // Reached only after a device or rate was stored; the Advanced and Restore branches have
    // returned earlier and mark the sheet themselves where needed.
    MarkSync(page, ctx);
}

void Restart(HWND page) {
    const tKWPREFSAPPLYHOOKS& h = Hooks();
    // The hook is a toggle, and the page used the same call to switch chasing off when it opened.
    // It may run only once here and only if the flag was set, or it would reverse the state the
    // user had.
    if (g_sync.wasChasing && h.canSync && h.canSync(1) == 0 && h.toggleExternalSync) {
        const HRESULT hr = h.toggleExternalSync();
        if (FAILED(hr)) KwErrorHandler_MsgBox(page, MB_ICONEXCLAMATION, 18, hr, nullptr, TRUE);
    }
    // The time code output is asked for only when its state is 0. A failure is shown in a message
    // box and does not keep the clock output below from being restarted.
    if (g_sync.wasMtcOut && h.syncOutputState && h.syncOutputState(1) == 0) {
        const HRESULT hr = SyncRequest(TRUE, 1);
        if (FAILED(hr)) KwErrorHandler_MsgBox(page, MB_ICONEXCLAMATION, 19, hr, nullptr, TRUE);
    }
    if (g_sync.wasClockOut && h.syncOutputState) {
        const HRESULT state = h.syncOutputState(2);
        // Unlike the time code output, the clock is also restarted when its state is 1.
        if (state == 0 || state == 1) {
            const HRESULT hr = SyncRequest(TRUE, 2);
            if (FAILED(hr)) KwErrorHandler_MsgBox(page, MB_ICONEXCLAMATION, 20, hr, nullptr, TRUE);
        }
    }
}

// The tables hold pairs of control id and help number, ended by a pair of zeros. Each page passes
// its own table because ids repeat between pages: 1095 leads to 112 here and to 131 on the MTC
// Input page.
const DWORD kSyncHelp[] = {1171, 110, 1106, 111, 1704, 111, 1095, 112, 1166, 112, 1107, 113, 1160, 113,
                           1173, 110, 1108, 115, 1705, 115, 1169, 110, 1167, 117, 1706, 117, 1094, 118,
                           1165, 118, 1105, 119, 1159, 119, 1182, 120, 1179, 7,   1168, 6,   0,    0};
const DWORD kMtcInHelp[] = {1130, 130, 1095, 131, 1116, 132, 1118, 132, 1134, 132, 1115, 133, 1117, 133, 1133, 133,
                            1160, 134, 1121, 134, 1135, 134, 1161, 135, 1122, 135, 1136, 135, 0,    0};
const DWORD kMtcOutHelp[] = {1194, 142, 1195, 143, 1196, 144, 0, 0};
const DWORD kClockHelp[] = {1125, 150, 1197, 153, 1198, 154, 0, 0};

// Without a HELPINFO the control id passed on is 0.
INT_PTR Help(HWND page, LPARAM lParam, const DWORD* table) {
    const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
    return KwHelp_ContextPopupHelp(0, page, 0, info ? info->iCtrlId : 0, table, nullptr);
}

// ---- the Advanced sheet ----

const LPCSTR kButtonClass = MAKEINTRESOURCEA(0x80), kEditClass = MAKEINTRESOURCEA(0x81),
             kStaticClass = MAKEINTRESOURCEA(0x82), kComboClass = MAKEINTRESOURCEA(0x85);
constexpr DWORD kVisible = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEditStyle = kVisible | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr char kSpinnerClass[] = "KwKrn_Spinner_Class";

// The ids are used as plain numbers by ShowMtcIn, OnMtcInSpin and kMtcInHelp, so they have to
// change together. Edit fields and spinners pair up as 1118 with 1134, 1117 with 1133, 1121 with
// 1135 and 1122 with 1136. The order of the rows is also the tab order. The last check box lacks
// WS_VISIBLE and so does not appear.
const tKWDLGITEMDESC kMtcInItems[] = {
    {kVisible | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 7, 200, 10, 1095, kButtonClass, "Free-wheel when time code drops out"},
    {kVisible | SS_LEFT, 0, 17, 24, 120, 8, 1116, kStaticClass, "Free-wheel slack (s):"},
    {kEditStyle, 0, 140, 22, 40, 12, 1118, kEditClass, nullptr},
    {kVisible | 0x31, 0, 181, 22, 10, 12, 1134, kSpinnerClass, nullptr},
    {kVisible | SS_LEFT, 0, 17, 40, 120, 8, 1115, kStaticClass, "Free-wheel playback time (s):"},
    {kEditStyle, 0, 140, 38, 40, 12, 1117, kEditClass, nullptr},
    {kVisible | 0x31, 0, 181, 38, 10, 12, 1133, kSpinnerClass, nullptr},
    {kVisible | SS_LEFT, 0, 7, 60, 130, 8, 1160, kStaticClass, "Sync delay (s):"},
    {kEditStyle, 0, 140, 58, 40, 12, 1121, kEditClass, nullptr},
    {kVisible | 0x31, 0, 181, 58, 10, 12, 1135, kSpinnerClass, nullptr},
    {kVisible | SS_LEFT, 0, 7, 76, 130, 8, 1161, kStaticClass, "Quarter-frame adjust:"},
    {kEditStyle, 0, 140, 74, 40, 12, 1122, kEditClass, nullptr},
    {kVisible | 0x31, 0, 181, 74, 10, 12, 1136, kSpinnerClass, nullptr},
    {WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 94, 200, 10, 1130, kButtonClass, "Trigger playback only"},
};
// WS_GROUP on the first radio button starts the group in which choosing one clears the others. The
// page procedure tests the range 1194 to 1196, so the three ids must stay consecutive.
const tKWDLGITEMDESC kMtcOutItems[] = {
    {kVisible | SS_LEFT, 0, 7, 7, 240, 8, 0xFFFF, kStaticClass, "Generate full-frame messages:"},
    {kVisible | WS_TABSTOP | BS_AUTORADIOBUTTON | WS_GROUP, 0, 17, 22, 230, 10, 1194, kButtonClass, "Never"},
    {kVisible | BS_AUTORADIOBUTTON, 0, 17, 36, 230, 10, 1195, kButtonClass, "At start and stop of playback and recording"},
    {kVisible | BS_AUTORADIOBUTTON, 0, 17, 50, 230, 10, 1196, kButtonClass, "For all cursor position changes"},
};
const tKWDLGITEMDESC kClockItems[] = {
    {kVisible | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 7, 240, 10, 1125, kButtonClass,
     "Send Start instead of Continue when playback starts"},
    {kVisible | SS_LEFT, 0, 7, 26, 240, 8, 0xFFFF, kStaticClass, "Generate song position pointers:"},
    {kVisible | WS_TABSTOP | BS_AUTORADIOBUTTON | WS_GROUP, 0, 17, 40, 230, 10, 1197, kButtonClass, "Never"},
    {kVisible | BS_AUTORADIOBUTTON, 0, 17, 54, 230, 10, 1198, kButtonClass, "At start and stop of playback and recording"},
};

// The caller owns the result, must expect null, and releases it with DropTemplate once no dialog
// uses it any more.
DLGTEMPLATE* MakeTemplate(const tKWDLGITEMDESC* items, size_t count) {
    const tKWDLGDESC desc = {WS_CHILD | WS_CAPTION | DS_SETFONT, 0, static_cast<WORD>(count), 0, 0, 262, 140, 0, 0, "", 8, nullptr};
    return KwCreateDialogTemplate(nullptr, &desc, items);
}
// The template is held as a pointer to locked global memory, so its handle is recovered and
// unlocked before it is freed. Null is accepted because Impl_SyncAdv_ShowSheet passes its whole
// array, including rows for which no template was made.
void DropTemplate(DLGTEMPLATE* t) {
    if (!t) return;
    HGLOBAL h = GlobalHandle(t);
    GlobalUnlock(h);
    GlobalFree(h);
}

// Filling controls can send the page the same messages as a user's edit. While the flag is set
// MarkAdvanced does nothing and the two output pages ignore WM_COMMAND. The former value is put
// back, not FALSE, so a call made inside another quiet section does not end it early.
void Quiet(PrefsSheetContext* ctx, void (*show)(HWND, PrefsSheetContext*), HWND page) {
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    show(page, ctx);
    ctx->initialising = saved;
}

// Works like MarkSync, but stays silent under Quiet. An apply on the Advanced sheet clears changed
// and leaves syncChanged set, so the next apply handled by the Sync page still calls ApplySync.
void MarkAdvanced(HWND page, PrefsSheetContext* ctx) {
    if (ctx->initialising) return;
    ctx->changed = TRUE;
    ctx->syncChanged = TRUE;
    SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// Times are in 100-ns units: 1600000 is shown as "0.160". The text is rounded to milliseconds and
// so may differ slightly from the stored value.
void ShowSeconds(HWND page, int id, LONGLONG time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time) / 1e7);
    SetDlgItemTextA(page, id, text);
}
// Text that does not start with a number, empty text included, gives 0. The callers then clamp
// this to their lower limit.
double ReadSeconds(HWND page, int id) {
    char text[64] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return std::strtod(text, nullptr);
}
template <typename T>
T Clamp(T v, T lo, T hi) {
    // Expects lo not to exceed hi.
    return v < lo ? lo : v > hi ? hi : v;
}

// The MTC Input page.
void ShowMtcIn(HWND page, PrefsSheetContext* ctx) {
    AppPrefs* p = ctx->working;
    const DWORD format = p->mtcInputSMPTEFormat;
    const bool on = p->mtcInputDevice[0] != 0;
    const LONG floorMs = SlackFloorMs(format);
    // The delay spinner counts frames, not milliseconds, so its limits of 1 and 5 seconds depend
    // on the input's frame rate.
    const DWORD lo = SecondsToFrames(format, 1), hi = SecondsToFrames(format, 5);
    const DWORD frames = Clamp(TimeToFrames(format, p->mtcInputFrameOffSet), lo, hi);
    // Showing the page also corrects the working copy: the delay is brought into range and onto a
    // whole frame. At 25 fps a stored 0 becomes 25 frames and is saved as 10000000, one second.
    p->mtcInputFrameOffSet = FramesToTime(format, frames);
    CheckDlgButton(page, 1095, p->mtcInputFreeWheel ? BST_CHECKED : BST_UNCHECKED);
    // The low word is the minimum and the high word the maximum, so both must fit in 16 bits.
    // Milliseconds do: at 25 fps the range is 160 to 1000.
    SendDlgItemMessageA(page, 1134, KWCM_SETRANGE, FALSE, MAKELONG(floorMs, 1000));
    SendDlgItemMessageA(page, 1134, KWCM_SETPOS, FALSE, static_cast<LPARAM>(p->mtcInputFreeWheelSlack / kMs));
    SendDlgItemMessageA(page, 1133, KWCM_SETRANGE, FALSE, MAKELONG(0, 20000));
    SendDlgItemMessageA(page, 1133, KWCM_SETPOS, FALSE, static_cast<LPARAM>(p->mtcInputFreeWheelTime / kMs));
    SendDlgItemMessageA(page, 1135, KWCM_SETRANGE, FALSE, MAKELONG(lo, hi));
    SendDlgItemMessageA(page, 1135, KWCM_SETPOS, FALSE, static_cast<LPARAM>(frames));
    // The minimum is packed as 0xFFF0, the 16-bit form of -16, which keeps its sign bits out of
    // the word that holds the maximum.
    SendDlgItemMessageA(page, 1136, KWCM_SETRANGE, FALSE, MAKELONG(static_cast<WORD>(-16), 16));
    SendDlgItemMessageA(page, 1136, KWCM_SETPOS, FALSE, p->mtcInputQuarterFrameAdjust);
    ShowSeconds(page, 1118, p->mtcInputFreeWheelSlack);
    ShowSeconds(page, 1117, p->mtcInputFreeWheelTime);
    ShowSeconds(page, 1121, p->mtcInputFrameOffSet);
    SetDlgItemInt(page, 1122, static_cast<UINT>(p->mtcInputQuarterFrameAdjust), TRUE);
    for (int id : {1095, 1116, 1118, 1134, 1115, 1117, 1133, 1160, 1121, 1135, 1161, 1122, 1136})
        EnableWindow(GetDlgItem(page, id), on);
    // This has to follow the loop above, which enables these six controls whenever a device is
    // set; here they also need the free-wheel box to be ticked.
    for (int id : {1116, 1118, 1134, 1115, 1117, 1133})
        EnableWindow(GetDlgItem(page, id), on && p->mtcInputFreeWheel);
}

// A spinner's message: codes 8 and 9 take the typed value (clamped and shown again) first.
void OnMtcInSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    AppPrefs* p = ctx->working;
    const DWORD format = p->mtcInputSMPTEFormat;
    const int id = GetDlgCtrlID(spinner);
    const bool typed = code == 8 || code == 9;
    bool changed = false;
    if (id == 1134) {
        const LONG floorMs = SlackFloorMs(format);
        int ms = static_cast<int>(p->mtcInputFreeWheelSlack / kMs);
        if (typed) {
            // Typed seconds are brought between the four-frame floor and one second. At 25 fps
            // "0.05" becomes 500000 units, is raised to 1600000 and gives a position of 160.
            const LONGLONG t = Clamp(static_cast<LONGLONG>(ReadSeconds(page, 1118) * 1e7), floorMs * kMs, LONGLONG{10000000});
            ms = static_cast<int>(t / kMs);
        }
        const int step = static_cast<int>(floorMs);
        // The step sizes follow the frame rate: four frames and eight frames, which is 160 and 320
        // ms at 25 fps.
        ms = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, step, step * 2, ms);
        // Compared in whole milliseconds, so a stored value with a finer part is not rewritten
        // just because the spinner reported. At 29.97 fps a slack of 1334666 counts as 133; if 133
        // comes back, it keeps its fraction and the page is not marked.
        if (ms != p->mtcInputFreeWheelSlack / kMs) {
            p->mtcInputFreeWheelSlack = ms * kMs;
            changed = true;
        }
        // Shown even when nothing changed, which replaces typed text that was out of range or not
        // a number with the value in force.
        ShowSeconds(page, 1118, p->mtcInputFreeWheelSlack);
    } else if (id == 1133) {
        int ms = static_cast<int>(p->mtcInputFreeWheelTime / kMs);
        // Clamping happens while the value is still a double, so a huge number cannot overflow the
        // conversion to int. "2.5" gives 2500, and "99" gives 20000.
        if (typed) ms = static_cast<int>(Clamp(ReadSeconds(page, 1117), 0.0, 20.0) * 1000);
        ms = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 100, ms);
        if (ms != p->mtcInputFreeWheelTime / kMs) {
            p->mtcInputFreeWheelTime = Clamp(ms * kMs, LONGLONG{0}, LONGLONG{200000000});
            changed = true;
        }
        ShowSeconds(page, 1117, p->mtcInputFreeWheelTime);
    } else if (id == 1135) {
        int frames = static_cast<int>(TimeToFrames(format, p->mtcInputFrameOffSet));
        if (typed) {
            // The field shows three decimals, so its text can lie just below the frame it stands
            // for: 26 frames at 24 fps are 1.08333 s, shown as 1.083. The extra millisecond makes
            // it 1.084, which lies within frame 26 again. The outer clamp takes 5.001 back to 5
            // seconds.
            const LONGLONG t = Clamp(static_cast<LONGLONG>(Clamp(ReadSeconds(page, 1121), 1.0, 5.0) * 1e7) + kMs,
                                     LONGLONG{10000000}, LONGLONG{50000000});
            frames = static_cast<int>(TimeToFrames(format, t));
        }
        frames = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 4, frames);
        // The time is computed back from the frame count, so the stored delay falls on a whole
        // frame whatever was typed.
        p->mtcInputFrameOffSet = FramesToTime(format, static_cast<DWORD>(frames));
        ShowSeconds(page, 1121, p->mtcInputFrameOffSet);
        changed = true;  // every scroll of the delay marks the page
    } else if (id == 1136) {
        int adjust = p->mtcInputQuarterFrameAdjust;
        if (typed) {
            char text[32] = {};
            GetDlgItemTextA(page, 1122, text, sizeof text);
            // Text without a leading number reads as 0, which is within the range. "40" is cut to
            // 16 and "-40" to -16.
            adjust = static_cast<int>(Clamp(std::strtol(text, nullptr, 10), -16L, 16L));
        }
        p->mtcInputQuarterFrameAdjust = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 4, adjust);
        SetDlgItemInt(page, 1122, static_cast<UINT>(p->mtcInputQuarterFrameAdjust), TRUE);
        changed = true;
    }
    if (changed) MarkAdvanced(page, ctx);
}

// Runs before an apply so that text typed into these fields is taken even if no spinner message
// followed it. Since the delay branch reports a change on each call, ctx->changed is set by the
// time AdvancedNotify tests it, unless the call is made under Quiet.
void CommitMtcIn(HWND page, PrefsSheetContext* ctx) {
    for (int id : {1134, 1133, 1135}) OnMtcInSpin(page, ctx, 9, GetDlgItem(page, id));
}

void ShowMtcOut(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    const bool on = p->mtcOutputDevice[0] != 0;
    // Three choices are kept in two fields: no full-frame messages is 1194, messages with
    // mtcOutputAlwaysOpen clear is 1195, and with it set 1196. Without a device the value 0
    // matches no button, so none is checked. Impl_SyncAdv_MtcOutPageProc does the reverse mapping.
    const int chosen = !on ? 0 : !p->mtcOutputSendFFMsgs ? 1194 : p->mtcOutputAlwaysOpen ? 1196 : 1195;
    for (int id : {1194, 1195, 1196}) {
        CheckDlgButton(page, id, id == chosen ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(page, id), on);
    }
}

void ShowClock(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    const bool on = p->mclkOutputDevice[0] != 0;
    // 250 and 251 are the MIDI status bytes for Start and Continue, so the stored value is the
    // message itself and not a yes or no.
    CheckDlgButton(page, 1125, p->mclkOutputStartMsg == 250 ? BST_CHECKED : BST_UNCHECKED);
    // When mclkOutputSendSPP is set, neither button describes the setting and both stay clear
    // until the user picks one, which resets that field.
    const int chosen = p->mclkOutputSendSPP ? 0 : p->mclkOutputStartSPP ? 1198 : 1197;
    for (int id : {1197, 1198}) CheckDlgButton(page, id, id == chosen ? BST_CHECKED : BST_UNCHECKED);
    for (int id : {1125, 1197, 1198}) EnableWindow(GetDlgItem(page, id), on);
}

// PSN_* of the Advanced pages.
BOOL AdvancedNotify(HWND page, PrefsSheetContext* ctx, UINT code, void (*show)(HWND, PrefsSheetContext*),
                    void (*commit)(HWND, PrefsSheetContext*)) {
    LONG_PTR result = 0;
    if (code == PSN_APPLY) {
        // The commit must come first: it moves typed text into the working copy and may itself set
        // changed, which is tested next.
        if (commit) commit(page, ctx);
        // The Advanced pages share one context and the whole working copy is applied at once. The
        // first page to do so clears the flag, and later pages apply again only if their own
        // commit has marked a change.
        if (ctx->changed) {
            // Showing before applying matters on the MTC Input page, where ShowMtcIn corrects the
            // delay in the working copy; after the copy that correction would miss the live
            // settings.
            Quiet(ctx, show, page);
            Prefs_ApplyChanges(ctx->working, ctx->live);
            ctx->applied = TRUE;
            ctx->changed = FALSE;
        }
        result = PSNRET_NOERROR;
    } else if (code == PSN_RESET) {
        if (ctx->changed) {
            PrefsPage_Reset(ctx);
        }
    } else if (code == PSN_SETACTIVE) {
        Quiet(ctx, show, page);
    } else if (code != PSN_KILLACTIVE) {
        // Other notifications are left to default handling. PSN_KILLACTIVE goes on with result 0,
        // which lets the user leave the page.
        return FALSE;
    }
    // A dialog procedure answers WM_NOTIFY through this slot, and the TRUE that follows tells the
    // dialog manager to use it.
    SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
    return TRUE;
}


void Impl_SyncPage_CheckSyncPorts() {
    SyncPage_CheckSyncPortsOf(Prefs_Get());
}

// Brings settings in line with the ports that exist and are enabled now, editing p in place. A
// configured device whose port is disabled is stopped and reset to defaults, while one that is not
// found at all keeps its settings.
void Impl_SyncPage_CheckSyncPortsOf(AppPrefs* p) {
    const AppPrefs* d = Prefs_GetDefaults();
    const tKWPREFSAPPLYHOOKS& h = Hooks();
    PrefsMidiPortList ports = Prefs_GetMidiPortList ? Prefs_GetMidiPortList() : PrefsMidiPortList{};
    bool reset = false;
    for (size_t k = 0; k < ports.ins.size() && p->mtcInputDevice[0]; ++k) {
        // Ports are recognised by name, as their index may differ from the stored one. The first
        // port with the name decides, and the loop ends there.
        if (PortName(ports.ins[k], true) != p->mtcInputDevice) continue;
        if (k < kMaxPorts && p->midiInputEnabled[k]) {
            // The name is still valid, so only the index is refreshed: a device stored as port 2
            // and now listed first gets id 0. This alone does not count as a reset and causes no
            // ApplySync.
            p->mtcInputPortID = static_cast<DWORD>(k);
        } else {
            // Chasing is switched off before the fields are overwritten and the device name is
            // emptied.
            if (h.enableExternalSync) h.enableExternalSync(FALSE, 1);
            p->mtcInputSMPTEFormat = d->mtcInputSMPTEFormat;
            p->mtcInputOffset = d->mtcInputOffset;
            p->mtcInputFrameOffSet = d->mtcInputFrameOffSet;
            p->mtcInputFreeWheel = d->mtcInputFreeWheel;
            p->mtcInputFreeWheelTime = d->mtcInputFreeWheelTime;
            p->mtcInputFreeWheelSlack = d->mtcInputFreeWheelSlack;
            p->mtcInputUseAsMstClk = d->mtcInputUseAsMstClk;
            p->mtcInputChase = d->mtcInputChase;
            p->mtcInputAlwaysListen = d->mtcInputAlwaysListen;
            p->mtcInputPortID = d->mtcInputPortID;
            p->mtcInputDevice[0] = 0;
            reset = true;
        }
        break;
    }
    // True only for a port that is present but disabled or beyond the flag array. An empty name
    // and a port missing from the list both give false, so an unplugged device does not lose its
    // settings.
    auto disabledOutput = [&](const char* name) {
        if (!name[0]) return false;
        for (size_t k = 0; k < ports.outs.size(); ++k)
            if (PortName(ports.outs[k], false) == name) return !(k < kMaxPorts && p->midiOutputEnabled[k]);
        return false;
    };
    if (disabledOutput(p->mclkOutputDevice)) {
        // The running output is asked to stop first, while the settings still describe it.
        SyncRequest(FALSE, 2);
        p->mclkOutputTempo = d->mclkOutputTempo;
        p->mclkOutputStartMsg = d->mclkOutputStartMsg;
        p->mclkOutputStartSPP = d->mclkOutputStartSPP;
        p->mclkOutputSendSPP = d->mclkOutputSendSPP;
        p->mclkOutputAlwaysOpen = d->mclkOutputAlwaysOpen;
        p->mclkOutputUseInternalTimer = d->mclkOutputUseInternalTimer;
        p->mclkOutputTimerRes = d->mclkOutputTimerRes;
        p->mclkOutputTimerPer = d->mclkOutputTimerPer;
        p->mclkOutputDevice[0] = 0;
        reset = true;
    }
    if (disabledOutput(p->mtcOutputDevice)) {
        SyncRequest(FALSE, 1);
        p->mtcOutputSMPTEFormat = d->mtcOutputSMPTEFormat;
        p->mtcOutputOffset = d->mtcOutputOffset;
        p->mtcOutputUseInternalTimer = d->mtcOutputUseInternalTimer;
        p->mtcOutputSendFFMsgs = d->mtcOutputSendFFMsgs;
        p->mtcOutputTimerRes = d->mtcOutputTimerRes;
        p->mtcOutputTimerPer = d->mtcOutputTimerPer;
        p->mtcOutputAlwaysOpen = d->mtcOutputAlwaysOpen;
        p->mtcOutputGenOnRec = d->mtcOutputGenOnRec;
        p->mtcOutputDevice[0] = 0;
        reset = true;
    }
    Prefs_ReleaseMidiPortList(&ports);
    // The transport is told to take over the settings only if a direction was actually reset.
    if (reset) {
        ApplySync();
        UiDirty_Or(kUiDirtySync);
    }
}

INT_PTR Impl_Prefs_SyncPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            // Has to come before g_sync is replaced, or references left over from an earlier page
            // would be lost without a Release.
            for (int id : {kPrefsIdSyncMtcIn, kPrefsIdSyncMtcOut, kPrefsIdSyncClock}) ReleaseItems(page, id);
            g_sync = SyncPageState{};
            const tKWPREFSAPPLYHOOKS& h = Hooks();
            // Read once, before anything is stopped, so that stopping one kind of sync cannot
            // influence the tests for the others.
            const DWORD status = Status();
            // Any one of the bits in the mask is enough. The hook flips the state, so it may be
            // called only when the status shows chasing to be active; the two outputs below take
            // an explicit off request instead.
            if (status & 0x70000) {
                g_sync.wasChasing = true;
                if (h.toggleExternalSync) h.toggleExternalSync();
            }
            if (status & 0x300000) {
                g_sync.wasMtcOut = true;
                SyncRequest(FALSE, 1);
            }
            if (status & 0xC00000) {
                g_sync.wasClockOut = true;
                SyncRequest(FALSE, 2);
            }
            FillAll(page, ctx);
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx) OnCommand(page, ctx, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        }
        case WM_HELP:
            return Help(page, lParam, kSyncHelp);
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            LONG_PTR result = 0;
            if (code == PSN_SETACTIVE) {
                // The lists show the ports enabled in the working copy, which may have changed
                // since this page was last active, so they are built again on each activation.
                FillAll(page, ctx);
            } else if (code == PSN_APPLY) {
                // When another page has already applied the shared working copy, it is not copied
                // a second time; the port check and the sync update below still run.
                if (!ctx->applied) {
                    Prefs_ApplyChanges(ctx->working, ctx->live);
                    ctx->applied = TRUE;
                    ctx->changed = FALSE;
                    g_sync.outChanged = false;
                }
                // Works on the live settings, so it must follow the copy above, and it precedes
                // ApplySync so that a device whose port was just disabled is gone before the
                // transport is updated.
                SyncPage_CheckSyncPortsOf(ctx->live);
                if (ctx->syncChanged)
                    ApplySync();
                else
                    UiDirty_Or(kUiDirtySync);
                // Cleared so that a later apply without new sync edits only raises the dirty bit
                // and does not call ApplySync again.
                ctx->syncChanged = FALSE;
                result = PSNRET_NOERROR;
            } else if (code != PSN_KILLACTIVE) {
                return FALSE;
            }
            SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_DESTROY:
            // Without a context the page was not set up, so there is nothing of its own to restart
            // or release. The references are dropped here because the combos do not own them.
            if (PrefsPage_Context(page)) {
                Restart(page);
                for (int id : {kPrefsIdSyncMtcIn, kPrefsIdSyncMtcOut, kPrefsIdSyncClock}) ReleaseItems(page, id);
            }
            return FALSE;
        default:
            return FALSE;
    }
}

INT_PTR Impl_SyncAdv_MtcInPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            // Each row names a spinner, the edit field it is attached to, and the number sent
            // along with KWSPM_SETBUDDY.
            const int pairs[][3] = {{1134, 1118, 16}, {1133, 1117, 16}, {1135, 1121, 40}, {1136, 1122, 40}};
            for (const auto& pr : pairs)
                SendDlgItemMessageA(page, pr[0], KWSPM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, pr[1])), pr[2]);
            Quiet(ctx, ShowMtcIn, page);
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && LOWORD(wParam) == 1095 && HIWORD(wParam) == BN_CLICKED) {
                ctx->working->mtcInputFreeWheel = IsDlgButtonChecked(page, 1095) == BST_CHECKED;
                // Shown again to enable or disable the six free-wheel controls. MarkAdvanced has
                // to stay outside Quiet, where it would return without marking anything.
                Quiet(ctx, ShowMtcIn, page);
                MarkAdvanced(page, ctx);
            }
            return TRUE;
        }
        case WM_VSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            // lParam is the spinner's window, from which OnMtcInSpin tells the four values apart.
            // It is null for a window's own scroll bar, which is ignored.
            if (ctx && lParam) OnMtcInSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_HELP:
            return Help(page, lParam, kMtcInHelp);
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            // The MTC Input page shows itself only when it opens and after an apply.
            if (ctx && code == PSN_SETACTIVE) {
                // Showing the page here would overwrite text that was typed but not yet taken into
                // the working copy with the stored values.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return ctx ? AdvancedNotify(page, ctx, code, ShowMtcIn, CommitMtcIn) : FALSE;
        }
        default:
            return FALSE;
    }
}

INT_PTR Impl_SyncAdv_MtcOutPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Quiet(PrefsPage_Init(page, lParam), ShowMtcOut, page);
            return TRUE;
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            const int id = LOWORD(wParam);
            if (ctx && id >= 1194 && id <= 1196 && !ctx->initialising) {
                // The reverse of the choice made in ShowMtcOut: 1194 stores 0 and 0, 1195 stores 1
                // and 0, and 1196 stores 1 and 1.
                ctx->working->mtcOutputSendFFMsgs = id != 1194;
                ctx->working->mtcOutputAlwaysOpen = id == 1196;
                MarkAdvanced(page, ctx);
            }
            return TRUE;
        }
        case WM_HELP:
            return Help(page, lParam, kMtcOutHelp);
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            return ctx ? AdvancedNotify(page, ctx, reinterpret_cast<const NMHDR*>(lParam)->code, ShowMtcOut, nullptr) : FALSE;
        }
        default:
            return FALSE;
    }
}

INT_PTR Impl_SyncAdv_ClockPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Quiet(PrefsPage_Init(page, lParam), ShowClock, page);
            return TRUE;
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            const int id = LOWORD(wParam);
            if (!ctx || ctx->initialising || HIWORD(wParam) != BN_CLICKED) return TRUE;
            AppPrefs* p = ctx->working;
            if (id == 1125) {
                p->mclkOutputStartMsg = IsDlgButtonChecked(page, 1125) == BST_CHECKED ? 250 : 251;
            } else if (id == 1197 || id == 1198) {
                p->mclkOutputStartSPP = id == 1198;
                // Cleared with either choice, because ShowClock checks neither button while this
                // field is set.
                p->mclkOutputSendSPP = FALSE;
            } else {
                // Clicks on other controls must not mark the sheet as changed.
                return TRUE;
            }
            MarkAdvanced(page, ctx);
            return TRUE;
        }
        case WM_HELP:
            return Help(page, lParam, kClockHelp);
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            return ctx ? AdvancedNotify(page, ctx, reinterpret_cast<const NMHDR*>(lParam)->code, ShowClock, nullptr) : FALSE;
        }
        default:
            return FALSE;
    }
}

int Impl_SyncAdv_ShowSheet(HWND owner, DWORD mask, PrefsSheetContext* ctx) {
    // A row ties one bit of the caller's mask to the controls, title and procedure of a page. The
    // bits are those OnCommand sets.
    struct PageRow {
        DWORD bit;
        const tKWDLGITEMDESC* items;
        size_t count;
        const char* title;
        DLGPROC proc;
    };
    const PageRow rows[] = {
        {1, kMtcInItems, std::size(kMtcInItems), "MTC Input", SyncAdv_MtcInPageProc},
        {2, kMtcOutItems, std::size(kMtcOutItems), "MTC Output", SyncAdv_MtcOutPageProc},
        {8, kClockItems, std::size(kClockItems), "MIDI Clock Output", SyncAdv_ClockPageProc},
    };
    // Indexed by row, with null where a page is not wanted or its template failed, while pages is
    // packed from the front and counted by made. With mask 8 the template sits at index 2 and the
    // page at index 0.
    DLGTEMPLATE* templates[std::size(rows)] = {};
    PROPSHEETPAGEA pages[std::size(rows)]{};
    UINT made = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        if (!(mask & rows[i].bit)) continue;
        templates[i] = MakeTemplate(rows[i].items, rows[i].count);
        if (!templates[i]) continue;
        PROPSHEETPAGEA& pg = pages[made++];
        pg.dwSize = sizeof pg;
        // PSP_DLGINDIRECT makes pResource a template in memory instead of a resource name, so the
        // template must outlive the sheet.
        pg.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
        pg.pResource = templates[i];
        pg.pszTitle = rows[i].title;
        pg.pfnDlgProc = rows[i].proc;
        // All pages get the same context, which is why an edit or an apply on one of them is seen
        // by the others and by the Sync page.
        pg.lParam = reinterpret_cast<LPARAM>(ctx);
    }
    if (made) {
        PROPSHEETHEADERA header{};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOCONTEXTHELP;
        header.hwndParent = owner;
        header.pszCaption = "Advanced Sync Preferences";
        header.nPages = made;
        header.ppsp = pages;
        // The sheet is modal, so this returns only after it has closed. Only then may the
        // templates be freed and the local arrays go out of scope.
        PropertySheetA(&header);
    }
    for (DLGTEMPLATE* t : templates) DropTemplate(t);
    // The result is 1 whether the sheet was confirmed, cancelled or not shown; callers learn about
    // changes from the context.
    return 1;
}

const tKWDLGITEMDESC* Impl_PrefsSync_TemplateItems(WORD* count) {
    // Static because the caller receives a pointer to the table and must not free it. The rate
    // labels 1165 and 1166 are enabled through FillRates and many ids also appear in kSyncHelp, so
    // an id has to be changed in all these places. The order of the rows sets the tab order.
    static const tKWDLGITEMDESC items[] = {
        {kVisible | BS_GROUPBOX, 0, 7, 4, 248, 50, 1171, kButtonClass, "Generate MIDI time code"},
        {kVisible | SS_LEFT, 0, 14, 18, 60, 8, 1704, kStaticClass, "Output:"},
        {kVisible | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 80, 16, 168, 100, kPrefsIdSyncMtcOut, kComboClass, nullptr},
        {kVisible | SS_LEFT, 0, 14, 35, 60, 8, 1166, kStaticClass, "Frame rate:"},
        {kVisible | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 80, 33, 168, 100, kPrefsIdSyncMtcOutRate, kComboClass, nullptr},
        {kVisible | BS_GROUPBOX, 0, 7, 58, 248, 32, 1173, kButtonClass, "Generate MIDI clock"},
        {kVisible | SS_LEFT, 0, 14, 72, 60, 8, 1705, kStaticClass, "Output:"},
        {kVisible | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 80, 70, 168, 100, kPrefsIdSyncClock, kComboClass, nullptr},
        {kVisible | BS_GROUPBOX, 0, 7, 94, 248, 50, 1169, kButtonClass, "Trigger playback from MIDI time code"},
        {kVisible | SS_LEFT, 0, 14, 108, 60, 8, 1706, kStaticClass, "Input:"},
        {kVisible | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 80, 106, 168, 100, kPrefsIdSyncMtcIn, kComboClass, nullptr},
        {kVisible | SS_LEFT, 0, 14, 125, 60, 8, 1165, kStaticClass, "Frame rate:"},
        {kVisible | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 80, 123, 168, 100, kPrefsIdSyncMtcInRate, kComboClass, nullptr},
        {kVisible | SS_LEFT, 0, 7, 152, 248, 24, 0xFFFF, kStaticClass,
         "The devices listed here are the MIDI ports enabled on the MIDI page."},
        {kVisible | WS_TABSTOP, 0, 7, 205, 60, 14, kPrefsIdSyncAdvanced, kButtonClass, "Advanced..."},
        {kVisible | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdSyncDefaults, kButtonClass, "Restore All Defaults"},
    };
    *count = static_cast<WORD>(std::size(items));
    return items;
}

}  // namespace prefs_sync

// From here on the global functions only forward to the namespace. Code inside the namespace also
// goes through some of them, such as SyncPage_CheckSyncPortsOf on apply and the page procedures
// listed in the PageRow table.
void SyncPage_CheckSyncPorts() {
    prefs_sync::Impl_SyncPage_CheckSyncPorts();
}

void SyncPage_CheckSyncPortsOf(AppPrefs* p) {
    prefs_sync::Impl_SyncPage_CheckSyncPortsOf(p);
}

INT_PTR CALLBACK Prefs_SyncPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return prefs_sync::Impl_Prefs_SyncPageProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK SyncAdv_MtcInPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return prefs_sync::Impl_SyncAdv_MtcInPageProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK SyncAdv_MtcOutPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return prefs_sync::Impl_SyncAdv_MtcOutPageProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK SyncAdv_ClockPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return prefs_sync::Impl_SyncAdv_ClockPageProc(page, message, wParam, lParam);
}

int SyncAdv_ShowSheet(HWND owner, DWORD mask, PrefsSheetContext* ctx) {
    return prefs_sync::Impl_SyncAdv_ShowSheet(owner, mask, ctx);
}

const tKWDLGITEMDESC* PrefsSync_TemplateItems(WORD* count) {
    return prefs_sync::Impl_PrefsSync_TemplateItems(count);
}
