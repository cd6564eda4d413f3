// The MME wave output port: one wave output device (or the mapper) played through any number
// of buffers by the port's own worker, which can stretch or shrink the client's audio a
// little so that the device keeps pace with another clock: a reference clock, another
// output port, or the device's own nominal rate. The drift ratio r asks the client for
// n / (2 - r) frames for every n device frames and stretches what comes to n. The null port
// is the same port without a device.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "kernel/audio/resample.h"
#include "kernel/engine/drivers/audio/portshared.h"
#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/engine/drivers/clockapi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/sync.h"

constexpr DWORD MMEPORT_OPEN = 0x1;
constexpr DWORD MMEPORT_STARTED = 0x2;
constexpr DWORD MMEPORT_PAUSED = 0x4;  // paused, or a start waits for the pre-roll
constexpr DWORD MMEPORT_NO_MORE = 0x80;

constexpr DWORD MMEPORT_CLOSED = 0;
constexpr DWORD MMEPORT_CLOSING = 1;
constexpr DWORD MMEPORT_PREROLL = 3;
constexpr DWORD MMEPORT_IDLE = 955;
constexpr DWORD MMEPORT_CLOSING_DEVICE = 956;
constexpr DWORD MMEPORT_RUNNING = 957;

constexpr DWORD MMEPORT_STARVED_POLL_MS = 100;
// The longest a Pause waits for the worker's pre-roll (at least; longer for long latencies).
constexpr DWORD MMEPORT_PREROLL_WAIT_MS = 2000;

constexpr HRESULT MMEPORT_E_BADRATIO = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT MMEPORT_E_RATIOBELOWMIN = static_cast<HRESULT>(0x80030100u);

class CKwMmeWaveOutPort : public KwComObject<IKWAudioOutPort> {
public:
    explicit CKwMmeWaveOutPort(UINT deviceId) : deviceId_(deviceId) {
        format_.Format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        InitializeCriticalSection(&bufferLock_);
        InitializeCriticalSection(&positionLock_);
    }
    // Reads the device's caps: its name, and whether positions need extrapolating.
    virtual HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) override {
        return sinks_.Advise(sink, data, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return sinks_.Unadvise(cookie); }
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

protected:
    ~CKwMmeWaveOutPort() override;

    // What a port without a device does differently.
    // Takes the format to open (checked by the device), written back for the caller.
    virtual HRESULT TakeFormat(WAVEFORMATEX* format);
    // Opens and prepares the device for the buffers, paused; the buffers were laid out.
    virtual HRESULT OpenDevice();
    // Gives the buffers back and closes the device (under the buffer lock).
    virtual void CloseDevice();
    // Hands one buffer to the device.
    virtual MMRESULT QueueBuffer(WAVEHDR& header);
    // Stretches a buffer about to be written by the drift ratio; the frames it now holds.
    virtual DWORD StretchWritten(BYTE* buffer, DWORD frames);
    // Stops the device clock for a pause; the frames still queued ahead are counted again.
    virtual HRESULT PauseDevice(bool wasPlaying);
    // The play position in frames; 0 while neither started nor paused.
    virtual LONGLONG PlayPosition();
    // How long the worker waits after a running pass.
    virtual DWORD PassTimeout(bool noneQueued) const;
    // The properties only a device answers or takes; false for any other.
    virtual bool DeviceProperty(DWORD id, LONG* value);
    virtual bool SetDeviceProperty(DWORD id, LONG value);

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
    MMRESULT WriteLocked(WAVEHDR& h, DWORD frames);
    // Once per run, without the buffer lock: the client hears that the device is gone.
    void ReportLost();
    // Asks the client for frames into buffer index behind the `used` frames it holds (the
    // worker, with or without the lock).
    LONG Fill(DWORD index, DWORD used, DWORD frames);
    DWORD Stretch(BYTE* buffer, DWORD frames);
    // Seeds the ratio from the last measurements and keeps it within its range.
    void SeedRatio(bool clamp);
    void ClampRatio() { ratio_ = std::clamp(ratio_, 0.1, 2.0 - minRatio_); }
    void UpdateDrift();
    void ResetPositionState();
    void FreeAll();
    void EndWorker();
    // Start, or from the worker (epoch given) only while that run still waits for its start.
    HRESULT StartRun(DWORD startMs, const DWORD* epoch);
    void PrerollPass();
    void RunningPass();
    static DWORD WINAPI WorkerThread(void* self);
    template <class Call>
    void Notify(Call call) {
        sinks_.Notify(call);
    }

    UINT deviceId_;
    std::string name_;
    WAVEOUTCAPSA caps_{};
    CRITICAL_SECTION bufferLock_;
    CRITICAL_SECTION positionLock_;
    std::atomic<DWORD> flags_{0};
    std::atomic<bool> prerollFailed_{false};
    std::atomic<bool> lost_{false};  // the device went away this run; pulling has ended
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    LONG bias_ = 0;
    WAVEFORMATEXTENSIBLE format_{};
    // Worker.
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    HANDLE preroll_ = nullptr;
    // Set while no fill is in the client: a Stop waits for it before its stop notice.
    HANDLE fillIdle_ = nullptr;
    DWORD workerId_ = 0;
    // Counts stops (under the buffer lock): a fill begun before one is not queued after it.
    DWORD runEpoch_ = 0;
    std::atomic<DWORD> timeout_{INFINITE};
    std::atomic<DWORD> state_{MMEPORT_CLOSED};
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
    KwWavePosition position_;
    std::atomic<LONGLONG> bytesWritten_{0};  // read under the position lock, written under the buffer lock
    // Timing of the drift measurement.
    DWORD startTime_ = 0;  // reference-clock ms
    DWORD startArgMs_ = 0;  // as Start was given it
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
    KwPortSinks sinks_;
    IKWAudioOutPort* linkOut_ = nullptr;
    IKWAudioInPort* linkIn_ = nullptr;
    bool selfLinked_ = false;
    bool noResample_ = false;
    IKWClock* clock_ = nullptr;
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;
    HWAVEOUT wave_ = nullptr;
};
