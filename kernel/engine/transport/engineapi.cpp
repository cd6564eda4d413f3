// The Transport_ functions and the kernel's notification handler.
#include <algorithm>

#include "kernel/engine/transport/enginestate.h"
#include "platform/window.h"

// The state is built on the first call and lives until the process ends. Every Transport_ function
// and the notification handler reach the same object through it.
KwEngineState& KwEngine_State() {
    static KwEngineState state;
    return state;
}

namespace {

KwEngineState& S() { return KwEngine_State(); }
IKWTransport* T() { return S().transport; }

// The status word, or false when there is no transport or it cannot answer.
bool Status(DWORD* out) {
    *out = 0;
    // The word was cleared first, so a caller that ignores the result, as Transport_StopPreview
    // does, sees no bits set when there is no transport.
    return T() && SUCCEEDED(T()->GetStatus(out));
}

// True when at least one of the given bits is set: with bits 0x602 a status of 0x200 is enough.
// False also covers a missing transport or a failed status call, so it does not prove that the
// bits are clear.
bool StatusHas(DWORD bits) {
    DWORD s = 0;
    return Status(&s) && (s & bits) != 0;
}

// Answers -1 both for a missing transport and for a failed call, whatever the call may have left
// in p.
LONGLONG Pos(DWORD kind) {
    LONGLONG p = -1;
    if (!T() || FAILED(T()->GetPos(&p, kind))) return -1;
    return p;
}

// The status after a zero wait for a preview stop in progress; false as Status.
bool PreviewStatus(DWORD* s) {
    if (!Status(s)) return false;
    if (*s & TS_PREVIEW_PENDING) {
        T()->WaitIdle(0);
        T()->GetStatus(s);
    }
    return true;
}

// Builds the loop record that the start, record and seek functions pass on. Fields not set here
// are zero, and a loop value of 0 still yields a full record, with both enable fields off.
_tag_looppoint MakeLoop(LONGLONG start, LONGLONG length, int loop) {
    _tag_looppoint l{};
    l.timeStart = start;
    l.timeLength = length;
    l.passLimit = 0xFFFFFFFFu;
    l.enabled = l.enabled2 = DWORD(loop);
    return l;
}

// The callback is loaded once into a local, so the pointer tested is the pointer called even if
// Transport_SetClientContext replaces it meanwhile. Without a client the answer is S_OK, which
// lets the run go on.
HRESULT Forward(IKWTransport* transport, UINT code, DWORD* flags, LONGLONG* position, LONG extra) {
    const TransportNotifyProc client = S().clientCallback.load();
    return client ? client(transport, code, flags, S().clientContext.load(), position, extra) : S_OK;
}

// Differs from Forward in the answer without a client: S_FALSE instead of S_OK.
HRESULT ForwardUnchanged(IKWTransport* transport, UINT code, DWORD* flags, LONGLONG* position, LONG extra) {
    const TransportNotifyProc client = S().clientCallback.load();
    return client ? client(transport, code, flags, S().clientContext.load(), position, extra) : S_FALSE;
}

// Stops a preview, with record monitoring when it runs beside a stopped transport.
HRESULT PreviewStopStep(int restart) {
    // The plain word stops the preview alone. With monitoring beside a stopped transport it
    // becomes 0x30800000, which is 0x20000000 joined with 0x10800000, the word the monitor
    // functions use. The restart wish counts in that second case; otherwise it is dropped.
    DWORD word = 0x20000000u;
    int again = 0;
    if (StatusHas(TS_MONITORING) && !Transport_IsPlaying()) {
        word = 0x30800000u;
        again = restart;
    }
    return Transport_StopPreview(word, again);
}

}  // namespace

// --- life cycle ------------------------------------------------------------------------------------

