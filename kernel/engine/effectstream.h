// The effect stream: a bus's effect chain (an FX graph) run as a stream. Process feeds the
// bus's dry block into the graph and hands back, in place, the processed output the graph has
// delivered so far (the graph delivers through its callback, on its own thread or inside the
// feed, and may hold audio back for its latency); what was not processed yet keeps the dry
// input. Read takes held-back output later (a bus drains a chain's tail with it), and the
// stream measures how long a chain keeps sounding after its input falls silent.
// Threads: Open, Close, Seek, Stop, Pause and the graph set-up run on the caller's thread, each
// waiting for the block being rendered (blocks that come meanwhile pass dry); Process and Read
// on the mixing thread, where they allocate nothing (the output queue is sized at Open) and
// hold the queue's lock only for a copy.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/fxgraph.h"

struct IReferenceClock;

DEFINE_GUID(IID_IKWEffectStream, 0x2CFD7912, 0x2255, 0x11D3, 0x87, 0xAE, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

// The graph's notifications other than its output, passed on with the stream's context.
using KWEFFECTNOTIFYPROC = HRESULT (*)(void* context, IKWGraphBuilder* graph, DWORD code, ULONG_PTR a, ULONG_PTR b,
                                       ULONG_PTR c, ULONG_PTR d);

// What a tail measurement reports to: the range of frames it will process, then the frames
// processed so far (KWE_CANCELLED from either stops it).
struct IKwTailProgress {
    virtual HRESULT SetRange(LONGLONG first, LONGLONG last) = 0;
    virtual HRESULT SetProgress(LONGLONG done) = 0;
};

struct IKWEffectStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGraph(IKWGraphBuilder** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGraph(IKWGraphBuilder* graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, LONGLONG latency, IReferenceClock* site,
                                          BOOL bypassWhenStarved) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenWithOutputFormat(const WAVEFORMATEX* format, WAVEFORMATEX* output,
                                                          LONGLONG latency, IReferenceClock* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause(BOOL flag) = 0;
    // 1 when the chain holds audio back (the stream starved on a block of silence), else 0.
    virtual HRESULT STDMETHODCALLTYPE ProbeDelay() = 0;
    // Frames the chain keeps sounding after its input stops, found by running a second of a
    // test signal and then silence until silentRun silent frames follow one another (at most
    // 31 seconds; 30 seconds when it never falls silent). S_FALSE when the tail is 0.
    virtual HRESULT STDMETHODCALLTYPE MeasureTail(REFGUID kind, const WAVEFORMATEX* format, LONGLONG* frames,
                                                 IReferenceClock* site, IKwTailProgress* progress,
                                                 LONGLONG silentRun) = 0;
    // Processes a block in place: the frames at its start that are processed output (the rest
    // stays dry). newPosition: the block does not follow the last one.
    virtual LONG STDMETHODCALLTYPE Process(void* buffer, LONGLONG position, LONG frames, BOOL newPosition) = 0;
    // The same into a destination in the output format.
    virtual LONG STDMETHODCALLTYPE ProcessConvert(void* destination, const void* source, LONGLONG position, LONG frames,
                                                  BOOL newPosition) = 0;
    // Copies up to frames of queued output; the frames copied (0: none waiting).
    virtual LONG STDMETHODCALLTYPE Read(void* buffer, LONG frames) = 0;
    virtual LONG STDMETHODCALLTYPE GetQueuedFrames() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNotify(KWEFFECTNOTIFYPROC callback, void* context) = 0;
};

class KwEffectStream : public KwComObject<IKWEffectStream> {
public:
    KwEffectStream();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetGraph(IKWGraphBuilder** out) override;
    HRESULT STDMETHODCALLTYPE SetGraph(IKWGraphBuilder* graph) override;
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, LONGLONG latency, IReferenceClock* site,
                                  BOOL bypassWhenStarved) override;
    HRESULT STDMETHODCALLTYPE OpenWithOutputFormat(const WAVEFORMATEX* format, WAVEFORMATEX* output, LONGLONG latency,
                                                  IReferenceClock* site) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause(BOOL flag) override;
    HRESULT STDMETHODCALLTYPE ProbeDelay() override;
    HRESULT STDMETHODCALLTYPE MeasureTail(REFGUID kind, const WAVEFORMATEX* format, LONGLONG* frames,
                                         IReferenceClock* site, IKwTailProgress* progress, LONGLONG silentRun) override;
    LONG STDMETHODCALLTYPE Process(void* buffer, LONGLONG position, LONG frames, BOOL newPosition) override;
    LONG STDMETHODCALLTYPE ProcessConvert(void* destination, const void* source, LONGLONG position, LONG frames,
                                          BOOL newPosition) override;
    LONG STDMETHODCALLTYPE Read(void* buffer, LONG frames) override;
    LONG STDMETHODCALLTYPE GetQueuedFrames() override;
    HRESULT STDMETHODCALLTYPE SetNotify(KWEFFECTNOTIFYPROC callback, void* context) override;

    // Set-up by the owning bus before it attaches or opens.
    void SetGraphProperty(LONG value) { property1_ = value; }
    void SetLatency(LONGLONG latency) { latency_ = latency; }
    void SetSite(IReferenceClock* site);
    bool IsOpen() const { return open_; }
    // The chain it runs (no reference; null before one is set or made).
    IKWGraphBuilder* Graph() const { return graph_; }
    bool IsStarved() const { return starved_.load(std::memory_order_acquire); }
    // Output buffers given back unread because the queue was full (it does not grow while
    // the mix runs).
    LONGLONG Dropped() const { return dropped_.load(); }
    // The graph's value 2 (its plug-in count), 0 without a graph.
    LONG GraphValue() const;

protected:
    ~KwEffectStream() override;

private:
    struct Entry {
        LONG bytes;
        LONG remaining;
        BYTE* data;
        IMediaSample* sample;
        LONGLONG tag;
    };
    static HRESULT GraphCallback(IKWGraphBuilder* graph, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                 ULONG_PTR c, ULONG_PTR d);
    HRESULT OnGraph(DWORD code, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d);
    HRESULT Configure(IKWGraphBuilder* graph);
    void Detach();
    void TakeApart();
    void Append(IMediaSample* sample, BYTE* data, LONG bytes);
    void EmptyQueue();
    LONG Feed(const BYTE* data, LONG frames);
    LONG Run(void* destination, const void* source, LONGLONG position, LONG frames, BOOL newPosition);
    LONG QueuedFramesLocked() const;
    // The hand-off between a block being rendered and a swap or close of what it reads: the
    // render side enters unless a hold is on; a hold waits until the render in progress has
    // left, and blocks rendered meanwhile pass dry.
    bool EnterRender();
    void LeaveRender();
    void HoldRender();
    void ReleaseRender();

    WAVEFORMATEX input_ = {};
    WAVEFORMATEX output_ = {};
    LONGLONG latency_ = 100000;
    IReferenceClock* site_ = nullptr;
    bool bypassWhenStarved_ = false;
    std::atomic<bool> starved_{false};
    bool open_ = false;
    bool paused_ = false;
    bool outputWanted_ = false;
    IKWGraphBuilder* graph_ = nullptr;
    LONG property1_ = 32;

    std::atomic<int> rendering_{0};
    std::atomic<int> holding_{0};
    mutable std::mutex queueLock_;
    std::unique_ptr<Entry[]> queue_;
    LONG capacity_ = 1024;
    LONG head_ = 0;
    LONG count_ = 0;
    std::atomic<bool> newPosition_{false};
    std::atomic<bool> flushPending_{false};
    LONG tag_ = 0;
    LONGLONG position_ = 0;
    std::atomic<LONGLONG> dropped_{0};

    KWEFFECTNOTIFYPROC notify_ = nullptr;
    void* notifyContext_ = nullptr;
};
