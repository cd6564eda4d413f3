// The transport object: creation, the lock, the position model, loops, rate, length and
// metrics, the clocks it owns and the monitor thread. The state machine (start, stop, seek,
// previews) is transport_run.cpp.
#include "kernel/engine/transport/transport.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/midiclock.h"
#include "kernel/engine/transport/mtcin.h"
#include "kernel/engine/transport/mtcout.h"
#include "kernel/foundation/timers.h"
#include "platform/clock.h"
#include "platform/mmsystem.h"

namespace {
constexpr DWORD kLockWaitMs = 10000;  // a state change that waits longer has met a stuck client

// The position fills the high 32 bits and the clock reading the low 32. 5000 ms read at clock 2000
// packs as 0x00001388000007D0, which CurrentPosition splits again with a shift and a narrowing
// cast.
unsigned long long PackPoll(DWORD positionMs, DWORD pollMs) {
    // The widening comes before the shift: a DWORD shifted by its full 32 bits is undefined.
    return (static_cast<unsigned long long>(positionMs) << 32) | pollMs;
}
}  // namespace

HRESULT KwAudio_CreateTransport(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwMixerSync_Install();
    KwTransport* t = new (std::nothrow) KwTransport();
    // The constructor cannot return an error, so a missing gate event is how its failure shows;
    // the transport lock cannot work without it.
    if (!t || !t->gateEvent_) {
        delete t;
        return E_OUTOFMEMORY;
    }
    return KwComObject_HandOut(t, IID_IKWTransport, out);
}

KwTransport::KwTransport() {
    InitializeCriticalSection(&stateLock_);
    // Auto-reset and signalled at first: the first wait that succeeds takes the signal with it, so
    // the event acts as a free lock with one holder at a time.
    gateEvent_ = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    // UpdatePosition folds only into a loop whose length is above 0, so -1 keeps the loop out of
    // play until a real length is set.
    loop_.timeStart = loop_.timeLength = -1;
    previewLoop_.timeStart = previewLoop_.timeLength = -1;
    previewLoop_.passLimit = 0xFFFFFFFFu;
}

// Close comes first because its mixer swap still takes the transport lock, which needs gateEvent_.
// It also frees what an earlier Close left behind when its wait for the monitor thread ran out.
KwTransport::~KwTransport() {
    Close();
    DeleteCriticalSection(&stateLock_);
    if (gateEvent_) CloseHandle(gateEvent_);
}

// The chosen clock's milliseconds when it answers S_OK, else KwGetMillisec. The count is 32 bits
// wide and wraps, so elapsed time is an unsigned difference of two readings: 5 - 0xFFFFFFFB is 10.
DWORD KwTransport::Now() const {
    ULONG ms = 0;
    if (clock_ && clock_->GetTimeMs(&ms) == S_OK) return ms;
    return KwGetMillisec();
}

// --- the transport lock ---------------------------------------------------------------------------

bool KwTransport::TakeLock(DWORD timeoutMs) {
    const DWORD me = GetCurrentThreadId();
    // Only the holder can find its own id here, as no other thread stores it, so gateDepth_ is
    // touched by the holder alone and needs no atomic.
    if (gateOwner_.load() == me) {
        ++gateDepth_;
        return true;
    }
    // A wait that succeeds uses up the signal, and the && then skips the second wait, which would
    // otherwise block on this thread's own hold. With a timeout of 0 both waits are mere polls.
    if (WaitForSingleObject(gateEvent_, 0) != WAIT_OBJECT_0 && WaitForSingleObject(gateEvent_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    gateOwner_.store(me);
    gateDepth_ = 1;
    return true;
}

// Each successful TakeLock needs one GiveLock on the same thread. After two nested takes the first
// call brings the count from 2 to 1 and frees nothing; the second opens the gate.
void KwTransport::GiveLock() {
    if (--gateDepth_ > 0) return;
    // The owner is cleared before the event is set. The other way round, a thread that took the
    // gate at once could have its id wiped, and its nested takes would then block.
    gateOwner_.store(0xFFFFFFFFu);
    SetEvent(gateEvent_);
}

// Takes the lock and gives it straight back, so S_OK means that nobody else held it at that
// moment, not that it stays free. A time-out is S_FALSE, which SUCCEEDED lets through, and a
// thread that already holds the lock gets S_OK at once.
HRESULT KwTransport::WaitIdle(DWORD ms) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!TakeLock(ms)) return S_FALSE;
    GiveLock();
    return S_OK;
}

// Without a handler the answer is S_OK, so steps that check it go on as if the client had agreed.
// Flags and position travel as pointers so that the handler can change them, as StartFromClient
// relies on.
HRESULT KwTransport::Send(UINT code, DWORD* flags, LONGLONG* position, LONG extra) {
    const TransportNotifyProc notify = notify_.load();
    return notify ? notify(this, code, flags, notifyContext_, position, extra) : S_OK;
}

// --- life cycle ------------------------------------------------------------------------------------

