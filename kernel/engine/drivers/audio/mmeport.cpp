// The MME wave output port: one wave output device (or the mapper) played through any number
// of buffers by the port's own worker, which can stretch or shrink the client's audio a
// little so that the device keeps pace with another clock: a reference clock, another
// output port, or the device's own nominal rate. The drift ratio r asks the client for
// n / (2 - r) frames for every n device frames and stretches what comes to n.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "kernel/audio/resample.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/dialog.h"
#include "platform/sync.h"

namespace {

constexpr DWORD MMEPORT_OPEN = 0x1;
constexpr DWORD MMEPORT_STARTED = 0x2;
constexpr DWORD MMEPORT_PAUSED = 0x4;  // paused, or a start waits for the pre-roll
constexpr DWORD MMEPORT_NO_MORE = 0x80;

constexpr DWORD kMmeClosed = 0;
constexpr DWORD kMmeClosing = 1;
constexpr DWORD kMmePreroll = 3;
constexpr DWORD kMmeIdle = 955;
constexpr DWORD kMmeClosingDevice = 956;
constexpr DWORD kMmeRunning = 957;

constexpr DWORD kMmeMinFramesPerBuffer = 8192;
constexpr DWORD kMmeStarvedPollMs = 100;
// A client that gives nothing during the pre-roll is asked again after this pause.
constexpr DWORD kMmePrerollRetryMs = 10;
// The longest a Pause waits for the worker's pre-roll (at least; longer for long latencies).
constexpr DWORD kMmePrerollWaitMs = 2000;

constexpr HRESULT kBadRatio = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT kRatioBelowMinimum = static_cast<HRESULT>(0x80030100u);

struct MmeSink {
    IKWAudioPortSink* sink;
    DWORD cookie;
    DWORD data;
};

class KwMmeWaveOutPort final : public KwComObject<IKWAudioOutPort> {
public:
    explicit KwMmeWaveOutPort(UINT deviceId) : deviceId_(deviceId) {
        format_.Format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        InitializeCriticalSection(&bufferLock_);
        InitializeCriticalSection(&positionLock_);
    }
    HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        return WaveDrv_CopyName(name_, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        WAVEFORMATEX copy = *format;
        return WaveOutPort_QueryFormat(deviceId_, packed24_ != 0, &copy, nullptr);
    }
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                   KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(DWORD startMs) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Write(void* data, DWORD frames) override;
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        const DWORD rate = Rate();
        *time = rate ? KWNANOTIME(double(PlayPosition()) / rate * 10000000.0 + 0.5) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        *time = 0;
        if (!wave_) return E_POINTER;
        if (!(flags_ & MMEPORT_OPEN)) return E_UNEXPECTED;
        *time = KWNANOTIME(double(KwSamplesToNanoTime(PlayPosition(), Rate())) * ratio_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        if (!(flags_ & MMEPORT_OPEN)) return S_FALSE;
        *frames = PlayPosition();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double ratio) override;
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME time) override {
        const WAVEFORMATEX& f = format_.Format;
        target_ = f.nBlockAlign ? ((time / 10000) * LONGLONG(f.nAvgBytesPerSec) / f.nBlockAlign) / 1000 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        const DWORD rate = Rate();
        *time = rate ? KWNANOTIME(double(target_) / rate * 10000000.0 + 0.5) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override {
        if (clock) clock->AddRef();
        if (clock_) clock_->Release();
        clock_ = clock;
        ratio_ = 1.0;
        return S_OK;
    }

private:
    ~KwMmeWaveOutPort() override;

    DWORD Rate() const { return format_.Format.nSamplesPerSec; }
    WORD Align() const { return format_.Format.nBlockAlign; }
    // The reference clock's time, or the kernel's millisecond clock without one.
    DWORD ClockMs() {
        ULONG ms = 0;
        if (clock_ && clock_->GetTimeMs(&ms) == S_OK) return DWORD(ms);
        return KwGetMillisec();
    }
    DWORD UsedFrames(const WAVEHDR& h) const { return Align() ? h.dwBufferLength / Align() : 0; }
    DWORD FreeFrames() const { return capacityFrames_ - UsedFrames(headers_[current_]); }
    WAVEHDR* HeaderOf(const void* data) {
        for (WAVEHDR& h : headers_)
            if (h.lpData == data) return &h;
        return nullptr;
    }
    // Under the buffer lock.
    void Reclaim();
    LONG Fill(DWORD frames);
    DWORD Stretch(BYTE* buffer, DWORD frames);
    // Seeds the ratio from the last measurements and keeps it within its range.
    void SeedRatio(bool clamp);
    void ClampRatio() { ratio_ = std::clamp(ratio_, 0.1, 2.0 - minRatio_); }
    void UpdateDrift();
    LONGLONG PlayPosition();
    void ResetPositionState();
    void FreeAll();
    void EndWorker();
    void PrerollPass();
    void RunningPass();
    static DWORD WINAPI WorkerThread(void* self);
    template <class Call>
    void Notify(Call call) {
        for (const MmeSink& s : sinks_) call(s.sink, s.data);
    }

    UINT deviceId_;
    std::string name_;
    WAVEOUTCAPSA caps_{};
    CRITICAL_SECTION bufferLock_;
    CRITICAL_SECTION positionLock_;
    std::atomic<DWORD> flags_{0};
    std::atomic<bool> prerollFailed_{false};
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    LONG bias_ = 0;
    WAVEFORMATEXTENSIBLE format_{};
    // Worker.
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    HANDLE preroll_ = nullptr;
    std::atomic<DWORD> timeout_{INFINITE};
    std::atomic<DWORD> state_{kMmeClosed};
    // Buffers.
    DWORD bufferSetting_ = 4;
    std::vector<std::vector<BYTE>> blocks_;
    std::vector<WAVEHDR> headers_;
    DWORD capacityFrames_ = 0;
    DWORD current_ = 0;
    DWORD queued_ = 0;
    LONGLONG target_ = 0;
    LONGLONG queuedAhead_ = 0;
    bool pull_ = false;
    LONGLONG framesPerFill_ = 0;
    LONGLONG framesWritten_ = 0;
    DWORD minRequest_ = 256;
    DWORD granularity_ = 1;
    // Rates.
    double measuredRate_ = 0;
    double measuredVsClock_ = 0;
    LONG extrapolate_ = 0;
    LONG noPreroll_ = 0;
    LONG packed24_ = 0;
    LONG prop68_ = 0;
    // Positions, in bytes; -1 none.
    LONGLONG lastRaw_ = -1;
    DWORD lastChange_ = 0;
    LONGLONG lastReported_ = -1;
    LONGLONG bytesWritten_ = 0;
    // Timing of the drift measurement.
    DWORD startTime_ = 0;  // reference-clock ms
    DWORD clockOffset_ = 0;
    LONGLONG startPosition_ = 0;
    LONGLONG measureBase_ = 0;
    DWORD kernelStart_ = 0;
    DWORD firstRateTime_ = 0;
    LONGLONG firstRatePosition_ = -1;
    bool driftArmed_ = false;
    double ratio_ = 1.0;
    double minRatio_ = 0.25;
    double maxDeviation_ = 0.1;
    std::vector<MmeSink> sinks_;
    IKWAudioOutPort* linkOut_ = nullptr;
    IKWAudioInPort* linkIn_ = nullptr;
    bool selfLinked_ = false;
    bool noResample_ = false;
    IKWClock* clock_ = nullptr;
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;
    HWAVEOUT wave_ = nullptr;
};

HRESULT KwMmeWaveOutPort::Init() {
    const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps_, sizeof caps_);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    caps_.szPname[MAXPNAMELEN - 1] = 0;
    name_ = caps_.szPname;
    extrapolate_ = (caps_.dwSupport & WAVECAPS_SAMPLEACCURATE) ? 0 : 1;
    return S_OK;
}

