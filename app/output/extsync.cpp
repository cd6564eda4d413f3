// External synchronisation: chasing incoming time code (the transport's), time code and clock
// out (the MIDI engine's), their commands, menu items and toolbar buttons, and the transfer of
// the Sync preferences into the engine (transportui.h).
#include <cstring>

#include "app/base/prefs.h"
#include "app/midi/midiengine.h"
#include "app/output/frontend.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/engine/enginecb.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/mtcin.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/smpte.h"
#include "platform/commctrl.h"
#include "platform/menu.h"

using namespace frontend;

namespace {

// A success code by its top bit, so SUCCEEDED lets it pass: it has to be compared by value.
// kRefused is a failure code.
constexpr HRESULT kSyncNoPort = 0x0004E005;
constexpr HRESULT kRefused = static_cast<HRESULT>(0x8004E001u);
constexpr DWORD kStPlayingOrRecording = 0x22;
// The mask contains kStSyncRunning (0x40000), so a running sync counts as chasing too, while
// 0x10000 alone is chasing but not running.
constexpr DWORD kStChasing = 0x70000;
constexpr DWORD kStSyncRunning = 0x40000;
constexpr DWORD kStTimecodeIn = 0x300000;
constexpr DWORD kUiChangeSync = 0x8000;
constexpr LONGLONG kNoLength = 0x0FFFFFFFFFFFFFFFLL;

bool Busy() {
    return (TransportUI_GetStatus() & kStPlayingOrRecording) != 0;
}

// The answer of a sync command that cannot go on: no port set up opens the Sync page; a
// refusal is silent. Both end the command with 1.
bool Declined(HRESULT hr) {
    if (hr == kSyncNoPort) {
        if (Hooks().showPreferences) Hooks().showPreferences(KW_PREFS_PAGE_SYNC);
        return true;
    }
    return hr == kRefused;
}

void WaitCursor(BOOL on) {
    if (Hooks().waitCursor) Hooks().waitCursor(on);
}

// After an output switched: the transport stands at the main view's cursor.
void MoveToCursor() {
    tKWPROJECT* p = Project_GetCurrent();
    TrackViewWnd* view = TrackView_GetMainView();
    // The view's cursor is in ticks and the transport wants a time, so the project's tempo map
    // converts it. Without a project or a main view the transport stays where it is and only the
    // display is refreshed.
    if (p && view) Transport_SetCurrentPos(TempoMap_TickToTime(&p->tempoMap, view->cursor));
    RefreshTimeDisplay(FALSE);
}

using CheckFn = HRESULT (*)(MidiEngine*);
using EnableFn = HRESULT (*)(MidiEngine*, BOOL);
using OffFn = HRESULT (*)(MidiEngine*);

// Shared by the time code and clock commands, which differ only in the three engine calls passed
// in. 1 means the command ended without switching: no engine, playing or recording, or a declined
// check. Otherwise the answer is the enable call's, or the check's own code when that was not
// S_OK.
HRESULT ToggleOutput(CheckFn check, EnableFn enable, OffFn isOff) {
    if (!S().engine || Busy()) return 1;
    MidiEngine* m = S().midi;
    if (!m) return 1;
    const HRESULT state = check(m);
    if (Declined(state)) return 1;
    HRESULT hr = state;
    if (state == S_OK) {
        // `on` is the state to reach, not the present one: a nonzero answer from `isOff` means the
        // output is off now and gets switched on. The wait cursor is shown for that direction
        // only.
        const bool on = isOff(m) != 0;
        if (on) WaitCursor(TRUE);
        hr = enable(m, on ? TRUE : FALSE);
        if (on) WaitCursor(FALSE);
    }
    // Reached also when the check gave another code and nothing was switched; the cursor position
    // and the displays are brought up to date either way.
    MoveToCursor();
    SetUiChanged(kUiChangeSync);
    return hr;
}

// The number the mixer's MIDI input named `name` hands its data on (what the transport's time
// code input listens to); -1 when no input of that name is switched on, or none is named. The
// stored port number counts the driver's ports, which need not be the mixer's numbers.
LONG TimecodeInputIndex(const char* name) {
    if (!name || !name[0]) return -1;
    LONG found = -1;
    IEnumMIDIMixerOut* sources = nullptr;
    if (FAILED(MIDIMixer_EnumMixerMIDIOut(&sources)) || !sources) return -1;
    for (;;) {
        IKWMixerMIDIOut* source = nullptr;
        ULONG got = 0;
        // The enumerator hands out one source at a time, each with a reference that is released at
        // the end of its turn.
        if (sources->Next(1, &source, &got) != S_OK || !source) break;
        char text[260] = {};
        source->GetPortName(text, sizeof text);
        // The first enabled input of that name wins, since `found` is not replaced once set. A
        // disabled one is passed over, so a later enabled input with the same name can still
        // match. The result is the source's id, not its place in the list.
        if (found < 0 && source->IsDisabled() == 0 && !std::strcmp(text, name)) found = static_cast<LONG>(source->GetId());
        source->Release();
    }
    sources->Release();
    return found;
}

}  // namespace