DWORD WINAPI KwTransport::MonitorThread(LPVOID param) {
    KwTransport* self = static_cast<KwTransport*>(param);
    while (self->state_.load() & TS_OPEN) {
        // With manual monitoring the thread sleeps until the wake event is set and then makes no
        // pass of its own.
        DWORD wait = self->manualMonitor_.load() ? INFINITE : self->monitorTimeout_.load();
        // An advise that comes due before the next pass shortens the wait (while the
        // monitor dispatches the clock itself and play moves the position).
        if (wait != INFINITE && (self->run_ & 0x2) && self->refClock_) {
            const REFERENCE_TIME next = self->refClock_->NextAdviseTime();
            // Times are in 100 ns units, so 10000 make a millisecond. An advise 50,000 units ahead
            // cuts a 10 ms wait to 5; one already due gives 0, and a distant one never lengthens
            // the wait. A negative answer leaves the wait as it was.
            if (next >= 0) wait = DWORD(std::clamp<LONGLONG>((next - self->CurrentPosition()) / 10000, 0, wait));
        }
        // Half a short buffer is 0 ms in whole milliseconds: never spin.
        if (wait != INFINITE) wait = std::max<DWORD>(wait, 1);
        WaitForSingleObject(self->monitorWake_, wait);
        // Close clears the state and then sets the event, so the state is read again after the
        // wait; otherwise a pass would start on a closing transport.
        if (!(self->state_.load() & TS_OPEN)) break;
        if (!self->manualMonitor_.load()) self->MonitorPass();
        // The event is manual-reset and stays set until here. A wake that came during the pass is
        // cleared with it, but nothing is lost: its sender stored the new state or interval first,
        // and the loop reads both again before it sleeps.
        ResetEvent(self->monitorWake_);
    }
    self->Release();  // the thread's own reference: a join that timed out leaves no dangling object
    return 0;
}

// The value is stored before the event is set, so a thread asleep on the old interval, even an
// endless one, wakes and picks up the new one.
void KwTransport::SetMonitorTimeout(DWORD ms) {
    monitorTimeout_.store(ms);
    if (monitorWake_) SetEvent(monitorWake_);
}

HRESULT KwTransport::Init(DWORD* timerPeriod, DWORD, DWORD flags, DWORD audioValue, TransportNotifyProc notify,
                          ULONG_PTR context, void* metric) {
    // A second Init succeeds without effect: the handler, context and timer period of the first
    // stay in force until Close.
    if (run_ & 0x1) return S_OK;
    metric_ = metric;
    monitorWake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    playClock_ = new (std::nothrow) KwPositionClock(&KwTransport::ReadClock, this, 0);
    previewClock_ = new (std::nothrow) KwPositionClock(&KwTransport::ReadClock, this, 1);
    // This is the transport's own reference, given back by the drop in Close.
    if (playClock_) playClock_->AddRef();
    if (previewClock_) previewClock_->AddRef();
    // Close copes with a half-built transport: the state is still 0, so it stops nothing, and it
    // checks the pointers for null before it frees them.
    if (!monitorWake_ || !playClock_ || !previewClock_) {
        Close();
        return E_OUTOFMEMORY;
    }
    // An earlier Close left 0 here, which would have the new thread make a pass every millisecond;
    // with INFINITE it sleeps until it is woken.
    monitorTimeout_.store(INFINITE);
    timerPeriod_ = timerPeriod ? *timerPeriod : 0;
    // Windows wants each timeBeginPeriod matched by a timeEndPeriod with the same value, so the
    // period is kept for Close; 0 means none was asked for.
    if (timerPeriod_) timeBeginPeriod(timerPeriod_);
    notify_ = notify;
    notifyContext_ = context;
    // The state must be open before the thread exists, since its loop ends as soon as it finds
    // TS_OPEN clear.
    state_.store(TS_OPEN);
    run_ = 0x1;
    // Taken before CreateThread, as the new thread may run to its own Release before the call
    // returns.
    AddRef();  // the monitor thread's
    monitorThread_ = CreateThread(nullptr, 0, &KwTransport::MonitorThread, this, 0, nullptr);
    if (!monitorThread_) {
        // No thread came to life to give this reference back.
        Release();
        Close();
        return E_OUTOFMEMORY;
    }
    HRESULT hr = CreateSystem(flags, audioValue);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    // Without either group of flags there is nothing to drive.
    if (!(flags & 0xF0000000u)) hr = E_OUTOFMEMORY;
    BuildSyncObjects();
    Send(TN_INIT, nullptr, nullptr, 0);
    if (FAILED(hr)) Close();
    return hr;
}

