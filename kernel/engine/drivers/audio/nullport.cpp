// The null output port: lets the engine play on a machine without a wave output device.
// Written buffers count as played at once; the pace comes from the kernel's millisecond
// clock (the position is the time since Start), and the worker wakes once per buffer
// duration to pull as much as the target latency allows. The audio is discarded.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/sync.h"

namespace {

constexpr DWORD NULLPORT_OPEN = 0x1;
constexpr DWORD NULLPORT_STARTED = 0x2;
constexpr DWORD NULLPORT_PAUSED = 0x4;  // paused, or a start waits for the pre-roll
constexpr DWORD NULLPORT_NO_MORE = 0x80;  // the client has no more audio

constexpr DWORD kStateClosed = 0;
constexpr DWORD kStatePreroll = 3;
constexpr DWORD kStateIdle = 955;
constexpr DWORD kStateRunning = 957;

constexpr DWORD kBufferSetting = 4;
constexpr DWORD kMinFramesPerBuffer = 8192;
constexpr double kMinRatio = 0.25;

struct SinkNode {
    IKWAudioPortSink* sink;
    DWORD cookie;
    DWORD data;
};

class KwNullOutPort final : public KwComObject<IKWAudioOutPort> {
public:
    explicit KwNullOutPort(UINT deviceId) : deviceId_(deviceId) {
        format_ = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        name_ = kwf::KernelString(deviceId == WAVE_MAPPER ? 48187 : 48188);
        InitializeCriticalSection(&lock_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        const DWORD next = sinks_.empty() ? 0 : sinks_.back().cookie + 1;
        sinks_.push_back({sink, next, data});
        sink->AddRef();
        *cookie = next;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const SinkNode& n) { return n.cookie == cookie; });
        if (it != sinks_.end()) {
            it->sink->Release();
            sinks_.erase(it);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        return WaveDrv_CopyName(name_, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override {
        return format ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                   KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(DWORD startMs) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Write(void* data, DWORD frames) override;
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) override {
        if (frames) *frames = 0;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        *time = LONGLONG(PositionMs()) * 10000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* time) override { return GetPositionTime(time); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        if (!(flags_ & NULLPORT_OPEN)) return E_UNEXPECTED;
        *frames = Position();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double ratio) override {
        ratio_ = ratio;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, LONGLONG* frames) override {
        if (!rate || !frames) return E_POINTER;
        if (!(flags_ & (NULLPORT_STARTED | NULLPORT_PAUSED))) return S_FALSE;
        *rate = format_.nSamplesPerSec;
        *frames = (flags_ & NULLPORT_STARTED) ? Position() : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME time) override {
        target_ = LONGLONG(double(time) * 1e-7 * format_.nSamplesPerSec + 0.5);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        const DWORD rate = format_.nSamplesPerSec;
        *time = rate ? KWNANOTIME(double(target_) / rate * 10000000.0 + 0.5) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* other) override {
        if (link_) link_->Release();
        link_ = other;
        if (link_) link_->AddRef();
        if (!other) ratio_ = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override {
        // The clock interface begins with IUnknown's three operations.
        auto* unknown = reinterpret_cast<IUnknown*>(clock);
        if (unknown) unknown->AddRef();
        if (clock_) clock_->Release();
        clock_ = unknown;
        return S_OK;
    }

private:
    ~KwNullOutPort() override {
        if (flags_ & NULLPORT_OPEN) {
            callback_ = nullptr;
            Close();
        }
        for (SinkNode& n : sinks_) n.sink->Release();
        if (link_) link_->Release();
        if (clock_) clock_->Release();
        DeleteCriticalSection(&lock_);
    }

    DWORD PositionMs() const {
        if (flags_ & NULLPORT_STARTED) return startMs_ + (KwGetMillisec() - clockStart_);
        return 0;
    }
    LONGLONG Position() const {
        return LONGLONG(double(PositionMs()) * 10000.0 * 1e-7 * format_.nSamplesPerSec + 0.5);
    }
    WAVEHDR* HeaderOf(const void* data) {
        for (WAVEHDR& h : headers_)
            if (h.lpData == data) return &h;
        return nullptr;
    }
    void Reclaim() {
        for (WAVEHDR& h : headers_) {
            if (!(h.dwFlags & WHDR_DONE)) continue;
            h.dwFlags &= ~WHDR_DONE;
            h.dwBufferLength = 0;
            if (queuedCount_) --queuedCount_;
        }
    }
    LONG Fill(DWORD frames) {
        WAVEHDR& h = headers_[current_];
        const DWORD used = h.dwBufferLength / format_.nBlockAlign;
        return callback_(this, KWPORTCB_FILL, context_, current_,
                         reinterpret_cast<BYTE*>(h.lpData) + size_t(used) * format_.nBlockAlign, frames,
                         capacityFrames_ - used);
    }
    DWORD FreeFrames() const { return capacityFrames_ - headers_[current_].dwBufferLength / format_.nBlockAlign; }
    void PrerollPass();
    void RunningPass();
    void FreeBuffers();
    static DWORD WINAPI WorkerThread(void* self);

    UINT deviceId_;
    std::string name_;
    WAVEFORMATEX format_{};
    CRITICAL_SECTION lock_;
    std::atomic<DWORD> flags_{0};
    std::atomic<bool> prerollFailed_{false};
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    LONG bias_ = 0;
    LONG extrapolate_ = 0;
    DWORD minRequest_ = 256;
    DWORD granularity_ = 1;
    double measuredRate_ = 0;
    double ratio_ = 1.0;
    IUnknown* link_ = nullptr;
    IUnknown* clock_ = nullptr;
    std::vector<SinkNode> sinks_;
    // Buffers.
    std::vector<std::vector<BYTE>> blocks_;
    std::vector<WAVEHDR> headers_;
    DWORD capacityFrames_ = 0;
    DWORD current_ = 0;
    DWORD queuedCount_ = 0;
    bool pull_ = false;
    LONGLONG target_ = 0;
    LONGLONG framesPerFill_ = 0;
    LONGLONG queuedAhead_ = 0;
    LONGLONG framesWritten_ = 0;
    LONGLONG bytesWritten_ = 0;
    // Clock.
    DWORD startMs_ = 0;
    DWORD clockStart_ = 0;
    // Worker.
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    HANDLE preroll_ = nullptr;
    std::atomic<DWORD> timeout_{INFINITE};
    std::atomic<DWORD> state_{kStateClosed};
};

HRESULT KwNullOutPort::Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count, KWNANOTIME* latency,
                            KWAUDIOPORTCB callback, void* context) {
    if (!format || !callback) return E_POINTER;
    if (flags_ & NULLPORT_OPEN) return KWDRV_E_ALREADYOPEN;
    WAVEFORMATEX f = *format;
    if (f.wFormatTag == 0xFE00) f.wFormatTag = WAVE_FORMAT_PCM;
    if (!f.nBlockAlign || !f.nSamplesPerSec) return E_INVALIDARG;
    DWORD bufferCount = kBufferSetting;
    DWORD framesPerBuffer = 0;
    pull_ = latency != nullptr;
    if (pull_) {
        if (buffers || count) return E_INVALIDARG;
        const LONGLONG target = KwNanoTimeToSamples(*latency, f.nSamplesPerSec);
        // Under one frame per buffer the worker would be asked to wake without pause.
        if (target < LONGLONG(bufferCount) || target > 0x7FFFFFFF) return E_INVALIDARG;
        framesPerBuffer = std::max<DWORD>(DWORD(target / bufferCount), kMinFramesPerBuffer);
        while (LONGLONG(bufferCount) * framesPerBuffer < target) ++bufferCount;
        minRequest_ = (framesPerBuffer / 2) / bufferCount;
        capacityFrames_ = DWORD(framesPerBuffer / kMinRatio);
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
    format_ = f;
    *format = f;
    try {
        blocks_.assign(bufferCount, std::vector<BYTE>(size_t(capacityFrames_) * f.nBlockAlign));
        headers_.assign(bufferCount, WAVEHDR{});
    } catch (const std::bad_alloc&) {
        FreeBuffers();
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < bufferCount; ++i) {
        headers_[i].lpData = reinterpret_cast<LPSTR>(blocks_[i].data());
        headers_[i].dwUser = i;
        headers_[i].dwFlags = WHDR_PREPARED;
        if (!pull_) buffers[i] = blocks_[i].data();
    }
    callback_ = callback;
    context_ = context;
    current_ = queuedCount_ = 0;
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    state_ = kStateIdle;
    flags_ = NULLPORT_OPEN;
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    preroll_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    timeout_ = INFINITE;
    thread_ = wake_ && preroll_ ? CreateThread(nullptr, 0, &KwNullOutPort::WorkerThread, this, 0, nullptr) : nullptr;
    if (!thread_) {
        callback_ = nullptr;
        Close();
        return E_OUTOFMEMORY;
    }
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        callback_ = nullptr;
        Close();
        return E_UNEXPECTED;
    }
    if (measuredRate_ == 0) measuredRate_ = f.nSamplesPerSec;
    for (const SinkNode& n : sinks_) n.sink->OnOpen(this, n.data);
    return S_OK;
}

void KwNullOutPort::FreeBuffers() {
    blocks_.clear();
    headers_.clear();
    capacityFrames_ = 0;
}

HRESULT KwNullOutPort::Close() {
    if (!(flags_ & NULLPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    if (flags_ & (NULLPORT_STARTED | NULLPORT_PAUSED)) Stop();
    if (callback_ && callback_(this, KWPORTCB_CLOSE, context_, 0, nullptr, 0, 0) == 0) return E_UNEXPECTED;
    for (const SinkNode& n : sinks_) n.sink->OnClose(this, n.data);
    EnterCriticalSection(&lock_);
    flags_ &= ~NULLPORT_OPEN;
    state_ = kStateClosed;
    LeaveCriticalSection(&lock_);
    if (wake_) SetEvent(wake_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (wake_) CloseHandle(wake_);
    if (preroll_) CloseHandle(preroll_);
    wake_ = preroll_ = nullptr;
    callback_ = nullptr;
    context_ = nullptr;
    FreeBuffers();
    current_ = queuedCount_ = 0;
    return S_OK;
}

HRESULT KwNullOutPort::Write(void* data, DWORD frames) {
    WAVEHDR* h = HeaderOf(data);
    if (!h || !data) return E_INVALIDARG;  // not one of this port's buffers
    if (h->dwFlags & WHDR_INQUEUE) return E_ACCESSDENIED;
    EnterCriticalSection(&lock_);
    if (ratio_ != 1.0 && ratio_ > 0 && ratio_ < 2) frames = std::max<DWORD>(DWORD(frames * (2 - ratio_)), 1);
    frames = std::min(frames, capacityFrames_);
    h->dwBufferLength = frames * format_.nBlockAlign;
    bytesWritten_ += h->dwBufferLength;
    framesWritten_ += frames;
    queuedAhead_ += frames;
    ++queuedCount_;
    // Nothing plays it: it is done as soon as it is counted.
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (target_ && queuedAhead_ >= target_) {
        SetEvent(preroll_);
        state_ = kStateRunning;
    }
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT KwNullOutPort::Start(DWORD startMs) {
    if (!(flags_ & NULLPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    startMs_ = startMs;
    if (queuedAhead_ >= target_ || (flags_ & NULLPORT_PAUSED)) {
        state_ = kStateRunning;
        flags_ &= ~NULLPORT_PAUSED;
        flags_ |= NULLPORT_STARTED;
        clockStart_ = KwGetMillisec();
        SetEvent(wake_);
        LeaveCriticalSection(&lock_);
        callback_(this, KWPORTCB_STARTED, context_, 0, nullptr, 0, 0);
        for (const SinkNode& n : sinks_) n.sink->OnStart(this, 0, n.data);
        return S_OK;
    }
    // Not pre-rolled: the worker pre-rolls and then starts.
    state_ = kStatePreroll;
    prerollFailed_ = false;
    flags_ |= NULLPORT_STARTED | NULLPORT_PAUSED;
    SetEvent(wake_);
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT KwNullOutPort::Stop() {
    if (!(flags_ & NULLPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    SetEvent(preroll_);  // a Pause waiting for the pre-roll gives up
    flags_ &= ~(NULLPORT_STARTED | NULLPORT_PAUSED | NULLPORT_NO_MORE);
    state_ = kStateRunning;
    queuedAhead_ = framesWritten_ = bytesWritten_ = 0;
    current_ = queuedCount_ = 0;
    for (WAVEHDR& h : headers_) {
        h.dwFlags = WHDR_PREPARED;
        h.dwBufferLength = 0;
    }
    timeout_ = INFINITE;
    LeaveCriticalSection(&lock_);
    if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
    for (const SinkNode& n : sinks_) n.sink->OnStop(this, 0, 0, n.data);
    return S_OK;
}

HRESULT KwNullOutPort::Pause() {
    if (!(flags_ & NULLPORT_OPEN)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    flags_ &= ~NULLPORT_STARTED;
    flags_ |= NULLPORT_PAUSED;
    if (queuedAhead_ >= target_) {
        LeaveCriticalSection(&lock_);
        for (const SinkNode& n : sinks_) n.sink->OnPause(this, 0, 0, n.data);
        return S_OK;
    }
    prerollFailed_ = false;
    state_ = kStatePreroll;
    ResetEvent(preroll_);
    SetEvent(wake_);
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(preroll_, INFINITE);
    if (prerollFailed_) {
        flags_ &= ~NULLPORT_PAUSED;
        return KWDRV_E_PREROLL;
    }
    for (const SinkNode& n : sinks_) n.sink->OnPause(this, 0, 0, n.data);
    return S_OK;
}

// Pre-roll: fill buffers until the target is queued. A client with no more audio (any answer
// but a failure, 0 included) ends the pre-roll with what it gave.
void KwNullOutPort::PrerollPass() {
    bool startNow = false;
    // Reset before the work, so that a Start made while the pass finishes still wakes it.
    ResetEvent(wake_);
    EnterCriticalSection(&lock_);
    while (state_ == kStatePreroll && (flags_ & (NULLPORT_STARTED | NULLPORT_PAUSED)) &&
           !(flags_ & NULLPORT_NO_MORE)) {
        Reclaim();
        const DWORD free = FreeFrames();
        const LONGLONG asked = LONGLONG(std::min<LONGLONG>(framesPerFill_, free) / (2 - ratio_));
        const LONG r = asked > 0 ? Fill(DWORD(asked)) : 0;
        if (r == -2) {
            prerollFailed_ = true;
            SetEvent(preroll_);
            break;
        }
        if (r <= 0) {
            queuedAhead_ = target_;
            flags_ |= NULLPORT_NO_MORE;
            SetEvent(preroll_);
            startNow = (flags_ & (NULLPORT_STARTED | NULLPORT_PAUSED)) == (NULLPORT_STARTED | NULLPORT_PAUSED);
            break;
        }
        LeaveCriticalSection(&lock_);
        Write(headers_[current_].lpData, DWORD(r));
        EnterCriticalSection(&lock_);
        current_ = (current_ + 1) % headers_.size();
        if (queuedAhead_ >= target_) {
            SetEvent(preroll_);
            startNow = (flags_ & (NULLPORT_STARTED | NULLPORT_PAUSED)) == (NULLPORT_STARTED | NULLPORT_PAUSED);
            break;
        }
    }
    LeaveCriticalSection(&lock_);
    if (startNow) Start(0);
}

// Running: keep the target queued ahead of the clock's position.
void KwNullOutPort::RunningPass() {
    ResetEvent(wake_);
    for (;;) {
        EnterCriticalSection(&lock_);
        if (!(flags_ & NULLPORT_STARTED) || (flags_ & NULLPORT_NO_MORE) || state_ != kStateRunning) {
            LeaveCriticalSection(&lock_);
            break;
        }
        Reclaim();
        queuedAhead_ = std::max<LONGLONG>(framesWritten_ - Position(), 0);
        if (queuedAhead_ >= target_) {
            LeaveCriticalSection(&lock_);
            break;
        }
        LONGLONG n = LONGLONG(framesPerFill_ / (2 - ratio_));
        n = std::max<LONGLONG>(n, minRequest_ / format_.nBlockAlign);
        n -= n % std::max<DWORD>(granularity_, 1);
        n = std::min<LONGLONG>(n, FreeFrames());
        LeaveCriticalSection(&lock_);
        const LONG r = n > 0 ? Fill(DWORD(n)) : 0;
        // Nothing now (0), no more, or a failure: wait for the next pass.
        if (r <= 0) break;
        Write(headers_[current_].lpData, DWORD(r));
        current_ = (current_ + 1) % headers_.size();
    }
    const DWORD rate = format_.nSamplesPerSec;
    const double perBuffer = headers_.empty() ? 0 : double(target_) / headers_.size();
    const LONGLONG ms = rate ? LONGLONG(perBuffer / rate * 10000000.0 + 0.5) / 10000 : 0;
    // At least a millisecond, so a tiny buffer never keeps the worker from sleeping.
    timeout_ = DWORD(std::max<LONGLONG>(ms, 1));
    for (const SinkNode& s : sinks_) s.sink->OnWorkerTick(this, s.data, state_);
}

DWORD WINAPI KwNullOutPort::WorkerThread(void* self) {
    auto* port = static_cast<KwNullOutPort*>(self);
    while (port->flags_ & NULLPORT_OPEN) {
        WaitForSingleObject(port->wake_, port->timeout_);
        if (!(port->flags_ & NULLPORT_OPEN)) break;
        switch (port->state_) {
        case kStatePreroll: port->PrerollPass(); break;
        case kStateRunning: port->RunningPass(); break;
        default: ResetEvent(port->wake_); break;
        }
    }
    return 0;
}

HRESULT KwNullOutPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto* v = static_cast<LONG*>(value);
    const bool open = (flags_ & NULLPORT_OPEN) != 0;
    switch (id) {
    case 0: case 1: case 2: case 3: case 4: case 5:
    case KWPORTPROP_NO_PREROLL: *v = 0; return S_OK;
    case KWPORTPROP_CHANNELS: *v = 2; return S_OK;
    case KWPORTPROP_MEASURED_RATE:
        *static_cast<double*>(value) = measuredRate_;
        return measuredRate_ == 0 ? S_FALSE : S_OK;
    case KWPORTPROP_SAMPLE_ACCURATE: *v = 1; return S_OK;
    case KWPORTPROP_EXTRAPOLATE: *v = extrapolate_; return S_OK;
    case KWPORTPROP_MIN_REQUEST: *v = LONG(minRequest_); return S_OK;
    case KWPORTPROP_GRANULARITY: *v = LONG(granularity_); return S_OK;
    case KWPORTPROP_BUFFER_COUNT:
        *v = open ? LONG(headers_.size()) : LONG(kBufferSetting);
        return open ? S_OK : S_FALSE;
    case KWPORTPROP_BUFFER_FRAMES:
        *v = open ? LONG(framesPerFill_) : 0;
        return open ? S_OK : S_FALSE;
    case KWPORTPROP_BUFFER_SETTING: *v = LONG(kBufferSetting); return S_OK;
    case KWPORTPROP_STATE: *v = LONG(flags_.load()); return S_OK;
    case KWPORTPROP_POSITION_BIAS: *v = bias_; return S_OK;
    default: return S_FALSE;
    }
}

HRESULT KwNullOutPort::SetProperty(DWORD id, const void* value) {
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
    default: hr = S_FALSE; break;
    }
    for (const SinkNode& n : sinks_) n.sink->OnPropertyChange(this, 0, 0, 0, n.data);
    return hr;
}

}  // namespace

IKWAudioOutPort* NullOutPort_Create(UINT deviceId) {
    auto* port = new (std::nothrow) KwNullOutPort(deviceId);
    if (port) port->AddRef();
    return port;
}
