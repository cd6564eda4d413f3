// The wave output port: one wave output device played from four buffers that its client
// fills on the servicing thread (the class's worker, or the port's own when the class runs
// none). Positions come from the device's 64-bit byte position, corrected so that what the
// port reports never goes back.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/audio/waveclass.h"
#include "kernel/engine/drivers/audio/waveoutdev.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/dialog.h"

namespace {

// WaveOutPort_QueryFormat and OpenForDevice both rewrite this tag to WAVE_FORMAT_PCM before the
// driver or the device is asked, so it does not reach either of them from there.
constexpr WORD kPrivatePcmTag = 0xFE00;  // opened as plain PCM

// Overwrites every field, deriving block size and byte rate from the rest: 44100 Hz, 16 bits, 2
// channels gives a block of 2 * 16 / 8 = 4 bytes and 176400 bytes a second. The zero cbSize turns
// an extensible format back into a plain one.
void SetPcm(WAVEFORMATEX* f, DWORD rate, WORD bits, WORD channels) {
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = channels;
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = bits;
    f->nBlockAlign = WORD(channels * bits / 8);
    f->nAvgBytesPerSec = rate * f->nBlockAlign;
    f->cbSize = 0;
}

// Frames of a byte count, and the other way round.
LONGLONG FramesOf(LONGLONG bytes, WORD align) { return align ? bytes / align : 0; }

}  // namespace

// Multiplies before dividing and rounds down: 1000 frames at 44100 Hz are 22 ms. A zero rate gives
// 0 rather than a division fault.
LONGLONG WaveOutPort_FramesToMs(LONGLONG frames, DWORD rate) { return rate ? frames * 1000 / rate : 0; }

// A port over a system wave device. The owner may be null; OpenDevice then opens the device itself
// and Open starts a thread of the port's own.
CKwWaveOutPort::CKwWaveOutPort(KwWaveDriverClass* owner, UINT deviceId) : owner_(owner), deviceId_(deviceId) {
    SetPcm(&format_.Format, 44100, 16, 2);
}

// A port over one stereo pair of a device. A non-null device_ sends the transport and position
// methods down their device branch, where no wave handle, ring or thread is used.
CKwWaveOutPort::CKwWaveOutPort(KwWaveOutDevice* device, UINT deviceId, UINT pair)
    : device_(device), deviceId_(deviceId), pair_(pair) {
    SetPcm(&format_.Format, 44100, 16, 2);
}

// The callback is dropped before Close so that the client can neither refuse the close nor be
// called from a dying port. The locks go last because Close, through Stop and the servicing
// thread, may still take them.
CKwWaveOutPort::~CKwWaveOutPort() {
    if (flags_ & WAVEPORT_OPEN) {
        callback_ = nullptr;
        Close();
    }
    if (locks_) {
        DeleteCriticalSection(&bufferLock_);
        DeleteCriticalSection(&positionLock_);
    }
}

// Must succeed before Open, since it creates the two locks the transport methods enter. When the
// capability query fails, locks_ stays false and the destructor leaves the sections alone.
HRESULT CKwWaveOutPort::Init() {
    if (device_) {
        name_ = device_->PortName(pair_, false);
        InitializeCriticalSection(&bufferLock_);
        InitializeCriticalSection(&positionLock_);
        locks_ = true;
        return S_OK;
    }
    WAVEOUTCAPSA caps{};
    const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps, sizeof caps);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    caps.szPname[MAXPNAMELEN - 1] = 0;
    name_ = caps.szPname;
    // A device that does not promise sample-accurate positions starts with extrapolation on.
    // SetProperty can switch the extrapolation off later, while the not-accurate flag keeps
    // recording what the device said.
    if (!(caps.dwSupport & WAVECAPS_SAMPLEACCURATE)) flags_ |= WAVEPORT_NOT_ACCURATE | WAVEPORT_EXTRAPOLATE;
    InitializeCriticalSection(&bufferLock_);
    InitializeCriticalSection(&positionLock_);
    locks_ = true;
    return S_OK;
}

HRESULT CKwWaveOutPort::GetName(char* buffer, DWORD size) { return WaveDrv_CopyName(name_, buffer, size); }

// --- format ----------------------------------------------------------------------------------------