// The order matters: runs are stopped while the mixer, clocks and handler still work, then the
// monitor thread is ended, and only then is anything it uses freed. The result is that of the
// stop.
HRESULT KwTransport::Close() {
    HRESULT hr = S_OK;
    // A stop under way on another thread (the monitor's, say) is not waited for twice.
    if ((state_.load() & (TS_PLAYING | TS_PENDING)) == TS_PLAYING) hr = StopWithReason(startFlags_ | stopFlags_, 0);
    if (state_.load() & TS_AUDIO_PREVIEW) StopPreviewWithReason(previewFlags_, 0);
    if (state_.load() & TS_OPEN) DestroySyncObjects();
    // Cleared before the wake below, so that the thread finds itself closed at its next check of
    // TS_OPEN.
    state_.store(0);
    monitorTimeout_.store(0);
    if (monitorThread_) {
        SetEvent(monitorWake_);
        const bool ended = WaitForSingleObject(monitorThread_, joinWaitMs_) == WAIT_OBJECT_0;
        CloseHandle(monitorThread_);
        // Closing the handle does not end the thread. The null makes a later Close skip the wait,
        // so when the thread's own Release runs the destructor, the thread does not wait for
        // itself.
        monitorThread_ = nullptr;
        // A pass still running (held in a client's notice) keeps using the mixer, the clocks
        // and its wake event: they stay until the thread lets its reference go, when the
        // destructor closes again. The client hears nothing more after its Close.
        if (!ended) {
            notify_.store(nullptr);
            return hr;
        }
    }
    if (monitorWake_) {
        CloseHandle(monitorWake_);
        monitorWake_ = nullptr;
    }
    if (timerPeriod_) timeEndPeriod(timerPeriod_);
    timerPeriod_ = 0;
    // A null mixer is accepted though the state is already closed. This comes before refClock_ is
    // released because the mixer still has that clock as its timer.
    SetMixer(nullptr);
    ReleaseSystem();
    // The pointer is taken by reference, so the member itself becomes null and a second Close
    // releases nothing twice.
    auto drop = [](auto*& p) {
        if (p) p->Release();
        p = nullptr;
    };
    // Detached before the release: a reference held elsewhere can keep the clock alive longer than
    // this object, which it was given as its callback context.
    if (playClock_) playClock_->Detach();
    if (previewClock_) previewClock_->Detach();
    if (refClock_) refClock_->Detach();
    drop(clockSource_);
    drop(clock_);
    drop(clockList_);
    drop(refClock_);
    drop(playClock_);
    drop(previewClock_);
    notify_ = nullptr;
    notifyContext_ = 0;
    // With bit 0x1 gone, Init may open the transport again.
    run_ = 0;
    return hr;
}

// --- objects it hands out -------------------------------------------------------------------------

HRESULT KwTransport::QueryInternalInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the active mixer can answer this one; without it the request fails and does not fall
    // through to the transport's own QueryInterface.
    if (iid == IID_IKWMixer) return mixer_ ? mixer_->QueryInterface(iid, out) : E_NOINTERFACE;
    // The video lists: an enumerator of the device source's capture devices (A) or channels (B).
    if (iid == IID_IKWDeviceListEnumA) return EnumVideoListA(reinterpret_cast<IUnknown**>(out));
    if (iid == IID_IKWDeviceListEnumB) return EnumVideoListB(reinterpret_cast<IUnknown**>(out));
    IUnknown* inner = nullptr;
    if (iid == IID_IKWAudioDriverManager)
        inner = audioDrivers_;
    else if (iid == IID_IKWMIDIDriverManager)
        inner = midiDrivers_;
    else if (iid == IID_IKWAudioSystem)
        inner = audioSystem_;
    else
        return QueryInterface(iid, out);
    // An id that names a driver manager or the audio system ends here when that object does not
    // exist; ids not known above have already gone to QueryInterface.
    if (!inner) return E_NOINTERFACE;
    inner->AddRef();
    *out = inner;
    return S_OK;
}

// Nonzero lets CurrentPosition answer with its lock-free estimate. Metric 256 sets the same word.
HRESULT KwTransport::EnablePositionPolling(DWORD on) {
    pollPosition_ = on;
    return S_OK;
}

// Walks the clock list and takes the first clock whose sync source is ready. With no list or no
// ready clock SetClock gets null, so a clock chosen earlier does not simply stay by default.
void KwTransport::ChooseClockSource() {
    IKWClock* chosen = nullptr;
    IEnumKWClock* e = nullptr;
    if (clockList_ && SUCCEEDED(clockList_->Enumerate(&e))) {
        IKWClock* c = nullptr;
        ULONG n = 0;
        while (!chosen && e->Next(1, &c, &n) == S_OK && n == 1) {
            IKWSyncSource* s = nullptr;
            if (SUCCEEDED(c->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&s)))) {
                // Compared with S_OK itself, because S_FALSE would pass a SUCCEEDED test.
                if (s->IsReady() == S_OK) {
                    chosen = c;
                    // The choice needs a reference of its own, since the loop releases c at the
                    // end of every round; it is held across SetClock and then dropped.
                    c->AddRef();
                }
                s->Release();
            }
            c->Release();
        }
        e->Release();
    }
    SetClock(chosen, FALSE);
    if (chosen) chosen->Release();
}

// The caller owns the reference it receives. No source is not an error: the answer is S_FALSE with
// a null pointer.
HRESULT KwTransport::GetClock(IKWClock** out) {
    if (!out) return E_POINTER;
    *out = clockSource_;
    if (!clockSource_) return S_FALSE;
    clockSource_->AddRef();
    return S_OK;
}

