// The transport's state machine: start (notify 0, cue, run, notify 1), stop (notify 6, stop,
// notify 7), seek, and the audio preview beside play (0x8000, 0x8001, 0x8006, 0x8007). Every
// step holds the transport lock; notifications go out with it held, so handlers may only post.
#include <algorithm>

#include "kernel/engine/looppoint.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/midiclock.h"
#include "kernel/engine/transport/transport.h"

namespace {
// How long, in milliseconds, a step waits for the transport lock. A step that does not get it in
// time gives up before it has changed any state, most of them with KWE_MIXTIMEOUT.
constexpr DWORD kStepWaitMs = 10000;

// The sides a run's flags start, which a stop must name to end the run: the options
// (restart, stop at zero, run until stopped, monitor) name no side, and without a device
// list its channel bits name nothing that runs.
DWORD RunningSides(DWORD flags) { return flags & (TF_PLAY | TF_RECORD | TF_MIDI); }

// The play side, or the record side without monitoring: the runs sync outputs follow.
bool NamesPlayOrRecord(DWORD flags) { return (flags & TF_PLAY) || ((flags & TF_RECORD) && !(flags & TF_MONITOR)); }
}

// Takes the transport lock for one scope and gives it back on every return path, but only if it
// was really taken, so callers must ask Held() before they touch anything. Steps nest:
// ApplyDeviceFormatChange holds the lock while it calls StopWithReason and Start, which take it
// again on the same thread, so the lock has to allow that.
class KwTransport::Hold {
public:
    explicit Hold(KwTransport* t) : t_(t), held_(t->TakeLock(kStepWaitMs)) {}
    ~Hold() {
        if (held_) t_->GiveLock();
    }
    bool Held() const { return held_; }

private:
    KwTransport* t_;
    bool held_;
};

// Only leaves a mark and wakes the monitor; the stop and restart happen later in
// ApplyDeviceFormatChange, not on the caller's thread. The flag is stored before the event is set,
// so a monitor woken by it finds the flag already up.
void KwTransport::OnDeviceFormatChange(void* context) {
    KwTransport* self = static_cast<KwTransport*>(context);
    self->formatChanged_.store(true);
    if (self->monitorWake_) SetEvent(self->monitorWake_);
}

void KwTransport::ApplyDeviceFormatChange() {
    Hold hold(this);
    if (!hold.Held()) {
        formatChanged_.store(true);  // the next pass tries again
        return;
    }
    if (!engine_) return;
    // The client hears a stop and a start, and prepares its side again between them.
    const DWORD s = state_.load();
    const bool playing = (s & TS_PLAYING) != 0;
    // Flags and position are read before the stop because StopCore clears the flag halves it is
    // given. Reading them afterwards would leave nothing to restart with.
    const DWORD flags = startFlags_ | stopFlags_;
    const LONGLONG at = CurrentPosition();
    // The preview is stopped for the change and not started again; only play resumes, at the
    // position it had.
    if (s & TS_AUDIO_PREVIEW) StopPreviewWithReason(previewFlags_, 0);
    if (playing) StopWithReason(flags, 0);
    engine_->ApplyFormatChange(nullptr, nullptr);
    if (playing) Start(flags, at);
}

DWORD KwTransport::RunInterval() const {
    // Twice per buffer time, 100 ms without one, and never 0 (a short buffer's half is 0 ms
    // in whole milliseconds, and the monitor would spin).
    LONGLONG bufferTime = 0;
    // Buffer time is in units of 100 ns, 10000 to the millisecond. A buffer of 200000 (20 ms)
    // gives 10 ms; one of 10000 (1 ms) would give 0 and is raised to 1.
    if (mixer_ && SUCCEEDED(mixer_->GetBufferTime(&bufferTime)) && bufferTime > 0)
        return std::max<DWORD>(DWORD(bufferTime / 2 / 10000), 1);
    return 100;
}