KwMmeWaveOutPort::~KwMmeWaveOutPort() {
    if (flags_ & MMEPORT_OPEN) {
        callback_ = nullptr;
        Close();
    }
    for (MmeSink& s : sinks_) s.sink->Release();
    LinkPort(nullptr);
    if (clock_) clock_->Release();
    DeleteCriticalSection(&bufferLock_);
    DeleteCriticalSection(&positionLock_);
}

// --- sinks, links, rate -----------------------------------------------------------------------------

HRESULT KwMmeWaveOutPort::Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    const DWORD next = sinks_.empty() ? 0 : sinks_.back().cookie + 1;
    try {
        sinks_.push_back({sink, next, data});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    sink->AddRef();
    *cookie = next;
    return S_OK;
}

HRESULT KwMmeWaveOutPort::Unadvise(DWORD cookie) {
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const MmeSink& s) { return s.cookie == cookie; });
    if (it != sinks_.end()) {
        it->sink->Release();
        sinks_.erase(it);
    }
    return S_OK;
}

HRESULT KwMmeWaveOutPort::LinkPort(IUnknown* object) {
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
    selfLinked_ = self && self == other;
    if (self) self->Release();
    if (other) other->Release();
    if (selfLinked_) return S_OK;
    if (FAILED(object->QueryInterface(IID_IKWAudioOutPort, reinterpret_cast<void**>(&linkOut_)))) linkOut_ = nullptr;
    if (FAILED(object->QueryInterface(IID_IKWAudioInPort, reinterpret_cast<void**>(&linkIn_)))) linkIn_ = nullptr;
    return S_OK;
}

