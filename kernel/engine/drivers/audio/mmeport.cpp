// The MME wave output port (see mmeport.h): open and close, the buffers and their stretch,
// pause, start and stop, the worker's pre-roll and running passes, drift and positions.
#include "kernel/engine/drivers/audio/mmeport.h"

#include <cmath>
#include <new>

#include "kernel/audio/sampletype.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "platform/dialog.h"


// Must succeed before the port is used: MmeOutPort_Create drops a port whose caps cannot be read.
HRESULT CKwMmeWaveOutPort::Init() {
    const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps_, sizeof caps_);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    caps_.szPname[MAXPNAMELEN - 1] = 0;
    name_ = caps_.szPname;
    // A device that does not claim sample-accurate positions has extrapolation switched on by
    // default; KWPORTPROP_EXTRAPOLATE can override it.
    extrapolate_ = (caps_.dwSupport & WAVECAPS_SAMPLEACCURATE) ? 0 : 1;
    return S_OK;
}

CKwMmeWaveOutPort::~CKwMmeWaveOutPort() {
    if (flags_ & MMEPORT_OPEN) {
        // Without a callback the client is not called from Close and cannot refuse it, so the port
        // is really closed before its locks are deleted.
        callback_ = nullptr;
        Close();
    }
    LinkPort(nullptr);
    if (clock_) clock_->Release();
    DeleteCriticalSection(&bufferLock_);
    DeleteCriticalSection(&positionLock_);
}

// --- sinks, links, rate -----------------------------------------------------------------------------

HRESULT CKwMmeWaveOutPort::LinkPort(IUnknown* object) {
    // The old link goes first in all cases, so relinking replaces it and a null object simply
    // unlinks.
    if (linkOut_) linkOut_->Release();
    if (linkIn_) linkIn_->Release();
    linkOut_ = nullptr;
    linkIn_ = nullptr;
    selfLinked_ = false;
    if (!object) {
        ratio_ = 1.0;
        return S_OK;
    }
    IUnknown* self = nullptr;
    QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
    IUnknown* other = nullptr;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other));
    // COM identity is decided by comparing IUnknown pointers, as other interface pointers of the
    // same object may differ. A port linked to itself keeps just this flag and no reference, which
    // would otherwise keep it alive for ever.
    selfLinked_ = self && self == other;
    if (self) self->Release();
    if (other) other->Release();
    if (selfLinked_) return S_OK;
    if (FAILED(object->QueryInterface(IID_IKWAudioOutPort, reinterpret_cast<void**>(&linkOut_)))) linkOut_ = nullptr;
    if (FAILED(object->QueryInterface(IID_IKWAudioInPort, reinterpret_cast<void**>(&linkIn_)))) linkIn_ = nullptr;
    return S_OK;
}

// Closed, the port accepts any ratio but 0 and remembers the smallest, from which Open plans the
// buffer size. Open, it refuses anything smaller, since a smaller ratio means more frames after
// stretching: with a minimum of 0.9, a buffer grows by at most 2 - 0.9 = 1.1 times.
HRESULT CKwMmeWaveOutPort::SetRate(double ratio) {
    if (ratio == 0.0) return MMEPORT_E_BADRATIO;
    EnterCriticalSection(&bufferLock_);
    HRESULT hr = S_OK;
    if (flags_ & MMEPORT_OPEN) {
        // The buffers were sized for the minimum ratio.
        if (ratio < minRatio_)
            hr = MMEPORT_E_RATIOBELOWMIN;
        else
            ratio_ = ratio;
    } else {
        ratio_ = ratio;
        minRatio_ = std::min(minRatio_, ratio);
    }
    LeaveCriticalSection(&bufferLock_);
    return hr;
}

// Turns the pace measured in earlier runs into a starting ratio. A device that took 48048 frames a
// second at a nominal 48000 gives 2 - 1.001 = 0.999, and stretching by 2 - 0.999 then supplies the
// extra frames. A clock takes precedence over the link to itself; with no measurement yet the
// result is 1, and with neither the ratio stays as it is.
void CKwMmeWaveOutPort::SeedRatio(bool clamp) {
    const double nominal = Rate();
    if (nominal <= 0) return;
    if (clock_)
        ratio_ = 2.0 - (measuredVsClock_ > 0 ? measuredVsClock_ : nominal) / nominal;
    else if (selfLinked_)
        ratio_ = 2.0 - (measuredRate_ > 0 ? measuredRate_ : nominal) / nominal;
    if (clamp) ClampRatio();
}

HRESULT CKwMmeWaveOutPort::GetMeasuredRate(double* rate, LONGLONG* frames) {
    if (!rate || !frames) return E_POINTER;
    // One snapshot, so both tests below judge the same state even if another thread starts or
    // stops the port in between.
    const DWORD f = flags_;
    if (!(f & (MMEPORT_STARTED | MMEPORT_PAUSED))) return S_FALSE;
    if (!(f & MMEPORT_STARTED)) {
        *rate = Rate();
        *frames = 0;
        return S_OK;
    }
    const LONGLONG position = PlayPosition();
    const DWORD now = KwGetMillisec();
    *frames = position;
    if (firstRatePosition_ < 0) {
        firstRatePosition_ = position;
        firstRateTime_ = kernelStart_;
    }
    const DWORD elapsed = now - firstRateTime_;
    *rate = elapsed ? double(position - firstRatePosition_) / elapsed * 1000.0 : double(Rate());
    return S_OK;
}

// --- open and close ---------------------------------------------------------------------------------