HRESULT KwTransport::Start(DWORD flags, LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (state_.load() & TS_PLAYING) {
        // A start while playing is a successful no-op unless TF_RESTART asks for a fresh run.
        if (!(flags & TF_RESTART)) return S_OK;
        const HRESULT hr = StopWithReason(startFlags_ | stopFlags_, 0);
        if (FAILED(hr)) {
            // Drops the playing bit even though the stop failed, so that the next Start is not
            // turned away as already playing.
            state_.fetch_and(~TS_PLAYING);
            return hr;
        }
    }
    // The flag word is kept in two halves, low 16 bits here and high 16 bits in stopFlags_. The
    // halves never overlap, so OR-ing them gives back the whole word, as the restart above does.
    startFlags_ = flags & 0xFFFF;
    stopFlags_ = flags & 0xFFFF0000u;
    anchorPosition_ = position;
    position_.store(position);
    anchorMs_ = 0;
    // Turns 100 ns units into seconds and then frames. The small addend keeps a product that
    // rounding left just under a whole frame from being cut down to the one before: 400000 at 25
    // frames per second is 0.04 s and must give frame 1, not 0.
    currentFrame_ = LONGLONG(double(position) * 1e-7 * frameRate_ + 0.00001);
    lastFrameOut_ = -1;
    reverse_ = (flags & TF_STOP_AT_ZERO) ? 1 : reverse_;
    HRESULT hr = Cue(position, flags);
    // Any answer but S_OK ends the start, so a handler can decline with a success code such as
    // S_FALSE and the caller gets that code back.
    if (hr != S_OK) return hr;
    ChooseClockSource();
    if (refClock_) refClock_->RestartPeriodic();
    return Run(position, flags);
}