HRESULT KwMmeWaveOutPort::SetRate(double ratio) {
    if (ratio == 0.0) return kBadRatio;
    EnterCriticalSection(&bufferLock_);
    HRESULT hr = S_OK;
    if (flags_ & MMEPORT_OPEN) {
        // The buffers were sized for the minimum ratio.
        if (ratio < minRatio_)
            hr = kRatioBelowMinimum;
        else
            ratio_ = ratio;
    } else {
        ratio_ = ratio;
        minRatio_ = std::min(minRatio_, ratio);
    }
    LeaveCriticalSection(&bufferLock_);
    return hr;
}

void KwMmeWaveOutPort::SeedRatio(bool clamp) {
    const double nominal = Rate();
    if (nominal <= 0) return;
    if (clock_)
        ratio_ = 2.0 - (measuredVsClock_ > 0 ? measuredVsClock_ : nominal) / nominal;
    else if (selfLinked_)
        ratio_ = 2.0 - (measuredRate_ > 0 ? measuredRate_ : nominal) / nominal;
    if (clamp) ClampRatio();
}

HRESULT KwMmeWaveOutPort::GetMeasuredRate(double* rate, LONGLONG* frames) {
    if (!rate || !frames) return E_POINTER;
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

HRESULT KwMmeWaveOutPort::Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                               KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) {
    if (!format || !callback) return E_POINTER;
    if (flags_ & MMEPORT_OPEN) return KWDRV_E_ALREADYOPEN;
    WAVEFORMATEX asked = *format;
    asked.cbSize = 0;
    format_ = {};
    format_.Format = asked;
    HRESULT hr = WaveOutPort_QueryFormat(deviceId_, packed24_ != 0, &format_.Format, &format_);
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
    noResample_ = f.wFormatTag != WAVE_FORMAT_PCM;
    if (noResample_) ratio_ = 1.0;
    if (!f.nBlockAlign || !f.nSamplesPerSec) return E_INVALIDARG;

    DWORD bufferCount = bufferSetting_ ? bufferSetting_ : 4;
    pull_ = latency != nullptr;
    if (pull_) {
        if (buffers || count) return E_INVALIDARG;
        const LONGLONG target = KwNanoTimeToSamples(*latency, f.nSamplesPerSec);
        if (target < LONGLONG(bufferCount) || target > 0x7FFFFFF) return E_INVALIDARG;
        const DWORD framesPerBuffer = std::max<DWORD>(DWORD(target / bufferCount), kMmeMinFramesPerBuffer);
        while (LONGLONG(bufferCount) * framesPerBuffer < target) ++bufferCount;
        minRequest_ = (framesPerBuffer / 2) / bufferCount;
        // Room for the largest stretch, so that stretching never allocates.
        capacityFrames_ = DWORD(framesPerBuffer / minRatio_);
        if (frames && framesPerBuffer + *frames / bufferCount > capacityFrames_)
            capacityFrames_ = framesPerBuffer + *frames / bufferCount;
        target_ = target;
        framesPerFill_ = target / bufferCount;
    } else {
        if (!buffers || !frames || !count || *count < 2 || !*frames) return E_INVALIDARG;
        bufferCount = *count;
        capacityFrames_ = *frames;
        minRequest_ = (*frames / 2) / bufferCount;
        target_ = 0;
    }
    // Fewer buffers than asked are enough, down to two.
    try {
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
    state_ = kMmeIdle;
    flags_ = MMEPORT_OPEN;
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    preroll_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    timeout_ = INFINITE;
    thread_ = wake_ && preroll_ ? CreateThread(nullptr, 0, &KwMmeWaveOutPort::WorkerThread, this, 0, nullptr)
                                : nullptr;
    if (!thread_) {
        EndWorker();
        FreeAll();
        return E_OUTOFMEMORY;
    }
    const DWORD openFlags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    MMRESULT r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(wake_), 0, openFlags);
    if (r != MMSYSERR_NOERROR) {
        // Another program's system sound may hold the device for a moment.
        MessageBeep(0);
        PlaySoundA(nullptr, nullptr, 0);
        r = waveOutOpen(&wave_, deviceId_, &format_.Format, DWORD_PTR(wake_), 0, openFlags);
    }
    if (r != MMSYSERR_NOERROR) {
        wave_ = nullptr;
        EndWorker();
        FreeAll();
        WaveMme_AddErrorDetails(r, name_.c_str());
        return WaveMme_MmResultToHResult(r);
    }
    for (size_t i = 0; i < headers_.size(); ++i) {
        r = waveOutPrepareHeader(wave_, &headers_[i], sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) {
            for (size_t k = 0; k < i; ++k) waveOutUnprepareHeader(wave_, &headers_[k], sizeof(WAVEHDR));
            waveOutClose(wave_);
            wave_ = nullptr;
            EndWorker();
            FreeAll();
            return WaveMme_MmResultToHResult(r);
        }
        headers_[i].dwBufferLength = 0;
    }
    queued_ = 0;
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    prerollFailed_ = false;
    waveOutPause(wave_);
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        callback_ = nullptr;
        Close();
        return E_UNEXPECTED;
    }
    if (measuredRate_ == 0) measuredRate_ = f.nSamplesPerSec;
    KwAudio_ResampleOpen(&resampler_, KwAudio_GetSampleType(&format_.Format), LONG(f.nSamplesPerSec),
                         LONG(f.nSamplesPerSec), f.nChannels, 1);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnOpen(this, d); });
    return S_OK;
}