HRESULT CKwMmeWaveOutPort::TakeFormat(WAVEFORMATEX* format) {
    WAVEFORMATEX asked = *format;
    // Just the basic structure was copied, so no extra bytes may be announced behind it.
    asked.cbSize = 0;
    format_ = {};
    format_.Format = asked;
    const HRESULT hr = WaveOutPort_QueryFormat(deviceId_, packed24_ != 0, &format_.Format, &format_);
    if (FAILED(hr)) {
        KwErrorHandler_DetailsAddString(hr, kwf::KernelString(48182), name_.c_str());
        return hr;
    }
    const WAVEFORMATEX& f = format_.Format;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        *format = {WAVE_FORMAT_PCM, f.nChannels, f.nSamplesPerSec, f.nAvgBytesPerSec, f.nBlockAlign,
                   f.wBitsPerSample, 0};
    } else {
        *format = f;
    }
    // Anything but plain PCM plays unstretched: the ratio is fixed at 1 here, and StretchWritten
    // and UpdateDrift both check this flag.
    noResample_ = f.wFormatTag != WAVE_FORMAT_PCM;
    if (noResample_) ratio_ = 1.0;
    return S_OK;
}

// Builds the port in the order its parts depend on: format, buffer plan, memory, events and
// worker, then the device, which needs the wake event. Each failure undoes the steps before it. A
// latency pointer selects pull mode, where the worker asks the client for audio; without one the
// client receives the buffer addresses and passes them to Write.
HRESULT CKwMmeWaveOutPort::Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                               KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) {
    if (!format || !callback) return E_POINTER;
    if (flags_ & MMEPORT_OPEN) return KWDRV_E_ALREADYOPEN;
    HRESULT hr = TakeFormat(format);
    if (FAILED(hr)) return hr;
    const WAVEFORMATEX& f = format_.Format;
    pull_ = latency != nullptr;
    KwPortBufferPlan plan;
    if (FAILED(hr = WavePort_PlanBuffers(f, bufferSetting_, minRatio_, buffers, frames, count, latency, &plan)))
        return hr;
    DWORD bufferCount = plan.count;
    capacityFrames_ = plan.capacityFrames;
    minRequest_ = plan.minRequest;
    target_ = plan.target;
    if (pull_) framesPerFill_ = plan.framesPerFill;
    // Fewer buffers than asked are enough, down to two.
    try {
        // Reserved inside the try so that the assign further down needs no new memory and cannot
        // throw outside it.
        headers_.reserve(bufferCount);
        blocks_.reserve(bufferCount);
        for (DWORD i = 0; i < bufferCount; ++i) blocks_.emplace_back(size_t(capacityFrames_) * f.nBlockAlign);
    } catch (const std::bad_alloc&) {
    }
    if (blocks_.size() < 2) {
        FreeAll();
        return E_OUTOFMEMORY;
    }
    if (blocks_.size() < bufferCount) {
        bufferCount = DWORD(blocks_.size());
        // The target must fit into what was really allocated, or it could not be reached. With 4
        // buffers of 1000 frames instead of 8, a target of 6000 becomes 4000, and the reported
        // latency follows.
        if (target_ > LONGLONG(bufferCount) * capacityFrames_) {
            target_ = LONGLONG(bufferCount) * capacityFrames_;
            if (latency) *latency = KwSamplesToNanoTime(target_, f.nSamplesPerSec);
        }
    }
    headers_.assign(bufferCount, WAVEHDR{});
    for (DWORD i = 0; i < bufferCount; ++i) {
        headers_[i].lpData = reinterpret_cast<LPSTR>(blocks_[i].data());
        headers_[i].dwBufferLength = capacityFrames_ * f.nBlockAlign;
        headers_[i].dwUser = i;
        if (!pull_) buffers[i] = blocks_[i].data();
    }
    callback_ = callback;
    context_ = context;
    current_ = 0;
    state_ = MMEPORT_IDLE;
    // Set before the thread is created, because the worker's loop runs only while this flag is
    // set.
    flags_ = MMEPORT_OPEN;
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    preroll_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts signalled, as no fill is under way; a Stop before the first fill then returns at
    // once.
    fillIdle_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    timeout_ = INFINITE;
    thread_ = wake_ && preroll_ && fillIdle_
                  ? CreateThread(nullptr, 0, &CKwMmeWaveOutPort::WorkerThread, this, 0, &workerId_)
                  : nullptr;
    if (!thread_) {
        EndWorker();
        FreeAll();
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr = OpenDevice())) {
        EndWorker();
        FreeAll();
        return hr;
    }
    queued_ = 0;
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    prerollFailed_ = false;
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        // The client answered 0 and refused the open. It is forgotten first, so Close neither
        // calls it nor can be refused by it.
        callback_ = nullptr;
        Close();
        return E_UNEXPECTED;
    }
    // Only the first open sets the nominal rate. Later opens keep the pace measured by the last
    // Stop, which SeedRatio can use.
    if (measuredRate_ == 0) measuredRate_ = f.nSamplesPerSec;
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnOpen(this, d); });
    return S_OK;
}

HRESULT CKwMmeWaveOutPort::OpenDevice() {
    const DWORD openFlags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    // The driver sets wake_ whenever it finishes a buffer, which is what brings the worker round
    // for its next running pass.
    MMRESULT r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(wake_), 0, openFlags);
    if (r != MMSYSERR_NOERROR) {
        // Another program's system sound may hold the device for a moment.
        MessageBeep(0);
        // Stops a sound this process may be playing itself before the second and last try.
        PlaySoundA(nullptr, nullptr, 0);
        r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(wake_), 0, openFlags);
    }
    if (r != MMSYSERR_NOERROR) {
        wave_ = nullptr;
        WaveMme_AddErrorDetails(r, name_.c_str());
        return WaveMme_MmResultToHResult(r);
    }
    for (size_t i = 0; i < headers_.size(); ++i) {
        r = waveOutPrepareHeader(wave_, &headers_[i], sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) {
            for (size_t k = 0; k < i; ++k) waveOutUnprepareHeader(wave_, &headers_[k], sizeof(WAVEHDR));
            waveOutClose(wave_);
            wave_ = nullptr;
            return WaveMme_MmResultToHResult(r);
        }
        // Preparing needs the full length. From here on the length says how much audio a buffer
        // holds, and 0 marks it empty.
        headers_[i].dwBufferLength = 0;
    }
    // Paused from the start, so buffers written during the pre-roll wait until waveOutRestart.
    waveOutPause(wave_);
    const WAVEFORMATEX& f = format_.Format;
    // Both rates are the same on purpose: the stretch comes from the differing frame counts that
    // Stretch passes in.
    KwAudio_ResampleOpen(&resampler_, KwAudio_GetSampleType(&f), LONG(f.nSamplesPerSec), LONG(f.nSamplesPerSec),
                         f.nChannels, 1);
    return S_OK;
}