HRESULT Transport_Init(TransportNotifyProc callback, ULONG_PTR context, DWORD creationFlags, DWORD mixerFlags,
                       void* settings) {
    // Resets the thread id, so Transport_SetAppGUIThreadID has to be called after this function;
    // an id set earlier is lost.
    S().guiThreadId = 0xFFFFFFFFu;
    void* made = nullptr;
    HRESULT hr = KwAudio_CreateTransport(&made);
    if (FAILED(hr)) return hr;
    IKWTransport* t = static_cast<IKWTransport*>(made);
    DWORD period = 4;
    // The handler is registered here, before the transport and the client are stored.
    // Notifications sent from inside Init therefore run against the state as it was before this
    // call.
    hr = t->Init(&period, 20, creationFlags, mixerFlags, &TransportObj_OnNotify, reinterpret_cast<ULONG_PTR>(&S()),
                 settings);
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    // Stored after Init has succeeded, so the other functions do not pick up a transport that
    // failed to initialise. The mixer is set up after this, with the transport already reachable.
    S().transport = t;
    S().creationFlags = creationFlags;
    S().settings = settings;
    S().clientCallback.store(callback);
    S().clientContext.store(context);
    Mixer_Init(mixerFlags, settings);
    t->SetExternalClockDispatch(1);
    return hr;
}

// The order matters: the mixer is cleaned up while the transport can still be reached, then
// detached, and the transport is closed. The shared pointer is cleared before the release so that
// T() does not hand out a released object. The result is that of Close, and a second call answers
// E_UNEXPECTED.
HRESULT Transport_Cleanup() {
    IKWTransport* t = T();
    if (!t) return E_UNEXPECTED;
    Mixer_CleanUp();
    t->SetMixer(nullptr);
    const HRESULT r = t->Close();
    S().transport = nullptr;
    t->Release();
    return r;
}

// The id decides whether Transport_IsPlaying looks at the message queue while it waits.
HRESULT Transport_SetAppGUIThreadID(DWORD threadId) {
    S().guiThreadId = threadId;
    return S_OK;
}

// The context is stored before the callback, and the handler loads them in the opposite order. A
// notification that picks up the new callback therefore also finds the new context.
HRESULT Transport_SetClientContext(TransportNotifyProc callback, ULONG_PTR context) {
    S().clientContext.store(context);
    S().clientCallback.store(callback);
    return S_OK;
}

// Goes straight to the client and leaves the transport alone; the client may receive a null
// transport here.
HRESULT Transport_Suspend() {
    const TransportNotifyProc client = S().clientCallback.load();
    return client ? client(T(), TN_SUSPEND, nullptr, S().clientContext.load(), nullptr, 0) : S_FALSE;
}

HRESULT Transport_Resume(int value) {
    const TransportNotifyProc client = S().clientCallback.load();
    // The client gets the address of this local, so the pointer is valid during the call, and
    // anything written there is dropped.
    DWORD word = DWORD(value);
    return client ? client(T(), TN_RESUME, &word, S().clientContext.load(), nullptr, 0) : S_FALSE;
}

HRESULT Transport_QueryInternalInterface(REFIID iid, void** out) {
    if (!T()) return E_UNEXPECTED;
    const HRESULT hr = T()->QueryInternalInterface(iid, out);
    // The internal lookup comes first; when it fails, the ordinary QueryInterface decides the
    // result.
    return SUCCEEDED(hr) ? hr : T()->QueryInterface(iid, out);
}

// --- positions and settings --------------------------------------------------------------------------

LONGLONG Transport_GetPos() { return Pos(0); }
LONGLONG Transport_GetPosEx(DWORD kind) { return Pos(kind); }
LONGLONG Transport_GetRecPos() { return Pos(32); }
LONGLONG Transport_GetPreviewPos() { return Pos(16); }

LONGLONG Transport_GetLength() {
    LONGLONG length = -1;
    if (!T() || FAILED(T()->GetLength(&length))) return -1;
    return length;
}

HRESULT Transport_SetLength(LONGLONG length) { return T() ? T()->SetLength(length) : E_UNEXPECTED; }
HRESULT Transport_SetCurrentPos(LONGLONG position) { return T() ? T()->SetCurrentPos(position, -1) : E_UNEXPECTED; }
HRESULT Transport_SetTempo(DWORD tempo) { return T() ? T()->SetTempo(tempo, -1, 1) : E_UNEXPECTED; }
HRESULT Transport_SetOffset(LONGLONG offset) { return T() ? T()->SetOffset(0, offset) : E_UNEXPECTED; }

// Without a transport the answer is the normal rate, 1.0.
double Transport_GetRate() {
    double rate = 1.0;
    if (T()) T()->GetRate(&rate);
    return rate;
}

