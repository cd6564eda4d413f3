// The multi-channel wave output device: one wave output device with more than two channels
// offered as stereo output ports, one per channel pair. The device owns the wave device and
// keeps two buffers of the card full from its own worker, which asks every playing port to
// render its stereo block and interleaves the blocks at the ports' channel pairs. The
// surround output device plays the wave mapper the same way, its pairs named after the
// speakers of a channel mask.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/waveclass.h"

// The device's state flags.
constexpr DWORD WAVEDEV_ACQUIRED = 0x1;
constexpr DWORD WAVEDEV_OPEN = 0x2;
constexpr DWORD WAVEDEV_PREPARED = 0x4;
constexpr DWORD WAVEDEV_PAUSED = 0x8;
constexpr DWORD WAVEDEV_STARTING = 0x10;
constexpr DWORD WAVEDEV_RUNNING = 0x20;
constexpr DWORD WAVEDEV_EXTRAPOLATE = 0x40;
constexpr DWORD WAVEDEV_NOT_ACCURATE = 0x80;

// The worker's commands.
constexpr DWORD WAVEDEV_CMD_IDLE = 0;
constexpr DWORD WAVEDEV_CMD_UNPREPARING = 1;
constexpr DWORD WAVEDEV_CMD_OPENING = 955;
constexpr DWORD WAVEDEV_CMD_CLOSED = 956;
constexpr DWORD WAVEDEV_CMD_PLAYING = 957;

// The device client callback's codes, in the order a device goes through them.
enum : DWORD {
    KWDEVCB_OPEN = 0,
    KWDEVCB_OPENED = 1,
    KWDEVCB_PREPARE = 2,
    KWDEVCB_PREPARED = 3,
    KWDEVCB_UNPREPARE = 4,
    KWDEVCB_UNPREPARED = 5,
    KWDEVCB_PREROLL = 6,
    KWDEVCB_PREROLLED = 7,
    KWDEVCB_START = 8,
    KWDEVCB_STARTED = 9,
    KWDEVCB_STOP = 10,
    KWDEVCB_STOPPED = 11,
};

class KwWaveOutDevice : public KwComObject<IKWAudioDevice> {
public:
    static constexpr DWORD kBuffers = 2;

    KwWaveOutDevice(KwWaveDriverClass* owner, UINT deviceId);