// Also cleans up after a half-finished Open, so each handle is tested. It must be called without
// the buffer lock, because the worker may need that lock to finish its pass.
void CKwMmeWaveOutPort::EndWorker() {
    // Cleared before the wake-up, so the worker finds the port closed when it looks.
    flags_ &= ~MMEPORT_OPEN;
    state_ = MMEPORT_CLOSED;
    if (wake_) SetEvent(wake_);
    if (thread_) {
        // Unbounded by design: the worker waits only on the client's real-time fill (workerjoin.h).
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
    if (preroll_) CloseHandle(preroll_);
    if (fillIdle_) CloseHandle(fillIdle_);
    thread_ = wake_ = preroll_ = fillIdle_ = nullptr;
    workerId_ = 0;
}

// Safe to call only once the worker has ended or before it exists, as its passes use the headers,
// the blocks and the callback.
void CKwMmeWaveOutPort::FreeAll() {
    headers_.clear();
    blocks_.clear();
    capacityFrames_ = 0;
    current_ = queued_ = 0;
    callback_ = nullptr;
    context_ = nullptr;
}

HRESULT CKwMmeWaveOutPort::Close() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    // Stopped before the lock is taken: the stop waits for a fill that needs the lock.
    if (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) Stop();
    EnterCriticalSection(&bufferLock_);
    // The client may refuse with 0. The port then stays open, but a run that was going on has
    // already been stopped.
    if (callback_ && callback_(this, KWPORTCB_CLOSE, context_, 0, nullptr, 0, 0) == 0) {
        LeaveCriticalSection(&bufferLock_);
        return E_UNEXPECTED;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnClose(this, d); });
    timeout_ = INFINITE;
    ResetEvent(wake_);
    CloseDevice();
    flags_ &= ~MMEPORT_OPEN;
    state_ = MMEPORT_CLOSED;
    LeaveCriticalSection(&bufferLock_);
    // Outside the lock: the worker may be waiting for it, and joining the worker while holding it
    // would never end.
    EndWorker();
    FreeAll();
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    return S_OK;
}

void CKwMmeWaveOutPort::CloseDevice() {
    if (!wave_) return;
    state_ = MMEPORT_CLOSING;
    for (WAVEHDR& h : headers_) {
        // The length goes back to the value the header was prepared with.
        h.dwBufferLength = capacityFrames_ * Align();
        // This fails for a buffer still in the device's queue. The reset hands all buffers back,
        // after which the second try can succeed.
        if (waveOutUnprepareHeader(wave_, &h, sizeof h) != MMSYSERR_NOERROR) {
            waveOutReset(wave_);
            waveOutUnprepareHeader(wave_, &h, sizeof h);
        }
    }
    state_ = MMEPORT_CLOSING_DEVICE;
    waveOutClose(wave_);
    wave_ = nullptr;
    if (resampler_) KwAudio_ResampleClose(resampler_);
    resampler_ = nullptr;
}

// --- buffers ----------------------------------------------------------------------------------------

void CKwMmeWaveOutPort::Reclaim() {
    // Takes back the buffers the device has finished. Clearing the flag makes each one count once,
    // and the zero length makes it empty for the next fill. Callers hold the buffer lock.
    for (WAVEHDR& h : headers_) {
        if (!(WaveHdr_Flags(h) & WHDR_DONE)) continue;
        WaveHdr_Clear(h, WHDR_DONE);
        h.dwBufferLength = 0;
        if (queued_) --queued_;
    }
}

// Asks the client to append behind the used frames, and tells it both the wanted count and the
// room left. The answer is the number of frames given; 0 or less ends the supply, and the pre-roll
// treats -2 as a failure.
LONG CKwMmeWaveOutPort::Fill(DWORD index, DWORD used, DWORD frames) {
    WAVEHDR& h = headers_[index];
    return callback_(this, KWPORTCB_FILL, context_, index,
                     reinterpret_cast<BYTE*>(h.lpData) + size_t(used) * Align(), frames, capacityFrames_ - used);
}

// In place: the buffer grows or shrinks by 2 - r, never beyond its capacity.
DWORD CKwMmeWaveOutPort::Stretch(BYTE* buffer, DWORD frames) {
    // With a ratio of 0.75 the factor is 1.25, so 1000 frames become 1250.
    const double f = 2.0 - ratio_;
    DWORD in = std::min(frames, capacityFrames_);
    DWORD out = DWORD(double(in) * f);
    if (f < 1.0) out = std::max<DWORD>(out, 1);
    // When the result would not fit, less input is used so that the pace stays right: with room
    // for 1100, those 1000 frames are cut to 880, and 880 * 1.25 fills the buffer exactly. The
    // input frames beyond that are dropped.
    if (f > 1.0 && out > capacityFrames_) {
        const DWORD started = in;
        in = std::min<DWORD>(DWORD((ULONGLONG(capacityFrames_) * in + out / 2) / out), started);
        out = capacityFrames_;
    }
    if (f == 1.0 || out == in) return in;
    // If resampling fails, the input count is reported and the audio plays unstretched.
    if (KwAudio_ResampleStupid(resampler_, buffer, LONG(out), buffer, LONG(in)) < 0) return in;
    return out;
}