HRESULT Transport_SetRate(double rate, DWORD flags) {
    if (!T()) return E_UNEXPECTED;
    // An exact comparison: asking for the rate already in force changes nothing, ignores the flags
    // and answers S_FALSE, which still counts as success.
    if (rate == Transport_GetRate()) return S_FALSE;
    return T()->SetRate(rate, flags);
}

HRESULT Transport_GetMetric(DWORD id, void* value) { return T() ? T()->GetMetric(id, value) : E_UNEXPECTED; }
HRESULT Transport_SetMetric(DWORD id, void* value) { return T() ? T()->SetMetric(id, value) : E_UNEXPECTED; }
HRESULT Transport_GetSMPTE_MTC(DWORD which, DWORD* format, int* flag, LONGLONG* offset) {
    if (!T()) return E_UNEXPECTED;
    // A LONG stands in because the caller's flag is an int. A null flag is passed on as null.
    // Otherwise the caller's flag is written even when the call fails, and then holds 0 unless the
    // transport set it.
    LONG f = 0;
    const HRESULT hr = T()->GetSMPTE_MTC(which, format, flag ? &f : nullptr, offset);
    if (flag) *flag = int(f);
    return hr;
}

HRESULT Transport_SetPrefs() { return S_OK; }
HRESULT Transport_GetPrefs() { return S_OK; }
// --- sync and MIDI ports ------------------------------------------------------------------------------

HRESULT Transport_EnumMIDIIn(IEnumMIDIIn** out) {
    if (!T()) return E_UNEXPECTED;
    return T()->EnumMIDIIn(reinterpret_cast<IUnknown**>(out));
}

HRESULT Transport_EnumMIDIOut(IEnumMIDIOut** out) {
    if (!T()) return E_UNEXPECTED;
    return T()->EnumMIDIOut(reinterpret_cast<IUnknown**>(out));
}

HRESULT Transport_CanEnableExternalSync(DWORD kind) { return T() ? T()->CanEnableExternalSync(kind) : E_UNEXPECTED; }
HRESULT Transport_EnableExternalSync(int on, DWORD kind) {
    return T() ? T()->EnableExternalSync(DWORD(on), kind) : E_UNEXPECTED;
}
HRESULT Transport_CanGenerateSync(DWORD kind) { return T() ? T()->CanGenerateSync(kind) : E_UNEXPECTED; }
HRESULT Transport_GenerateSync(int on, DWORD kind) { return T() ? T()->GenerateSync(DWORD(on), kind) : E_UNEXPECTED; }
HRESULT Transport_ResumeListenForSync() { return T() ? T()->ResumeListenForSync() : E_UNEXPECTED; }

HRESULT Transport_ToggleListenToMTC(int) { return E_NOTIMPL; }
HRESULT Transport_ToggleGenerateMTC() { return E_NOTIMPL; }
HRESULT Transport_ToggleGenerateMIDI() { return E_NOTIMPL; }

// --- status ---------------------------------------------------------------------------------------------

DWORD Transport_GetStatus() {
    DWORD s = 0;
    return Status(&s) ? s : 0;
}

// The mask is that of Transport_IsAnyPlaying plus 0x30. A status of 0x10 counts as open but not as
// playing.
BOOL Transport_IsAnyOpen() { return StatusHas(0x632) ? TRUE : FALSE; }
BOOL Transport_IsAnyPlaying() { return StatusHas(0x602) ? TRUE : FALSE; }
BOOL Transport_IsRecording() { return StatusHas(TS_RECORDING) ? TRUE : FALSE; }
BOOL Transport_IsRecMonitoring() { return StatusHas(TS_MONITORING) ? TRUE : FALSE; }

// Not the exact opposite of Transport_IsPlaying: when the status cannot be read both answer FALSE,
// and this one does not wait for a pending start.
BOOL Transport_IsStopped() {
    if (!T()) return TRUE;
    DWORD s = 0;
    if (FAILED(T()->GetStatus(&s))) return FALSE;
    return (s & TS_PLAYING) ? FALSE : TRUE;
}