// 24-bit requests try the extensible form, then 32-bit and 24-bit PCM (24 first when packed
// 24-bit is preferred); any other width is asked as it stands. The format is left as the
// device took it, or as last asked; an extensible answer is kept whole in `opened`.
HRESULT WaveOutPort_QueryFormat(UINT deviceId, bool packed24First, WAVEFORMATEX* format,
                                WAVEFORMATEXTENSIBLE* opened) {
    // With WAVE_FORMAT_QUERY the driver only says whether it would take the format; no device is
    // opened, hence the null handle.
    auto query = [&](const WAVEFORMATEX* f) {
        return WaveMme_MmResultToHResult(waveOutOpen(nullptr, deviceId, f, 0, 0, WAVE_FORMAT_QUERY));
    };
    WAVEFORMATEX plain = *format;
    if (plain.wFormatTag == kPrivatePcmTag) plain.wFormatTag = WAVE_FORMAT_PCM;
    if (plain.wBitsPerSample != 24) {
        // The local copy has no extension bytes behind it, so its size field must say zero or a
        // driver could read past the structure.
        plain.cbSize = 0;
        const HRESULT hr = query(&plain);
        *format = plain;
        if (opened) opened->Format = plain;
        return hr;
    }
    const DWORD rate = plain.nSamplesPerSec;
    WAVEFORMATEXTENSIBLE ext{};
    // For 24-bit requests only the sample rate survives: the channel count becomes 2 whatever was
    // asked. The block is 6 bytes here and for packed PCM, and 8 bytes for the 32-bit form tried
    // below.
    SetPcm(&ext.Format, rate, 24, 2);
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    ext.Samples.wValidBitsPerSample = 24;
    ext.dwChannelMask = 0;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    if (SUCCEEDED(query(&ext.Format))) {
        // The caller's structure receives just the base part, still tagged extensible and with a
        // non-zero cbSize. Whoever goes on to open the device needs the whole form from `opened`.
        if (opened) *opened = ext;
        *format = ext.Format;
        return S_OK;
    }
    SetPcm(&plain, rate, packed24First ? 24 : 32, 2);
    HRESULT hr = query(&plain);
    if (FAILED(hr)) {
        SetPcm(&plain, rate, packed24First ? 32 : 24, 2);
        hr = query(&plain);
    }
    *format = plain;
    if (opened) opened->Format = plain;
    return hr;
}

// Writes the outcome into format_ even when the device refuses, so a caller that only wants an
// answer has to save and restore that field, as CheckFormat does.
HRESULT CKwWaveOutPort::QueryFormat(WAVEFORMATEX* format) {
    return WaveOutPort_QueryFormat(deviceId_, (flags_ & WAVEPORT_PACKED24) != 0, format, &format_);
}

HRESULT CKwWaveOutPort::CheckFormat(const WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    // An extensible format is copied whole: the device reads its valid bits and channel mask.
    WAVEFORMATEXTENSIBLE copy{};
    // The tag alone is not enough: cbSize must also cover the extension before the longer copy is
    // made, because a plain caller may own no more memory than a WAVEFORMATEX.
    const bool extensible =
        format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    std::memcpy(&copy, format, extensible ? sizeof copy : sizeof(WAVEFORMATEX));
    if (device_) return device_->QueryPortFormat(&copy.Format, pair_);
    // Checking must not disturb a port that is already open, whose buffer sizes and positions are
    // worked out from format_. The adjusted format is discarded too; the caller learns only the
    // result code.
    const WAVEFORMATEXTENSIBLE kept = format_;
    const HRESULT hr = QueryFormat(&copy.Format);
    format_ = kept;
    return hr;
}

// --- open and close ----------------------------------------------------------------------------------

HRESULT CKwWaveOutPort::OpenDevice() {
    // S_FALSE means the class did not take the open, and the port goes on with its own event and
    // handle. Any other answer, success or failure, is final.
    const HRESULT viaClass = owner_ ? owner_->Worker_OpenPort(this, deviceId_, &format_.Format) : S_FALSE;
    if (viaClass != S_FALSE) return viaClass;
    // An auto-reset event, so one wait consumes one signal. CALLBACK_EVENT makes the driver set it
    // when a buffer is done, and Start and Close set it themselves to wake the thread.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event_) return E_OUTOFMEMORY;
    timeout_ = INFINITE;
    const DWORD flags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    MMRESULT r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(event_), 0, flags);
    if (r != MMSYSERR_NOERROR) {
        // Another program's system sound may hold the device for a moment.
        MessageBeep(0);
        // A null name stops the sound that is playing. The open is then tried just once more, and
        // the second result is the one that counts.
        PlaySoundA(nullptr, nullptr, 0);
        r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(event_), 0, flags);
    }
    // The raw multimedia code is kept beside the returned HRESULT because Open passes it on for
    // the error details.
    openResult_ = r;
    if (r != MMSYSERR_NOERROR) {
        wave_ = nullptr;
        CloseHandle(event_);
        event_ = nullptr;
    }
    return WaveMme_MmResultToHResult(r);
}