DWORD CKwMmeWaveOutPort::StretchWritten(BYTE* buffer, DWORD frames) {
    return ratio_ != 1.0 && !noResample_ && resampler_ ? Stretch(buffer, frames) : frames;
}

MMRESULT CKwMmeWaveOutPort::QueueBuffer(WAVEHDR& h) { return waveOutWrite(wave_, &h, sizeof h); }

HRESULT CKwMmeWaveOutPort::Write(void* data, DWORD frames) {
    WAVEHDR* h = data ? HeaderOf(data) : nullptr;
    if (!h) return E_INVALIDARG;  // not one of this port's buffers
    EnterCriticalSection(&bufferLock_);
    // A queued buffer belongs to the device until it comes back, so it must not be stretched or
    // written again.
    const HRESULT hr = (WaveHdr_Flags(*h) & WHDR_INQUEUE) ? E_ACCESSDENIED : WaveMme_MmResultToHResult(WriteLocked(*h, frames));
    LeaveCriticalSection(&bufferLock_);
    return hr;
}

void CKwMmeWaveOutPort::ReportLost() {
    // The exchange lets one caller through per run, however many passes notice the loss; Stop
    // clears the flag for the next run.
    if (lost_.exchange(true)) return;
    SetEvent(preroll_);  // a Pause waiting for the pre-roll gives up
    if (callback_) callback_(this, KWPORTCB_DEVICELOST, context_, 0, nullptr, 0, 0);
}

// Needs the buffer lock. All counters take the length after stretching, so they are in the
// device's frames and can be compared with PlayPosition. A failed write leaves them untouched.
MMRESULT CKwMmeWaveOutPort::WriteLocked(WAVEHDR& h, DWORD frames) {
    frames = StretchWritten(reinterpret_cast<BYTE*>(h.lpData), std::min(frames, capacityFrames_));
    h.dwBufferLength = frames * Align();
    const MMRESULT r = QueueBuffer(h);
    if (r == MMSYSERR_NOERROR) {
        bytesWritten_ += h.dwBufferLength;
        framesWritten_ += frames;
        queuedAhead_ += frames;
        ++queued_;
        // Reached by a client's own Write as well as by the worker, so a client that pushes its
        // audio can also complete a pre-roll that Pause is waiting for.
        if (target_ && queuedAhead_ >= target_) {
            SetEvent(preroll_);
            state_ = MMEPORT_RUNNING;
        }
    }
    return r;
}

// --- pause, start, stop -----------------------------------------------------------------------------

HRESULT CKwMmeWaveOutPort::PauseDevice(bool wasPlaying) {
    const MMRESULT r = waveOutPause(wave_);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    // What is still to be heard: 48000 frames written and 43200 played leave 4800. That figure
    // decides whether Pause needs a new pre-roll.
    if (wasPlaying) queuedAhead_ = std::max<LONGLONG>(framesWritten_ - PlayPosition(), 0);
    return S_OK;
}

// Pausing also prepares the next start: if less than the target is queued, the worker fills the
// rest while the caller waits here. On success the port is paused and ready, and Start can set the
// device going at once.
HRESULT CKwMmeWaveOutPort::Pause() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (wave_) SeedRatio(true);
    ResetPositionState();
    EnterCriticalSection(&bufferLock_);
    const bool wasPlaying = (flags_ & MMEPORT_STARTED) != 0;
    flags_ &= ~MMEPORT_STARTED;
    flags_ |= MMEPORT_PAUSED;
    if (const HRESULT hr = PauseDevice(wasPlaying); FAILED(hr)) {
        LeaveCriticalSection(&bufferLock_);
        return hr;
    }
    if (queuedAhead_ >= target_) {
        LeaveCriticalSection(&bufferLock_);
        Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPause(this, 0, 0, d); });
        return S_OK;
    }
    prerollFailed_ = false;
    state_ = MMEPORT_PREROLL;
    // Reset before the worker is woken; the other way round, a quick pre-roll's signal would be
    // wiped out and the wait would run to its limit.
    ResetEvent(preroll_);
    SetEvent(wake_);
    // The lock has to go before the wait, since PrerollPass fills under it.
    LeaveCriticalSection(&bufferLock_);
    // A client or device that never completes the pre-roll must not hold the caller for ever.
    const DWORD targetMs = DWORD(std::min<LONGLONG>(target_ * 1000 / std::max<DWORD>(Rate(), 1), 60000));
    // At least the fixed wait, and up to four times the target's playing time: 24000 frames at
    // 48000 are 500 ms, which asks for 2000 ms. The cap of 60000 ms above limits the whole wait
    // for very large targets.
    const DWORD bound = std::max(MMEPORT_PREROLL_WAIT_MS, 4 * targetMs);
    const bool done = WaitForSingleObject(preroll_, bound) == WAIT_OBJECT_0;
    if (!done || prerollFailed_) {
        // Without the buffer lock: a worker stuck in its client holds it.
        flags_ &= ~MMEPORT_PAUSED;
        DWORD prerolling = MMEPORT_PREROLL;
        // Changes the state only if it is still the pre-roll, so a state set by another thread in
        // the meantime is not overwritten.
        state_.compare_exchange_strong(prerolling, MMEPORT_RUNNING);
        return KWDRV_E_PREROLL;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPause(this, 0, 0, d); });
    return S_OK;
}

HRESULT CKwMmeWaveOutPort::Start(DWORD startMs) { return StartRun(startMs, nullptr); }