// May block: while a start is pending it waits up to 100 times 100 ms. Several functions here call
// it just for that wait.
BOOL Transport_IsPlaying() {
    DWORD s = 0;
    if (!Status(&s)) return FALSE;
    const bool gui = GetCurrentThreadId() == S().guiThreadId;
    // A start that never finishes (its client does not answer) must not hold this thread
    // for ever: the wait gives up after about ten seconds and reports what it last saw.
    for (int tries = 0; (s & TS_PENDING) && tries < 100; ++tries) {
        const HRESULT hr = T()->WaitIdle(100);
        if (hr == S_FALSE) {
            MSG msg;
            // Peeking lets messages sent from other threads be delivered to the GUI thread, so a
            // thread blocked in SendMessage can go on and the start can finish. PM_NOREMOVE leaves
            // posted messages in the queue for the normal message loop.
            if (gui) PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            continue;
        }
        // The status is read again once the transport reports idle. After a timeout or an error
        // the answer rests on the word read at the beginning.
        if (hr == S_OK) T()->GetStatus(&s);
        break;
    }
    return (s & TS_PLAYING) ? TRUE : FALSE;
}

BOOL Transport_IsPreviewPlaying() {
    DWORD s = 0;
    return PreviewStatus(&s) && (s & 0x600) ? TRUE : FALSE;
}

// Not the opposite of Transport_IsPreviewPlaying when the status cannot be read, as both then
// answer FALSE. Callers that start a preview thus refuse to do so.
BOOL Transport_IsPreviewStopped() {
    DWORD s = 0;
    return PreviewStatus(&s) && !(s & 0x600) ? TRUE : FALSE;
}

// --- play, record and preview ---------------------------------------------------------------------------

HRESULT Transport_Start(DWORD flags, LONGLONG start, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                        int loop, double rate) {
    if (!T()) return E_UNEXPECTED;
    if (StatusHas(TS_RECORDING)) return KWE_NOTRUNNING;
    // With loopStart 100 and loopLength 50, a start at 151 clears the enable field below, while a
    // start at exactly 150 keeps it. A negative loopStart or loopLength skips the test.
    _tag_looppoint record = MakeLoop(loopStart, loopLength, loop);
    // Play that begins behind the loop's end does not loop.
    if (loopStart >= 0 && loopLength >= 0 && start > loopStart + loopLength) record.enabled = 0;
    T()->SetLoop(&record);
    T()->SetRate(rate, 0);
    T()->SetLength(length);
    // A running monitor is stopped first and its word 0x10800000 is added to the start flags, so
    // that monitoring goes on as part of the new run.
    if (StatusHas(TS_MONITORING)) {
        Transport_StopRecMonitor(0);
        flags |= 0x10800000u;
        MixerHook_RecordEnd(1);
    }
    // The mixer output has to be open before the transport starts. Anything but S_OK, S_FALSE
    // included, skips the start and is returned. If the output opened but the transport did not
    // start, the output is stopped again.
    HRESULT r = MixerHook_StartOutput(start);
    if (r == S_OK) {
        r = T()->Start(flags, start);
        if (r != S_OK) MixerHook_PlayStop();
    }
    // Covers both failures above, and also a caller who passed TF_MONITOR without a monitor
    // running before.
    if (r != S_OK && (flags & TF_MONITOR)) MixerHook_MonitorEnd();
    return r;
}

HRESULT Transport_Stop(DWORD flags, LONGLONG position) {
    if (!T()) return E_UNEXPECTED;
    bool restart = false;
    // The monitor is stopped together with the run and started again afterwards on its own,
    // provided the stop answered S_OK.
    if (StatusHas(TS_MONITORING)) {
        flags |= 0x10800000u;
        restart = true;
    }
    const HRESULT r = T()->Stop(flags);
    if (r == S_OK && restart) Transport_StartRecMonitor(0);
    // A negative position leaves the transport where it stopped. The move comes after the stop,
    // and its result does not change the one returned.
    if (position >= 0) T()->SetCurrentPos(position, -1);
    return r;
}

HRESULT Transport_Seek(DWORD flags, LONGLONG start, LONGLONG length, _tag_looppoint* loop) {
    if (!T()) return E_UNEXPECTED;
    if (StatusHas(TS_RECORDING)) return S_FALSE;
    return T()->Seek(flags, start, length, loop);
}