HRESULT KwTransport::SetExternalClockDispatch(DWORD on) {
    // Applies only to a reference clock that already exists; the wish is not stored here.
    if (refClock_) refClock_->SetHold(on ? TRUE : FALSE);
    return S_OK;
}

// Drives both clocks without asking whether refClock_ is held; MonitorPassHeld does ask before it
// dispatches it.
HRESULT KwTransport::DispatchClock() {
    if (refClock_) refClock_->Dispatch();
    if (mixerClock_) mixerClock_->Dispatch();
    return S_OK;
}

// As long as a run step may take.
constexpr DWORD kMixerSwapWaitMs = 10000;

HRESULT KwTransport::SetMixer(IKWMixer* mixer) {
    // Only a real mixer needs an open transport, as Close passes null after it has cleared the
    // state.
    if (mixer && !(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    // Under the transport lock: a run step or a monitor pass never sees the mixer change.
    if (!TakeLock(kMixerSwapWaitMs)) return KWE_MIXTIMEOUT;
    const HRESULT hr = SwapMixer(mixer);
    GiveLock();
    return hr;
}

// The caller must hold the transport lock. Everything tied to the old mixer is untied before its
// release, then the new one is wired up; null stops after the first half.
HRESULT KwTransport::SwapMixer(IKWMixer* mixer) {
    if (mixerClock_) {
        mixerClock_->Detach();
        mixerClock_->Release();
        mixerClock_ = nullptr;
    }
    if (mixerSource_) {
        mixerSource_->Attach(nullptr);
        mixerSource_->Release();
        mixerSource_ = nullptr;
    }
    // engine_ is the same object as mixer_ and holds no reference, so these calls must come before
    // the Release below.
    if (engine_) {
        engine_->SetFormatChangeHook(nullptr, nullptr);
        engine_->SetTimer(nullptr);
    }
    if (mixer_) mixer_->Release();
    mixer_ = nullptr;
    engine_ = nullptr;
    if (!mixer) return S_OK;
    // If the current mixer is passed in again, it is the caller's reference that keeps it alive
    // between the Release above and this line.
    mixer->AddRef();
    mixer_ = mixer;
    // The engine has one mixer class; its own operations drive the channels.
    engine_ = static_cast<KwMixer*>(mixer);
    engine_->SetFormatChangeHook(&KwTransport::OnDeviceFormatChange, this);
    // The mixer's timer is the transport's reference clock: its service fires the advises.
    if (refClock_) engine_->SetTimer(static_cast<IReferenceClock*>(refClock_));
    // A clock that cannot be made does not undo the swap: the mixer stays and mixerClock_ is null,
    // which its users check.
    mixerClock_ = KwMixerClock_Create(engine_);
    if (mixerClock_) {
        mixerClock_->AddRef();
        KwMixerClock_Start(mixerClock_);
    }
    BuildSyncObjects();
    return S_OK;
}

// --- positions ------------------------------------------------------------------------------------------

HRESULT KwTransport::ReadClock(void* context, LONG kind, KWNANOTIME* time) {
    // Serves both position clocks; kind is the number Init gave each, 1 for the preview. Reading a
    // clock can therefore take the position lock and poll the mixer.
    KwTransport* self = static_cast<KwTransport*>(context);
    *time = kind == 1 ? self->PreviewPosition() : self->CurrentPosition();
    return S_OK;
}

HRESULT KwTransport::ReferenceTime(void* context, REFERENCE_TIME* time) {
    KwTransport* self = static_cast<KwTransport*>(context);
    return self->playClock_ ? self->playClock_->GetTime(time) : S_FALSE;
}

// Works in 100 ns units and has three sources: the stored position while play is not moving it, an
// estimate from the last poll, or a fresh reading under the position lock. The fresh reading also
// renews the stored position and the current frame.
LONGLONG KwTransport::CurrentPosition() {
    if (!(run_ & 0x2)) return position_.load();
    const DWORD state = state_.load();
    if (pollPosition_ && !reverse_ && rate_ == 1.0 && !rateNotUnity_ && !rateSet_ &&
        (!(state & TS_AUDIO_PREVIEW) || settleMs_ == 0)) {
        // The estimate from the last poll: no lock and no call into the mixer.
        const unsigned long long poll = poll_.load();
        // A poll of 5000 ms taken at clock 2000 and read at 2040 gives 5040 ms. This holds only
        // while the position moves 1 ms per ms forwards, hence the tests on rate and direction
        // above.
        const DWORD ms = DWORD(poll >> 32) + (Now() - DWORD(poll));
        LONGLONG e = LONGLONG(ms) * 10000;
        KWMixer_ntAdjustforLoop(loop_, anchorPosition_, e, reverse_);
        // std::clamp needs an upper bound not below 0, which holds because SetLength refuses
        // negative lengths.
        return std::clamp<LONGLONG>(e, 0, length_);
    }
    EnterCriticalSection(&stateLock_);
    LONGLONG answer = 0;
    if (engine_) {
        LONGLONG t = 0;
        engine_->GetPlayTime(&t);
        double mixerRate = 1.0;
        engine_->GetPlaybackRate(&mixerRate);
        const DWORD now = Now();
        position_.store(t);
        poll_.store(PackPoll(DWORD(t / 10000), now));
        if (mixerRate == 1.0) {
            // The first reading back at normal rate starts the settling time. Only when settleMs_
            // has passed since then is rateSet_ cleared and the estimate allowed again.
            if (rateNotUnity_) rateChangeMs_ = now;
            rateNotUnity_ = 0;
            if (rateSet_ && rateChangeMs_ && now - rateChangeMs_ >= settleMs_) rateSet_ = 0;
        } else {
            rateNotUnity_ = 1;
            // Eight monitor intervals: at 20 ms each the rate must stay normal for 160 ms.
            settleMs_ = 8 * monitorTimeout_.load();
            rateChangeMs_ = 0;
        }
        answer = t;
    } else {
        const DWORD t = Now();
        LONGLONG p = 0;
        if (reverse_) {
            // One millisecond is 10000 units, so 500 ms after an anchor of 30,000,000 the position
            // is 25,000,000.
            p = anchorPosition_ - LONGLONG(t - anchorMs_) * 10000;
            if (p < 0) p = length_;
        } else {
            p = anchorPosition_ + LONGLONG(t - anchorMs_) * 10000;
        }
        UpdatePosition(p);
        // Read back instead of using p, because UpdatePosition may have folded it into the loop or
        // cut it to the length.
        answer = position_.load();
    }
    // 1e-7 turns the units into seconds. The small addition keeps a whole frame from being cut to
    // the one before when the product lands just below it: 29.9999999 still counts as frame 30.
    currentFrame_ = LONGLONG(double(answer) * 1e-7 * frameRate_ + 0.00001);
    LeaveCriticalSection(&stateLock_);
    return answer;
}

// Call with the position lock held, as it moves the anchors too. A run anchored beyond the loop's
// end is not folded and plays on.
void KwTransport::UpdatePosition(LONGLONG p) {
    // Without a mixer the transport counts time itself and folds it into the loop.
    if (!reverse_ && loop_.enabled && loopPasses_ < loop_.passLimit && loop_.timeLength > 0 &&
        anchorPosition_ <= loop_.timeStart + loop_.timeLength && p >= loop_.timeStart &&
        p >= loop_.timeStart + loop_.timeLength) {
        // With a loop from 20,000,000 of length 10,000,000, a p of 35,000,000 becomes 20,000,000 +
        // 5,000,000 = 25,000,000.
        p = loop_.timeStart + (p - loop_.timeStart) % loop_.timeLength;
        ++loopPasses_;
        const DWORD t = Now();
        if (p >= anchorPosition_) {
            // The anchor time moves so that the next reading continues from the folded p. With an
            // anchor of 10,000,000 and p at 25,000,000 it becomes t - 1500 ms.
            anchorMs_ = t - DWORD((p - anchorPosition_) / 10000);
        } else {
            // The run began inside the loop, past the folded p, so the difference above would be
            // negative. Anchoring at 0 avoids that: p at 25,000,000 gives t - 2500 ms.
            anchorMs_ = t - DWORD(p / 10000);
            anchorPosition_ = 0;
        }
    }
    position_.store(std::min(p, length_));
}

// Reads the mixer for an audio preview and the clock for a MIDI one; in other cases it returns the
// last position stored.
LONGLONG KwTransport::PreviewPosition() {
    EnterCriticalSection(&stateLock_);
    const DWORD state = state_.load();
    if ((state & TS_AUDIO_PREVIEW) && engine_ && !(state & TS_MIDI_PREVIEW)) {
        LONGLONG p = 0;
        engine_->GetPreviewTime(&p);
        previewPosition_ = p;
    } else if ((state & TS_AUDIO_PREVIEW) && !reverse_) {
        // Without a device position (the MIDI preview) the preview runs on the clock from its
        // start at the play rate; backwards it stays where it is.
        const double elapsed = double(Now() - previewAnchorMs_) * 10000.0 * std::fabs(rate_);
        // At rate 2, 300 ms after the start adds 6,000,000 units, or 600 ms of preview.
        LONGLONG p = previewAnchorPosition_ + LONGLONG(elapsed);
        KWMixer_ntAdjustforLoop(previewLoop_, previewAnchorPosition_, p, 0);
        previewPosition_ = p;
    }
    const LONGLONG p = previewPosition_;
    LeaveCriticalSection(&stateLock_);
    return p;
}

// The kind picks the source: 0 play, 8 the MIDI clock, 16 the preview, 1 incoming and 2 outgoing
// time code. An unknown kind gives S_FALSE and leaves out untouched.
HRESULT KwTransport::GetPos(LONGLONG* out, DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!out) return E_POINTER;
    switch (kind) {
    case 0:
        // Chasing locked time code, the position is the code's.
        if ((sync_.load() & 0x40000) && (state_.load() & TS_SYNC_ENGAGED) && mtcIn_ &&
            (mtcIn_->State() & KwMtcInput::kLocked))
            *out = mtcIn_->Position();
        else
            *out = CurrentPosition();
        return S_OK;
    case 8:
        // Falls back to the play position when there is no MIDI clock or it fails to answer.
        if (!midiClock_ || FAILED(midiClock_->GetPosition(out))) *out = CurrentPosition();
        return S_OK;
    case 16: *out = PreviewPosition(); return S_OK;
    case 1:
        *out = 0;
        if (!mtcIn_ || !mtcIn_->Clock()) return S_FALSE;
        mtcIn_->Clock()->GetTime(out);
        return S_OK;
    case 2:
        *out = 0;
        if (!mtcOut_) return S_FALSE;
        mtcOut_->GetTime(out);
        return S_OK;
    default: return S_FALSE;
    }
}

// State and sync bits share one word, so a new bit in either must not collide with the other. The
// word is written even when the transport is closed; only the result tells.
HRESULT KwTransport::GetStatus(DWORD* out) {
    if (out) *out = state_.load() | sync_.load();
    return (state_.load() & TS_OPEN) ? S_OK : E_UNEXPECTED;
}

HRESULT KwTransport::GetUserValue(DWORD* out) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!out) return E_POINTER;
    *out = userValue_;
    return S_OK;
}