// Runs in one or two steps. With enough queued, or after Pause, the device starts now. Otherwise
// the port is marked both started and paused and the worker is woken; once PrerollPass has filled
// enough, it calls back with its epoch, and the paused mark then leads past the first branch to
// the real start. In that case Start has returned S_OK before any sound is heard.
HRESULT CKwMmeWaveOutPort::StartRun(DWORD startMs, const DWORD* epoch) {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    // The worker's start after its pre-roll belongs to the run that asked for it: a stop
    // (or a stop and a new start) that came in between leaves it to the new run.
    constexpr DWORD kWaiting = MMEPORT_STARTED | MMEPORT_PAUSED;
    if (epoch && (*epoch != runEpoch_ || (flags_ & kWaiting) != kWaiting)) {
        LeaveCriticalSection(&bufferLock_);
        return S_FALSE;
    }
    const DWORD rate = Rate();
    auto startAt = [&](DWORD ms) {
        startTime_ = ms;
        // Rounded to the nearest frame: 15 ms at 44100 is 661.5 and becomes 662.
        startPosition_ = LONGLONG(double(ms) * rate / 1000.0 + 0.5);
    };
    startAt(startMs);
    startArgMs_ = startMs;
    clockOffset_ = 0;
    measureBase_ = 0;
    const DWORD f = flags_;
    if (queuedAhead_ < target_ && !(f & MMEPORT_PAUSED)) {
        // Not pre-rolled: the worker pre-rolls and then starts.
        if (clock_ || selfLinked_)
            SeedRatio(false);
        else
            ratio_ = 1.0;
        ResetPositionState();
        flags_ |= MMEPORT_STARTED | MMEPORT_PAUSED;
        state_ = MMEPORT_PREROLL;
        SetEvent(wake_);
        LeaveCriticalSection(&bufferLock_);
        return S_OK;
    }
    LONGLONG devicePosition = 0;
    GetDevicePosition(&devicePosition);
    state_ = MMEPORT_RUNNING;
    flags_ &= ~MMEPORT_PAUSED;
    flags_ |= MMEPORT_STARTED;
    // A port without a device has nothing to restart and counts as started.
    const MMRESULT r = wave_ ? waveOutRestart(wave_) : MMRESULT(MMSYSERR_NOERROR);
    if (r == MMSYSERR_NOERROR) {
        // Buffers kept back by the no-pre-roll setting go now; the clock starts with them.
        bool first = true;
        for (WAVEHDR& h : headers_) {
            if (!noPreroll_ || !h.dwBufferLength || (WaveHdr_Flags(h) & WHDR_INQUEUE)) continue;
            if (first) startAt(ClockMs());
            first = false;
            WriteLocked(h, UsedFrames(h));
        }
        if (first) startAt(ClockMs());
    }
    // The base for the pace that Stop measures, so it is taken right after the restart.
    kernelStart_ = KwGetMillisec();
    firstRatePosition_ = -1;
    driftArmed_ = false;
    LeaveCriticalSection(&bufferLock_);
    // After the lock and the state change, so the woken worker finds the port running and can go
    // straight into its pass.
    SetEvent(wake_);
    callback_(this, KWPORTCB_STARTED, context_, 0, nullptr, 0, 0);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnStart(this, devicePosition, d); });
    return WaveMme_MmResultToHResult(r);
}

// Order matters here: the pace is measured while the position still exists, then the run is
// invalidated and the device reset under the lock, and last comes the wait for a fill in progress.
// Only after that do the client and the sinks hear of the stop.
HRESULT CKwMmeWaveOutPort::Stop() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    state_ = MMEPORT_RUNNING;
    SetEvent(preroll_);  // a Pause waiting for the pre-roll gives up
    const DWORD rate = Rate();
    const DWORD played = KwGetMillisec() - kernelStart_;
    LONGLONG position = 0;
    // The device's pace over the run; a port without a device measures nothing.
    if (wave_ && SUCCEEDED(GetDevicePosition(&position)))
        measuredRate_ = played ? double(position) / played * 1000.0 : double(rate);
    if (clock_ && wave_) {
        measuredVsClock_ = measuredRate_;
        // The clock's measurement is taken when it agrees with the device within 200 ms:
        // the device's position in milliseconds against the clock's elapsed time.
        const LONG elapsed = LONG(ClockMs() - startTime_);
        const double positionMs = rate ? double(position) * 1000.0 / rate : 0;
        // For example, 480000 frames at 48000 are 10000 ms; against 10050 ms on the clock the two
        // differ by 50, so the pace becomes about 47761 frames a second. Further apart, the
        // device's own measurement stands.
        if (elapsed > 0 && std::fabs(positionMs - elapsed) < 200.0)
            measuredVsClock_ = double(position) / elapsed * 1000.0;
    }
    flags_ &= ~(MMEPORT_STARTED | MMEPORT_PAUSED | MMEPORT_NO_MORE);
    // Makes a fill or a pending worker start of the old run recognisable as stale, even if a new
    // run begins before it returns.
    ++runEpoch_;
    lost_ = false;
    current_ = queued_ = 0;
    queuedAhead_ = framesWritten_ = 0;
    ResetPositionState();
    // The reset marks the queued buffers as done. The loop below clears those marks, or the next
    // run's Reclaim would take them for its own finished buffers.
    if (wave_) waveOutReset(wave_);
    for (WAVEHDR& h : headers_) {
        WaveHdr_Clear(h, WHDR_DONE);
        h.dwBufferLength = 0;
    }
    bytesWritten_ = 0;
    timeout_ = INFINITE;
    // Released before the wait: the running pass takes this lock again before it signals
    // fillIdle_, so waiting with it held would block both threads.
    LeaveCriticalSection(&bufferLock_);
    // A fill that was in the client when the stop landed ends before the stop notice, however
    // long the client takes: what it renders into stays the client's until it returns. What it
    // gave is dropped (the worker sees the stop). The worker itself never waits for itself.
    if (GetCurrentThreadId() != workerId_) WaitForSingleObject(fillIdle_, INFINITE);
    // Carries the pace just measured into the next run.
    if (!clock_ && selfLinked_) SeedRatio(false);
    ClampRatio();
    firstRatePosition_ = -1;
    if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnStop(this, 0, 0, d); });
    return S_OK;
}