HRESULT Transport_StartRec(DWORD flags, LONGLONG start, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                           int loop, int play) {
    if (!T()) return E_UNEXPECTED;
    // Recording takes over from monitoring, so a running monitor is ended before the new run is
    // set up.
    Transport_StopRecMonitor(0);
    _tag_looppoint record = MakeLoop(loopStart, loopLength, loop);
    T()->SetLoop(&record);
    T()->SetRate(1.0, 0);
    // A negative length means recording without a practical end, expressed as a very large length.
    T()->SetLength(length >= 0 ? length : 0x0FFFFFFFFFFFFFFFLL);
    // A failed output does not prevent the recording: it goes on without playback. Clearing play
    // as well keeps the failure path below from stopping an output that did not open.
    if (play && FAILED(MixerHook_StartOutput(start))) {
        flags &= ~TF_PLAY;
        play = 0;
    }
    const HRESULT r = T()->StartRec(flags, start);
    if (r < 0) {
        MixerHook_MonitorEnd();
        if (play) MixerHook_PlayStop();
    }
    return r;
}

HRESULT Transport_StopRec(int full, int, int midi) {
    if (!T()) return E_UNEXPECTED;
    // The full form adds 0xA0000000 to the plain recording word; the second parameter has no
    // effect.
    DWORD word = full ? 0xB0000000u : 0x10000000u;
    if (midi) word |= TF_MIDI;
    return T()->StopRec(word);
}

HRESULT Transport_StartRecMonitor(int midi) {
    if (!T()) return E_UNEXPECTED;
    const DWORD word = midi ? 0x1C800000u : 0x10800000u;
    // Called for its wait, not its answer: a pending start should settle before the preview and
    // monitor states are examined.
    Transport_IsPlaying();
    if (Transport_IsPreviewPlaying())
        PreviewStopStep(0);
    else if (StatusHas(TS_MONITORING))
        Transport_StopRecMonitor(0);
    const HRESULT r = T()->StartRec(word, 0);
    if (r < 0) MixerHook_MonitorEnd();
    return r;
}

HRESULT Transport_StopRecMonitor(int midi) {
    if (!T()) return E_UNEXPECTED;
    Transport_IsPlaying();
    // While a preview runs, the monitor is ended by stopping the preview, with no restart. The
    // midi argument plays no part on this path.
    if (Transport_IsPreviewPlaying()) return PreviewStopStep(0);
    return T()->StopRec(midi ? 0x1C800000u : 0x10800000u);
}

HRESULT Transport_StartPreview(LONGLONG start, LONGLONG length, _tag_looppoint* loop, double rate) {
    if (!T()) return E_FAIL;
    // S_FALSE means that a preview is already running or that the status could not be read.
    if (!Transport_IsPreviewStopped()) return S_FALSE;
    if (loop) T()->SetPreviewLoop(loop);
    T()->SetRate(rate, 0);
    // The transport is given the end position, not the duration: start 1000 and length 500 give
    // 1500.
    T()->SetPreviewLength(start + length);
    DWORD word = 0xA0000000u;
    // Beside a stopped transport the monitor is folded into the preview: 0xA0000000 joined with
    // 0x10800000 gives 0xB0800000. While the transport plays, the monitor is left as it is.
    if (StatusHas(TS_MONITORING) && !Transport_IsPlaying()) {
        Transport_StopRecMonitor(0);
        word = 0xB0800000u;
        MixerHook_RecordEnd(1);
    }
    const HRESULT r = T()->StartPreview(word, start);
    if (r < 0) {
        MixerHook_EndPreview();
        // The monitor was stopped to make room for this preview, so after a failed start it is
        // closed in the mixer and started again.
        if (word & TF_MONITOR) {
            MixerHook_MonitorEnd();
            Transport_StartRecMonitor(0);
        }
    }
    return r;
}