BOOL TransportUI_IsChasingSync() {
    // This is the wish to chase, kept apart from the transport's status bits: it can be set while
    // the status shows no chase, the state from which ResumeChaseAfterPreview starts the chase
    // again.
    return S().chasingSync.load() ? TRUE : FALSE;
}

// Go by the values returned: TRUE stands for a direction that is off, FALSE for one that is
// active. TRUE is also the answer for an output without a MIDI engine and for clock input, which
// has no case here.
BOOL TransportUI_IsSyncOn(DWORD kind, BOOL output) {
    MidiEngine* m = S().midi;
    if (kind == KW_SYNC_MTC && !output) return (TransportUI_GetStatus() & kStTimecodeIn) == 0;
    if (kind == KW_SYNC_MTC && output) return m ? Midi_IsTimecodeOutputOff(m) != 0 : TRUE;
    if (kind == KW_SYNC_CLOCK && output) return m ? Midi_IsClockOutputOff(m) != 0 : TRUE;
    return TRUE;
}

HRESULT TransportUI_EnableExternalSync(BOOL on, DWORD kind) {
    // 1 equals S_FALSE, so a caller testing with SUCCEEDED does not notice that this kind was left
    // alone; only time code can be chased.
    if (kind != KW_SYNC_MTC) return 1;
    return S().engine ? Transport_EnableExternalSync(on, 1) : E_UNEXPECTED;
}

HRESULT TransportUI_SyncRequest(BOOL silent, DWORD kind) {
    MidiEngine* m = S().midi;
    // An unknown kind is answered before the engine is looked at, so it gives kSyncNoPort even
    // without a MIDI engine, where a known kind gives E_UNEXPECTED.
    if (kind != KW_SYNC_MTC && kind != KW_SYNC_CLOCK) return kSyncNoPort;
    if (!m) return E_UNEXPECTED;
    if (!silent) WaitCursor(TRUE);
    const HRESULT hr = kind == KW_SYNC_MTC ? Midi_EnableTimecodeOutput(m, silent) : Midi_EnableClockOutput(m, silent);
    if (!silent) WaitCursor(FALSE);
    return hr;
}

HRESULT TransportUI_CanSync(DWORD kind) {
    if (kind != KW_SYNC_MTC) return 1;
    return S().engine ? Transport_CanEnableExternalSync(1) : E_UNEXPECTED;
}

// A missing MIDI engine and an unknown kind both read as kSyncNoPort, which is a success code:
// only a comparison with S_OK tells that an output can be used.
HRESULT TransportUI_SyncOutputState(DWORD kind) {
    MidiEngine* m = S().midi;
    if (!m) return kSyncNoPort;
    if (kind == KW_SYNC_MTC) return Midi_CheckTimecodeOutput(m);
    if (kind == KW_SYNC_CLOCK) return Midi_CheckClockOutput(m);
    return kSyncNoPort;
}

HRESULT TransportUI_ToggleGenerateMtc() {
    return ToggleOutput(Midi_CheckTimecodeOutput, Midi_EnableTimecodeOutput, Midi_IsTimecodeOutputOff);
}

HRESULT TransportUI_ToggleGenerateMidiClock() {
    // ToggleOutput makes the same test, but it is needed here first: otherwise a command refused
    // during play or recording would still change the engine's tempo.
    if (!S().engine || Busy()) return 1;
    // The clock runs at the project's tempo: the engine has it before the output is asked.
    TransportUI_ApplyTempo(Project_GetCurrent());
    return ToggleOutput(Midi_CheckClockOutput, Midi_EnableClockOutput, Midi_IsClockOutputOff);
}

