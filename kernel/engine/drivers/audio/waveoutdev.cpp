// The multi-channel wave output device (see waveoutdev.h): its ports, the two card buffers
// and the worker that refills them, and positions from the card's byte position.
#include "kernel/engine/drivers/audio/waveoutdev.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "kernel/audio/channelsmap.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/dialog.h"

namespace {

// Fills a plain PCM format with the two derived fields the wave functions check. For 6 channels of
// 24 bits at 48000 Hz, nBlockAlign is 6 * 3 = 18 and nAvgBytesPerSec is 864000.
void SetWavePcm(WAVEFORMATEX* f, DWORD rate, WORD bits, WORD channels) {
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = channels;
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = bits;
    f->nBlockAlign = WORD(channels * (bits / 8));
    f->nAvgBytesPerSec = rate * f->nBlockAlign;
    f->cbSize = 0;
}

// Builds on SetWavePcm, which writes the plain tag and a cbSize of 0, so the tag and size must be
// overwritten after that call. validBits may be smaller than the container given in bits.
void SetWaveExtensible(WAVEFORMATEXTENSIBLE* f, DWORD rate, WORD bits, WORD validBits, WORD channels, DWORD mask) {
    SetWavePcm(&f->Format, rate, bits, channels);
    f->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f->Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    f->Samples.wValidBitsPerSample = validBits;
    f->dwChannelMask = mask;
    f->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

HRESULT QueryDevice(UINT deviceId, const WAVEFORMATEX* format) {
    // WAVE_FORMAT_QUERY asks whether the device takes the format without opening it, so no handle
    // comes back and there is nothing to close.
    return WaveMme_MmResultToHResult(waveOutOpen(nullptr, deviceId, format, 0, 0, WAVE_FORMAT_QUERY));
}

// The channel mask sent where the caller has none to give, for multi-channel formats. The 24-bit
// attempt in StreamFormat sends 0 instead.
constexpr DWORD kSpeakerAll = 0x80000000;

}  // namespace

KwWaveOutDevice::KwWaveOutDevice(KwWaveDriverClass* owner, UINT deviceId) : owner_(owner), deviceId_(deviceId) {
    InitializeCriticalSection(&positionLock_);
    InitializeCriticalSection(&bufferLock_);
}

KwWaveOutDevice::~KwWaveOutDevice() {
    // A device released while in use gives the card back first.
    if (flags_ & WAVEDEV_PREPARED) {
        // FreeBuffers refuses to run unless both flags are set, so they are forced on here. OPEN
        // also makes the Close below run, which ends the worker before the locks it uses are
        // deleted.
        flags_ |= WAVEDEV_ACQUIRED | WAVEDEV_OPEN;
        // Without a callback, Notify answers S_OK, so the client is not called during destruction
        // and cannot veto the freeing of the buffers.
        callback_ = nullptr;
        FreeBuffers();
    }
    if (flags_ & WAVEDEV_OPEN) Close();
    ReleaseOutPorts();
    for (IKWAudioInPort* p : inPorts_) p->Release();
    DeleteCriticalSection(&positionLock_);
    DeleteCriticalSection(&bufferLock_);
}

// --- set-up ------------------------------------------------------------------------------------------

HRESULT KwWaveOutDevice::InitDevice(WORD channels) {
    WAVEOUTCAPSA caps{};
    const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps, sizeof caps);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    caps.szPname[MAXPNAMELEN - 1] = 0;
    name_ = caps.szPname;
    // An odd last channel gets no port: 8 channels give 4 pairs, 7 give 3.
    if (const HRESULT hr = MakeOutPorts(channels / 2); FAILED(hr)) return hr;
    SetAccuracy(caps.dwSupport);
    // The card's matching input device (same name, maker and driver version) gives one stereo
    // input port per channel pair; a device that reports fewer than 3 channels gets as many as
    // the card has output pairs.
    const UINT ins = waveInGetNumDevs();
    for (UINT i = 0; i < ins; ++i) {
        WAVEINCAPSA in{};
        if (waveInGetDevCapsA(i, &in, sizeof in) != MMSYSERR_NOERROR) continue;
        in.szPname[MAXPNAMELEN - 1] = 0;
        // The first match ends the search. With no match the device still initialises, with no
        // input ports and inputId_ left at UINT(-1).
        if (name_ == in.szPname && in.wMid == caps.wMid && in.vDriverVersion == caps.vDriverVersion) {
            inputId_ = i;
            // A reported count of 8 gives 4 pairs. Counts of 2 and of 65535 both fall back to the
            // number of output pairs.
            const UINT pairs = in.wChannels >= 3 && in.wChannels <= 65534 ? in.wChannels / 2u : UINT(outPorts_.size());
            return MakeInPorts(pairs);
        }
    }
    return S_OK;
}

