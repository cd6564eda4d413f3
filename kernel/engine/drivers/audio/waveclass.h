// The built-in wave driver class and its wave output port, which meet through the class's
// worker: with the worker, the class opens each port's device with an event in its wait set
// and refills every started port when an event fires; without it each port runs its own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/portshared.h"
#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/sync.h"

class KwWaveDriverClass;
class KwWaveOutDevice;

// The wave port's flags.
constexpr DWORD WAVEPORT_OPEN = 0x1;
constexpr DWORD WAVEPORT_STARTED = 0x2;
constexpr DWORD WAVEPORT_PAUSED = 0x4;
constexpr DWORD WAVEPORT_PACKED24 = 0x20;
constexpr DWORD WAVEPORT_PROP68 = 0x40;
constexpr DWORD WAVEPORT_EXTRAPOLATE = 0x80;
constexpr DWORD WAVEPORT_NOT_ACCURATE = 0x100;
constexpr DWORD WAVEPORT_NO_PREROLL = 0x200;
constexpr DWORD WAVEPORT_LOST = 0x400;  // the device went away this run; reported, pulling ended

// Worker states.
constexpr DWORD WAVEWORKER_IDLE = 0;
constexpr DWORD WAVEWORKER_UNPREPARING = 1;
constexpr DWORD WAVEWORKER_CLOSING = 956;
constexpr DWORD WAVEWORKER_RUNNING = 957;

class CKwWaveOutPort final : public KwComObject<IKWAudioOutPort> {
public:
    static constexpr DWORD kBuffers = 4;

    CKwWaveOutPort(KwWaveDriverClass* owner, UINT deviceId);
    // A port of one channel pair of a multi-channel device: the device owns the wave device
    // and its worker asks the port to render into a stereo block that it interleaves.
    CKwWaveOutPort(KwWaveOutDevice* device, UINT deviceId, UINT pair);
    // Reads the device's name and whether it reports sample-accurate positions (a device's
    // port takes its name from the device).
    HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                   KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(DWORD startMs) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Write(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock*) override { return E_NOTIMPL; }

    // Refills the free buffers through the client. False when the client gave nothing now
    // (no audio, or a failure), so the servicing thread waits a while before asking again.
    bool ServiceBuffers(bool first);
    // Renders up to frames frames into destination through the client; the frames delivered
    // or the client's failure.
    LONG Render(BYTE* destination, DWORD frames, bool first);

    // What the class's worker reads and writes.
    HWAVEOUT wave_ = nullptr;
    HANDLE event_ = nullptr;
    std::atomic<DWORD> flags_{0};
    MMRESULT openResult_ = MMSYSERR_NOERROR;  // of the last device open
    // How long the servicing thread should wait before asking a starved client again (ms).
    DWORD RetryMs() const;

    // What the owner device reads of its port.
    UINT Pair() const { return pair_; }
    const WAVEFORMATEX* Format() const { return &format_.Format; }
    BYTE* Block() { return block_.data(); }
    DWORD BlockFrames() const { return framesPerBuffer_; }

private:
    ~CKwWaveOutPort() override;
    HRESULT QueryFormat(WAVEFORMATEX* format);
    HRESULT OpenDevice();
    HRESULT CorrectedBytes(LONGLONG* bytes);
    void ResetPositionState();
    // Hands a buffer to the device; false when the device is gone (then the loss is reported).
    bool WriteHeader(DWORD index);
    void ReportLost();
    static DWORD WINAPI WorkerThread(void* self);

    HRESULT OpenForDevice(WAVEFORMATEX* format, KWAUDIOPORTCB callback, void* context);

    KwWaveDriverClass* owner_ = nullptr;
    KwWaveOutDevice* device_ = nullptr;  // not referenced: the device owns the port
    UINT deviceId_;
    UINT pair_ = UINT(-1);
    std::string name_;
    std::atomic<DWORD> workerState_{WAVEWORKER_IDLE};
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> timeout_{INFINITE};
    WAVEFORMATEXTENSIBLE format_{};
    WAVEHDR headers_[kBuffers] = {};
    std::vector<BYTE> block_;
    DWORD framesPerBuffer_ = 0;
    DWORD current_ = 0;
    LONG bias_ = 0;
    KwWavePosition position_;
    std::atomic<LONGLONG> bytesWritten_{0};  // read under the position lock, written under the buffer lock
    CRITICAL_SECTION bufferLock_;
    CRITICAL_SECTION positionLock_;
    bool locks_ = false;
};

// The port's buffer service and render, as its owners call them: the class worker and the
// port's own worker service a port's free buffers; the card's fill renders a port's block.
inline bool WaveOutPort_ServiceBuffers(CKwWaveOutPort* port, bool first) { return port->ServiceBuffers(first); }
inline LONG WaveOutPort_Render(CKwWaveOutPort* port, BYTE* destination, DWORD frames, bool first) {
    return port->Render(destination, frames, first);
}