void KwMmeWaveOutPort::EndWorker() {
    flags_ &= ~MMEPORT_OPEN;
    state_ = kMmeClosed;
    if (wake_) SetEvent(wake_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
    if (preroll_) CloseHandle(preroll_);
    thread_ = wake_ = preroll_ = nullptr;
}

void KwMmeWaveOutPort::FreeAll() {
    headers_.clear();
    blocks_.clear();
    capacityFrames_ = 0;
    current_ = queued_ = 0;
    callback_ = nullptr;
    context_ = nullptr;
}

HRESULT KwMmeWaveOutPort::Close() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    if (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) Stop();
    if (callback_ && callback_(this, KWPORTCB_CLOSE, context_, 0, nullptr, 0, 0) == 0) {
        LeaveCriticalSection(&bufferLock_);
        return E_UNEXPECTED;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnClose(this, d); });
    timeout_ = INFINITE;
    ResetEvent(wake_);
    state_ = kMmeClosing;
    for (WAVEHDR& h : headers_) {
        h.dwBufferLength = capacityFrames_ * Align();
        if (waveOutUnprepareHeader(wave_, &h, sizeof h) != MMSYSERR_NOERROR) {
            waveOutReset(wave_);
            waveOutUnprepareHeader(wave_, &h, sizeof h);
        }
    }
    state_ = kMmeClosingDevice;
    waveOutClose(wave_);
    wave_ = nullptr;
    flags_ &= ~MMEPORT_OPEN;
    state_ = kMmeClosed;
    LeaveCriticalSection(&bufferLock_);
    EndWorker();
    FreeAll();
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    if (resampler_) KwAudio_ResampleClose(resampler_);
    resampler_ = nullptr;
    return S_OK;
}

// --- buffers ----------------------------------------------------------------------------------------

void KwMmeWaveOutPort::Reclaim() {
    for (WAVEHDR& h : headers_) {
        if (!(h.dwFlags & WHDR_DONE)) continue;
        h.dwFlags &= ~WHDR_DONE;
        h.dwBufferLength = 0;
        if (queued_) --queued_;
    }
}

LONG KwMmeWaveOutPort::Fill(DWORD frames) {
    WAVEHDR& h = headers_[current_];
    const DWORD used = UsedFrames(h);
    return callback_(this, KWPORTCB_FILL, context_, current_,
                     reinterpret_cast<BYTE*>(h.lpData) + size_t(used) * Align(), frames, capacityFrames_ - used);
}

// In place: the buffer grows or shrinks by 2 - r, never beyond its capacity.
DWORD KwMmeWaveOutPort::Stretch(BYTE* buffer, DWORD frames) {
    const double f = 2.0 - ratio_;
    DWORD in = std::min(frames, capacityFrames_);
    DWORD out = DWORD(double(in) * f);
    if (f < 1.0) out = std::max<DWORD>(out, 1);
    if (f > 1.0 && out > capacityFrames_) {
        const DWORD started = in;
        in = std::min<DWORD>(DWORD((ULONGLONG(capacityFrames_) * in + out / 2) / out), started);
        out = capacityFrames_;
    }
    if (f == 1.0 || out == in) return in;
    if (KwAudio_ResampleStupid(resampler_, buffer, LONG(out), buffer, LONG(in)) < 0) return in;
    return out;
}