    // Reads the caps, names the device and makes its ports (channels / 2 stereo outputs).
    virtual HRESULT InitDevice(WORD channels);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDevice);
    }
    HRESULT STDMETHODCALLTYPE QueryDriverObject(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Acquire() override;
    HRESULT STDMETHODCALLTYPE Unacquire() override;
    HRESULT STDMETHODCALLTYPE ResetDriver() override { return S_OK; }
    LONG STDMETHODCALLTYPE IsFree() override { return (flags_ & WAVEDEV_ACQUIRED) ? 0 : 1; }
    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD mask) override {
        mask_ = mask;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetDeviceValue() override { return mask_; }
    HRESULT STDMETHODCALLTYPE ShowConfigureDialog(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) override;
    HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE SetBufferDuration(KWNANOTIME time) override {
        bufferTime_ = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizes(int* min, int* max, int* preferred, int* granularity) override;
    HRESULT STDMETHODCALLTYPE SetBufferSize(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE AllocateBuffers() override;
    HRESULT STDMETHODCALLTYPE FreeBuffers() override;
    HRESULT STDMETHODCALLTYPE Play() override;
    HRESULT STDMETHODCALLTYPE Reset() override { return Halt(WAVEDEV_PAUSED | WAVEDEV_STARTING); }
    HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE Stop() override { return Halt(WAVEDEV_PAUSED | WAVEDEV_RUNNING); }
    HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override;
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override;
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }

    // Services of the device's ports.
    // Whether the card can play the port's format at the port's channel pair.
    virtual HRESULT QueryPortFormat(WAVEFORMATEX* format, UINT pair);
    // The name of the port of a channel pair ("<device> 3/4"); empty when it has none.
    virtual std::string PortName(UINT pair, bool input) const;
    // The port's stereo block for one buffer duration at the port's rate (the frames set).
    HRESULT AllocPortBuffer(UINT pair, const WAVEFORMATEX* portFormat, std::vector<BYTE>* block, DWORD* frames);
    // Takes the port out of the next fill, under the lock the worker renders under.
    HRESULT DeactivatePort(std::atomic<DWORD>* portFlags);

    const std::vector<CKwWaveOutPort*>& OutPorts() const { return outPorts_; }
    const std::vector<IKWAudioInPort*>& InPorts() const { return inPorts_; }

protected:
    ~KwWaveOutDevice() override;

    // The stream format Prepare opens the card with, for the given channels.
    virtual HRESULT StreamFormat(WORD channels);
    // Whether the worker runs at the highest priority once the card is prepared.
    virtual bool RaisesPriority() const { return true; }
    // Whether every buffer refilled in one pass is marked the first render of a buffer, or
    // only the first of the pass.
    virtual bool MarksEveryBuffer() const { return true; }
    // The channels Prepare opens: the highest open pair and all below it.
    virtual WORD StreamChannels() const;

    // Makes the output ports of pairs 0 .. pairs - 1 (an existing list is released first).
    HRESULT MakeInPorts(UINT pairs);
    HRESULT MakeOutPorts(UINT pairs);
    void ReleaseOutPorts();
    // Sets the accuracy flags from the caps' support bits.
    void SetAccuracy(DWORD support);

    KwWaveDriverClass* owner_;  // not referenced
    UINT deviceId_;
    UINT inputId_ = UINT(-1);
    std::string name_;
    std::atomic<DWORD> flags_{0};
    DWORD mask_ = 0;
    WAVEFORMATEXTENSIBLE format_{};
    std::vector<CKwWaveOutPort*> outPorts_;
    std::vector<IKWAudioInPort*> inPorts_;

private:
    HRESULT Halt(DWORD clear);
    HRESULT Notify(DWORD code) { return callback_ ? callback_(this, code, context_, 0, 0) : S_OK; }
    HRESULT PrepareFailed(HRESULT hr) {
        FreeBuffers();
        return hr;
    }
    // Mixes every playing port into one interleaved buffer; the frames to play or a port's
    // failure.
    // The ports' blocks interleaved into one card buffer; with failOnPort (the pre-roll) a
    // port's failure is the answer, else that port is silence.
    LONG FillBuffer(BYTE* destination, DWORD frames, bool first, bool failOnPort);
    // Fills and queues one header; false when the card did not take it.
    bool WriteHeader(WAVEHDR& header, DWORD frames);
    void Refill();
    void ResetPositionState();
    HRESULT PositionCore(LONGLONG* frames);
    static DWORD WINAPI WorkerThread(void* self);

    LONG useCount_ = 0;
    bool releasePending_ = false;  // the last release came while open: the close gives it up
    CRITICAL_SECTION positionLock_;
    CRITICAL_SECTION bufferLock_;
    KwWavePosition position_;
    std::atomic<LONGLONG> bytesWritten_{0};  // since the last pre-roll; read under the position lock
    HWAVEOUT wave_ = nullptr;
    KWAUDIODEVICECB callback_ = nullptr;
    void* context_ = nullptr;
    KWNANOTIME bufferTime_ = 0;
    DWORD totalFrames_ = 0;
    DWORD framesPerBuffer_ = 0;
    WAVEHDR headers_[kBuffers] = {};
    std::vector<BYTE> block_;
    DWORD next_ = 0;
    HANDLE event_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> command_{WAVEDEV_CMD_IDLE};
};

// The surround output device on the wave mapper ("Surround Mapper"), 5.1 until a client sets
// another channel mask.
KwWaveOutDevice* SurroundDev_Create(KwWaveDriverClass* owner);
// A multi-port device of a wave output device, initialised with its channels; null when it
// cannot be made.
KwWaveOutDevice* WaveOutDev_Create(KwWaveDriverClass* owner, UINT deviceId, WORD channels, HRESULT* result);
// The name of the card's channel pair `pair`, of its input side when `input`.
std::string WaveOutDev_MakePortName(const KwWaveOutDevice* device, UINT pair, bool input);