// Asks the handler first, then prepares each side the flags name without starting it. Position and
// flags are references because the handler may change them, and Run must go on with the changed
// values.
HRESULT KwTransport::Cue(LONGLONG& position, DWORD& flags) {
    HRESULT hr = Send(TN_START, &flags, &position, 0);
    if (hr != S_OK) {
        // Only a failure is followed by the stopped message; a handler that declined with a
        // success code hears nothing more.
        if (FAILED(hr)) Send(TN_STOPPED, &flags, nullptr, 0);
        return hr;
    }
    // Stored a second time because the handler may have altered the flags, and a later stop
    // compares against these.
    startFlags_ = flags & 0xFFFF;
    stopFlags_ = flags & 0xFFFF0000u;
    // A start behind the end of the loop plays on without it.
    if (loop_.enabled && loop_.timeStart >= 0 && loop_.timeLength >= 0 && position >= 0 &&
        position > loop_.timeStart + loop_.timeLength) {
        // With a loop from 10 s lasting 5 s, a start at 16 s switches it off, while a start at
        // exactly 15 s keeps it. Only the enabled mark changes; start and length stay as they
        // were.
        _tag_looppoint off = loop_;
        off.enabled = 0;
        SetLoop(&off);
    }
    loopPasses_ = 0;
    if (NamesPlayOrRecord(flags) && (sync_.load() & 0x50000)) {
        // Play from the transport's own clock: external time code stops being followed.
        hr = EnableExternalSync(FALSE, 1);
        if (FAILED(hr)) {
            Send(TN_STOPPED, &flags, nullptr, 0);
            return hr;
        }
        // Tells StopWithReason to turn external sync back on once this run has been stopped.
        listenAgain_ = 1;
    }
    hr = S_OK;
    // A start of the transport's own plays at once: a delay a chase left behind goes.
    SetStartDelay(0);
    if ((flags & TF_PLAY) && engine_) hr = engine_->CuePlay(position);
    // Recording and monitoring exclude each other here, and monitoring beside play has a cue of
    // its own. Nothing is prepared on this side if the play cue already failed.
    if (SUCCEEDED(hr) && (flags & TF_RECORD) && engine_)
        hr = !(flags & TF_MONITOR) ? engine_->CueRecord(position)
             : (flags & TF_PLAY)   ? engine_->CuePlayMonitor()
                                   : engine_->CueInputMonitor();
    if (SUCCEEDED(hr)) hr = DeviceListStep(ListStep::Cue, flags, position);
    if (FAILED(hr)) Send(TN_STOPPED, &flags, nullptr, 0);
    // Other success codes are folded into S_OK, since Start would take them for a declined start.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT KwTransport::Run(LONGLONG position, DWORD flags) {
    rateChangeMs_ = rateSet_ = 0;
    rateNotUnity_ = rate_ != 1.0 ? 1 : 0;
    const DWORD interval = RunInterval();
    // Eight monitor intervals when a preview is already running or the rate is not 1.0, otherwise
    // none. An interval of 10 ms gives 80 ms.
    settleMs_ = ((state_.load() & TS_AUDIO_PREVIEW) || rateNotUnity_) ? 8 * interval : 0;
    // Beside a running preview the earlier start time stands.
    if (!(state_.load() & TS_AUDIO_PREVIEW)) runStartMs_ = Now();
    HRESULT hr = S_OK;
    if ((flags & TF_PLAY) && engine_) hr = engine_->StartPlay(position);
    if (SUCCEEDED(hr) && (flags & TF_RECORD) && engine_) {
        // Recording, or the inputs monitored alone or beside play.
        int inputs = 0;
        if (!(flags & TF_MONITOR)) {
            hr = engine_->StartRecord(position);
            if (SUCCEEDED(hr)) state_.fetch_or(TS_RECORDING);
        } else {
            hr = (flags & TF_PLAY) ? engine_->StartPlayMonitor(position, &inputs) : engine_->StartInputMonitor(&inputs);
            monitorCount_ = inputs;
            if (SUCCEEDED(hr)) state_.fetch_or(TS_MONITORING);
        }
        // Play was started first, so it is taken back when the record or monitor side cannot
        // follow.
        if (FAILED(hr) && (flags & TF_PLAY)) engine_->StopPlay();
    }
    if (SUCCEEDED(hr)) hr = DeviceListStep(ListStep::Run, flags, position);
    if (FAILED(hr)) {
        // The cue opened and prepared what the run needed: the stop message lets the
        // handler close it again, so a failed start leaves nothing half running.
        Send(TN_STOPPED, &flags, nullptr, hr);
        return hr;
    }
    // A run that only records does not get the playing bit; TS_RECORDING or TS_MONITORING, set
    // above, marks it for the stop.
    if (flags & (TF_PLAY | TF_CHANNELS)) state_.fetch_or(TS_PLAYING);
    if (flags & TF_RUN_UNTIL_STOPPED) state_.fetch_or(TS_REVERSE);
    const DWORD now = Now();
    // Position in milliseconds goes in the high 32 bits and the clock reading in the low 32,
    // stored in one piece so a reader never pairs a new position with an old time. A position of
    // 50000000 (5 s) puts 5000 in the high half.
    poll_.store((static_cast<unsigned long long>(DWORD(position / 10000)) << 32) | now);
    anchorMs_ = now;
    // This bit marks a run in progress: without it StopWithReason answers KWE_NOTRUNNING and Seek
    // answers S_FALSE.
    run_ |= 0x2;
    SetMonitorTimeout(interval);
    if (NamesPlayOrRecord(flags) && rate_ == 1.0) StartSyncOutputs(position);
    return SendStarted(TN_STARTED, flags, position);
}