HRESULT KwTransport::SetUserValue(DWORD value) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    userValue_ = value;
    return S_OK;
}

// --- rate, length, loops --------------------------------------------------------------------------------

HRESULT KwTransport::SetRate(double rate, DWORD flags) {
    if (sync_.load() & 0x50000) {
        // External time code drives play at its own rate: listening stops until the next run.
        EnableExternalSync(FALSE, 1);
        listenAgain_ = 1;
    }
    StopSyncOutputs();
    // The sign gives the direction, and 0 counts as forwards. TS_REVERSE repeats it for GetStatus
    // and for the monitor's end check.
    reverse_ = rate < 0 ? 1 : 0;
    rate_ = rate;
    if (reverse_)
        state_.fetch_or(TS_REVERSE);
    else
        state_.fetch_and(~TS_REVERSE);
    HRESULT hr = S_FALSE;
    // Without a mixer the rate is still kept, but the answer is S_FALSE.
    if (mixer_) hr = mixer_->SetRate(rate, flags);
    rateChangeMs_ = Now();
    // Turns the estimate in CurrentPosition off at once. Going back to 1.0 does not clear
    // rateNotUnity_ here; that waits until the mixer itself reports 1.0.
    rateSet_ = 1;
    if (rate != 1.0) rateNotUnity_ = 1;
    return hr;
}