// A device's port plays through the device: it only needs its stereo block.
HRESULT CKwWaveOutPort::OpenForDevice(WAVEFORMATEX* format, KWAUDIOPORTCB callback, void* context) {
    if (!format || !callback) return E_POINTER;
    if (flags_ & WAVEPORT_OPEN) return KWDRV_E_ALREADYOPEN;
    WAVEFORMATEX asked = *format;
    asked.cbSize = 0;
    if (asked.wFormatTag == kPrivatePcmTag) asked.wFormatTag = WAVE_FORMAT_PCM;
    // The device may adjust the copy; what it leaves there becomes the port's format and is handed
    // back to the client. The block is allocated afterwards, since its size depends on that
    // format.
    HRESULT hr = device_->QueryPortFormat(&asked, pair_);
    if (FAILED(hr)) {
        KwErrorHandler_DetailsAddString(hr, kwf::KernelString(48182), name_.c_str());
        return hr;
    }
    format_ = {};
    format_.Format = asked;
    *format = asked;
    if (FAILED(hr = device_->AllocPortBuffer(pair_, &format_.Format, &block_, &framesPerBuffer_))) return hr;
    callback_ = callback;
    context_ = context;
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        callback_ = nullptr;
        context_ = nullptr;
        block_.clear();
        return E_UNEXPECTED;
    }
    // Set only once the client has accepted, so a call it makes back into the port during
    // KWPORTCB_OPEN still finds the port closed. Open, by contrast, raises the flag before that
    // callback.
    flags_ |= WAVEPORT_OPEN;
    return S_OK;
}

// Settles the format, turns the latency into four equal buffers, opens the device, prepares the
// headers, starts a thread if the class has no worker, and finally asks the client, whose zero
// answer undoes it all. The port owns its buffers, so for a wave device `buffers` and `count` must
// be null. On success the device is left paused until Start, and both format and latency carry
// what was really granted.
HRESULT CKwWaveOutPort::Open(WAVEFORMATEX* format, void** buffers, DWORD*, DWORD* count, KWNANOTIME* latency,
                            KWAUDIOPORTCB callback, void* context) {
    if (device_) return OpenForDevice(format, callback, context);
    if (!format || !latency || !callback || buffers || count) return E_INVALIDARG;
    if (flags_ & WAVEPORT_OPEN) return KWDRV_E_ALREADYOPEN;
    WAVEFORMATEX asked = *format;
    asked.cbSize = 0;
    // Clearing the whole structure keeps valid bits, channel mask and subformat of an earlier open
    // from lingering behind the new base format.
    format_ = {};
    format_.Format = asked;
    HRESULT hr = QueryFormat(&format_.Format);
    if (FAILED(hr)) {
        KwErrorHandler_DetailsAddString(hr, kwf::KernelString(48182), name_.c_str());
        return hr;
    }
    if (format_.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The client is told plain PCM of the same rate, width and channels, while format_ keeps
        // the extensible form that OpenDevice passes to the driver.
        SetPcm(format, format_.Format.nSamplesPerSec, format_.Format.wBitsPerSample, format_.Format.nChannels);
    } else {
        format_.Format.cbSize = 0;
        *format = format_.Format;
    }
    const WORD align = format_.Format.nBlockAlign;
    const DWORD rate = format_.Format.nSamplesPerSec;
    const LONGLONG frames = KwNanoTimeToSamples(*latency, rate);
    // Under four frames of latency there is nothing to fill a buffer with: refused rather
    // than leaving the servicing thread asking for empty buffers without end.
    if (frames < LONGLONG(kBuffers) || frames / kBuffers > 0x7FFFFFF || !align) return E_INVALIDARG;
    // Rounds down, and the latency is recomputed from the result. At 44100 Hz, 100 ms is 4410
    // frames, so each buffer gets 1102 and the client is told the time of 4408 frames, slightly
    // less than it asked for.
    framesPerBuffer_ = DWORD(frames / kBuffers);
    *latency = KwSamplesToNanoTime(LONGLONG(framesPerBuffer_) * kBuffers, rate);
    // Each buffer has twice the room of its nominal frames because Render lets the client deliver
    // more than it was asked for. With 1102 frames of 4 bytes that is 8816 bytes a buffer and
    // 35264 for the ring.
    const size_t bufferBytes = size_t(2) * framesPerBuffer_ * align;
    try {
        block_.assign(bufferBytes * kBuffers, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < kBuffers; ++i) {
        headers_[i] = {};
        // The headers point into block_, which therefore must not be resized or freed until they
        // are unprepared and the device has let go of them.
        headers_[i].lpData = reinterpret_cast<LPSTR>(block_.data() + i * bufferBytes);
        headers_[i].dwBufferLength = DWORD(bufferBytes);
        headers_[i].dwUser = i;
    }
    callback_ = callback;
    context_ = context;
    hr = OpenDevice();
    if (FAILED(hr)) {
        WaveMme_AddErrorDetails(openResult_, name_.c_str());
        callback_ = nullptr;
        block_.clear();
        return hr;
    }
    const bool ownDevice = owner_ == nullptr || owner_->Worker_IsAbsent();
    for (DWORD i = 0; i < kBuffers; ++i) {
        const MMRESULT r = waveOutPrepareHeader(wave_, &headers_[i], sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) {
            for (DWORD k = 0; k < i; ++k) waveOutUnprepareHeader(wave_, &headers_[k], sizeof(WAVEHDR));
            // The headers prepared so far are already undone. The open flag is raised only so that
            // Close gets past its first check, and the missing callback keeps it from asking the
            // client.
            flags_ |= WAVEPORT_OPEN;
            callback_ = nullptr;
            Close();
            return WaveMme_MmResultToHResult(r);
        }
        // Preparation needs the full length, but from here on the length means bytes ready to
        // play, and WriteHeader skips a header that has none. Close puts the full length back
        // before unpreparing.
        headers_[i].dwBufferLength = 0;
    }
    flags_ |= WAVEPORT_OPEN;
    // The open flag has to be set first: the thread's loop runs only while it sees that flag and
    // would otherwise end at once.
    if (ownDevice) thread_ = CreateThread(nullptr, 0, &CKwWaveOutPort::WorkerThread, this, 0, nullptr);
    // A paused device accepts buffers without playing them, which is what lets Pause queue the
    // pre-roll in silence.
    waveOutPause(wave_);
    bytesWritten_ = 0;
    current_ = 0;
    ResetPositionState();
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        callback_ = nullptr;
        Close();
        return E_UNEXPECTED;
    }
    return S_OK;
}