// Sends the message only when something plays or records, so a run that merely monitors inputs
// starts without it. A handler that fails it ends the run through StopCore; otherwise the flags it
// leaves behind become the run's flags.
HRESULT KwTransport::SendStarted(UINT code, DWORD& flags, LONGLONG position) {
    if (!(state_.load() & (TS_PLAYING | TS_RECORDING))) return S_OK;
    const HRESULT hr = Send(code, &flags, &position, 0);
    if (FAILED(hr)) {
        StopCore(flags, 0);
        return hr;
    }
    startFlags_ = flags & 0xFFFF;
    stopFlags_ = flags & 0xFFFF0000u;
    return S_OK;
}

HRESULT KwTransport::StopWithReason(DWORD flags, LONG reason) {
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (state_.load() & TS_PENDING) return S_FALSE;
    if (!(run_ & 0x2) || !(state_.load() & (TS_PLAYING | TS_MONITORING | TS_RECORDING))) return KWE_NOTRUNNING;
    // Stays set until the stop is through, so a second stop made from inside a notification
    // returns S_FALSE instead of running the steps twice, and a Seek is turned away likewise.
    state_.fetch_or(TS_PENDING);
    run_ |= 0x10;
    if (state_.load() & TS_SYNC_ENGAGED) {
        // A stop while chasing ends listening too.
        EnableExternalSync(FALSE, 1);
        state_.fetch_and(~TS_SYNC_ENGAGED);
        // Cleared so that the end of this stop does not switch listening on again.
        listenAgain_ = 0;
    }
    HRESULT hr = StopCore(flags, reason);
    // Listening resumes only after a complete stop. If StopCore fails, the wish is kept for the
    // next attempt.
    if (hr == S_OK && listenAgain_) {
        hr = EnableExternalSync(TRUE, 1);
        listenAgain_ = 0;
    }
    state_.fetch_and(~TS_PENDING);
    run_ &= ~0x10u;
    return hr;
}

// Stops the sides named in flags, which may be fewer than those running. The handler can refuse by
// failing the first message, and then nothing has been touched. The caller must hold the transport
// lock.
HRESULT KwTransport::StopCore(DWORD flags, LONG reason) {
    HRESULT hr = Send(TN_STOPPING, &flags, nullptr, reason);
    if (FAILED(hr)) return hr;
    StopSyncOutputs();
    if ((flags & TF_PLAY) && engine_) {
        CurrentPosition();  // where play ended is the position from now on
        if (FAILED(hr = engine_->StopPlay())) return hr;
    }
    if ((flags & TF_RECORD) && engine_) {
        // The playing bit is still set at this point, since it is cleared further down, and so
        // tells which of the two monitor modes has to be stopped.
        const DWORD s = state_.load();
        if (s & TS_RECORDING) {
            CurrentPosition();  // where recording ended
            engine_->StopRecord();
        }
        if (s & TS_MONITORING) {
            int inputs = 0;
            if (s & TS_PLAYING)
                engine_->StopPlayMonitor(&inputs);
            else
                engine_->StopInputMonitor(&inputs);
        }
        state_.fetch_and(~(TS_RECORDING | TS_MONITORING));
    }
    if (FAILED(hr = DeviceListStep(ListStep::Stop, flags, 0))) return hr;
    // True when no running side is left over. A run of play and record stopped with TF_PLAY alone
    // leaves TF_RECORD and goes on; stopped with both it ends here.
    if ((RunningSides(stopFlags_) & ~flags) == 0) {
        state_.fetch_and(~(TS_PLAYING | TS_SYNC_ENGAGED | TS_REVERSE));
        run_ &= ~0x2u;
        // Without a run or a preview the monitor needs no timed passes; a preview still going
        // keeps them.
        if (!(state_.load() & TS_AUDIO_PREVIEW)) monitorTimeout_.store(INFINITE);
        SetClock(nullptr, TRUE);
    }
    // Only the bits just stopped are removed, so a later stop can still find the side that goes
    // on.
    startFlags_ &= ~(flags & 0xFFFF);
    stopFlags_ &= ~(flags & 0xFFFF0000u);
    // Stopping monitoring alone sends no stopped message. The handler's answer is ignored because
    // the stop has already happened.
    if ((flags & TF_PLAY) || ((flags & TF_RECORD) && !(flags & TF_MONITOR))) Send(TN_STOPPED, &flags, nullptr, reason);
    return S_OK;
}