HRESULT KwTransport::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = rate_;
    return S_OK;
}

// The length bounds the positions reported here and goes to the mixer as well; 0 is allowed.
HRESULT KwTransport::SetLength(LONGLONG length) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (length < 0) return E_INVALIDARG;
    EnterCriticalSection(&stateLock_);
    length_ = length;
    LeaveCriticalSection(&stateLock_);
    if (mixer_) mixer_->SetLength(length);
    if (engine_) engine_->SetPlayEnd(length);
    return S_OK;
}

HRESULT KwTransport::GetLength(LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    *out = length_;
    return S_OK;
}

// Merges the caller's record into the loop: fields with a keep value stay as they are, while
// passLimit is taken as given. Success is reported as S_FALSE, so do not test for S_OK.
HRESULT KwTransport::SetLoop(_tag_looppoint* loop) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!loop) return E_POINTER;
    EnterCriticalSection(&stateLock_);
    if (loop->timeStart != KWLOOP_KEEP) loop_.timeStart = loop->timeStart;
    if (loop->timeLength != KWLOOP_KEEP) loop_.timeLength = loop->timeLength;
    loop_.passLimit = loop->passLimit;
    if (loop->enabled != KWLOOP_KEEP_FLAG) loop_.enabled = loopRequested_ = loop->enabled;
    if (loop->enabled2 != KWLOOP_KEEP_FLAG) loop_.enabled2 = loop->enabled2;
    // A copy made under the lock, so that the mixer and both sync outputs get the same loop even
    // if another thread changes it meanwhile.
    _tag_looppoint copy = loop_;
    LeaveCriticalSection(&stateLock_);
    if (mixer_) mixer_->SetLoopPoints(-1, &copy);
    if (mtcOut_) mtcOut_->SetLoop(copy.enabled, copy.timeLength);
    if (midiClock_) midiClock_->SetLoop(&copy);
    return S_FALSE;
}

HRESULT KwTransport::GetLoop(_tag_looppoint* out) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!out) return E_POINTER;
    EnterCriticalSection(&stateLock_);
    *out = loop_;
    LeaveCriticalSection(&stateLock_);
    return S_OK;
}

HRESULT KwTransport::SetPreviewLength(LONGLONG length) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (length < 0) return E_INVALIDARG;
    previewLength_ = length;
    if (engine_) engine_->SetPreviewEndTime(length);
    return S_OK;
}