// Appends to the list without clearing it first, unlike MakeOutPorts. After a failure the ports
// already made stay in the list, and the destructor releases them.
HRESULT KwWaveOutDevice::MakeInPorts(UINT pairs) {
    for (UINT pair = 0; pair < pairs; ++pair) {
        IKWAudioInPort* port = WaveInPort_ConstructPair(this, inputId_, pair);
        if (!port) return E_OUTOFMEMORY;
        if (const HRESULT hr = WaveInPort_Init(port); FAILED(hr)) {
            port->Release();
            return hr;
        }
        // A port whose push_back throws is not in the list, so it has to be released here. The
        // exception becomes an HRESULT and does not leave the method.
        try {
            inPorts_.push_back(port);
        } catch (const std::bad_alloc&) {
            port->Release();
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT KwWaveOutDevice::MakeOutPorts(UINT pairs) {
    // Ports are made in ascending pair order into an emptied list. StreamChannels relies on that
    // order to find the highest open pair.
    ReleaseOutPorts();
    for (UINT pair = 0; pair < pairs; ++pair) {
        auto* port = new (std::nothrow) CKwWaveOutPort(this, deviceId_, pair);
        if (!port) return E_OUTOFMEMORY;
        // This reference belongs to the list and is dropped by ReleaseOutPorts. Taking it before
        // Init lets the failure path dispose of the port with a plain Release.
        port->AddRef();
        if (const HRESULT hr = port->Init(); FAILED(hr)) {
            port->Release();
            return hr;
        }
        try {
            outPorts_.push_back(port);
        } catch (const std::bad_alloc&) {
            port->Release();
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

void KwWaveOutDevice::ReleaseOutPorts() {
    for (CKwWaveOutPort* p : outPorts_) p->Release();
    outPorts_.clear();
}

// Both flags change together. PositionCore reads WAVEDEV_EXTRAPOLATE to decide how the card's
// position is corrected.
void KwWaveOutDevice::SetAccuracy(DWORD support) {
    if (support & WAVECAPS_SAMPLEACCURATE)
        flags_ &= ~(WAVEDEV_NOT_ACCURATE | WAVEDEV_EXTRAPOLATE);
    else
        flags_ |= WAVEDEV_NOT_ACCURATE | WAVEDEV_EXTRAPOLATE;
}

// The returned device carries one reference, which the caller owns. It is taken before InitDevice
// so that a failed set-up can be undone with Release. result is written on every path and must not
// be null.
KwWaveOutDevice* WaveOutDev_Create(KwWaveDriverClass* owner, UINT deviceId, WORD channels, HRESULT* result) {
    auto* device = new (std::nothrow) KwWaveOutDevice(owner, deviceId);
    *result = device ? S_OK : E_OUTOFMEMORY;
    if (!device) return nullptr;
    device->AddRef();
    if (FAILED(*result = device->InitDevice(channels))) {
        device->Release();
        return nullptr;
    }
    return device;
}

// --- the ports' services ---------------------------------------------------------------------------

HRESULT KwWaveOutDevice::QueryPortFormat(WAVEFORMATEX* format, UINT pair) {
    if (!format) return E_POINTER;
    // The card plays one interleaved stream, so a port needs its own pair and all pairs below it.
    // Pair 0 asks for 2 channels, pair 2 for 6.
    const WORD channels = WORD(2 * pair + 2);
    const WORD bits = format->wBitsPerSample;
    const DWORD rate = format->nSamplesPerSec;
    WAVEFORMATEXTENSIBLE f{};
    // The asked valid bits and mask are kept and only the channel count is replaced. The cbSize
    // test comes before the cast, since a shorter format has no such fields to read.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= WAVEFORMATEXTENSIBLE_EXTRA_BYTES) {
        const auto* asked = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        SetWaveExtensible(&f, rate, bits, asked->Samples.wValidBitsPerSample, channels, asked->dwChannelMask);
        return QueryDevice(deviceId_, &f.Format);
    }
    SetWavePcm(&f.Format, rate, bits, channels);
    HRESULT hr = QueryDevice(deviceId_, &f.Format);
    // A driver may refuse more than two channels in the plain form yet take them in the extensible
    // one, so a refusal is tried again there. Stereo gets the single attempt.
    if (FAILED(hr) && channels > 2) {
        SetWaveExtensible(&f, rate, bits, bits, channels, kSpeakerAll);
        hr = QueryDevice(deviceId_, &f.Format);
    }
    return hr;
}

std::string WaveOutDev_MakePortName(const KwWaveOutDevice* device, UINT pair, bool input) {
    return device->PortName(pair, input);
}

std::string KwWaveOutDevice::PortName(UINT pair, bool) const {
    char name[MAXPNAMELEN + 32];
    // Channels are numbered from 1, so pair 0 is "1/2". The 32 spare bytes hold the two numbers,
    // and snprintf cuts off what does not fit.
    std::snprintf(name, sizeof name, "%s %u/%u", name_.c_str(), 2 * pair + 1, 2 * pair + 2);
    return name;
}

HRESULT KwWaveOutDevice::AllocPortBuffer(UINT, const WAVEFORMATEX* portFormat, std::vector<BYTE>* block,
                                         DWORD* frames) {
    // Block and frame count are cleared first, so every failure below leaves the port with an
    // empty block and 0 frames.
    block->clear();
    *frames = 0;
    // SetBufferDuration must have been given a positive time before a port can get its block.
    if (bufferTime_ <= 0 || !portFormat) return E_UNEXPECTED;
    const LONGLONG n = KwNanoTimeToSamples(bufferTime_, portFormat->nSamplesPerSec);
    // The upper bound keeps the frame count well inside a DWORD for the cast below. A zero block
    // align would give a block without bytes and is refused.
    if (n <= 0 || n > 0x7FFFFFF || !portFormat->nBlockAlign) return E_UNEXPECTED;
    try {
        block->assign(size_t(n) * portFormat->nBlockAlign, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *frames = DWORD(n);
    return S_OK;
}

HRESULT KwWaveOutDevice::DeactivatePort(std::atomic<DWORD>* portFlags) {
    // The worker holds this lock for a whole refill pass, so taking it waits for a running pass to
    // end. WAVEPORT_OPEN stays set; FillBuffer skips a port that is open but neither started nor
    // paused.
    EnterCriticalSection(&bufferLock_);
    *portFlags &= ~(WAVEPORT_STARTED | WAVEPORT_PAUSED);
    LeaveCriticalSection(&bufferLock_);
    return S_OK;
}

// --- contract: use, names, counts, buffer time ---------------------------------------------------------

// Every use counts, also one taken while the device is open; the last release while open
// waits for the close, so that no user's release takes the device from under another's open.
HRESULT KwWaveOutDevice::Acquire() {
    if (++useCount_ == 1) {
        // A first use taken before the close cancels the release that was waiting for it;
        // otherwise Close could take the device from the new user.
        releasePending_ = false;
        flags_ |= WAVEDEV_ACQUIRED;
    }
    return S_OK;
}

HRESULT KwWaveOutDevice::Unacquire() {
    // Surplus releases are ignored, so the count does not go below zero and the next Acquire is
    // still seen as the first.
    if (useCount_ <= 0) return S_OK;
    if (--useCount_ > 0) return S_OK;
    if (flags_ & WAVEDEV_OPEN)
        releasePending_ = true;
    else
        flags_ &= ~WAVEDEV_ACQUIRED;
    return S_OK;
}

HRESULT KwWaveOutDevice::GetModel(AUDIODRVMODEL* model) {
    if (!model) return E_POINTER;
    *model = AUDIODRV_MULTIPORT;
    return S_OK;
}

HRESULT KwWaveOutDevice::GetName(char* buffer, DWORD size) { return WaveDrv_CopyName(name_, buffer, size); }

HRESULT KwWaveOutDevice::GetPortCounts(int* outputs, int* inputs) {
    if (outputs) *outputs = int(outPorts_.size());
    if (inputs) *inputs = int(inPorts_.size());
    return S_OK;
}

HRESULT KwWaveOutDevice::GetBufferTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = bufferTime_;
    return S_OK;
}

HRESULT KwWaveOutDevice::GetBufferSizes(int* min, int* max, int* preferred, int* granularity) {
    if (bufferTime_ == 0) return E_UNEXPECTED;
    // The time is in units of 100 ns: 500000 at 44100 Hz is 2205 frames after rounding. The rate
    // comes from format_, which is zero until Open fills it, so the result before that is 0
    // frames.
    const int frames = int(double(bufferTime_) * 1e-7 * double(format_.Format.nSamplesPerSec) + 0.5);
    if (min) *min = frames;
    if (max) *max = frames;
    if (preferred) *preferred = frames;
    // Minimum, maximum and preferred size are the same, and a granularity of 0 goes with that: the
    // size follows from the buffer time alone.
    if (granularity) *granularity = 0;
    return S_OK;
}

HRESULT KwWaveOutDevice::EnumInPorts(IEnumKWAudioInPort** out) { return PortEnum_ConstructIn(inPorts_, out); }

HRESULT KwWaveOutDevice::EnumOutPorts(IEnumKWAudioOutPort** out) {
    // A vector of the concrete port type does not convert to a vector of interface pointers, so a
    // temporary list is built for the enumerator.
    return PortEnum_ConstructOutFromList(std::vector<IKWAudioOutPort*>(outPorts_.begin(), outPorts_.end()), out);
}

// --- open, prepare -------------------------------------------------------------------------------------

HRESULT KwWaveOutDevice::Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) {
    if (!(flags_ & WAVEDEV_ACQUIRED)) {
        Close();
        return E_UNEXPECTED;
    }
    // A second Open succeeds without effect: the first caller's format, callback and context stay
    // in force.
    if (flags_ & WAVEDEV_OPEN) return S_OK;
    if (!format) return E_POINTER;
    // The callback is called directly because it is not stored yet and Notify would skip it. A
    // failure from it refuses the open.
    const HRESULT hr = callback ? callback(this, KWDEVCB_OPEN, context, 0, 0) : S_OK;
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    format_ = {};
    format_.Format = *format;
    // Just the WAVEFORMATEX part is copied, so cbSize must not announce extra bytes. StreamFormat
    // later takes the rate and sample size from here and builds the rest anew.
    format_.Format.cbSize = 0;
    callback_ = callback;
    context_ = context;
    // OPEN must be set before the thread starts, because the worker leaves its loop as soon as it
    // finds the flag clear.
    flags_ |= WAVEDEV_OPEN;
    // A manual-reset event shared by the card, which signals finished buffers on it, and by the
    // methods that wake the worker. It stays signalled until someone resets it.
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = event_ ? CreateThread(nullptr, 0, &KwWaveOutDevice::WorkerThread, this, 0, nullptr) : nullptr;
    if (!thread_) {
        Close();
        return E_OUTOFMEMORY;
    }
    Notify(KWDEVCB_OPENED);
    return hr;
}

HRESULT KwWaveOutDevice::Close() {
    // OPEN is cleared before the event is set, so the woken worker sees it and ends. FreeBuffers
    // refuses to run after this, so it belongs before Close. Calling Close from the worker itself
    // would wait for its own end.
    flags_ &= ~WAVEDEV_OPEN;
    command_ = WAVEDEV_CMD_IDLE;
    // Open also calls Close on its failure paths, where the event or the thread may not exist.
    if (event_ && thread_) {
        SetEvent(event_);
        // Unbounded by design: the worker waits only on the client's real-time fill (workerjoin.h).
        WaitForSingleObject(thread_, INFINITE);
    }
    if (thread_) CloseHandle(thread_);
    if (event_) CloseHandle(event_);
    thread_ = event_ = nullptr;
    callback_ = nullptr;
    context_ = nullptr;
    // Carries out the release that Unacquire put off, unless a new use was counted since.
    if (releasePending_ && useCount_ == 0) flags_ &= ~WAVEDEV_ACQUIRED;
    releasePending_ = false;
    return S_OK;
}

WORD KwWaveOutDevice::StreamChannels() const {
    WORD channels = 0;
    for (CKwWaveOutPort* p : outPorts_)
        if (p->flags_ & WAVEPORT_OPEN) channels = WORD(2 * (p->Pair() + 1));
    return channels;
}

// The card's format for the channels, negotiated as the card takes them: 24-bit through the
// extensible form or wider containers, more than two channels extensible first.
HRESULT KwWaveOutDevice::StreamFormat(WORD channels) {
    const DWORD rate = format_.Format.nSamplesPerSec;
    const WORD bits = format_.Format.wBitsPerSample;
    WAVEFORMATEXTENSIBLE f{};
    HRESULT hr = S_OK;
    // Three forms are tried in turn: extensible 24-bit, plain 24-bit, then plain 32-bit
    // containers.
    if (bits == 24) {
        SetWaveExtensible(&f, rate, 24, 24, channels, 0);
        if (FAILED(hr = QueryDevice(deviceId_, &f.Format))) {
            // SetWavePcm leaves the extensible fields alone, so the mask and subformat of the
            // refused attempt are wiped first.
            f = {};
            SetWavePcm(&f.Format, rate, 24, channels);
            if (FAILED(hr = QueryDevice(deviceId_, &f.Format))) {
                SetWavePcm(&f.Format, rate, 32, channels);
                hr = QueryDevice(deviceId_, &f.Format);
            }
        }
    } else if (channels <= 2) {
        SetWavePcm(&f.Format, rate, bits, channels);
        hr = QueryDevice(deviceId_, &f.Format);
    } else {
        SetWaveExtensible(&f, rate, bits, bits, channels, kSpeakerAll);
        if (FAILED(hr = QueryDevice(deviceId_, &f.Format))) {
            f = {};
            SetWavePcm(&f.Format, rate, bits, channels);
            hr = QueryDevice(deviceId_, &f.Format);
        }
    }
    // format_ changes only on success. Buffer sizes, silence, mixing and positions all use it from
    // here on, so they follow the container the card accepted.
    if (SUCCEEDED(hr)) format_ = f;
    return hr;
}

HRESULT KwWaveOutDevice::AllocateBuffers() {
    if ((flags_ & (WAVEDEV_ACQUIRED | WAVEDEV_OPEN)) != (WAVEDEV_ACQUIRED | WAVEDEV_OPEN)) return E_UNEXPECTED;
    HRESULT hr = Notify(KWDEVCB_PREPARE);
    // PrepareFailed runs FreeBuffers, which undoes whatever was reached and sends the client the
    // unprepare codes, then returns the original error.
    if (FAILED(hr)) return PrepareFailed(hr);
    const WORD channels = StreamChannels();
    // With no port open there is nothing to play.
    if (channels == 0) return PrepareFailed(E_UNEXPECTED);
    if (FAILED(hr = StreamFormat(channels))) return PrepareFailed(hr);
    const WORD align = format_.Format.nBlockAlign;
    const LONGLONG total = LONGLONG(double(bufferTime_) * 1e-7 * double(format_.Format.nSamplesPerSec) + 0.5);
    // At least one frame per buffer is needed, or the refill would have nothing to write.
    if (total < LONGLONG(kBuffers) || total > 0x7FFFFFF || !align) return PrepareFailed(E_UNEXPECTED);
    totalFrames_ = DWORD(total);
    // An odd frame is dropped. 100 ms at 48000 Hz is 4800 frames, 2400 per buffer; with a block
    // align of 12, each buffer gets 2 * 12 * 2400 = 57600 bytes.
    framesPerBuffer_ = totalFrames_ / kBuffers;
    // Each buffer has room for twice what one refill renders.
    const size_t bufferBytes = size_t(2) * align * framesPerBuffer_;
    try {
        block_.assign(bufferBytes * kBuffers, 0);
    } catch (const std::bad_alloc&) {
        return PrepareFailed(E_OUTOFMEMORY);
    }
    // Opening the card signals the event too. With any command but PLAYING the worker just resets
    // it and touches no header.
    command_ = WAVEDEV_CMD_OPENING;
    ResetEvent(event_);
    const DWORD openFlags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    MMRESULT r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(event_), 0, openFlags);
    if (r != MMSYSERR_NOERROR) {
        // Another program's system sound may hold the card for a moment.
        MessageBeep(0);
        PlaySoundA(nullptr, nullptr, 0);
        r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(event_), 0, openFlags);
    }
    if (r != MMSYSERR_NOERROR) {
        // A null handle tells FreeBuffers that there is no card to close.
        wave_ = nullptr;
        return PrepareFailed(WaveMme_MmResultToHResult(r));
    }
    for (DWORD i = 0; i < kBuffers; ++i) {
        WAVEHDR& h = headers_[i];
        h = {};
        h.lpData = reinterpret_cast<LPSTR>(block_.data() + i * bufferBytes);
        h.dwBufferLength = DWORD(bufferBytes);
        h.dwUser = i;
        r = waveOutPrepareHeader(wave_, &h, sizeof h);
        if (r != MMSYSERR_NOERROR) {
            // A null lpData marks the header as not prepared, so the clean-up skips it.
            h.lpData = nullptr;
            return PrepareFailed(WaveMme_MmResultToHResult(r));
        }
        KwAudio_FillSilence(&format_.Format, h.lpData, framesPerBuffer_);
        // Nothing is filled yet. WriteHeader sets the real length, and FreeBuffers restores the
        // prepared one.
        h.dwBufferLength = 0;
    }
    flags_ |= WAVEDEV_PREPARED;
    next_ = 0;
    // Paused output lets PreRoll queue buffers without a sound until waveOutRestart.
    waveOutPause(wave_);
    if (RaisesPriority()) SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    Notify(KWDEVCB_PREPARED);
    return S_OK;
}

HRESULT KwWaveOutDevice::FreeBuffers() {
    if ((flags_ & (WAVEDEV_ACQUIRED | WAVEDEV_OPEN)) != (WAVEDEV_ACQUIRED | WAVEDEV_OPEN)) return E_UNEXPECTED;
    const HRESULT hr = Notify(KWDEVCB_UNPREPARE);
    // The client can refuse, and then the buffers stay prepared and the card stays open.
    if (FAILED(hr)) return hr;
    if (event_) ResetEvent(event_);
    command_ = WAVEDEV_CMD_UNPREPARING;
    // RUNNING is cleared before the lock is taken, so a refill pass in progress stops at its next
    // check and gives up the lock soon.
    flags_ &= ~(WAVEDEV_PAUSED | WAVEDEV_RUNNING | WAVEDEV_STARTING);
    // The same size the headers were prepared with: 2 * block align * frames per buffer.
    const DWORD bufferBytes = DWORD(2 * format_.Format.nBlockAlign * framesPerBuffer_);
    EnterCriticalSection(&bufferLock_);
    for (WAVEHDR& h : headers_) {
        if (!wave_ || !h.lpData) continue;
        h.dwBufferLength = bufferBytes;
        if (waveOutUnprepareHeader(wave_, &h, sizeof h) != MMSYSERR_NOERROR) {
            // A header still queued cannot be unprepared. The reset makes the card return its
            // buffers, after which the second attempt can succeed.
            waveOutReset(wave_);
            waveOutUnprepareHeader(wave_, &h, sizeof h);
        }
    }
    LeaveCriticalSection(&bufferLock_);
    command_ = WAVEDEV_CMD_CLOSED;
    if (wave_) waveOutClose(wave_);
    wave_ = nullptr;
    std::fill(std::begin(headers_), std::end(headers_), WAVEHDR{});
    block_.clear();
    flags_ &= ~WAVEDEV_PREPARED;
    return Notify(KWDEVCB_UNPREPARED);
}

// --- transport -------------------------------------------------------------------------------------------

bool KwWaveOutDevice::WriteHeader(WAVEHDR& h, DWORD frames) {
    h.dwBufferLength = DWORD(format_.Format.nBlockAlign) * frames;
    // A header the card still holds must not be queued twice.
    if (WaveHdr_Flags(h) & WHDR_INQUEUE) return false;
    if (waveOutWrite(wave_, &h, sizeof h) != MMSYSERR_NOERROR) return false;
    // Counts only what the card accepted, since the position correction is given this total.
    bytesWritten_ += h.dwBufferLength;
    return true;
}

HRESULT KwWaveOutDevice::PreRoll(DWORD, DWORD) {
    if ((flags_ & (WAVEDEV_OPEN | WAVEDEV_PREPARED)) != (WAVEDEV_OPEN | WAVEDEV_PREPARED)) return KWDRV_E_WRONGSTATE;
    HRESULT hr = Notify(KWDEVCB_PREROLL);
    if (FAILED(hr)) return hr;
    ResetPositionState();
    bytesWritten_ = 0;
    if (const MMRESULT r = waveOutPause(wave_); r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    flags_ &= ~WAVEDEV_RUNNING;
    // FillBuffer renders ports only while PAUSED or RUNNING is set, so this must come before the
    // loop or the pre-roll would be silence. Start requires it as well.
    flags_ |= WAVEDEV_PAUSED;
    EnterCriticalSection(&bufferLock_);
    for (next_ = 0; next_ < kBuffers; ++next_) {
        WAVEHDR& h = headers_[next_];
        // A buffer left queued from an earlier run stops the pre-roll; Stop or Reset returns it
        // first.
        if (WaveHdr_Flags(h) & WHDR_INQUEUE) {
            hr = E_ACCESSDENIED;
            break;
        }
        WaveHdr_Clear(h, WHDR_DONE);
        // Only the first of the two buffers is marked as a first render, and here a failing port
        // fails the whole pre-roll.
        const LONG frames = FillBuffer(reinterpret_cast<BYTE*>(h.lpData), framesPerBuffer_, next_ == 0, true);
        if (frames < 0) {
            hr = KWDRV_E_PREROLL;
            break;
        }
        if (!WriteHeader(h, DWORD(frames))) {
            hr = E_FAIL;
            break;
        }
    }
    // The card returns buffers in the order they were queued, so the worker begins again at header
    // 0.
    next_ = 0;
    LeaveCriticalSection(&bufferLock_);
    if (FAILED(hr)) return hr;
    return Notify(KWDEVCB_PREROLLED);
}

HRESULT KwWaveOutDevice::Start(DWORD, DWORD) {
    // PAUSED is set by PreRoll, so Start fails without one, and also after Stop, which clears it.
    const DWORD need = WAVEDEV_OPEN | WAVEDEV_PREPARED | WAVEDEV_PAUSED;
    if ((flags_ & need) != need) return KWDRV_E_WRONGSTATE;
    HRESULT hr = Notify(KWDEVCB_START);
    if (FAILED(hr)) return hr;
    command_ = WAVEDEV_CMD_PLAYING;
    LONGLONG at = 0;
    PositionCore(&at);
    if (const MMRESULT r = waveOutRestart(wave_); r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    flags_ &= ~WAVEDEV_PAUSED;
    // A buffer finished between the restart and this line wakes the worker, but Refill resets the
    // event and returns because RUNNING is not set. The SetEvent at the end makes up for that lost
    // wake.
    flags_ |= WAVEDEV_RUNNING;
    hr = Notify(KWDEVCB_STARTED);
    flags_ &= ~WAVEDEV_PAUSED;
    flags_ |= WAVEDEV_RUNNING;
    // Buffers the card finished meanwhile are refilled now.
    SetEvent(event_);
    return hr;
}

// Starting from a pre-roll in one step, as input monitoring does. The device is left running
// like Start leaves it, so that the worker refills the card after the pre-rolled buffers.
HRESULT KwWaveOutDevice::Play() {
    if ((flags_ & (WAVEDEV_OPEN | WAVEDEV_PREPARED)) != (WAVEDEV_OPEN | WAVEDEV_PREPARED)) return KWDRV_E_WRONGSTATE;
    HRESULT hr = PreRoll(0, 0);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Notify(KWDEVCB_START))) return hr;
    command_ = WAVEDEV_CMD_PLAYING;
    LONGLONG at = 0;
    PositionCore(&at);
    if (const MMRESULT r = waveOutRestart(wave_); r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    flags_ &= ~WAVEDEV_PAUSED;
    flags_ |= WAVEDEV_STARTING | WAVEDEV_RUNNING;
    hr = Notify(KWDEVCB_STARTED);
    flags_ &= ~WAVEDEV_STARTING;
    SetEvent(event_);
    return hr;
}

HRESULT KwWaveOutDevice::Halt(DWORD clear) {
    // The client can refuse the stop, in which case nothing has changed yet.
    HRESULT hr = Notify(KWDEVCB_STOP);
    if (FAILED(hr)) return hr;
    ResetPositionState();
    // Set before the reset, because the returned buffers signal the event and the worker must not
    // take that as a call to refill.
    command_ = WAVEDEV_CMD_IDLE;
    flags_ &= ~clear;
    // Waits for a refill pass to finish, so that no header is queued while the card is being
    // reset.
    EnterCriticalSection(&bufferLock_);
    const MMRESULT r = wave_ ? waveOutReset(wave_) : MMRESULT(MMSYSERR_NOERROR);
    LeaveCriticalSection(&bufferLock_);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    Notify(KWDEVCB_STOPPED);
    if (event_) ResetEvent(event_);
    // waveOutReset also sets the card's position back to zero, so the written total starts again
    // with it.
    bytesWritten_ = 0;
    return S_OK;
}

// --- the worker ------------------------------------------------------------------------------------------

// The buffer starts as silence: a port that is not playing, or that gives less than the
// buffer, is heard as silence there, never as what the buffer held before. The card always
// plays whole buffers, so every port keeps its place in time.
LONG KwWaveOutDevice::FillBuffer(BYTE* destination, DWORD frames, bool first, bool failOnPort) {
    KwAudio_FillSilence(&format_.Format, destination, frames);
    for (CKwWaveOutPort* port : outPorts_) {
        // Checked for each port, so a stop in the middle leaves the remaining pairs silent and
        // returns sooner.
        if (!(flags_ & (WAVEDEV_PAUSED | WAVEDEV_RUNNING))) break;
        // The flags are read once, so both tests see the same state even if another thread changes
        // them.
        const DWORD pf = port->flags_;
        if (!(pf & WAVEPORT_OPEN) || !(pf & (WAVEPORT_STARTED | WAVEPORT_PAUSED))) continue;
        // The port's block is sized at its own rate and may hold fewer frames than the card
        // buffer.
        const DWORD n = std::min(frames, port->BlockFrames());
        const LONG r = WaveOutPort_Render(port, port->Block(), n, first);
        // The mark goes to the first port rendered in the buffer, not to those after it.
        first = false;
        if (r < 0 && failOnPort) return r;
        // While running, a port that fails (or has nothing) is silence on its pair; the
        // card's other ports are not held up by it.
        if (r <= 0) continue;
        // Pair 1 goes to channels 2 and 3 of the interleaved buffer, counted from 0. The copy
        // below is limited to n frames even if a port reports more.
        const int map[2] = {int(2 * port->Pair()), int(2 * port->Pair() + 1)};
        KwAudio_CopyChannels(&format_.Format, destination, port->Format(), port->Block(),
                             unsigned(std::min<DWORD>(DWORD(r), n)), map);
    }
    return LONG(frames);
}

// The event is reset before the headers are looked at, so a buffer the card returns while
// this pass fills another wakes the next pass.
void KwWaveOutDevice::Refill() {
    ResetEvent(event_);
    if (!(flags_ & WAVEDEV_RUNNING)) return;
    EnterCriticalSection(&bufferLock_);
    bool first = true;
    while (flags_ & WAVEDEV_RUNNING) {
        WAVEHDR& h = headers_[next_];
        // Buffers come back in queue order, so if this one is not done the other is not either.
        if (!(WaveHdr_Flags(h) & WHDR_DONE)) break;
        WaveHdr_Clear(h, WHDR_DONE);
        h.dwBufferLength = 0;
        const LONG frames = FillBuffer(reinterpret_cast<BYTE*>(h.lpData), framesPerBuffer_,
                                       MarksEveryBuffer() || first, false);
        first = false;
        if (frames < 0 || !WriteHeader(h, DWORD(frames))) break;
        next_ = (next_ + 1) % kBuffers;
        // The other buffer is still waiting or playing, so the pass ends and its completion wakes
        // the worker again.
        if (WaveHdr_Flags(headers_[next_]) & WHDR_INQUEUE) break;
    }
    LeaveCriticalSection(&bufferLock_);
}

DWORD WINAPI KwWaveOutDevice::WorkerThread(void* self) {
    auto* d = static_cast<KwWaveOutDevice*>(self);
    while (d->flags_ & WAVEDEV_OPEN) {
        WaitForSingleObject(d->event_, INFINITE);
        // Close clears OPEN and then signals, so the flag is checked again after the wait.
        if (!(d->flags_ & WAVEDEV_OPEN)) break;
        // The event is manual-reset, so each branch has to reset it; otherwise the wait would
        // return at once and the loop would spin. Refill does it itself.
        if (d->command_ == WAVEDEV_CMD_PLAYING)
            d->Refill();
        else
            ResetEvent(d->event_);
    }
    return 0;
}

// --- positions -------------------------------------------------------------------------------------------

void KwWaveOutDevice::ResetPositionState() {
    EnterCriticalSection(&positionLock_);
    position_.Reset();
    LeaveCriticalSection(&positionLock_);
}

// The card's byte position, corrected (extrapolated on a card that is not sample accurate).
HRESULT KwWaveOutDevice::PositionCore(LONGLONG* frames) {
    *frames = 0;
    if (!wave_) return E_FAIL;
    ULONGLONG raw = 0;
    const MMRESULT r = waveOutGetPosition64(wave_, &raw);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    EnterCriticalSection(&positionLock_);
    // The correction works in bytes and keeps state between calls, hence the lock. Dividing by the
    // block align gives frames: 57600 bytes at 12 per frame are 4800.
    const LONGLONG at =
        position_.Correct(LONGLONG(raw), (flags_ & WAVEDEV_EXTRAPOLATE) != 0, format_.Format, 0, bytesWritten_);
    LeaveCriticalSection(&positionLock_);
    *frames = format_.Format.nBlockAlign ? at / format_.Format.nBlockAlign : 0;
    return S_OK;
}

HRESULT KwWaveOutDevice::GetPosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!(flags_ & (WAVEDEV_PAUSED | WAVEDEV_RUNNING))) return S_OK;
    LONGLONG at = 0;
    // A failed reading is not passed on: the caller gets S_OK with position 0, the same as for a
    // stopped device.
    if (SUCCEEDED(PositionCore(&at))) *frames = at;
    return S_OK;
}

HRESULT KwWaveOutDevice::GetHardwareTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    if (!(flags_ & (WAVEDEV_PAUSED | WAVEDEV_RUNNING))) return S_OK;
    LONGLONG at = 0;
    const DWORD rate = format_.Format.nSamplesPerSec;
    // Converts frames to units of 100 ns, rounded: 22050 frames at 44100 Hz give 5000000, half a
    // second. A zero rate leaves the time at 0.
    if (SUCCEEDED(PositionCore(&at)) && rate) *time = KWNANOTIME(double(at) / rate * 1e7 + 0.5);
    return S_OK;
}