namespace frontend {
void ResumeChaseAfterPreview() {
    State& s = S();
    // Does nothing unless a chase is wished for and not already under way; the playing test keeps
    // it from switching the transport to external sync in the middle of playback.
    if (!s.chasingSync || !s.engine || (TransportUI_GetStatus() & kStChasing) || Transport_IsPlaying()) return;
    if (FAILED(Transport_EnableExternalSync(TRUE, 1))) {
        // When the chase cannot be resumed the wish is dropped as well, so a later call does not
        // try again. The position tick goes only if nothing else is open that needs it.
        if (!Transport_IsAnyOpen() && s.positionTick) RemovePositionTick();
        SetChasing(false);
    }
    SetUiChanged(kUiChangeSync);
}
}  // namespace frontend

HRESULT TransportUI_ToggleExternalSync() {
    State& s = S();
    if (!s.engine || Busy()) return 1;
    // Asked before switching off too, so a declined answer leaves a running chase as it is.
    const HRESULT can = Transport_CanEnableExternalSync(1);
    if (Declined(can)) return 1;
    // The direction comes from the transport's status, not from `chasingSync`, which may be set
    // while no chase runs.
    const bool chasing = (TransportUI_GetStatus() & kStChasing) != 0;
    const HRESULT hr = Transport_EnableExternalSync(chasing ? FALSE : TRUE, 1);
    if (chasing) {
        // The tick stays while anything else still runs (a preview).
        if (!Transport_IsAnyOpen() && s.positionTick) RemovePositionTick();
        SetChasing(false);
    } else {
        tKWPROJECT* p = Project_GetCurrent();
        // The client record and the mixer context below must name the same project.
        s.client.project.store(p);
        s.client.playView = TrackView_GetMainView();
        // Incoming time code sets the pace, so a rate or length left from earlier playback must
        // not apply: the rate goes back to 1.0 and the length to a value too large to be reached.
        Transport_SetRate(1.0, 0);
        Transport_SetLength(kNoLength);
        if (tKWMIXERCLIENT* c = MixerContext()) {
            c->project = p;
            c->start = 0;
            Mixer_SetContext(c);
        }
        SetChasing(true);
        InstallPositionTick();
    }
    RefreshTimeDisplay(FALSE);
    SetUiChanged(kUiChangeSync);
    return hr;
}