// Unlike SetLoop, this takes enabled as given, with no keep value, and answers a null record with
// S_FALSE.
HRESULT KwTransport::SetPreviewLoop(_tag_looppoint* loop) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!loop) return S_FALSE;
    EnterCriticalSection(&stateLock_);
    if (loop->timeStart != KWLOOP_KEEP) previewLoop_.timeStart = loop->timeStart;
    if (loop->timeLength != KWLOOP_KEEP) previewLoop_.timeLength = loop->timeLength;
    previewLoop_.passLimit = loop->passLimit;
    previewLoop_.enabled = loop->enabled;
    _tag_looppoint copy = previewLoop_;
    LeaveCriticalSection(&stateLock_);
    if (mixer_) mixer_->SetPreviewLoopPoints(-1, &copy);
    return S_FALSE;
}

HRESULT KwTransport::SetCurrentPos(LONGLONG time, LONGLONG samples) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    // Only a locate by time is carried out; the caller passes a negative sample count to ask for
    // it.
    if (samples >= 0) return S_FALSE;
    // Neither the mixer nor the anchors move, so this is what CurrentPosition returns only while
    // play is not moving the position.
    position_.store(time);
    if (mtcOut_) mtcOut_->Locate(time);
    if (midiClock_) midiClock_->Locate(time);
    return S_OK;
}

HRESULT KwTransport::SetFrameRate(double fps, DWORD) {
    // Used for the frame number in CurrentPosition; the value is stored although the answer is
    // S_FALSE.
    frameRate_ = fps;
    return S_FALSE;
}

// The id decides what out must point to: a LONGLONG for 1 and 5, a KwMtcInSettings for 16. Nothing
// checks the size, so the caller must match them.
HRESULT KwTransport::GetMetric(DWORD id, void* out) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!out) return E_POINTER;
    switch (id) {
    case 1: *static_cast<LONGLONG*>(out) = metricTime_; return S_OK;
    case 4: return E_NOTIMPL;
    case 5: *static_cast<LONGLONG*>(out) = length_; return S_OK;
    case 16: return mtcIn_ ? mtcIn_->GetSettings(static_cast<KwMtcInSettings*>(out), nullptr) : S_FALSE;
    default: return S_FALSE;
    }
}

// As in GetMetric, the id fixes the type behind value. Settings for a sync object that does not
// exist are not kept and give S_FALSE.
HRESULT KwTransport::SetMetric(DWORD id, void* value) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!value) return E_POINTER;
    switch (id) {
    case 1: metricTime_ = *static_cast<const LONGLONG*>(value); return S_OK;
    case 2:
        // A tempo of 0 is refused even when no MIDI clock exists.
        if (*static_cast<const DWORD*>(value) == 0) return E_INVALIDARG;
        if (midiClock_) midiClock_->SetTempo(*static_cast<const DWORD*>(value));
        return S_OK;
    case 16: return mtcIn_ ? mtcIn_->SetSettingsByObject(static_cast<KwMtcInSettings*>(value)) : S_FALSE;
    case 32: return mtcOut_ ? mtcOut_->SetSettings(static_cast<const KwMtcOutSettings*>(value)) : S_FALSE;
    case 80: return midiClock_ ? midiClock_->SetSettings(static_cast<const KwMidiClockSettings*>(value)) : S_FALSE;
    case 4: return E_NOTIMPL;
    // Goes through SetLength so that the range check and the mixer update apply here too.
    case 5: return SetLength(*static_cast<const LONGLONG*>(value));
    // 0 switches the run limit off, as MonitorPassHeld tests for it.
    case 128: maxRunMs_ = *static_cast<const DWORD*>(value); return S_OK;
    case 256: pollPosition_ = *static_cast<const DWORD*>(value); return S_FALSE;
    case 4096: auxValue_ = *static_cast<const DWORD*>(value); return S_OK;
    default: return S_FALSE;
    }
}

// --- the monitor ------------------------------------------------------------------------------------------

void KwTransport::MonitorPass() {
    // The pass runs under the transport lock, so that the mixer is not swapped under it; a
    // lock held by a run step skips this pass (the next one comes soon).
    if (!TakeLock(0)) return;
    MonitorPassHeld();
    GiveLock();
}