// --- the worker -------------------------------------------------------------------------------------

// Fills buffers until the target is queued. A client with no more audio (any answer but a
// failure, 0 included) ends the pre-roll with what it gave, and a pending start goes ahead.
void CKwMmeWaveOutPort::PrerollPass() {
    bool startNow = false, lost = false;
    EnterCriticalSection(&bufferLock_);
    // Read under the lock and given to StartRun at the end, which then can tell whether the run is
    // still the same.
    const DWORD epoch = runEpoch_;
    while (state_ == MMEPORT_PREROLL && (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) &&
           !(flags_ & MMEPORT_NO_MORE)) {
        Reclaim();
        // Both flags together mean that a start is waiting for this pre-roll; paused alone means
        // that Pause is waiting and will not start the device.
        const bool both = (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) == (MMEPORT_STARTED | MMEPORT_PAUSED);
        // All buffers are in the queue, so no more fits and the pre-roll counts as complete even
        // below the target.
        if (queued_ >= headers_.size()) {
            SetEvent(preroll_);
            startNow = both;
            break;
        }
        // Divided by the stretch factor, so the amount fits after stretching: at a ratio of 0.75,
        // room for 1000 frames asks for 800. If nothing fits, 0 takes the same path as a client
        // without more audio.
        const DWORD asked = DWORD(double(std::min<LONGLONG>(framesPerFill_, FreeFrames())) / (2.0 - ratio_));
        const LONG r = asked ? Fill(current_, UsedFrames(headers_[current_]), asked) : 0;
        if (r == -2) {
            prerollFailed_ = true;
            SetEvent(preroll_);
            break;
        }
        if (r <= 0) {
            // Set as if the target were reached, so that neither StartRun nor a later Pause asks
            // for another pre-roll. The flag below keeps the running pass from pulling until Stop
            // clears it.
            queuedAhead_ = target_;
            flags_ |= MMEPORT_NO_MORE;
            SetEvent(preroll_);
            startNow = both;
            break;
        }
        WAVEHDR& h = headers_[current_];
        const DWORD content = UsedFrames(h) + DWORD(r);
        if (noPreroll_) {
            // Under the no-pre-roll setting the audio is just noted in the header. The non-zero
            // length is how StartRun finds the buffers it has to write.
            h.dwBufferLength = content * Align();
            queuedAhead_ += r;
        } else if (WriteLocked(h, content) == MMSYSERR_NODRIVER) {
            prerollFailed_ = true;
            lost = true;
            break;
        }
        current_ = (current_ + 1) % headers_.size();
        if (queuedAhead_ >= target_) {
            SetEvent(preroll_);
            startNow = both;
            break;
        }
    }
    // Both calls below reach the client, and StartRun decides afresh under the lock, so the lock
    // is given up first.
    LeaveCriticalSection(&bufferLock_);
    if (lost) ReportLost();
    else if (startNow) StartRun(0, &epoch);
}

void CKwMmeWaveOutPort::RunningPass() {
    if (!(flags_ & MMEPORT_STARTED) || (flags_ & MMEPORT_NO_MORE)) return;
    // A device that went away hands its buffers back and answers no position: nothing more
    // is pulled this run, and the client hears why.
    ULONGLONG raw = 0;
    if (wave_ && waveOutGetPosition64(wave_, &raw) == MMSYSERR_NODRIVER) {
        flags_ |= MMEPORT_NO_MORE;
        ReportLost();
        return;
    }
    UpdateDrift();
    bool noneQueued = false;
    for (;;) {
        EnterCriticalSection(&bufferLock_);
        if (!(flags_ & MMEPORT_STARTED) || state_ != MMEPORT_RUNNING) {
            LeaveCriticalSection(&bufferLock_);
            break;
        }
        Reclaim();
        noneQueued = queued_ == 0;
        // Recomputed from the position on each round, as the device has played on since the last
        // write.
        queuedAhead_ = std::max<LONGLONG>(framesWritten_ - PlayPosition(), 0);
        WAVEHDR& h = headers_[current_];
        // Enough is queued, or the ring has come round to a buffer the device still holds.
        if (queuedAhead_ >= target_ || (WaveHdr_Flags(h) & WHDR_INQUEUE)) {
            LeaveCriticalSection(&bufferLock_);
            break;
        }
        // With 1000 frames per fill and a ratio of 0.75 the request starts at 800. The minimum,
        // given in bytes, may raise it, a granularity of 64 rounds it down to 768, and the free
        // room limits it last.
        LONGLONG n = LONGLONG(double(framesPerFill_) / (2.0 - ratio_));
        n = std::max<LONGLONG>(n, minRequest_ / Align());
        n -= n % std::max<DWORD>(granularity_, 1);
        n = std::min<LONGLONG>(n, FreeFrames());
        // The client is asked without the lock; a stop meanwhile makes what it gives stale.
        // What the buffer holds is read here: a stop meanwhile empties it under the lock.
        const DWORD epoch = runEpoch_, index = current_, used = UsedFrames(h);
        // Done under the lock, so a Stop either takes the lock first and makes the coming check
        // fail, or sees the event reset and waits for this fill.
        ResetEvent(fillIdle_);
        LeaveCriticalSection(&bufferLock_);
        const LONG r = n > 0 ? Fill(index, used, DWORD(n)) : 0;
        EnterCriticalSection(&bufferLock_);
        const bool live = epoch == runEpoch_ && (flags_ & MMEPORT_STARTED) && state_ == MMEPORT_RUNNING;
        bool lost = false;
        if (live && r > 0) {
            lost = WriteLocked(h, UsedFrames(h) + DWORD(r)) == MMSYSERR_NODRIVER;
            // The index moves on only after a write the device did not refuse as lost, so the
            // order of the ring stays that of the audio.
            if (!lost) current_ = (index + 1) % headers_.size();
        }
        // Signalled whatever became of the fill; a path that skipped it would leave Stop waiting
        // for ever.
        SetEvent(fillIdle_);
        LeaveCriticalSection(&bufferLock_);
        if (lost) ReportLost();
        if (!live || r <= 0 || lost) break;
        timeout_ = INFINITE;
    }
    timeout_ = PassTimeout(noneQueued);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnWorkerTick(this, d, state_); });
}

