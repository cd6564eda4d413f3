// Record ports: the mixer's handle on one input port of its driver (IKWMixerOut). A record
// port opens, starts and stops its input port, lines the recorded blocks up with the
// engine's timeline (record offset, measured latency, skipped lead-in, loop recording, the
// end of the run) and hands them to one client, the mixer's record relay. The blocks arrive
// on the input port's worker thread; everything else runs on the thread that drives the
// mixer. What the worker reads and the driver may change while it runs (loop region,
// position offset, end) is kept under the port's lock so that it is seen whole.
#pragma once

#include <mutex>
#include <vector>

#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/comobject.h"

struct IKWMixer;
struct IKWMixerOut;
class KwMixer;

DEFINE_GUID(IID_IKWMixerOut, 0xCBBB1D76, 0x20B9, 0x11D1, 0x82, 0x6D, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

// The record port's callback to its client: (port, message, context, data, flags, position,
// frames).
using KWRECORDPORTCB = LONG (*)(IKWMixerOut* port, LONG message, void* context, void* data, DWORD flags,
                                LONGLONG position, DWORD frames);

// Messages of a record port to its client (the mixer's callback codes).
constexpr LONG KWREC_CLOSED = 0x29;
constexpr LONG KWREC_STOPPED = 0x2A;
constexpr LONG KWREC_OPENED = 0x2B;
constexpr LONG KWREC_OPENING = 0x2D;  // answering 0 refuses the open
constexpr LONG KWREC_BUFFERING = 0x2E;
constexpr LONG KWREC_MONITOR_BLOCK = 0x2F;
constexpr LONG KWREC_BLOCK = 0x30;
constexpr DWORD KWREC_FOR_RECORDING = 0x80000000u;

// State word bits of a record port.
constexpr DWORD KWRECPORT_CLIENT = 1u << 0;
constexpr DWORD KWRECPORT_OPEN = 1u << 1;
constexpr DWORD KWRECPORT_RUNNING = 1u << 3;
constexpr DWORD KWRECPORT_MONITORING = 1u << 4;

// The type code of a record port, and its properties.
constexpr LONG KWRECPORT_TYPE = 8;
constexpr DWORD KWRECPROP_81 = 0x81;
constexpr DWORD KWRECPROP_AUTO_LATENCY = 0x90;
constexpr DWORD KWRECPROP_OFFSET = 0x91;  // 64-bit, 100-ns units
constexpr DWORD KWRECPROP_PORT_RESERVED = 0x73;
constexpr DWORD KWRECPROP_PORT_PACKED24 = 0x74;

struct IKWMixerOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual LONG STDMETHODCALLTYPE GetType() = 0;
    virtual LONG STDMETHODCALLTYPE GetKind() = 0;
    virtual LONG STDMETHODCALLTYPE GetAssignment() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAssignment(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputSwitch(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInputSwitch() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputLevelInfo(DWORD* steps, DWORD* minimum) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputLevels(const DWORD* levels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputLevels(DWORD* levels) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputPeaks(float* peaks, LONGLONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClient(const WAVEFORMATEX* format, KWRECORDPORTCB callback,
                                                void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearClient() = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(BOOL monitor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartMonitor() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopMonitor() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoop(DWORD, DWORD, const _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRecordTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRecordPosition(LONGLONG* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
};

class KwRecordPort : public KwComObject<IKWMixerOut> {
public:
    // A port of mixer over input (a reference is taken; null input: nothing attached).
    static KwRecordPort* Construct(KwMixer* mixer, IKWAudioInPort* input);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetType() override { return KWRECPORT_TYPE; }
    LONG STDMETHODCALLTYPE GetKind() override { return 0; }
    LONG STDMETHODCALLTYPE GetAssignment() override { return assignment_; }
    HRESULT STDMETHODCALLTYPE SetAssignment(LONG value) override;
    HRESULT STDMETHODCALLTYPE GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) override;
    HRESULT STDMETHODCALLTYPE SetInputSwitch(DWORD on) override;
    HRESULT STDMETHODCALLTYPE QueryInputSwitch() override;
    HRESULT STDMETHODCALLTYPE GetInputLevelInfo(DWORD* steps, DWORD* minimum) override;
    HRESULT STDMETHODCALLTYPE SetInputLevels(const DWORD* levels) override;
    HRESULT STDMETHODCALLTYPE GetInputLevels(DWORD* levels) override;
    HRESULT STDMETHODCALLTYPE Reserved2() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetInputPeaks(float* peaks, LONGLONG* out) override;
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report) override;
    HRESULT STDMETHODCALLTYPE SetClient(const WAVEFORMATEX* format, KWRECORDPORTCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE ClearClient() override;
    HRESULT STDMETHODCALLTYPE Open(BOOL monitor) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE StartMonitor() override;
    HRESULT STDMETHODCALLTYPE StopMonitor() override;
    HRESULT STDMETHODCALLTYPE Start(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Reset(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLoop(DWORD, DWORD, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetRecordTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE GetRecordPosition(LONGLONG* position) override;
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }

    // Frames to skip at the start of a run, in samples; the difference to the old offset
    // moves the skip still pending while the port runs.
    HRESULT SetPositionOffset(LONGLONG samples);
    // The end of the run (100 ns): blocks stop there and the record position stays there.
    // 0, negative or the engine's no-end value: recording runs on until stopped.
    HRESULT SetEndTime(LONGLONG time);
    DWORD State() const { return state_; }
    IKWAudioInPort* Input() const { return input_; }

protected:
    KwRecordPort() = default;
    ~KwRecordPort() override;

private:
    static LONG InputCallback(IKWAudioInPort* port, DWORD code, void* context, DWORD index, void* data, DWORD frames);
    LONG OnBlock(BYTE* data, DWORD frames);
    // Step after the lead-in: loop folding, pending skip, end; then the client.
    void Deliver(BYTE* data, DWORD frames, LONG message, DWORD flags);
    LONG Tell(LONG message, void* data = nullptr, DWORD flags = 0, LONGLONG position = 0, DWORD frames = 0);
    HRESULT OpenSteps(BOOL monitor);
    LONGLONG MeasureLatency();
    LONGLONG ToSamples(LONGLONG time) const;
    void PrepareLeadIn();
    LONGLONG EndSamples() const { return endSamples_ > 0 ? endSamples_ : KWENGINE_NO_END; }

    KwMixer* mixer_ = nullptr;
    IKWAudioInPort* input_ = nullptr;
    DWORD state_ = 0;
    LONG assignment_ = -1;
    DWORD property81_ = 0;
    DWORD inputSwitch_ = 0;
    WAVEFORMATEX portFormat_ = {};
    WAVEFORMATEX openFormat_ = {};
    WAVEFORMATEX clientFormat_ = {};
    KWRECORDPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    DWORD channels_ = 0;
    char name_[32] = {};

    // Read by the worker while the port runs: under lock_.
    std::recursive_mutex lock_;
    LONGLONG deviceBase_ = 0;
    LONGLONG startPosition_ = 0;
    LONGLONG endSamples_ = 0;
    LONGLONG endTime_ = 0;
    LONGLONG position_ = 0;
    LONGLONG positionOffset_ = 0;
    LONGLONG pendingSkip_ = 0;
    LONGLONG offsetSamples_ = 0;
    DWORD autoLatency_ = 1;
    LONGLONG offsetTime_ = 0;
    bool firstBlockDone_ = false;
    _tag_looppoint loop_ = {};
    DWORD passes_ = 0;
    LONG openCount_ = 0;
    // Silence for a negative lead-in, made before the run so the worker never allocates.
    std::vector<BYTE> leadIn_;
};

// The mixer's record side needs the driver's position to measure the input's latency.
HRESULT KwMixer_GetDevicePosition(KwMixer* mixer, LONGLONG* frames);