HRESULT KwMmeWaveOutPort::Write(void* data, DWORD frames) {
    WAVEHDR* h = data ? HeaderOf(data) : nullptr;
    if (!h) return E_INVALIDARG;  // not one of this port's buffers
    if (h->dwFlags & WHDR_INQUEUE) return E_ACCESSDENIED;
    EnterCriticalSection(&bufferLock_);
    frames = std::min(frames, capacityFrames_);
    if (ratio_ != 1.0 && !noResample_ && resampler_) frames = Stretch(reinterpret_cast<BYTE*>(data), frames);
    h->dwBufferLength = frames * Align();
    const MMRESULT r = waveOutWrite(wave_, h, sizeof(WAVEHDR));
    if (r == MMSYSERR_NOERROR) {
        bytesWritten_ += h->dwBufferLength;
        framesWritten_ += frames;
        queuedAhead_ += frames;
        ++queued_;
        if (target_ && queuedAhead_ >= target_) {
            SetEvent(preroll_);
            state_ = kMmeRunning;
        }
    }
    LeaveCriticalSection(&bufferLock_);
    return WaveMme_MmResultToHResult(r);
}

// --- pause, start, stop -----------------------------------------------------------------------------

HRESULT KwMmeWaveOutPort::Pause() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    SeedRatio(true);
    ResetPositionState();
    EnterCriticalSection(&bufferLock_);
    const bool wasPlaying = (flags_ & MMEPORT_STARTED) != 0;
    flags_ &= ~MMEPORT_STARTED;
    flags_ |= MMEPORT_PAUSED;
    const MMRESULT r = waveOutPause(wave_);
    if (r != MMSYSERR_NOERROR) {
        LeaveCriticalSection(&bufferLock_);
        return WaveMme_MmResultToHResult(r);
    }
    if (wasPlaying) queuedAhead_ = std::max<LONGLONG>(framesWritten_ - PlayPosition(), 0);
    if (queuedAhead_ >= target_) {
        LeaveCriticalSection(&bufferLock_);
        Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPause(this, 0, 0, d); });
        return S_OK;
    }
    prerollFailed_ = false;
    state_ = kMmePreroll;
    ResetEvent(preroll_);
    SetEvent(wake_);
    LeaveCriticalSection(&bufferLock_);
    // A client that never completes the pre-roll must not hold the caller for ever.
    const DWORD targetMs = DWORD(std::min<LONGLONG>(target_ * 1000 / std::max<DWORD>(Rate(), 1), 60000));
    const DWORD bound = std::max(kMmePrerollWaitMs, 4 * targetMs);
    const bool done = WaitForSingleObject(preroll_, bound) == WAIT_OBJECT_0;
    if (!done || prerollFailed_) {
        EnterCriticalSection(&bufferLock_);
        flags_ &= ~MMEPORT_PAUSED;
        if (state_ == kMmePreroll) state_ = kMmeRunning;
        LeaveCriticalSection(&bufferLock_);
        return KWDRV_E_PREROLL;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPause(this, 0, 0, d); });
    return S_OK;
}

HRESULT KwMmeWaveOutPort::Start(DWORD startMs) {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    const DWORD rate = Rate();
    auto startAt = [&](DWORD ms) {
        startTime_ = ms;
        startPosition_ = LONGLONG(double(ms) * rate / 1000.0 + 0.5);
    };
    startAt(startMs);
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
        state_ = kMmePreroll;
        SetEvent(wake_);
        LeaveCriticalSection(&bufferLock_);
        return S_OK;
    }
    LONGLONG devicePosition = 0;
    GetDevicePosition(&devicePosition);
    state_ = kMmeRunning;
    flags_ &= ~MMEPORT_PAUSED;
    flags_ |= MMEPORT_STARTED;
    const MMRESULT r = waveOutRestart(wave_);
    if (r == MMSYSERR_NOERROR) {
        // Buffers kept back by the no-pre-roll setting go now; the clock starts with them.
        bool first = true;
        for (WAVEHDR& h : headers_) {
            if (!noPreroll_ || !h.dwBufferLength || (h.dwFlags & WHDR_INQUEUE)) continue;
            if (first) startAt(ClockMs());
            first = false;
            LeaveCriticalSection(&bufferLock_);
            Write(h.lpData, UsedFrames(h));
            EnterCriticalSection(&bufferLock_);
        }
        if (first) startAt(ClockMs());
    }
    kernelStart_ = KwGetMillisec();
    firstRatePosition_ = -1;
    driftArmed_ = false;
    LeaveCriticalSection(&bufferLock_);
    SetEvent(wake_);
    callback_(this, KWPORTCB_STARTED, context_, 0, nullptr, 0, 0);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnStart(this, devicePosition, d); });
    return WaveMme_MmResultToHResult(r);
}