// The worker is normally woken by a buffer coming back. With none queued no such signal arrives,
// so the wait gets a time limit instead.
DWORD CKwMmeWaveOutPort::PassTimeout(bool noneQueued) const {
    // A device left without buffers is looked at again a while later.
    return noneQueued && (flags_ & MMEPORT_STARTED) ? MMEPORT_STARVED_POLL_MS : INFINITE;
}

// Keeps the ratio at the pace of the reference clock, or of the linked port. With a clock:
// the position against the clock's elapsed time, measured over the whole run at first and
// over each further second later, weighted more towards the past the longer the run.

void CKwMmeWaveOutPort::UpdateDrift() {
    if (noResample_ || !resampler_) return;
    const double rate = Rate();
    if (rate <= 0) return;
    if (clock_) {
        const DWORD before = ClockMs();
        const LONGLONG p = PlayPosition();
        const DWORD after = ClockMs();
        // The clock is read on both sides of the position and the middle is taken, so a slow
        // position call shifts the result less: 1000 and 1004 give 1002.
        const DWORD t = before + (after - before) / 2;
        const LONG sinceStart = LONG(t - startTime_);
        const LONG elapsed = sinceStart - LONG(clockOffset_);
        // The clock stands before the last measurement, so it was set back and the comparison
        // means nothing.
        if (elapsed < 0) {
            ratio_ = 1.0;
            return;
        }
        // Measures on every pass during the first three seconds of audio, then once per second of
        // audio played.
        if (p < LONGLONG(3 * rate) || p - measureBase_ >= LONGLONG(rate)) {
            const bool early = p < LONGLONG(3 * rate);
            const double expected = (early ? sinceStart : elapsed) * rate / 1000.0;
            const double actual = double(early ? p : p - measureBase_);
            measureBase_ = p;
            clockOffset_ = DWORD(sinceStart);
            if (expected <= 0) return;
            // If the device played 48480 frames where the clock expects 48000, the quotient is
            // 1.01 and the new ratio 0.99. The clamp keeps one bad reading from causing an audible
            // jump.
            const double m = std::clamp(2.0 - actual / expected, 1.0 - maxDeviation_, 1.0 + maxDeviation_);
            double w = 0.7;
            if (p < LONGLONG(2 * rate)) w = 0;
            else if (p < LONGLONG(3 * rate)) w = 0.1;
            else if (p < LONGLONG(4 * rate)) w = 0.2;
            else if (p < LONGLONG(5 * rate)) w = 0.4;
            else if (p < LONGLONG(6 * rate)) w = 0.6;
            EnterCriticalSection(&bufferLock_);
            // The weight is the share of the old ratio. With 0.7, an old ratio of 1.0 and a
            // measured 0.99 give 0.997; in the first two seconds it is 0 and the measurement is
            // taken as it is.
            ratio_ = w * ratio_ + (1.0 - w) * m;
            LeaveCriticalSection(&bufferLock_);
        }
        return;
    }
    if (!selfLinked_ && !linkOut_) return;
    const LONGLONG p = PlayPosition();
    // Waits for a second of audio, as a rate taken over less is too coarse to steer by.
    if (!driftArmed_) {
        driftArmed_ = p >= LONGLONG(rate);
        return;
    }
    double own = 0;
    LONGLONG frames = 0;
    // Without a usable rate on either side the ratio stays as it was.
    if (GetMeasuredRate(&own, &frames) != S_OK || own <= 0) return;
    // Linked to itself, the port is held to its nominal rate; linked to another port, to that
    // port's measured one. At 48048 against 48000 the ratio becomes 0.999.
    double other = rate;
    if (linkOut_) {
        LONGLONG otherFrames = 0;
        if (linkOut_->GetMeasuredRate(&other, &otherFrames) != S_OK || other <= 0) return;
    }
    EnterCriticalSection(&bufferLock_);
    ratio_ = 2.0 - own / other;
    LeaveCriticalSection(&bufferLock_);
}

DWORD WINAPI CKwMmeWaveOutPort::WorkerThread(void* self) {
    auto* port = static_cast<CKwMmeWaveOutPort*>(self);
    while (port->flags_ & MMEPORT_OPEN) {
        WaitForSingleObject(port->wake_, port->timeout_);
        // Reset before the state is read: a start or pause that lands during the pass sets
        // the event again and gets a pass of its own, where a reset inside the pass lost it.
        ResetEvent(port->wake_);
        // Checked again after the wait, because EndWorker wakes the thread just to make it leave.
        if (!(port->flags_ & MMEPORT_OPEN)) break;
        switch (port->state_) {
        case MMEPORT_PREROLL:
            if (port->flags_ & MMEPORT_PAUSED) port->PrerollPass();
            break;
        case MMEPORT_RUNNING: port->RunningPass(); break;
        default: break;
        }
    }
    return 0;
}

// --- positions ----------------------------------------------------------------------------------

void CKwMmeWaveOutPort::ResetPositionState() {
    // This lock is taken by code that already holds the buffer lock, so code holding it must not
    // ask for the buffer lock.
    EnterCriticalSection(&positionLock_);
    position_.Reset();
    LeaveCriticalSection(&positionLock_);
}