HRESULT Transport_StopPreview(DWORD flags, int restartMonitor) {
    if (!T()) return E_UNEXPECTED;
    DWORD s = 0;
    // A failed read leaves s at 0: neither stop runs and r stays S_OK.
    Status(&s);
    HRESULT r = S_OK;
    // The two kinds are stopped separately. When both bits are set, the result of the audio stop
    // is the one that counts.
    if (s & TS_MIDI_PREVIEW) r = T()->StopMIDIPreview(flags | TF_MIDI);
    if (s & TS_AUDIO_PREVIEW) r = T()->StopPreview(flags);
    // The restart may come back here through PreviewStopStep, but that passes 0 for the restart,
    // so the calls do not go round in circles.
    if (r == S_OK && restartMonitor) Transport_StartRecMonitor(0);
    return r;
}

HRESULT Transport_SeekPreview(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, int loop) {
    if (!T()) return E_UNEXPECTED;
    _tag_looppoint record = MakeLoop(loopStart, loopLength, loop);
    return T()->SeekPreview(position, length, &record);
}

HRESULT Transport_StartMIDIPreview(LONGLONG start, LONGLONG length, _tag_looppoint* loop) {
    if (!T()) return E_UNEXPECTED;
    DWORD s = 0;
    // The same refusal as in Transport_StartPreview, but this function leaves record monitoring
    // alone and fixes the rate at 1.0.
    if (!PreviewStatus(&s) || (s & 0x600)) return S_FALSE;
    if (loop) T()->SetPreviewLoop(loop);
    T()->SetRate(1.0, 0);
    T()->SetPreviewLength(start + length);
    const HRESULT r = T()->StartMIDIPreview(0x2C000000u, start);
    if (r < 0) MixerHook_EndPreviewSynth();
    return r;
}

HRESULT Transport_StopMIDIPreview() { return T() ? T()->StopMIDIPreview(0x2C000000u) : E_UNEXPECTED; }

HRESULT Transport_SeekMIDIPreview(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                                  int loop) {
    if (!T()) return E_UNEXPECTED;
    _tag_looppoint record = MakeLoop(loopStart, loopLength, loop);
    return T()->SeekMIDIPreview(position, length, &record);
}

// --- the kernel's notification handler -----------------------------------------------------------------