// Recording is chosen by the flags alone; start and stop share the path, checks and messages of
// play.
HRESULT KwTransport::StartRec(DWORD flags, LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    return Start(flags, position);
}

HRESULT KwTransport::StopRec(DWORD flags) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    return Stop(flags);
}

// Moves a run, changes its loop or end, or does both. A negative position leaves play where it is
// and changes only the loop and end; a negative end keeps the old one. Without a run, or during a
// stop, it returns S_FALSE and stores nothing.
HRESULT KwTransport::Seek(DWORD flags, LONGLONG position, LONGLONG end, _tag_looppoint* loop) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if ((state_.load() & TS_PENDING) || !(run_ & 0x2)) return S_FALSE;
    const LONGLONG current = position >= 0 ? position : CurrentPosition();
    EnterCriticalSection(&stateLock_);
    if (loop) {
        if (loop->timeStart != KWLOOP_KEEP) loop_.timeStart = loop->timeStart;
        if (loop->timeLength != KWLOOP_KEEP) loop_.timeLength = loop->timeLength;
        loop_.passLimit = loop->passLimit;
        // loopRequested_ keeps what the caller asked for, while the enabled mark may be switched
        // off just below.
        loop_.enabled = loopRequested_ = loop->enabled;
        if (loop_.enabled) {
            const LONGLONG p = current;
            // A position ahead of the loop keeps it on, since play will still run into it. For a
            // loop from 10 s lasting 5 s, 3 s and 15 s keep it and 16 s switches it off.
            if (p >= loop_.timeStart) loop_.enabled = p <= loop_.timeStart + loop_.timeLength ? 1 : 0;
        }
    }
    if (end >= 0) length_ = end;
    // A copy made under the lock gives the engine one consistent loop without holding stateLock_
    // through its calls.
    _tag_looppoint copy = loop_;
    LeaveCriticalSection(&stateLock_);
    if (position >= 0) {
        if (sync_.load() & 0x40000) {
            EnableExternalSync(FALSE, 1);
            listenAgain_ = 1;
        }
        // Asked before the outputs are stopped. When the clock was running, the position is
        // converted to clocks and back, and the engine, the devices and the stored position all
        // use that adjusted value.
        const bool clockRan = (sync_.load() & 0x800000) != 0;
        StopSyncOutputs();
        // MIDI clock resumes on a whole clock.
        if (clockRan && midiClock_) position = midiClock_->ClocksToTime(midiClock_->TimeToClocks(position));
    }
    const DWORD side = stopFlags_ & (TF_PLAY | TF_RECORD);
    HRESULT hr = S_OK;
    // A run that only records has no play side to move.
    if (side == TF_RECORD) return E_FAIL;
    if ((side & TF_PLAY) && engine_) hr = engine_->SeekPlay(position, end, loop ? &copy : nullptr);
    if (FAILED(hr)) return hr;
    if (position >= 0 && FAILED(hr = DeviceListStep(ListStep::Seek, stopFlags_ | flags, position))) return hr;
    // With no new position the clock keeps running and only needs the new loop.
    if (position < 0 && loop && (sync_.load() & 0x400000) && midiClock_) midiClock_->SetLoop(&copy);
    if (position >= 0) {
        // The time base moves only after the engine and the devices have accepted the seek. Anchor
        // time, anchor position and the polled pair must change together, as must the pass count,
        // which starts over at the new place.
        const DWORD now = Now();
        anchorMs_ = now;
        poll_.store((static_cast<unsigned long long>(DWORD(position / 10000)) << 32) | now);
        anchorPosition_ = position;
        position_.store(position);
        loopPasses_ = 0;
        if (refClock_) refClock_->RestartPeriodic();
        if (flags & TF_PLAY) StartSyncOutputs(position);
    }
    return hr;
}

