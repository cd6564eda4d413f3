// The DV source filter: a minimal push source with one output pin, its own allocator and
// samples, and a streaming thread that time-stamps queued DV frames and hands them to the
// connected DV device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshowgraph.h"
#include "videodrvs/vidout/dvframe.h"

// The audio sources of a print: a format query and a read of sample frames at a position.
DEFINE_GUID(IID_IKwDVAudioSource, 0x5C2E8A41, 0x7B3D, 0x4F20, 0x9E, 0x61, 0x2A, 0x8C, 0x4D, 0x17, 0xB0, 0x93);
struct IKwDVAudioSource : IUnknown {
    // Copies the source's format into `format` (at most `size` bytes).
    virtual HRESULT STDMETHODCALLTYPE GetFormat(void* format, int size) = 0;
    // Copies up to `count` sample frames from `position` into `buffer`; `*copied` gets how many.
    virtual HRESULT STDMETHODCALLTYPE Read(LONGLONG position, int count, void* buffer, int* copied) = 0;
};

// Deliver flags.
constexpr DWORD DVDELIVER_SILENCE = 1;   // fill the frame's audio with silence
constexpr DWORD DVDELIVER_NOWAKE = 2;    // queue without waking the streaming thread
constexpr DWORD DVDELIVER_NOWAIT = 4;    // S_FALSE at once when no sample is free
constexpr DWORD DVDELIVER_AUDIO = 8;     // audio from the given source

// A frame that found no free sample within two frame durations (the device stopped taking
// frames) is dropped and counted, and delivery answers this.
constexpr HRESULT VIDOUT_E_FRAMEDROPPED = static_cast<HRESULT>(0x8004022Eu);

class CKwMiniAllocator;
class CKwMiniFilter;

class CKwMiniPin final : public IPin {
public:
    explicit CKwMiniPin(CKwMiniFilter* filter);
    ~CKwMiniPin();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    HRESULT Active(BOOL active);
    BOOL IsConnected() const { return peer_ != nullptr; }
    const DVINFO& ConnectionInfo() const { return info_; }
    ULONG SampleSize() const { return sampleSize_; }
    IMemInputPin* Input() const { return input_; }
    CKwMiniAllocator* Allocator() const { return allocator_; }

private:
    CKwMiniFilter* filter_;
    IPin* peer_ = nullptr;
    IMemInputPin* input_ = nullptr;
    CKwMiniAllocator* allocator_ = nullptr;
    AM_MEDIA_TYPE type_{};
    DVINFO info_{};
    ULONG sampleSize_ = 0;
    bool flushing_ = false;
};

class CKwMiniFilter final : public IBaseFilter {
public:
    CKwMiniFilter();
    ~CKwMiniFilter();
    HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

    HRESULT DeliverFrame(const BYTE* frame, int size, DWORD flags, DvClock* clock, const DvVauxOverride* vaux,
                         IKwDVAudioSource* audio, const WAVEFORMATEX* format, LONGLONG start, int count);
    HRESULT Flush();
    HRESULT GetPinCount(int* count);
    HRESULT GetPin(int index, IPin** pin);

    // Frames dropped because the device stopped taking them.
    LONGLONG DroppedFrames() const { return dropped_.load(); }
    LONGLONG FramesSent() const { return sent_.load(); }
    REFERENCE_TIME FrameDuration() const { return duration_; }

private:
    void StreamingThread();
    void ReleaseQueue();
    void ResetFormat();

    std::atomic<ULONG> refs_{1};
    std::mutex stateLock_;  // held by DeliverFrame and state changes
    std::atomic<FILTER_STATE> state_{State_Stopped};
    IFilterGraph* graph_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
    IReferenceClock* clock_ = nullptr;
    CKwMiniPin* pin_ = nullptr;
    // format facts
    int frameSize_ = 0;
    REFERENCE_TIME duration_ = 0;
    int sequencesPerHalf_ = 0;
    int bytesPerHalf_ = 0;
    BOOL is625_ = FALSE;
    DWORD sampleRate_ = 0;
    int minimumSamples_ = 0;
    DWORD aaux_[4] = {};
    // stream
    std::atomic<REFERENCE_TIME> streamTime_{0};
    std::atomic<ULONGLONG> frameCounter_{0};
    ULONGLONG delivered_ = 0;  // frames queued since the pause, under the state lock
    std::mutex queueLock_;
    std::condition_variable wake_;
    bool wakeSignalled_ = false;
    std::deque<IMediaSample*> queue_;
    std::thread thread_;
    bool threadStarted_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<LONGLONG> dropped_{0};
    std::atomic<LONGLONG> sent_{0};
    std::vector<BYTE> audioBuffer_;
};

// The allocator's private wait: a sample within `timeoutMs` milliseconds (negative: without
// bound), 0x8004022E when none came free.
HRESULT MiniAllocator_GetBuffer(CKwMiniAllocator* allocator, IMediaSample** sample, int timeoutMs);