HRESULT TransportObj_OnNotify(IKWTransport* transport, UINT code, DWORD* flags, ULONG_PTR, LONGLONG* position,
                              LONG extra) {
    // A copy of the flags on entry, 0 when the pointer is null. The client may change *flags
    // during a forward, so cases that need its answer read the pointer again, while the others
    // keep to this copy.
    const DWORD f = flags ? *flags : 0;
    switch (code) {
    case TN_START: {
        // Translates the start flags for the mixer: record with monitor gives 0x42, and monitor
        // with MIDI gives 0x40 + 0x30 + 1 = 0x71.
        DWORD mask = 0;
        if (f & TF_RECORD) mask |= 2;
        if (f & TF_PLAY) mask |= 1;
        if (f & TF_MONITOR) mask |= 0x40;
        if (f & TF_MIDI) mask |= 0x30;
        if ((f & TF_MONITOR) && (f & TF_MIDI)) mask |= 1;
        // The mixer is prepared before the client hears of the start. If that fails, the client is
        // not called and the error goes back to the transport.
        const HRESULT hr = MixerHook_PrepareStart(position ? *position : 0, mask);
        if (FAILED(hr)) return hr;
        return Forward(transport, code, flags, position, 0);
    }
    case TN_STARTED: return Forward(transport, code, flags, position, 0);
    case 0x2:
    case 0x8:
    case TN_INIT:
    case 0xE:
    case 0xF: return S_FALSE;
    case 0x3:
    case 0x4:
    case 0x5:
    case 0xC:
    case 0x10:
    case 0x30:
    case 0xF0:
    case TN_STOPPING: return S_OK;
    case TN_STOPPED:
    case TN_MONITOR_OFF:
        // The output is stopped before the client is told, and the client's answer is ignored: it
        // cannot refuse a stop that has happened.
        MixerHook_PlayStop();
        Forward(transport, code, flags, position, extra);
        return S_OK;
    case 0xA: {
        const TransportNotifyProc client = S().clientCallback.load();
        return client ? client(transport, code, flags, S().clientContext.load(), position, extra) : S_OK;
    }
    case TN_MONITOR_ON:
    case 0x40:
    case 0x800:
    case 0x4800: return ForwardUnchanged(transport, code, flags, position, extra);
    case 0x400: {
        // External sync prepares a run: the client names its sides, the run plays to no end.
        if (Transport_IsRecMonitoring()) {
            Transport_StopRecMonitor(0);
            // Set before the forward so that the client sees the former monitoring as a wish to
            // record; it may still change the flags.
            if (flags) *flags |= TF_RECORD;
        }
        HRESULT last = Forward(transport, code, flags, position, 0);
        if (FAILED(last)) return last;
        Transport_SetLength(0x0FFFFFFFFFFFFFFFLL);
        DWORD asked = flags ? *flags : 0;
        if (asked & TF_RECORD) {
            // A failure here withdraws TF_RECORD and ends the case before the play side is
            // prepared.
            last = MixerHook_RecordEnd(0);
            if (FAILED(last)) {
                if (flags) *flags = asked & ~TF_RECORD;
                return last;
            }
        }
        if (asked & TF_PLAY) {
            // The play path opens at the located position: without it the client was never
            // told where play starts and the cued run would be rendered as silence.
            last = MixerHook_PrepareStartAll(position ? *position : 0);
            // Unlike the record failure, this one falls through, so the flags handed back no
            // longer name play, while the error is still returned.
            if (FAILED(last)) asked &= ~TF_PLAY;
        }
        if (flags) *flags = asked;
        return last;
    }
    case 0x4000:
    case 0x4001: return Forward(transport, code, flags, position, 0);
    case 0x4006:
        Forward(transport, code, flags, position, 0);
        return S_OK;
    case 0x4007:
        // The output is stopped just for a run that had a play side, whereas TN_STOPPED does it
        // regardless of the flags.
        if (f & TF_PLAY) MixerHook_PlayStop();
        Forward(transport, code, flags, position, extra);
        return S_OK;
    case 0x2000: {
        // The client fills the flags of a start it asked for; the run plays to no end.
        Forward(transport, code, flags, position, 0);
        // The client's return value is not looked at; what it wrote into the flags decides what is
        // started.
        DWORD asked = flags ? *flags : 0;
        Transport_SetLength(0x0FFFFFFFFFFFFFFFLL);
        HRESULT last = S_OK;
        if (Transport_IsRecMonitoring()) {
            Transport_StopRecMonitor(0);
            asked |= 0x10800000u;
            last = MixerHook_RecordEnd(0);
        }
        if (asked & TF_PLAY) {
            // Opens the output directly, where case 0x400 calls the preparing hook. Its result
            // replaces that of the monitor step, and a failure removes TF_PLAY from the flags
            // handed back.
            last = MixerHook_StartOutput(position ? *position : 0);
            if (FAILED(last)) asked &= ~TF_PLAY;
        }
        if (flags) *flags = asked;
        return last;
    }
    case TN_PREVIEW_START: {
        const HRESULT answer = Forward(transport, code, flags, position, 0);
        // The client can refuse the preview: any answer but S_OK returns before the mixer has
        // opened anything.
        if (answer != S_OK) return answer;
        const LONGLONG p = position ? *position : 0;
        // MIDI takes precedence when both flags are set, and with neither there is nothing to
        // open. The flags are those from entry, not what the client may have written.
        HRESULT hr = (f & TF_MIDI) ? MixerHook_StartPreviewSynth(p) : (f & TF_PLAY) ? MixerHook_StartPreview(p) : S_OK;
        if (FAILED(hr) && (f & TF_MONITOR)) MixerHook_MonitorEnd();
        return hr;
    }
    case TN_PREVIEW_STARTED:
    case TN_PREVIEW_STOPPING: return Forward(transport, code, flags, position, 0);
    case TN_PREVIEW_STOPPED: {
        // The mixer side is closed before the client learns of the end, so the client can start
        // something new from its callback.
        const HRESULT ended = (f & TF_MIDI) ? MixerHook_EndPreviewSynth() : MixerHook_EndPreview();
        // Without a client, Forward would answer S_OK for both kinds; this keeps the synth's own
        // result for a MIDI preview.
        if (!S().clientCallback.load()) return (f & TF_MIDI) ? ended : S_OK;
        return Forward(transport, code, flags, position, extra);
    }
    default: return S_FALSE;
    }
}