// The caller holds the transport lock, which the stops below can take again because it nests.
// Device trouble is dealt with first and ends the pass; end of run, clocks, preview end and run
// limit follow.
void KwTransport::MonitorPassHeld() {
    if (!(state_.load() & TS_OPEN)) return;
    // Reads and clears the flag in one step, so a change signalled while this one is handled is
    // kept for the next pass.
    if (formatChanged_.exchange(false)) ApplyDeviceFormatChange();
    // Read after the format change, which may have stopped and restarted what runs.
    const DWORD state = state_.load();
    if (engine_ && engine_->TakeDeviceLost()) {
        // The device went away: the run ends and says why (a record run keeps what the
        // device delivered before it went, as at any stop); the client may pick another.
        if (state & (TS_PLAYING | TS_RECORDING)) StopWithReason(stopFlags_, KWE_DEVICELOST);
        if (state & TS_AUDIO_PREVIEW) StopPreviewWithReason(0xF0000000u, KWE_DEVICELOST);
        return;
    }
    // S_OK here means that the device did time out; S_FALSE stands in when there is no mixer.
    const HRESULT health = mixer_ ? mixer_->HasTimedOut() : S_FALSE;
    if (health == S_OK) {
        // The device stopped delivering: the run ends and says why.
        if (state & TS_PLAYING) StopWithReason(stopFlags_, KWE_MIXTIMEOUT);
        if (state & TS_AUDIO_PREVIEW) StopPreviewWithReason(0xF0000000u, KWE_MIXTIMEOUT);
        return;
    }
    if ((state & (TS_PLAYING | TS_RECORDING)) && !(state & (TS_REVERSE | TS_SYNC_ENGAGED))) {
        const LONGLONG p = CurrentPosition();
        // A looped run does not end at the length. The estimate is capped at length_, so the end
        // shows as equality and the test must include it.
        const bool atEnd = reverse_ ? p == 0 : (!loop_.enabled && p >= length_);
        if (atEnd) Stop(stopFlags_);
    }
    if (refClock_ && !refClock_->Held()) refClock_->Dispatch();
    // The state is read afresh because the steps above may have ended the preview.
    if ((state_.load() & TS_AUDIO_PREVIEW) && PreviewPosition() >= previewLength_) {
        if (state_.load() & TS_MIDI_PREVIEW)
            StopMIDIPreview(previewFlags_ | TF_MIDI);
        else
            StopPreview(previewFlags_);
    }
    if (maxRunMs_) {
        const DWORD s = state_.load();
        // When nothing runs the elapsed time is 0, which cannot reach a nonzero limit.
        const DWORD elapsed = (s & (TS_PLAYING | TS_RECORDING | TS_AUDIO_PREVIEW)) ? Now() - runStartMs_ : 0;
        if (elapsed >= maxRunMs_) {
            // Play and recording are stopped first; a preview beside them is left for a later
            // pass.
            if (s & (TS_PLAYING | TS_RECORDING))
                StopWithReason(stopFlags_, KWE_RUNLIMIT);
            else if (s & TS_AUDIO_PREVIEW)
                StopPreviewWithReason(previewFlags_, KWE_RUNLIMIT);
        }
    }
}

// --- time records and pass-throughs -------------------------------------------------------------------

HRESULT KwTransport::GetTime(MMTIME* time, DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (!time) return E_POINTER;
    if (kind == 2) {
        if (!mtcOut_) return S_FALSE;
        // Zeroed first, so a field that GetTimeCode leaves alone reads as 0.
        _smpteval t{};
        mtcOut_->GetTimeCode(&t);
        time->u.smpte.hour = BYTE(t.hours);
        time->u.smpte.min = BYTE(t.minutes);
        time->u.smpte.sec = BYTE(t.seconds);
        time->u.smpte.frame = BYTE(t.frames);
        time->u.smpte.dummy = BYTE(t.reserved);
        return S_OK;
    }
    if (kind == 8) {
        if (!midiClock_) {
            time->u.ms = 0;
            return S_FALSE;
        }
        // The caller sets wType beforehand to say which form it wants; only ticks are answered for
        // this kind.
        if (time->wType == TIME_TICKS) return midiClock_->GetClockPosition(&time->u.ticks);
        if (time->wType == TIME_MS || time->wType == TIME_SAMPLES || time->wType == TIME_BYTES ||
            time->wType == TIME_MIDI)
            time->u.ms = 0;
        return S_FALSE;
    }
    if (kind != 0) return S_FALSE;
    // Called for its effect, not its result: it brings the stored position and the current frame
    // up to date.
    CurrentPosition();
    switch (time->wType) {
    case TIME_SMPTE: return S_OK;
    case TIME_MS:
    case TIME_SAMPLES:
    case TIME_BYTES:
    case TIME_MIDI:
    case TIME_TICKS: time->u.ms = 0; return S_FALSE;
    default: return S_FALSE;
    }
}

HRESULT KwTransport::QueryMixerExtension(IUnknown** out) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT KwTransport::GetMixerFXPortAssignment(IEnumKWMixerIn** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // No mixer gives S_FALSE and a null enumerator, so callers must check the pointer and not just
    // SUCCEEDED.
    return mixer_ ? mixer_->EnumFXPortAssignments(out) : S_FALSE;
}

HRESULT KwTransport::GetMixerSecondaryObject(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return mixer_ ? E_NOINTERFACE : S_FALSE;
}

HRESULT KwTransport::StartFromClient(LONGLONG position) {
    // Needed because Send answers S_OK when there is no handler, and Start would then run with
    // flags of 0.
    if (!notify_) return E_FAIL;
    DWORD flags = 0;
    // The client is asked how to start: it fills in the flags and may move the position, and Start
    // gets both as it left them. A failure from the client cancels the start.
    const HRESULT hr = Send(0x2000, &flags, &position, 0);
    if (FAILED(hr)) return hr;
    return Start(flags, position);
}