// --- the audio preview -------------------------------------------------------------------------------

HRESULT KwTransport::StartPreview(DWORD flags, LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (state_.load() & TS_AUDIO_PREVIEW) {
        // As with play, a second start does nothing unless a restart is asked for. A MIDI preview
        // also counts here, because it sets the same state bit.
        if (!(flags & TF_RESTART)) return S_OK;
        const HRESULT hr = StopPreviewWithReason(previewFlags_, 0);
        if (FAILED(hr)) {
            state_.fetch_and(~TS_AUDIO_PREVIEW);
            return hr;
        }
    }
    previewFlags_ = flags;
    previewAnchorPosition_ = previewPosition_ = position;
    previewAnchorMs_ = 0;
    // Without a handler nobody could prepare the preview, so it is not started, and S_FALSE says
    // so without an error.
    if (!notify_) return S_FALSE;
    HRESULT hr = Send(TN_PREVIEW_START, &flags, &position, 0);
    if (FAILED(hr)) return hr;
    // The handler may have changed the flags; the preview's stop compares against these.
    previewFlags_ = flags;
    if (!(flags & (TF_PLAY | 0x80000000u))) return E_FAIL;
    previewLoopPasses_ = 0;
    if (previewLoop_.enabled && previewLoop_.timeStart >= 0 && previewLoop_.timeLength >= 0 &&
        position > previewLoop_.timeStart + previewLoop_.timeLength) {
        _tag_looppoint off = previewLoop_;
        off.enabled = 0;
        SetPreviewLoop(&off);
    }
    if ((flags & (TF_PLAY | TF_RECORD)) && engine_) hr = engine_->CuePreview(position);
    if (FAILED(hr)) {
        // The start message was already accepted, so the handler gets the stopped message to undo
        // its preparation.
        Send(TN_PREVIEW_STOPPED, &flags, nullptr, 0);
        return hr;
    }
    previewAnchorMs_ = Now();
    if ((flags & (TF_PLAY | TF_RECORD)) && engine_ && FAILED(hr = engine_->StartPreview(position))) return hr;
    state_.fetch_or(TS_AUDIO_PREVIEW);
    // During play the monitor already has its interval, and the settle and start times belong to
    // that run.
    if (!(state_.load() & TS_PLAYING)) {
        const DWORD interval = RunInterval();
        settleMs_ = 8 * interval;
        runStartMs_ = Now();
        SetMonitorTimeout(interval);
    }
    hr = Send(TN_PREVIEW_STARTED, &flags, &position, 0);
    if (FAILED(hr)) {
        // The preview is already marked as running here, so a refusal has to go through the
        // regular stop, with the handler's error as the reason.
        StopPreviewCore(flags, hr);
        return hr;
    }
    previewFlags_ = flags;
    return S_OK;
}

HRESULT KwTransport::StopPreviewWithReason(DWORD flags, LONG reason) {
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (state_.load() & TS_PREVIEW_PENDING) return S_FALSE;
    if (!(state_.load() & TS_AUDIO_PREVIEW)) return KWE_NOTRUNNING;
    // A pending bit separate from play's, so stopping one does not block stopping the other. A
    // preview stop made from inside its own notifications returns S_FALSE.
    state_.fetch_or(TS_PREVIEW_PENDING);
    const HRESULT hr = StopPreviewCore(flags, reason);
    state_.fetch_and(~TS_PREVIEW_PENDING);
    return hr;
}