HRESULT KwMmeWaveOutPort::Stop() {
    if (!(flags_ & MMEPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    state_ = kMmeRunning;
    SetEvent(preroll_);  // a Pause waiting for the pre-roll gives up
    const DWORD rate = Rate();
    const DWORD played = KwGetMillisec() - kernelStart_;
    LONGLONG position = 0;
    GetDevicePosition(&position);
    measuredRate_ = played ? double(position) / played * 1000.0 : double(rate);
    if (clock_) {
        measuredVsClock_ = measuredRate_;
        // The clock's measurement is taken when it agrees with the device within 200 ms:
        // the device's position in milliseconds against the clock's elapsed time.
        const LONG elapsed = LONG(ClockMs() - startTime_);
        const double positionMs = rate ? double(position) * 1000.0 / rate : 0;
        if (elapsed > 0 && std::fabs(positionMs - elapsed) < 200.0)
            measuredVsClock_ = double(position) / elapsed * 1000.0;
    }
    flags_ &= ~(MMEPORT_STARTED | MMEPORT_PAUSED | MMEPORT_NO_MORE);
    current_ = queued_ = 0;
    queuedAhead_ = framesWritten_ = 0;
    ResetPositionState();
    if (wave_) waveOutReset(wave_);
    for (WAVEHDR& h : headers_) {
        h.dwFlags &= ~WHDR_DONE;
        h.dwBufferLength = 0;
    }
    bytesWritten_ = 0;
    timeout_ = INFINITE;
    LeaveCriticalSection(&bufferLock_);
    if (!clock_ && selfLinked_) SeedRatio(false);
    ClampRatio();
    firstRatePosition_ = -1;
    if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnStop(this, 0, 0, d); });
    return S_OK;
}

// --- the worker -------------------------------------------------------------------------------------

// Fills buffers until the target is queued. A client with no more audio (a negative answer
// other than a failure) starts the port with what it gave; one that gives nothing now is
// asked again after a pause.
void KwMmeWaveOutPort::PrerollPass() {
    ResetEvent(wake_);
    bool startNow = false;
    EnterCriticalSection(&bufferLock_);
    while (state_ == kMmePreroll && (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED | MMEPORT_NO_MORE))) {
        Reclaim();
        const bool both = (flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) == (MMEPORT_STARTED | MMEPORT_PAUSED);
        if (queued_ >= headers_.size()) {
            SetEvent(preroll_);
            startNow = both;
            break;
        }
        const DWORD asked = DWORD(double(std::min<LONGLONG>(framesPerFill_, FreeFrames())) / (2.0 - ratio_));
        const LONG r = asked ? Fill(asked) : 0;
        if (r == -2) {
            prerollFailed_ = true;
            SetEvent(preroll_);
            break;
        }
        if (r < 0) {
            queuedAhead_ = target_;
            flags_ |= MMEPORT_NO_MORE;
            SetEvent(preroll_);
            startNow = both;
            break;
        }
        if (r == 0) {
            timeout_ = kMmePrerollRetryMs;
            break;
        }
        WAVEHDR& h = headers_[current_];
        const DWORD content = UsedFrames(h) + DWORD(r);
        if (noPreroll_) {
            h.dwBufferLength = content * Align();
            queuedAhead_ += r;
        } else {
            LeaveCriticalSection(&bufferLock_);
            Write(h.lpData, content);
            EnterCriticalSection(&bufferLock_);
        }
        current_ = (current_ + 1) % headers_.size();
        if (queuedAhead_ >= target_) {
            SetEvent(preroll_);
            startNow = both;
            break;
        }
    }
    LeaveCriticalSection(&bufferLock_);
    if (startNow) Start(0);
}