// The device's corrected position in frames; 0 while the port neither plays nor is paused.
LONGLONG CKwMmeWaveOutPort::PlayPosition() {
    if (!(flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) || !wave_) return 0;
    ULONGLONG raw = 0;
    if (waveOutGetPosition64(wave_, &raw) != MMSYSERR_NOERROR) return 0;
    EnterCriticalSection(&positionLock_);
    const LONGLONG at =
        position_.Correct(LONGLONG(raw), extrapolate_ != 0, format_.Format, LONGLONG(bias_) * 512, bytesWritten_);
    LeaveCriticalSection(&positionLock_);
    return Align() ? at / Align() : 0;
}

// The raw position without the corrections of PlayPosition. Stop measures the device's pace with
// it, so bias and extrapolation do not enter the result.
HRESULT CKwMmeWaveOutPort::GetDevicePosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    ULONGLONG raw = 0;
    if (!wave_ || waveOutGetPosition64(wave_, &raw) != MMSYSERR_NOERROR) return E_FAIL;
    EnterCriticalSection(&positionLock_);
    *frames = Align() ? LONGLONG(raw) / Align() : 0;
    LeaveCriticalSection(&positionLock_);
    return S_OK;
}

// --- properties ---------------------------------------------------------------------------------

// What the device's caps say, and the switches only a port with a device has.
bool CKwMmeWaveOutPort::DeviceProperty(DWORD id, LONG* v) {
    switch (id) {
    case KWPORTPROP_DEVICE_ID: *v = LONG(deviceId_); return true;
    case KWPORTPROP_MANUFACTURER: *v = caps_.wMid; return true;
    case KWPORTPROP_PRODUCT: *v = caps_.wPid; return true;
    // The high byte is the major version and the low byte the minor: 0x0501 reads as 5 and 1.
    case KWPORTPROP_DRIVER_MAJOR: *v = (caps_.vDriverVersion >> 8) & 0xFF; return true;
    case KWPORTPROP_DRIVER_MINOR: *v = caps_.vDriverVersion & 0xFF; return true;
    case KWPORTPROP_FORMATS: *v = LONG(caps_.dwFormats); return true;
    case KWPORTPROP_CHANNELS: *v = caps_.wChannels; return true;
    case KWPORTPROP_SAMPLE_ACCURATE: *v = (caps_.dwSupport & WAVECAPS_SAMPLEACCURATE) ? 1 : 0; return true;
    case KWPORTPROP_NO_PREROLL: *v = noPreroll_; return true;
    case KWPORTPROP_CONSTANT69: *v = 1; return true;
    default: return false;
    }
}

bool CKwMmeWaveOutPort::SetDeviceProperty(DWORD id, LONG v) {
    switch (id) {
    // Not below 2, the fewest buffers Open works with. The new setting counts from the next Open.
    case KWPORTPROP_BUFFER_SETTING: bufferSetting_ = DWORD(std::max<LONG>(v, 2)); return true;
    case KWPORTPROP_NO_PREROLL: noPreroll_ = v; return true;
    case KWPORTPROP_PREFER_PACKED24: packed24_ = v; return true;
    case KWPORTPROP_RESERVED68: prop68_ = v; return true;
    default: return false;
    }
}

// The value must point to a LONG, except for the measured rate, which writes a double. S_FALSE
// marks an unknown id, whose value is left alone, or a figure that is not real yet, such as the
// buffer count of a closed port, where the setting is given instead.
HRESULT CKwMmeWaveOutPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto* v = static_cast<LONG*>(value);
    const bool open = (flags_ & MMEPORT_OPEN) != 0;
    if (DeviceProperty(id, v)) return S_OK;
    switch (id) {
    case KWPORTPROP_MEASURED_RATE:
        *static_cast<double*>(value) = measuredRate_;
        return measuredRate_ == 0 ? S_FALSE : S_OK;
    case KWPORTPROP_EXTRAPOLATE: *v = extrapolate_; return S_OK;
    case KWPORTPROP_MIN_REQUEST: *v = LONG(minRequest_); return S_OK;
    case KWPORTPROP_GRANULARITY: *v = LONG(granularity_); return S_OK;
    case KWPORTPROP_BUFFER_COUNT:
        *v = open ? LONG(headers_.size()) : LONG(bufferSetting_);
        return open ? S_OK : S_FALSE;
    case KWPORTPROP_BUFFER_FRAMES:
        *v = open ? LONG(framesPerFill_) : 0;
        return open ? S_OK : S_FALSE;
    case KWPORTPROP_BUFFER_SETTING: *v = LONG(bufferSetting_); return S_OK;
    case KWPORTPROP_STATE: *v = LONG(flags_.load()); return S_OK;
    case KWPORTPROP_POSITION_BIAS: *v = bias_; return S_OK;
    default: return S_FALSE;
    }
}

// Reads a LONG before looking at the id, so the value must be that large for unknown ids too. The
// sinks are notified even when nothing was changed.
HRESULT CKwMmeWaveOutPort::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    const LONG v = *static_cast<const LONG*>(value);
    HRESULT hr = S_OK;
    switch (id) {
    case KWPORTPROP_EXTRAPOLATE: extrapolate_ = v; break;
    case KWPORTPROP_MIN_REQUEST: minRequest_ = DWORD(v); break;
    case KWPORTPROP_GRANULARITY:
        if (v == 0) hr = S_FALSE;
        else granularity_ = DWORD(v);
        break;
    case KWPORTPROP_POSITION_BIAS: bias_ = v; break;
    default: hr = SetDeviceProperty(id, v) ? S_OK : S_FALSE; break;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPropertyChange(this, 0, 0, 0, d); });
    return hr;
}

IKWAudioOutPort* MmeOutPort_Create(UINT deviceId) {
    auto* port = new (std::nothrow) CKwMmeWaveOutPort(deviceId);
    if (!port) return nullptr;
    // Taken before Init, so that the Release on failure has a reference to drop and destroys the
    // port. On success this reference passes to the caller.
    port->AddRef();
    if (FAILED(port->Init())) {
        port->Release();
        return nullptr;
    }
    return port;
}