// The state flags of a wave class.
constexpr DWORD WAVECLASS_ACQUIRED = 0x1;
constexpr DWORD WAVECLASS_OPEN = 0x2;
constexpr DWORD WAVECLASS_STARTED = 0x4;
constexpr DWORD WAVECLASS_PAUSED = 0x8;
constexpr DWORD WAVECLASS_INPUT = 0x10;
constexpr DWORD WAVECLASS_OUTPUT = 0x20;
constexpr DWORD WAVECLASS_WORKER = 0x40;

// The wait set holds the class event and one event per port opened through the class.
constexpr DWORD kWaveClassMaxWaits = 32;

class KwWaveDriverClass final : public KwComObject<IKWAudioDriverClass> {
public:
    KwWaveDriverClass() { InitializeCriticalSection(&lock_); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) override {
        settings_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCounts(int* outputs, int* inputs) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, int*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG flag) override;
    LONG STDMETHODCALLTYPE GetClassFlag() override { return (state_ & WAVECLASS_WORKER) ? 0 : 1; }
    HRESULT STDMETHODCALLTYPE AcquireDevices() override;
    HRESULT STDMETHODCALLTYPE ReleaseDevices() override;
    HRESULT STDMETHODCALLTYPE BuildDeviceLists() override;
    HRESULT STDMETHODCALLTYPE SetClientValues(DWORD a, DWORD b) override {
        client_[0] = a;
        client_[1] = b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientValues(DWORD* out) override {
        if (!out) return E_POINTER;
        out[0] = client_[0];
        out[1] = client_[1];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIOCLASSCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE BeginInput() override;
    HRESULT STDMETHODCALLTYPE EndInput() override;
    HRESULT STDMETHODCALLTYPE StartOutput(KWNANOTIME) override;
    HRESULT STDMETHODCALLTYPE StopOutput() override;
    HRESULT STDMETHODCALLTYPE PauseOutput(KWNANOTIME) override;
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetSamplePosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock* clock) override;
    HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID iid, void** out) override {
        return WaveSettingsPage_Create(iid, out);
    }
    HRESULT STDMETHODCALLTYPE EnumDevices(IEnumKWAudioDevice** out) override;
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override;
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override;

    // Services for the class-serviced port. S_FALSE: the class runs no worker.
    HRESULT Worker_OpenPort(CKwWaveOutPort* port, UINT deviceId, const WAVEFORMATEX* format);
    HRESULT Worker_ClosePort(CKwWaveOutPort* port);
    HRESULT Worker_StartOutput();
    bool Worker_IsAbsent() const { return !(state_ & WAVECLASS_WORKER); }

    // The record fill of each built-in class; 0 on success.
    enum class Kind { SoundMapper, Classic, MultiPort, EmulatedWdm, Stereo, Surround };
    HRESULT Fill(Kind kind);

    const std::vector<IKWAudioOutPort*>& OutPorts() const { return outPorts_; }
    HKWMETRIC Settings() const { return settings_; }

private:
    ~KwWaveDriverClass() override;
    HRESULT BuildMapper();
    HRESULT BuildMultiPortDevices(UINT outs);
    HRESULT BuildWaveDevices();
    HRESULT BuildInPorts(bool mapper);
    bool Takes(bool output, UINT index) const;
    void ReleaseOutPorts();
    void Teardown();
    void RemoveWait(HANDLE event);
    static DWORD WINAPI WorkerThread(void* self);
    void RunWorker();

    AUDIODRVMODEL model_ = 0;
    HKWMETRIC settings_ = nullptr;
    std::string name_;
    DWORD kind_ = 0;
    int outputCount_ = 0;
    int inputCount_ = 0;
    bool hasOutList_ = false;
    std::vector<IKWAudioOutPort*> outPorts_;
    std::vector<IKWAudioInPort*> inPorts_;
    std::vector<IKWAudioDevice*> devices_;
    // Worker: the ports whose devices it opened, its wait set, the clock ports.
    std::vector<CKwWaveOutPort*> workerPorts_;
    HANDLE waits_[kWaveClassMaxWaits] = {};
    DWORD waitCount_ = 0;
    std::atomic<DWORD> timeout_{INFINITE};
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> pending_{0};
    CRITICAL_SECTION lock_;
    IKWAudioOutPort* clockOut_ = nullptr;
    IKWAudioOutPort* clockOther_ = nullptr;
    LONG useCount_ = 0;
    bool releasePending_ = false;
    std::atomic<DWORD> state_{0};
    KWAUDIOCLASSCB callback_ = nullptr;
    void* context_ = nullptr;
    WAVEFORMATEX format_{};
    DWORD client_[2] = {};
};