void KwMmeWaveOutPort::RunningPass() {
    ResetEvent(wake_);
    if (!(flags_ & MMEPORT_STARTED) || (flags_ & MMEPORT_NO_MORE)) return;
    UpdateDrift();
    bool noneQueued = false;
    for (;;) {
        EnterCriticalSection(&bufferLock_);
        if (!(flags_ & MMEPORT_STARTED) || state_ != kMmeRunning) {
            LeaveCriticalSection(&bufferLock_);
            break;
        }
        Reclaim();
        noneQueued = queued_ == 0;
        queuedAhead_ = std::max<LONGLONG>(framesWritten_ - PlayPosition(), 0);
        WAVEHDR& h = headers_[current_];
        if (queuedAhead_ >= target_ || (h.dwFlags & WHDR_INQUEUE)) {
            LeaveCriticalSection(&bufferLock_);
            break;
        }
        LONGLONG n = LONGLONG(double(framesPerFill_) / (2.0 - ratio_));
        n = std::max<LONGLONG>(n, minRequest_ / Align());
        n -= n % std::max<DWORD>(granularity_, 1);
        n = std::min<LONGLONG>(n, FreeFrames());
        LeaveCriticalSection(&bufferLock_);
        const LONG r = n > 0 ? Fill(DWORD(n)) : 0;
        if (r <= 0) break;
        Write(h.lpData, UsedFrames(h) + DWORD(r));
        current_ = (current_ + 1) % headers_.size();
        timeout_ = INFINITE;
    }
    // A device left without buffers is looked at again a while later.
    timeout_ = (noneQueued && (flags_ & MMEPORT_STARTED)) ? kMmeStarvedPollMs : INFINITE;
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnWorkerTick(this, d, state_); });
}

// Keeps the ratio at the pace of the reference clock, or of the linked port. With a clock:
// the position against the clock's elapsed time, measured over the whole run at first and
// over each further second later, weighted more towards the past the longer the run.
void KwMmeWaveOutPort::UpdateDrift() {
    if (noResample_) return;
    const double rate = Rate();
    if (rate <= 0) return;
    if (clock_) {
        const DWORD before = ClockMs();
        const LONGLONG p = PlayPosition();
        const DWORD after = ClockMs();
        const DWORD t = before + (after - before) / 2;
        const LONG sinceStart = LONG(t - startTime_);
        const LONG elapsed = sinceStart - LONG(clockOffset_);
        if (elapsed < 0) {
            ratio_ = 1.0;
            return;
        }
        if (p < LONGLONG(3 * rate) || p - measureBase_ >= LONGLONG(rate)) {
            const bool early = p < LONGLONG(3 * rate);
            const double expected = (early ? sinceStart : elapsed) * rate / 1000.0;
            const double actual = double(early ? p : p - measureBase_);
            measureBase_ = p;
            clockOffset_ = DWORD(sinceStart);
            if (expected <= 0) return;
            const double m = std::clamp(2.0 - actual / expected, 1.0 - maxDeviation_, 1.0 + maxDeviation_);
            double w = 0.7;
            if (p < LONGLONG(2 * rate)) w = 0;
            else if (p < LONGLONG(3 * rate)) w = 0.1;
            else if (p < LONGLONG(4 * rate)) w = 0.2;
            else if (p < LONGLONG(5 * rate)) w = 0.4;
            else if (p < LONGLONG(6 * rate)) w = 0.6;
            EnterCriticalSection(&bufferLock_);
            ratio_ = w * ratio_ + (1.0 - w) * m;
            LeaveCriticalSection(&bufferLock_);
        }
        return;
    }
    if (!selfLinked_ && !linkOut_) return;
    const LONGLONG p = PlayPosition();
    if (!driftArmed_) {
        driftArmed_ = p >= LONGLONG(rate);
        return;
    }
    double own = 0;
    LONGLONG frames = 0;
    if (GetMeasuredRate(&own, &frames) != S_OK || own <= 0) return;
    double other = rate;
    if (linkOut_) {
        LONGLONG otherFrames = 0;
        if (linkOut_->GetMeasuredRate(&other, &otherFrames) != S_OK || other <= 0) return;
    }
    EnterCriticalSection(&bufferLock_);
    ratio_ = 2.0 - own / other;
    LeaveCriticalSection(&bufferLock_);
}

DWORD WINAPI KwMmeWaveOutPort::WorkerThread(void* self) {
    auto* port = static_cast<KwMmeWaveOutPort*>(self);
    while (port->flags_ & MMEPORT_OPEN) {
        WaitForSingleObject(port->wake_, port->timeout_);
        if (!(port->flags_ & MMEPORT_OPEN)) break;
        switch (port->state_) {
        case kMmePreroll:
            if (port->flags_ & MMEPORT_PAUSED) port->PrerollPass();
            else ResetEvent(port->wake_);
            break;
        case kMmeRunning: port->RunningPass(); break;
        default: ResetEvent(port->wake_); break;
        }
    }
    return 0;
}