HRESULT KwTransport::StopPreviewCore(DWORD flags, LONG reason) {
    HRESULT hr = Send(TN_PREVIEW_STOPPING, &flags, nullptr, reason);
    if (FAILED(hr)) return hr;
    if (engine_ && (flags & TF_PLAY) && (engine_->State() & KWMIXER_PREVIEW_RUNNING)) {
        // Called for its effect before the stop, while the preview is still running; the result is
        // not used here.
        PreviewPosition();
        if (FAILED(hr = engine_->StopPreview())) return hr;
    }
    if ((RunningSides(previewFlags_) & ~flags) == 0) {
        state_.fetch_and(~(TS_AUDIO_PREVIEW | TS_MIDI_PREVIEW));
        // Play may still depend on the timed passes, so they end only when it is not running
        // either.
        if (!(state_.load() & TS_PLAYING)) monitorTimeout_.store(INFINITE);
    }
    if ((flags & TF_PLAY) || ((flags & TF_RECORD) && !(flags & TF_MONITOR)))
        Send(TN_PREVIEW_STOPPED, &flags, nullptr, reason);
    return S_OK;
}

HRESULT KwTransport::SeekPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) {
    return SeekPreviewOn(position, end, loop, true);
}

// Shared by both previews; audio selects which mixer side is moved. It takes only stateLock_, not
// the transport lock, and lets go of it before calling the engine.
HRESULT KwTransport::SeekPreviewOn(LONGLONG position, LONGLONG end, _tag_looppoint* loop, bool audio) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    EnterCriticalSection(&stateLock_);
    const LONGLONG current = previewPosition_;
    if (loop) {
        if (loop->timeStart != KWLOOP_KEEP) previewLoop_.timeStart = loop->timeStart;
        if (loop->timeLength != KWLOOP_KEEP) previewLoop_.timeLength = loop->timeLength;
        previewLoop_.passLimit = loop->passLimit;
        previewLoop_.enabled = loop->enabled;
        const LONGLONG p = position >= 0 ? position : current;
        // An explicit seek ahead of the loop keeps it on. Otherwise the position must lie inside:
        // for a loop from 10 s lasting 5 s, a seek to 3 s keeps it, but a change without a
        // position while the preview stands at 3 s switches it off. This is stricter than Seek.
        if (previewLoop_.enabled && !(position >= 0 && p < previewLoop_.timeStart))
            previewLoop_.enabled =
                (previewLoop_.timeStart <= p && p <= previewLoop_.timeStart + previewLoop_.timeLength) ? 1 : 0;
    }
    if (end >= 0) previewLength_ = end;
    _tag_looppoint copy = previewLoop_;
    LeaveCriticalSection(&stateLock_);
    HRESULT hr = S_OK;
    // While the MIDI preview runs, the audio bit is set as well, so the second test keeps the seek
    // away from the mixer's audio preview.
    if (audio && engine_ && (state_.load() & TS_AUDIO_PREVIEW) && !(state_.load() & TS_MIDI_PREVIEW))
        hr = engine_->SeekPreview(position, end, loop ? &copy : nullptr);
    else if (!audio && engine_)
        hr = engine_->Midi().SeekMIDIPreview(position, end, loop ? &copy : nullptr);
    // The new position counts only once the mixer has accepted it, or when there was nothing to
    // move. Position and anchor time change under one lock, so they stay a pair.
    if (SUCCEEDED(hr) && position >= 0) {
        EnterCriticalSection(&stateLock_);
        previewAnchorPosition_ = previewPosition_ = position;
        previewAnchorMs_ = Now();
        LeaveCriticalSection(&stateLock_);
    }
    return hr;
}

// --- the MIDI preview ----------------------------------------------------------------------------------
// It plays through the mixer's preview port: the handler's start message starts the preview
// synth, the cue and run here prepare and start the MIDI preview on it.