void TransportUI_UpdateSyncMenu(HMENU menu, UINT mtcItem, UINT clockItem, UINT chaseItem) {
    if (!menu) return;
    const DWORD status = TransportUI_GetStatus();
    const bool busy = (status & kStPlayingOrRecording) != 0;
    const UINT outputs = MF_BYCOMMAND | (busy ? MF_GRAYED : MF_ENABLED);
    EnableMenuItem(menu, mtcItem, outputs);
    EnableMenuItem(menu, clockItem, outputs);
    CheckMenuItem(menu, mtcItem, MF_BYCOMMAND | ((status & 0x100000) ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, clockItem, MF_BYCOMMAND | ((status & 0x400000) ? MF_CHECKED : MF_UNCHECKED));
    // Only S_OK counts; kSyncNoPort would pass SUCCEEDED, yet it leaves the item unchecked.
    const bool canChase = S().engine && Transport_CanEnableExternalSync(1) == S_OK;
    // While busy, the chase item stays enabled only for a running sync. Status 0x40002 is busy and
    // running, so it is enabled if chasing is possible; 0x10002 is busy and chasing but not
    // running, so it is grayed though still checked.
    const bool chaseEnabled = !busy || ((status & kStSyncRunning) && canChase);
    EnableMenuItem(menu, chaseItem, MF_BYCOMMAND | (chaseEnabled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, chaseItem, MF_BYCOMMAND | (((status & kStChasing) && canChase) ? MF_CHECKED : MF_UNCHECKED));
}

void TransportUI_UpdateSyncButtons(HWND toolbar, UINT mtcButton, UINT clockButton, UINT chaseButton) {
    if (!toolbar) return;
    const DWORD status = TransportUI_GetStatus();
    const bool busy = (status & kStPlayingOrRecording) != 0;
    const bool canChase = S().engine && Transport_CanEnableExternalSync(1) == S_OK;
    const auto set = [toolbar](UINT id, bool enabled, bool checked) {
        // TB_SETSTATE replaces a button's whole state, so both bits are built afresh and any other
        // state bit is cleared. The rules for enabled and checked are those of the menu items.
        const LPARAM state = (enabled ? TBSTATE_ENABLED : 0) | (checked ? TBSTATE_CHECKED : 0);
        SendMessageA(toolbar, TB_SETSTATE, id, state);
    };
    set(mtcButton, !busy, (status & 0x100000) != 0);
    set(clockButton, !busy, (status & 0x400000) != 0);
    set(chaseButton, !busy || ((status & kStSyncRunning) && canChase), (status & kStChasing) && canChase);
}

HRESULT TransportUI_ApplySyncSettings() {
    State& s = S();
    if (!s.engine) return E_UNEXPECTED;
    const AppPrefs* p = Prefs_Get();
    // Holds the result of the latest call that set it, so success at the end does not mean that
    // each step succeeded.
    HRESULT last = S_OK;
    // Time code in: the transport's own record, filled from the preferences.
    IKWTransport* transport = nullptr;
    if (SUCCEEDED(Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&transport))) &&
        transport) {
        KwMtcInSettings in{};
        LONG index = -1;
        // The record is read first so that a field not filled below goes back as the transport
        // gave it.
        last = transport->GetSyncInfo(&in, &index);
        // The record came with a reference to its port; it is released here because the port is
        // chosen anew by name and index.
        if (in.port) in.port->Release();
        in.port = nullptr;
        KwStrCopyN(in.portName, p->mtcInputDevice, sizeof in.portName);
        in.format = p->mtcInputSMPTEFormat;
        const auto code = [&](LONGLONG time, _smpteval* out) {
            // The format has to be in place before the conversion, which gets no format besides
            // the one in `out`.
            out->format = p->mtcInputSMPTEFormat;
            KWSMPTE_NanoToSMPTE(time, out);
        };
        code(p->mtcInputOffset, &in.offset);
        code(p->mtcInputFrameOffSet, &in.syncDelay);
        // The tolerance goes in twice, as a time and as a code in the input's format; both come
        // from one preference and must change together, as do the two free wheel times below.
        in.lockTolerance = p->mtcInputFreeWheelSlack;
        code(p->mtcInputFreeWheelSlack, &in.lockToleranceCode);
        in.freeWheel = p->mtcInputFreeWheel;
        in.freeWheelTime = p->mtcInputFreeWheelTime;
        code(p->mtcInputFreeWheelTime, &in.freeWheelTimeCode);
        in.clockToDrivers = p->mtcInputUseAsMstClk;
        in.kept1 = p->mtcInputChase;
        in.listen = p->mtcInputAlwaysListen;
        in.kept2 = p->mtcInputIgnoreFFMsgs;
        in.offsetAdjust = p->mtcInputQuarterFrameAdjust;
        in.confirmCount = p->mtcInputQuarterFrameToLock;
        // The index is -1 when no enabled mixer input has the preferred name.
        last = transport->SetSyncInfo(&in, TimecodeInputIndex(p->mtcInputDevice));
        transport->Release();
    }
    // Time code and clock out: unset, then bound to the mixer's ports of those names.
    if (MidiEngine* m = s.midi) {
        // Unbinding first matters when a preferred port is gone or its name is empty: no port
        // below matches then, and the output stays unset instead of keeping its former port.
        Midi_SetTimecodeOutput(m, -1, 0, 0, 0);
        Midi_SetClockOutput(m, -1, 0, 0, 0);
        IEnumMIDIMixerIn* ports = nullptr;
        if (SUCCEEDED(MIDIMixer_EnumMixerMIDIIn(&ports)) && ports) {
            for (;;) {
                IKWMIDIMixerOut* port = nullptr;
                ULONG got = 0;
                if (ports->Next(1, &port, &got) != S_OK || !port) break;
                char name[260] = {};
                port->GetName(name, sizeof name);
                const LONG index = port->GetIndex();
                // An empty preference matches no port, not even an unnamed one. The two tests are
                // independent, so one port can carry both time code and clock, and if several
                // ports share the name, the last one listed is bound.
                if (index >= 0 && p->mtcOutputDevice[0] && !std::strcmp(name, p->mtcOutputDevice))
                    last = Midi_SetTimecodeOutput(m, index, static_cast<LONG>(p->mtcOutputSMPTEFormat), p->mtcOutputOffset,
                                                  p->mtcOutputSendFFMsgs ? 1 : 0);
                if (index >= 0 && p->mclkOutputDevice[0] && !std::strcmp(name, p->mclkOutputDevice))
                    last = Midi_SetClockOutput(m, index, p->mclkOutputStartMsg, static_cast<DWORD>(p->mclkOutputStartSPP),
                                               p->mclkOutputSendSPP ? 1 : 0);
                port->Release();
            }
            ports->Release();
        }
    }
    // The ruler offset is applied even when the transport's record or the MIDI engine could not be
    // had.
    if (tKWPROJECT* project = Project_GetCurrent()) TransportUI_ApplyRulerOffset(project);
    return last;
}