// --- positions ----------------------------------------------------------------------------------

void KwMmeWaveOutPort::ResetPositionState() {
    EnterCriticalSection(&positionLock_);
    lastRaw_ = -1;
    lastReported_ = -1;
    lastChange_ = 0;
    LeaveCriticalSection(&positionLock_);
}

// The device's byte position, extrapolated when asked, biased, within what was written and
// never going back; 0 while the port neither plays nor is paused.
LONGLONG KwMmeWaveOutPort::PlayPosition() {
    if (!(flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED)) || !wave_) return 0;
    ULONGLONG raw = 0;
    if (waveOutGetPosition64(wave_, &raw) != MMSYSERR_NOERROR) return 0;
    EnterCriticalSection(&positionLock_);
    LONGLONG at = LONGLONG(raw);
    if (extrapolate_) {
        const DWORD now = KwGetMillisec();
        if (lastRaw_ >= 0 && at == lastRaw_) {
            at += LONGLONG(now - lastChange_) * Rate() / 1000 * Align();
        } else {
            lastRaw_ = at;
            lastChange_ = now;
        }
    }
    at += LONGLONG(bias_) * 512;
    at = std::clamp<LONGLONG>(at, 0, bytesWritten_);
    if (at < lastReported_)
        at = lastReported_;
    else
        lastReported_ = at;
    LeaveCriticalSection(&positionLock_);
    return Align() ? at / Align() : 0;
}

HRESULT KwMmeWaveOutPort::GetDevicePosition(LONGLONG* frames) {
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

HRESULT KwMmeWaveOutPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto* v = static_cast<LONG*>(value);
    const bool open = (flags_ & MMEPORT_OPEN) != 0;
    switch (id) {
    case KWPORTPROP_DEVICE_ID: *v = LONG(deviceId_); return S_OK;
    case KWPORTPROP_MANUFACTURER: *v = caps_.wMid; return S_OK;
    case KWPORTPROP_PRODUCT: *v = caps_.wPid; return S_OK;
    case KWPORTPROP_DRIVER_MAJOR: *v = (caps_.vDriverVersion >> 8) & 0xFF; return S_OK;
    case KWPORTPROP_DRIVER_MINOR: *v = caps_.vDriverVersion & 0xFF; return S_OK;
    case KWPORTPROP_FORMATS: *v = LONG(caps_.dwFormats); return S_OK;
    case KWPORTPROP_CHANNELS: *v = caps_.wChannels; return S_OK;
    case KWPORTPROP_MEASURED_RATE:
        *static_cast<double*>(value) = measuredRate_;
        return measuredRate_ == 0 ? S_FALSE : S_OK;
    case KWPORTPROP_SAMPLE_ACCURATE: *v = (caps_.dwSupport & WAVECAPS_SAMPLEACCURATE) ? 1 : 0; return S_OK;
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
    case KWPORTPROP_NO_PREROLL: *v = noPreroll_; return S_OK;
    case KWPORTPROP_POSITION_BIAS: *v = bias_; return S_OK;
    case KWPORTPROP_CONSTANT69: *v = 1; return S_OK;
    default: return S_FALSE;
    }
}

HRESULT KwMmeWaveOutPort::SetProperty(DWORD id, const void* value) {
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
    case KWPORTPROP_BUFFER_SETTING: bufferSetting_ = DWORD(std::max<LONG>(v, 2)); break;
    case KWPORTPROP_NO_PREROLL: noPreroll_ = v; break;
    case KWPORTPROP_POSITION_BIAS: bias_ = v; break;
    case KWPORTPROP_PREFER_PACKED24: packed24_ = v; break;
    case KWPORTPROP_RESERVED68: prop68_ = v; break;
    default: hr = S_FALSE; break;
    }
    Notify([&](IKWAudioPortSink* s, DWORD d) { s->OnPropertyChange(this, 0, 0, 0, d); });
    return hr;
}

}  // namespace

IKWAudioOutPort* MmeOutPort_Create(UINT deviceId) {
    auto* port = new (std::nothrow) KwMmeWaveOutPort(deviceId);
    if (!port) return nullptr;
    port->AddRef();
    if (FAILED(port->Init())) {
        port->Release();
        return nullptr;
    }
    return port;
}