// A Close that closes nothing says so: not open, or kept open by a client that refused.
HRESULT CKwWaveOutPort::Close() {
    if (!(flags_ & WAVEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (device_) {
        // The device is told to stop using the port before the block is cleared, as it renders
        // through that block.
        device_->DeactivatePort(&flags_);
        flags_ &= ~WAVEPORT_OPEN;
        block_.clear();
        framesPerBuffer_ = 0;
        callback_ = nullptr;
        context_ = nullptr;
        return S_OK;
    }
    // Stopping comes before the client is asked, so a client that refuses keeps an open but
    // stopped port. The reset inside Stop also makes the driver return its queued buffers, which
    // cannot be unprepared while queued.
    if (flags_ & (WAVEPORT_STARTED | WAVEPORT_PAUSED)) Stop();
    if (callback_ && callback_(this, KWPORTCB_CLOSE, context_, 0, nullptr, 0, 0) == 0) return E_UNEXPECTED;
    timeout_ = INFINITE;
    if (event_) ResetEvent(event_);
    // The port's own thread services buffers only in the running state, so a wake-up from now on
    // cannot touch headers that are being unprepared.
    workerState_ = WAVEWORKER_UNPREPARING;
    const size_t bufferBytes = size_t(2) * framesPerBuffer_ * format_.Format.nBlockAlign;
    for (WAVEHDR& h : headers_) {
        if (!(WaveHdr_Flags(h) & WHDR_PREPARED)) continue;
        h.dwBufferLength = DWORD(bufferBytes);
        if (waveOutUnprepareHeader(wave_, &h, sizeof h) != MMSYSERR_NOERROR) {
            // Unpreparing fails while the driver still holds the buffer; a reset forces it back
            // and the call is repeated once.
            waveOutReset(wave_);
            waveOutUnprepareHeader(wave_, &h, sizeof h);
        }
    }
    // The order matters for the port's own thread: the flag is cleared, then the event is set, the
    // thread wakes and leaves its loop, and only after it has ended is the event handle closed.
    flags_ &= ~WAVEPORT_OPEN;
    if (!owner_ || owner_->Worker_ClosePort(this) == S_FALSE) {
        workerState_ = WAVEWORKER_CLOSING;
        if (wave_) waveOutClose(wave_);
        wave_ = nullptr;
        workerState_ = WAVEWORKER_IDLE;
        if (event_) SetEvent(event_);
        if (thread_) {
            // Unbounded by design: the worker waits only on the client's real-time fill (workerjoin.h).
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        if (event_) CloseHandle(event_);
        event_ = nullptr;
    }
    workerState_ = WAVEWORKER_IDLE;
    block_.clear();
    std::fill(std::begin(headers_), std::end(headers_), WAVEHDR{});
    framesPerBuffer_ = 0;
    current_ = 0;
    callback_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

// --- transport -------------------------------------------------------------------------------------

bool CKwWaveOutPort::WriteHeader(DWORD index) {
    // Called with bufferLock_ held. Empty and already queued headers count as success without a
    // write. Only MMSYSERR_NODRIVER returns false; after any other driver error the result is true
    // but bytesWritten_ has not moved, which is how ServiceBuffers notices a refusal.
    WAVEHDR& h = headers_[index];
    if (!h.dwBufferLength || (WaveHdr_Flags(h) & WHDR_INQUEUE)) return true;
    const MMRESULT r = waveOutWrite(wave_, &h, sizeof h);
    if (r == MMSYSERR_NOERROR) bytesWritten_ += h.dwBufferLength;
    if (r != MMSYSERR_NODRIVER) return true;
    ReportLost();
    return false;
}

// Once per run: the client hears that the device is gone and the port stops pulling.
void CKwWaveOutPort::ReportLost() {
    // fetch_or returns the flags as they were, so of several threads finding the device gone only
    // the first goes on to the callback. Stop clears the bit, which arms the report for the next
    // run.
    if (flags_.fetch_or(WAVEPORT_LOST) & WAVEPORT_LOST) return;
    if (callback_) callback_(this, KWPORTCB_DEVICELOST, context_, 0, nullptr, 0, 0);
}

HRESULT CKwWaveOutPort::Pause() {
    // Pausing also pre-rolls: each buffer the driver does not hold is filled now and queued on the
    // paused device, so that Start has sound ready at once. The paused flag must be up before the
    // loop because Render delivers nothing without it or the started flag.
    if (!(flags_ & WAVEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (device_) {
        // The device pre-rolls the card; the port is rendered from now on.
        flags_ &= ~WAVEPORT_STARTED;
        flags_ |= WAVEPORT_PAUSED;
        return S_OK;
    }
    EnterCriticalSection(&bufferLock_);
    ResetPositionState();
    flags_ &= ~WAVEPORT_STARTED;
    flags_ |= WAVEPORT_PAUSED;
    HRESULT hr = WaveMme_MmResultToHResult(waveOutPause(wave_));
    for (DWORD i = 0; SUCCEEDED(hr) && i < kBuffers; ++i) {
        WAVEHDR& h = headers_[i];
        if (WaveHdr_Flags(h) & WHDR_INQUEUE) continue;
        WaveHdr_Clear(h, WHDR_DONE);
        // `first` is true for every buffer here, so the client sees KWPORTCB_FIRST on the opening
        // fill of each. A negative answer ends the pre-roll with an error; zero just leaves that
        // buffer empty and unwritten.
        const LONG n = Render(reinterpret_cast<BYTE*>(h.lpData), framesPerBuffer_, true);
        if (n < 0) {
            hr = KWDRV_E_PREROLL;
            break;
        }
        h.dwBufferLength = DWORD(n) * format_.Format.nBlockAlign;
        // Without pre-roll the filled buffers keep their data and length but stay with the port;
        // Start writes them once the device runs.
        if (!(flags_ & WAVEPORT_NO_PREROLL)) WriteHeader(i);
    }
    current_ = 0;
    LeaveCriticalSection(&bufferLock_);
    return hr;
}

HRESULT CKwWaveOutPort::Start(DWORD) {
    if (!(flags_ & WAVEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (device_) {
        flags_ &= ~WAVEPORT_PAUSED;
        flags_ |= WAVEPORT_STARTED;
        callback_(this, KWPORTCB_STARTED, context_, 0, nullptr, 0, 0);
        return S_OK;
    }
    workerState_ = WAVEWORKER_RUNNING;
    if (owner_) {
        const HRESULT hr = owner_->Worker_StartOutput();
        if (FAILED(hr)) return hr;
    }
    EnterCriticalSection(&bufferLock_);
    // True when a Pause has come since the last Start, as Pause sets one flag and clears the
    // other. Only then may filled buffers be waiting to be written. It must be read before the
    // next two lines change both flags.
    const bool prerolled = (flags_ & WAVEPORT_PAUSED) && !(flags_ & WAVEPORT_STARTED);
    flags_ &= ~WAVEPORT_PAUSED;
    flags_ |= WAVEPORT_STARTED;
    const HRESULT hr = WaveMme_MmResultToHResult(waveOutRestart(wave_));
    if (SUCCEEDED(hr) && prerolled) {
        if (flags_ & WAVEPORT_NO_PREROLL)
            for (DWORD i = 0; i < kBuffers; ++i) WriteHeader(i);
        current_ = 0;
    }
    LeaveCriticalSection(&bufferLock_);
    if (FAILED(hr)) return hr;
    if (event_) SetEvent(event_);  // the servicing thread fills whatever is free now
    // Made after the lock is released, like the stopped notice in Stop, so the client's handler
    // does not hold up the servicing thread.
    callback_(this, KWPORTCB_STARTED, context_, 0, nullptr, 0, 0);
    return hr;
}

HRESULT CKwWaveOutPort::Stop() {
    if (!(flags_ & WAVEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (device_) {
        device_->DeactivatePort(&flags_);
        if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
        return S_OK;
    }
    EnterCriticalSection(&bufferLock_);
    workerState_ = WAVEWORKER_RUNNING;
    // The flags fall before waveOutReset hands back the queued buffers; otherwise the servicing
    // thread, woken by those returns, would take them for free buffers and fill them again.
    flags_ &= ~(WAVEPORT_STARTED | WAVEPORT_PAUSED | WAVEPORT_LOST);
    current_ = 0;
    timeout_ = INFINITE;
    // Takes positionLock_ while bufferLock_ is held, the same order as in Pause. Code that needs
    // both must keep to it or two threads could block each other.
    ResetPositionState();
    const HRESULT hr = WaveMme_MmResultToHResult(waveOutReset(wave_));
    for (WAVEHDR& h : headers_) {
        WaveHdr_Clear(h, WHDR_DONE);
        h.dwBufferLength = 0;
    }
    // waveOutReset sets the device's position back to zero, so the count of bytes written has to
    // restart with it for the position correction to compare like with like.
    bytesWritten_ = 0;
    LeaveCriticalSection(&bufferLock_);
    if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
    return hr;
}

// --- the servicing thread's side ---------------------------------------------------------------------

LONG CKwWaveOutPort::Render(BYTE* destination, DWORD frames, bool first) {
    // Calls the client until the wanted frames are there, it has nothing more, or the port is
    // stopped. Returns the frames delivered, or the client's negative code, in which case frames
    // already delivered in this call are not counted.
    if (!destination || !callback_) return 0;
    // A device's port renders into its own block of the device's frames.
    const DWORD capacity = device_ ? framesPerBuffer_ : 2 * framesPerBuffer_;
    const WORD align = format_.Format.nBlockAlign;
    DWORD delivered = 0;
    while ((flags_ & (WAVEPORT_STARTED | WAVEPORT_PAUSED)) && delivered < frames) {
        const DWORD code = KWPORTCB_FILL | (first && delivered == 0 ? KWPORTCB_FIRST : 0);
        // The client is told both what is still wanted and how much room is left. With 1102 wanted
        // and room for 2204, a first delivery of 1000 leads to a second call asking for 102 with
        // room for 1204.
        const LONG r = callback_(this, code, context_, 0, destination, frames - delivered, capacity - delivered);
        if (r < 0) return r;
        if (r == 0) break;  // nothing more now: what came is played
        // An answer beyond the room offered is cut down, which keeps the count and the next
        // destination inside the buffer.
        const DWORD n = std::min<DWORD>(DWORD(r), capacity - delivered);
        delivered += n;
        destination += size_t(n) * align;
    }
    return LONG(delivered);
}

// Fills and queues buffers in ring order until the next one is still with the driver. True means
// the thread can sleep until the event; false means the client had nothing or failed, so it should
// be asked again after a short time. Client callbacks run with bufferLock_ held, so a client must
// not wait there for another thread that is inside Start, Pause or Stop.
bool CKwWaveOutPort::ServiceBuffers(bool first) {
    // Not started: nothing to fill. The event is left alone: a Start that set it after the
    // check above must still wake the next wait.
    if (!(flags_ & WAVEPORT_STARTED)) return true;
    // The ring (flags, lengths, the current index) is read and moved only under the buffer
    // lock, which a Stop takes to reset it.
    EnterCriticalSection(&bufferLock_);
    while ((flags_ & (WAVEPORT_STARTED | WAVEPORT_PAUSED)) && !(flags_ & WAVEPORT_LOST)) {
        for (WAVEHDR& h : headers_) {
            if (!(WaveHdr_Flags(h) & WHDR_DONE)) continue;
            WaveHdr_Clear(h, WHDR_DONE);
            h.dwBufferLength = 0;
        }
        WAVEHDR& h = headers_[current_];
        // Buffers are queued in turn, so if the next one is still in the queue the ring is full.
        if (WaveHdr_Flags(h) & WHDR_INQUEUE) break;
        const LONG r = (flags_ & WAVEPORT_STARTED) ? Render(reinterpret_cast<BYTE*>(h.lpData), framesPerBuffer_, first)
                                                    : 0;
        first = false;
        if (r <= 0) {
            LeaveCriticalSection(&bufferLock_);
            return false;
        }
        h.dwBufferLength = DWORD(r) * format_.Format.nBlockAlign;
        const LONGLONG before = bytesWritten_;
        if (!WriteHeader(current_) || bytesWritten_ == before) break;  // gone, or the device refused it
        // The index moves only after the driver took the buffer; a refused one is therefore filled
        // again on the next service.
        current_ = (current_ + 1) % kBuffers;
        timeout_ = INFINITE;
    }
    LeaveCriticalSection(&bufferLock_);
    return true;
}

// One buffer's duration, kept between 1 and 100 ms: 1102 frames at 44100 Hz give 24 ms. A zero
// rate falls back to 10 ms.
DWORD CKwWaveOutPort::RetryMs() const {
    const DWORD rate = format_.Format.nSamplesPerSec;
    const LONGLONG ms = rate ? LONGLONG(framesPerBuffer_) * 1000 / rate : 10;
    return DWORD(std::clamp<LONGLONG>(ms, 1, 100));
}

DWORD WINAPI CKwWaveOutPort::WorkerThread(void* self) {
    auto* port = static_cast<CKwWaveOutPort*>(self);
    while (port->flags_ & WAVEPORT_OPEN) {
        WaitForSingleObject(port->event_, port->timeout_);
        // Close clears the flag and then sets the event, so the flag is looked at again after each
        // wait, before any buffer is touched.
        if (!(port->flags_ & WAVEPORT_OPEN)) break;
        if (port->workerState_ == WAVEWORKER_RUNNING)
            port->timeout_ = WaveOutPort_ServiceBuffers(port, false) ? INFINITE : port->RetryMs();
    }
    return 0;
}

// --- positions ---------------------------------------------------------------------------------------

void CKwWaveOutPort::ResetPositionState() {
    // The section exists only after Init, and entering it earlier would be undefined.
    if (!locks_) return;
    EnterCriticalSection(&positionLock_);
    position_.Reset();
    LeaveCriticalSection(&positionLock_);
}

// The device's 64-bit byte position (so it does not wrap), corrected.
HRESULT CKwWaveOutPort::CorrectedBytes(LONGLONG* bytes) {
    // The bias goes to the correction in steps of 512 bytes, so 64 stands for 32768 bytes, or 8192
    // frames of 16-bit stereo. The lock covers the correction because position_ carries state from
    // one query to the next.
    ULONGLONG raw = 0;
    const MMRESULT r = waveOutGetPosition64(wave_, &raw);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    EnterCriticalSection(&positionLock_);
    *bytes = position_.Correct(LONGLONG(raw), (flags_ & WAVEPORT_EXTRAPOLATE) != 0, format_.Format,
                               LONGLONG(bias_) * 512, bytesWritten_);
    LeaveCriticalSection(&positionLock_);
    return S_OK;
}

// A closed port answers S_FALSE and an open one that is neither started nor paused answers S_OK,
// both with zero frames, so callers can tell the two apart only by the code.
HRESULT CKwWaveOutPort::GetPosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!(flags_ & WAVEPORT_OPEN)) return S_FALSE;
    if (!(flags_ & (WAVEPORT_STARTED | WAVEPORT_PAUSED))) return S_OK;
    if (device_) return device_->GetPosition(frames);
    LONGLONG bytes = 0;
    const HRESULT hr = CorrectedBytes(&bytes);
    if (FAILED(hr)) return hr;
    *frames = FramesOf(bytes, format_.Format.nBlockAlign);
    return S_OK;
}

// The uncorrected counterpart of GetPosition: no bias, no extrapolation and no check of the
// started or paused state, just the driver's bytes divided into frames.
HRESULT CKwWaveOutPort::GetDevicePosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (device_) return device_->GetPosition(frames);
    ULONGLONG raw = 0;
    if (!wave_ || waveOutGetPosition64(wave_, &raw) != MMSYSERR_NOERROR) return E_FAIL;
    *frames = FramesOf(LONGLONG(raw), format_.Format.nBlockAlign);
    return S_OK;
}

HRESULT CKwWaveOutPort::GetPositionTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    LONGLONG frames = 0;
    const HRESULT hr = GetPosition(&frames);
    if (FAILED(hr)) return hr;
    const DWORD rate = format_.Format.nSamplesPerSec;
    // Time is in units of 100 ns and the added half rounds to the nearest: one frame at 44100 Hz
    // is 226.76 units and becomes 227. A closed port's S_FALSE is passed on with time zero.
    if (rate) *time = KWNANOTIME(double(frames) / rate * 10000000.0 + 0.5);
    return hr;
}

HRESULT CKwWaveOutPort::GetStreamTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    // Stricter than GetPositionTime: a port without a device or not open is an error here, not a
    // zero time with S_FALSE.
    if (!wave_ && !device_) return E_POINTER;
    if (!(flags_ & WAVEPORT_OPEN)) return E_UNEXPECTED;
    if (!(flags_ & (WAVEPORT_STARTED | WAVEPORT_PAUSED))) return S_OK;
    LONGLONG frames = 0;
    const HRESULT hr = GetPosition(&frames);
    if (FAILED(hr)) return hr;
    *time = KwSamplesToNanoTime(frames, format_.Format.nSamplesPerSec);
    return S_OK;
}

// --- properties --------------------------------------------------------------------------------------

HRESULT CKwWaveOutPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto* v = static_cast<LONG*>(value);
    // Flag properties read as -1 or 0, and SetProperty takes any non-zero value as on, so a value
    // read here can be written back unchanged.
    auto flag = [&](DWORD bit) { return (flags_ & bit) ? -1 : 0; };
    switch (id) {
    case KWPORTPROP_DEVICE_ID: *v = LONG(deviceId_); return S_OK;
    case KWPORTPROP_SAMPLE_ACCURATE: *v = (flags_ & WAVEPORT_NOT_ACCURATE) ? 0 : -1; return S_OK;
    case KWPORTPROP_EXTRAPOLATE: *v = flag(WAVEPORT_EXTRAPOLATE); return S_OK;
    case KWPORTPROP_BUFFER_COUNT:
    case KWPORTPROP_BUFFER_SETTING: *v = LONG(kBuffers); return S_OK;
    case KWPORTPROP_BUFFER_FRAMES:
        *v = (flags_ & WAVEPORT_OPEN) ? LONG(framesPerBuffer_) : 0;
        return (flags_ & WAVEPORT_OPEN) ? S_OK : S_FALSE;
    case KWPORTPROP_STATE: *v = LONG(flags_.load()); return S_OK;
    case KWPORTPROP_NO_PREROLL: *v = flag(WAVEPORT_NO_PREROLL); return S_OK;
    case KWPORTPROP_POSITION_BIAS: *v = bias_; return S_OK;
    case KWPORTPROP_CONSTANT69: *v = 1; return S_OK;
    // For an unknown id the caller's value is left untouched, so it needs a default of its own.
    default: return S_FALSE;
    }
}

HRESULT CKwWaveOutPort::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    const LONG v = *static_cast<const LONG*>(value);
    auto set = [&](DWORD bit) {
        if (v)
            flags_ |= bit;
        else
            flags_ &= ~bit;
        return S_OK;
    };
    switch (id) {
    case KWPORTPROP_EXTRAPOLATE: return set(WAVEPORT_EXTRAPOLATE);
    case KWPORTPROP_NO_PREROLL: return set(WAVEPORT_NO_PREROLL);
    // Read only when a format is queried, so a change takes effect at the next Open or CheckFormat
    // and not on a stream already playing.
    case KWPORTPROP_PREFER_PACKED24: return set(WAVEPORT_PACKED24);
    case KWPORTPROP_RESERVED68: return set(WAVEPORT_PROP68);
    case KWPORTPROP_POSITION_BIAS: bias_ = v; return S_OK;
    default: return S_FALSE;
    }
}