HRESULT KwTransport::StartMIDIPreview(DWORD flags, LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (state_.load() & TS_MIDI_PREVIEW) return (flags & TF_RESTART) ? StopPreview(previewFlags_) : S_OK;
    // The stored flags lose the bits 0x0C000000, while the handler still receives the full word.
    previewFlags_ = (flags & 0xF3FF0000u) | (flags & 0xFFFF);
    previewAnchorPosition_ = previewPosition_ = position;
    previewAnchorMs_ = 0;
    if (!notify_) return S_FALSE;
    const HRESULT hr = Send(TN_PREVIEW_START, &flags, &position, 0);
    if (FAILED(hr)) return hr;
    if (!(flags & (TF_PLAY | 0x80000000u))) return E_FAIL;
    previewLoopPasses_ = 0;
    if (engine_ && (flags & (TF_PLAY | TF_RECORD))) {
        // Prepared only after the start message, because the handler's answer to it brings up the
        // synth this plays on.
        const HRESULT cued = engine_->Midi().PrepareMIDIPreview(position);
        if (FAILED(cued)) {
            Send(TN_PREVIEW_STOPPED, &flags, nullptr, 0);
            return cued;
        }
        const HRESULT ran = engine_->Midi().StartMIDIPreview(position);
        if (FAILED(ran)) return ran;
    }
    previewAnchorMs_ = Now();
    if ((flags & TF_MONITOR) && monitorCount_) state_.fetch_or(TS_MONITORING);
    // Both bits are set, so the audio preview's start and stop also see a preview running, while
    // TS_MIDI_PREVIEW tells the two kinds apart.
    state_.fetch_or(TS_MIDI_PREVIEW | TS_AUDIO_PREVIEW);
    if (!(state_.load() & TS_PLAYING)) SetMonitorTimeout(RunInterval());
    const HRESULT started = Send(TN_PREVIEW_STARTED, &flags, &position, 0);
    if (FAILED(started)) {
        StopPreviewCore(flags, started);
        return started;
    }
    previewFlags_ = (flags & 0xF3FF0000u) | (flags & 0xFFFF);
    return S_OK;
}

HRESULT KwTransport::StopMIDIPreview(DWORD flags) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    Hold hold(this);
    if (!hold.Held()) return KWE_MIXTIMEOUT;
    if (state_.load() & TS_PREVIEW_PENDING) return S_FALSE;
    if (!(state_.load() & TS_MIDI_PREVIEW)) return KWE_NOTRUNNING;
    state_.fetch_or(TS_PREVIEW_PENDING);
    HRESULT hr = Send(TN_PREVIEW_STOPPING, &flags, nullptr, 0);
    // A preview that was prepared but never ran has to be stopped too.
    if (SUCCEEDED(hr) && engine_ && (flags & TF_PLAY) &&
        (engine_->Midi().PreviewState() & (KWMIDIPV_PREPARED | KWMIDIPV_RUNNING)))
        hr = engine_->Midi().StopMIDIPreview();
    if (SUCCEEDED(hr)) {
        hr = S_OK;
        // TF_MIDI is left out because this call ends that side itself; only another side not named
        // in flags keeps the preview going.
        if ((RunningSides(previewFlags_) & ~TF_MIDI & ~flags) == 0) {
            // The position returns to the last start or seek, not to where the preview was
            // stopped.
            previewPosition_ = previewAnchorPosition_;
            state_.fetch_and(~(TS_MIDI_PREVIEW | TS_AUDIO_PREVIEW));
            if (!(state_.load() & TS_PLAYING)) monitorTimeout_.store(INFINITE);
            if ((flags & 0x2C000000u) || ((flags & TF_RECORD) && !(flags & TF_MONITOR)))
                Send(TN_PREVIEW_STOPPED, &flags, nullptr, 0);
        }
    }
    previewFlags_ &= ~TF_MIDI;
    // Reached on failure as well; a bit left set would make every later preview stop return
    // S_FALSE.
    state_.fetch_and(~TS_PREVIEW_PENDING);
    return hr;
}

HRESULT KwTransport::SeekMIDIPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) {
    // The positions, end and loop are the audio preview's; no mixer step follows yet.
    return SeekPreviewOn(position, end, loop, false);
}
