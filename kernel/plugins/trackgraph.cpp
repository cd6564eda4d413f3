// The track graph over one FX chain: frame positions to chain times, the caller's block cut
// into the chain's buffers, the chain's outputs queued as they come back (under the queue's
// lock, since a plug-in may deliver from a thread of its own) and copied out to the caller,
// late chains, discontinuities and the tail measurement; and the per-frame silence test.
// Processing runs on the track's streaming thread and allocates only when the queue grows.
#include "kernel/plugins/trackgraph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/audio/convert.h"
#include "kernel/audio/samplevalue.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/errors.h"
#include "kernel/media/archives/archcommon.h"
#include "kernel/plugins/fxgraphobj.h"
#include "platform/sync.h"

namespace {

constexpr LONG kQueueStart = 1024;
constexpr LONG kQueueGrowth = 256;
constexpr LONGLONG kDefaultDuration = 100000;  // 10 ms
constexpr LONG kMaxFilters = 32;
constexpr WORD kPrivateWord = 0xFE00;   // a frame is silent when its first 32-bit word is 0
constexpr WORD kPrivateByte = 0xFE01;   // a frame is silent when its first byte is 0
constexpr WORD kPrivatePcm = 0xFE02;    // read as PCM

// A 100-ns time of a frame position, to the nearest unit (0 at a rate of 0).
LONGLONG FramesToTime(LONGLONG frames, DWORD rate) {
    return rate ? LONGLONG(double(frames) * 1e7 / double(rate) + 0.5) : 0;
}

struct QueueEntry {
    LONG total;
    LONG unread;
    BYTE* data;
    IMediaSample* sample;
};

// Releases a graph's automation, clock and the reference the track graph held. The chain is
// stopped and disconnected first, so nothing it still holds comes out to a track graph that
// let it go (or no longer exists).
void DetachGraph(IKWGraphBuilder* graph) {
    graph->SetAutomationCallback(nullptr, nullptr);
    graph->SetSyncSource(nullptr);
    graph->Stop(FALSE);
    graph->Disconnect();
    graph->Release();
}

class CKwTrkGraph final : public KwComObject<IKwTrkGraph> {
public:
    CKwTrkGraph() { InitializeCriticalSection(&lock_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwTrkGraph);
    }
    HRESULT STDMETHODCALLTYPE GetGraph(IKWGraphBuilder** out) override;
    HRESULT STDMETHODCALLTYPE SetGraph(IKWGraphBuilder* graph) override;
    HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX* format, LONGLONG duration, IReferenceClock* clock,
                                   BOOL passThroughWhenLate) override {
        return Initialize(format, nullptr, duration, clock, passThroughWhenLate);
    }
    HRESULT STDMETHODCALLTYPE InitWithOutputFormat(const WAVEFORMATEX* format, WAVEFORMATEX* output, LONGLONG duration,
                                                   IReferenceClock* clock) override {
        if (!output) return E_POINTER;
        return Initialize(format, output, duration, clock, FALSE);
    }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE StopChain(BOOL sendEndOfStream) override;
    HRESULT STDMETHODCALLTYPE HasLatency() override;
    HRESULT STDMETHODCALLTYPE MeasureTail(GUID reserved, const WAVEFORMATEX* format, LONGLONG duration, LONG* tail,
                                          IKwProgress* progress) override;
    HRESULT STDMETHODCALLTYPE ProcessInPlace(void* buffer, LONGLONG position, LONG frames,
                                             BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE Process(void* output, LONG outputFrames, const void* input, LONGLONG position,
                                      LONG inputFrames, BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, LONG frames) override;
    LONG STDMETHODCALLTYPE GetAvailableFrames() override;
    HRESULT STDMETHODCALLTYPE SetAutomationCallback(KWFXAUTOMATIONPROC callback, void* context) override {
        automation_ = callback;
        automationContext_ = context;
        return S_OK;
    }

private:
    // The last reference frees everything still held: the queue and its outputs, the chain
    // and the clock, so a client that skips a step leaks nothing.
    ~CKwTrkGraph() override {
        if (initialized_) Close();
        if (graph_) DetachGraph(graph_);
        KwReleaseAndClear(clock_);
        DeleteCriticalSection(&lock_);
    }
    HRESULT Initialize(const WAVEFORMATEX* format, WAVEFORMATEX* output, LONGLONG duration, IReferenceClock* clock,
                       BOOL passThroughWhenLate);
    HRESULT Attach(IKWGraphBuilder* graph);
    void GiveBackQueue();
    void Deliver(const BYTE* data, LONG frames, LONGLONG position);
    LONG ReadOut(BYTE* buffer, LONG frames);
    // The shared steps of ProcessInPlace and Process: what the chain gives back goes to
    // `output`; *late is set when the caller is to take its input instead (the chain is late and
    // the caller asked for that).
    LONG Run(BYTE* output, LONG outputFrames, const BYTE* input, LONGLONG position, LONG inputFrames,
             BOOL discontinuity, bool* late);
    static HRESULT OnChain(IKWGraphBuilder* graph, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c,
                           ULONG_PTR d);
    static LONG ForwardAutomation(IKWGraphBuilder* graph, DWORD code, void* context, LONG node, IMediaParams* params,
                                  IMediaParamInfo* info, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5);
    void Queue(IKWGraphBuilder* graph, BYTE* data, LONG bytes, IMediaSample* sample);

    WAVEFORMATEX inputFormat_{};
    WAVEFORMATEX outputFormat_{};
    LONGLONG bufferDuration_ = kDefaultDuration;
    IReferenceClock* clock_ = nullptr;
    BOOL passThroughWhenLate_ = FALSE;
    BOOL outputLate_ = FALSE;
    BOOL initialized_ = FALSE;
    BOOL chainStopped_ = FALSE;
    BOOL separateOutput_ = FALSE;
    CRITICAL_SECTION lock_;
    IKWGraphBuilder* graph_ = nullptr;
    LONG maxFilters_ = kMaxFilters;
    // The output queue: a ring of `capacity_` entries; kept across Close.
    QueueEntry* ring_ = nullptr;
    LONG capacity_ = kQueueStart;
    LONG readAt_ = 0;
    LONG writeAt_ = 0;
    LONG count_ = 0;
    std::atomic<BOOL> resync_{FALSE};
    std::atomic<BOOL> discarding_{FALSE};
    LONGLONG position_ = 0;
    std::atomic<KWFXAUTOMATIONPROC> automation_{nullptr};
    std::atomic<void*> automationContext_{nullptr};
};

using QueueLock = CKwGraphLock;  // the same scoped hold, on the queue's lock

// ---- the chain ----

HRESULT CKwTrkGraph::Attach(IKWGraphBuilder* graph) {
    graph_ = graph;
    graph->SetProperty(KWGRAPHPROP_BUFFERDURATION, &bufferDuration_);
    const HRESULT hr = graph->Init(0, &CKwTrkGraph::OnChain, this);
    graph->SetSyncSource(clock_);
    if (initialized_) graph->SetFormat(&inputFormat_, separateOutput_);
    graph->SetAutomationCallback(&CKwTrkGraph::ForwardAutomation, this);
    return hr;
}

HRESULT CKwTrkGraph::GetGraph(IKWGraphBuilder** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    if (!graph_) {
        IKWGraphBuilder* graph = nullptr;
        if (FAILED(hr = KwAudio_CreateGraphObject(&graph))) return hr;
        IPersistStreamInit* persist = nullptr;
        hr = graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
        if (FAILED(hr) || !persist) {
            graph->Release();
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        persist->InitNew();
        persist->Release();
        graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &maxFilters_);
        hr = Attach(graph);
    }
    graph_->AddRef();
    *out = graph_;
    return hr;
}

HRESULT CKwTrkGraph::SetGraph(IKWGraphBuilder* graph) {
    if (graph_) {
        IKWGraphBuilder* old = graph_;
        graph_ = nullptr;
        DetachGraph(old);
    }
    if (!graph) return S_OK;
    graph->AddRef();
    return Attach(graph);
}

// ---- set-up ----

HRESULT CKwTrkGraph::Initialize(const WAVEFORMATEX* format, WAVEFORMATEX* output, LONGLONG duration,
                                IReferenceClock* clock, BOOL passThroughWhenLate) {
    if (!format) return E_POINTER;
    // Every division by a frame size below goes by this format.
    if (!KwAudio_IsValidFormat(format)) return E_INVALIDARG;
    if (initialized_) Close();
    std::memcpy(&inputFormat_, format, KW_WAVEFORMATEX_SIZE);
    inputFormat_.cbSize = 0;
    outputFormat_ = inputFormat_;
    bufferDuration_ = duration;
    chainStopped_ = FALSE;
    separateOutput_ = output != nullptr;
    if (clock) clock->AddRef();
    KwReleaseAndClear(clock_);
    clock_ = clock;
    if (graph_) {
        graph_->SetProperty(KWGRAPHPROP_BUFFERDURATION, &bufferDuration_);
        graph_->SetSyncSource(clock_);
        graph_->SetFormat(&inputFormat_, separateOutput_);
        WAVEFORMATEX chainOutput{};
        if (separateOutput_ && graph_->GetOutputFormat(&chainOutput) == S_OK && KwAudio_IsValidFormat(&chainOutput))
            outputFormat_ = chainOutput;
    }
    if (output) std::memcpy(output, &outputFormat_, KW_WAVEFORMATEX_SIZE);
    passThroughWhenLate_ = passThroughWhenLate;
    outputLate_ = FALSE;
    if (!ring_) {
        ring_ = new (std::nothrow) QueueEntry[size_t(capacity_)]();
        if (!ring_) return E_FAIL;
    }
    readAt_ = writeAt_ = count_ = 0;
    resync_ = FALSE;
    discarding_ = FALSE;
    initialized_ = TRUE;
    return S_OK;
}

HRESULT CKwTrkGraph::Close() {
    if (!initialized_) return S_FALSE;
    GiveBackQueue();
    delete[] ring_;
    ring_ = nullptr;
    initialized_ = FALSE;
    return S_OK;
}

HRESULT CKwTrkGraph::Start(LONGLONG position) {
    if (!initialized_) return E_UNEXPECTED;
    chainStopped_ = FALSE;
    if (graph_) {
        graph_->Stop(FALSE);
        graph_->Disconnect();
        GiveBackQueue();
        graph_->SetFormat(&inputFormat_, separateOutput_);
        graph_->Connect();
        graph_->Run(FramesToTime(position, inputFormat_.nSamplesPerSec));
    }
    position_ = position;
    discarding_ = FALSE;
    return S_OK;
}

HRESULT CKwTrkGraph::Stop() {
    if (!initialized_) return E_UNEXPECTED;
    if (graph_) {
        if (!chainStopped_) graph_->Stop(FALSE);
        chainStopped_ = FALSE;
        GiveBackQueue();
        graph_->Disconnect();
        GiveBackQueue();
    }
    return S_OK;
}

HRESULT CKwTrkGraph::StopChain(BOOL sendEndOfStream) {
    if (!initialized_) return E_UNEXPECTED;
    if (graph_) {
        graph_->Stop(sendEndOfStream);
        chainStopped_ = TRUE;
    }
    return S_OK;
}

// ---- the output queue ----

void CKwTrkGraph::GiveBackQueue() {
    QueueLock hold(&lock_);
    for (LONG i = 0, at = readAt_; i < count_; ++i, at = (at + 1) % capacity_) {
        if (graph_) graph_->ReleaseOutput(ring_[at].data, ring_[at].sample);
        ring_[at] = {};
    }
    readAt_ = writeAt_ = count_ = 0;
}

void CKwTrkGraph::Queue(IKWGraphBuilder* graph, BYTE* data, LONG bytes, IMediaSample* sample) {
    QueueLock hold(&lock_);
    if (!ring_) {
        graph->ReleaseOutput(data, sample);
        return;
    }
    if (count_ == capacity_) {
        auto* bigger = new (std::nothrow) QueueEntry[size_t(capacity_ + kQueueGrowth)]();
        if (!bigger) {
            // Nowhere to keep it: the buffer is lost rather than the queue.
            graph->ReleaseOutput(data, sample);
            return;
        }
        for (LONG i = 0; i < count_; ++i) bigger[i] = ring_[(readAt_ + i) % capacity_];
        delete[] ring_;
        ring_ = bigger;
        readAt_ = 0;
        writeAt_ = count_;
        capacity_ += kQueueGrowth;
    }
    ring_[writeAt_] = {bytes, bytes, data, sample};
    writeAt_ = (writeAt_ + 1) % capacity_;
    ++count_;
}

HRESULT CKwTrkGraph::OnChain(IKWGraphBuilder* graph, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                             ULONG_PTR c, ULONG_PTR d) {
    auto* self = static_cast<CKwTrkGraph*>(context);
    if (code == KWGRAPHNOTIFY_DIALOGCLOSED) return S_OK;
    if (code != KWGRAPHNOTIFY_OUTPUT) return S_FALSE;
    auto* sample = reinterpret_cast<IMediaSample*>(a);
    auto* data = reinterpret_cast<BYTE*>(b);
    const LONG bytes = LONG(c);
    const ULONG_PTR mode = d;
    // From a chain being let go: nothing of it is kept.
    if (graph != self->graph_) {
        graph->ReleaseOutput(data, sample);
        return S_FALSE;
    }
    if (mode & 2) self->discarding_ = FALSE;
    if (self->discarding_ && !(mode & 1)) {
        // Still from before the discontinuity.
        graph->ReleaseOutput(data, sample);
        return S_FALSE;
    }
    if (self->discarding_) {
        self->GiveBackQueue();
        self->discarding_ = FALSE;
    }
    if (bytes > 0) self->Queue(graph, data, bytes, sample);
    else graph->ReleaseOutput(data, sample);
    return S_FALSE;
}

LONG CKwTrkGraph::ForwardAutomation(IKWGraphBuilder* graph, DWORD code, void* context, LONG node, IMediaParams* params,
                                    IMediaParamInfo* info, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5) {
    auto* self = static_cast<CKwTrkGraph*>(context);
    const KWFXAUTOMATIONPROC callback = self->automation_.load();
    if (!callback) return S_FALSE;
    return callback(graph, code, self->automationContext_.load(), node, params, info, w1, w2, w3, w4, w5);
}

LONG CKwTrkGraph::GetAvailableFrames() {
    if (!initialized_ || discarding_) return 0;
    QueueLock hold(&lock_);
    const LONG align = outputFormat_.nBlockAlign;
    LONG frames = 0;
    for (LONG i = 0, at = readAt_; i < count_; ++i, at = (at + 1) % capacity_) {
        // A tail shorter than a frame holds nothing to read; the entries behind it still count.
        if (ring_[at].unread <= 0) break;
        frames += ring_[at].unread / align;
    }
    return frames;
}

// Copies under the lock: a plug-in delivering from its own thread may grow (replace) the ring
// meanwhile.
LONG CKwTrkGraph::ReadOut(BYTE* buffer, LONG frames) {
    if (discarding_ || frames <= 0) return 0;
    QueueLock hold(&lock_);
    const LONG align = outputFormat_.nBlockAlign;
    LONG copied = 0;
    while (copied < frames && count_ > 0) {
        QueueEntry& e = ring_[readAt_];
        if (e.unread <= 0) break;
        const LONG n = std::min(frames - copied, e.unread / align);
        if (n > 0) {
            std::memcpy(buffer + size_t(copied) * align, e.data + (e.total - e.unread), size_t(n) * align);
            copied += n;
            e.unread -= n * align;
        }
        // A remainder shorter than a frame can never be read: the entry is done with, or it
        // would hold up every output behind it for the rest of the run.
        if (e.unread < align) {
            if (graph_) graph_->ReleaseOutput(e.data, e.sample);
            e = {};
            readAt_ = (readAt_ + 1) % capacity_;
            --count_;
        }
    }
    return copied;
}

HRESULT CKwTrkGraph::Read(void* buffer, LONG frames) {
    if (!initialized_) return E_UNEXPECTED;
    if (!buffer) return E_POINTER;
    return ReadOut(static_cast<BYTE*>(buffer), frames);
}

// ---- processing ----

void CKwTrkGraph::Deliver(const BYTE* data, LONG frames, LONGLONG position) {
    const DWORD rate = inputFormat_.nSamplesPerSec;
    const LONG align = inputFormat_.nBlockAlign;
    while (graph_ && frames > 0) {
        BYTE* buffer = nullptr;
        LONG size = 0;
        if (graph_->GetBuffer(&buffer, &size) != S_OK || !buffer) return;
        const LONG n = std::min(size / align, frames);
        if (n <= 0) {
            graph_->ReleaseOutput(buffer, KwSample_FromDataPointer(buffer));
            return;
        }
        std::memcpy(buffer, data, size_t(n) * align);
        const BOOL flag = resync_.exchange(FALSE);
        if (flag) discarding_ = TRUE;
        const HRESULT hr =
            graph_->Deliver(buffer, n * align, FramesToTime(position, rate), FramesToTime(n, rate), flag);
        // A buffer the chain refused outright is still ours to give back.
        if (hr == E_UNEXPECTED || hr == E_INVALIDARG) {
            graph_->ReleaseOutput(buffer, KwSample_FromDataPointer(buffer));
            return;
        }
        data += size_t(n) * align;
        position += n;
        frames -= n;
    }
}

LONG CKwTrkGraph::Run(BYTE* output, LONG outputFrames, const BYTE* input, LONGLONG position, LONG inputFrames,
                      BOOL discontinuity, bool* late) {
    *late = false;
    if (passThroughWhenLate_ && outputLate_) {
        position_ += inputFrames;
        *late = true;
        return inputFrames;
    }
    if (discontinuity) {
        resync_ = TRUE;
        position_ = position;
    }
    // An edit holds the chain: this block passes dry (the caller keeps its input), the chain
    // counts it, and the next block streams on from the right position.
    if (graph_ && !KwGraph_TryBeginStreamBlock(graph_)) {
        position_ += inputFrames;
        *late = true;
        return inputFrames;
    }
    struct StreamBlock {
        IKWGraphBuilder* graph;
        ~StreamBlock() {
            if (graph) KwGraph_EndStreamBlock(graph);
        }
    } block{graph_};
    Deliver(input, inputFrames, position_);
    const LONG available = GetAvailableFrames();
    if (available < inputFrames) outputLate_ = TRUE;
    if (passThroughWhenLate_ && outputLate_) {
        // The caller takes its input from now on: what the chain still gives back is never read.
        GiveBackQueue();
        position_ += inputFrames;
        *late = true;
        return inputFrames;
    }
    LONG read = 0;
    if (available > 0) {
        read = ReadOut(output, outputFrames);
        if (read < inputFrames) outputLate_ = TRUE;
    }
    position_ += inputFrames;
    resync_ = FALSE;
    return read;
}

HRESULT CKwTrkGraph::ProcessInPlace(void* buffer, LONGLONG position, LONG frames, BOOL discontinuity) {
    if (!initialized_) return E_UNEXPECTED;
    if (frames > 0 && !buffer) return E_POINTER;
    // The chain's frames are read back into the caller's buffer, sized for input frames.
    if (outputFormat_.nBlockAlign > inputFormat_.nBlockAlign) return E_INVALIDARG;
    bool late = false;
    auto* b = static_cast<BYTE*>(buffer);
    // Late, the buffer keeps the input as it is.
    return Run(b, frames, b, position, frames, discontinuity, &late);
}

HRESULT CKwTrkGraph::Process(void* output, LONG outputFrames, const void* input, LONGLONG position, LONG inputFrames,
                             BOOL discontinuity) {
    if (!initialized_) return E_UNEXPECTED;
    if ((outputFrames > 0 && !output) || (inputFrames > 0 && !input)) return E_POINTER;
    bool late = false;
    const LONG n = Run(static_cast<BYTE*>(output), outputFrames, static_cast<const BYTE*>(input), position,
                       inputFrames, discontinuity, &late);
    if (!late) return n;
    // Late: the input converted into the output instead.
    const LONG frames = std::max(LONG(0), std::min(outputFrames, inputFrames));
    if (FAILED(KwAudio_Copy(&outputFormat_, output, &inputFormat_, input, DWORD(frames), 1.0f))) return 0;
    return frames;
}

HRESULT CKwTrkGraph::HasLatency() {
    WAVEFORMATEX f{};
    KwAudio_InitWaveFormat(&f, WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2);
    HRESULT hr = Init(&f, 10000000, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> block;
    try {
        block.resize(8192);
    } catch (...) {
        Close();
        return E_OUTOFMEMORY;
    }
    Start(0);
    KwAudio_FillSilence(&f, block.data(), 1024);
    ProcessInPlace(block.data(), 0, 1024, FALSE);
    Stop();
    Close();
    return outputLate_ ? 1 : 0;
}

HRESULT CKwTrkGraph::MeasureTail(GUID reserved, const WAVEFORMATEX* format, LONGLONG duration, LONG* tail,
                                 IKwProgress* progress) {
    if (!tail || !format) return E_POINTER;
    *tail = 0;
    if (initialized_ || !(reserved == GUID_NULL) || format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT ||
        format->wBitsPerSample != 32)
        return E_UNEXPECTED;
    HRESULT hr = Init(format, duration, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    const LONG second = LONG(inputFormat_.nSamplesPerSec);
    const LONG align = inputFormat_.nBlockAlign;
    std::vector<BYTE> block;
    try {
        block.resize(size_t(second) * align);
    } catch (...) {
        Close();
        return E_OUTOFMEMORY;
    }
    // The test signal: a triangle of phases in -1..+1 through sin, on the first two channels.
    const LONG steps = second / 100 ? second / 100 : 1;
    double phase = 0.0, step = 1.0 / steps;
    for (LONG i = 0; i < second; ++i) {
        const float v = float(std::sin(phase));
        for (WORD ch = 0; ch < inputFormat_.nChannels && ch < 2; ++ch)
            std::memcpy(block.data() + size_t(i) * align + 4 * ch, &v, 4);
        phase += step;
        if (phase >= 1.0 || phase <= -1.0) step = -step;
    }
    const LONGLONG limit = 31LL * second;
    const LONGLONG needed = 10LL * second;
    // A chain that swallows its input would never reach the limit: it is fed at most twice
    // the limit's worth.
    const LONGLONG feedLimit = 2 * limit;
    Start(0);
    if (progress) progress->SetRange(0, ULONGLONG(limit));
    LONGLONG processed = 0, scanned = 0, fed = 0, run = 0;
    bool found = false, cancelled = false;
    while (processed < limit && fed < feedLimit && !found) {
        const HRESULT got = ProcessInPlace(block.data(), processed, second, FALSE);
        fed += second;
        if (got < 0) break;
        processed += got;
        if (progress && progress->SetPos(ULONGLONG(processed)) == KWERR_CANCELLED) {
            cancelled = true;
            break;
        }
        for (LONG i = 0; i < got && !found; ++i) {
            const HRESULT sounding = KwAudio_IsNonSilent(&inputFormat_, block.data() + size_t(i) * align, 1);
            run = sounding ? 0 : run + 1;
            ++scanned;
            found = run >= needed;
        }
        KwAudio_FillSilence(&inputFormat_, block.data(), DWORD(second));
    }
    Stop();
    Close();
    hr = S_FALSE;
    if (progress) hr = progress->SetPos(ULONGLONG(limit));
    if (cancelled || hr == KWERR_CANCELLED) {
        *tail = 0;
        return KWERR_CANCELLED;
    }
    if (!found) {
        *tail = 30 * second;
        return hr;
    }
    const LONGLONG frames = scanned - 11LL * second;
    *tail = LONG(std::max(LONGLONG(0), std::min(frames, processed)));
    return frames > 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT KwMixer_CreateTrackGraph(IKwTrkGraph** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return KwComObject_HandOut(new (std::nothrow) CKwTrkGraph(), IID_IKwTrkGraph, reinterpret_cast<void**>(out));
}

HRESULT KwAudio_CreateTrackGraph(IKwTrkGraph** out) {
    return KwMixer_CreateTrackGraph(out);
}

HRESULT KwAudio_IsNonSilent(const WAVEFORMATEX* format, const void* data, DWORD frames) {
    if (!format || !data) return E_POINTER;
    const DWORD align = format->nBlockAlign;
    if (ULONGLONG(align) * frames == 0) return FALSE;
    const WORD tag = format->wFormatTag;
    const WORD bits = format->wBitsPerSample;
    if (tag != WAVE_FORMAT_IEEE_FLOAT && tag != WAVE_FORMAT_PCM && tag != kPrivatePcm && tag != kPrivateWord &&
        tag != kPrivateByte)
        return E_FAIL;
    const auto* p = static_cast<const BYTE*>(data);
    for (DWORD i = 0; i < frames; ++i, p += align) {
        bool sounding = false;
        if (tag == WAVE_FORMAT_IEEE_FLOAT) {
            // Below one step of 16-bit audio counts as silence, for 64-bit samples as well.
            auto sample = [&](DWORD index) {
                if (bits == 64) {
                    double d;
                    std::memcpy(&d, p + 8 * index, 8);
                    return d;
                }
                float f;
                std::memcpy(&f, p + 4 * index, 4);
                return double(f);
            };
            const DWORD width = bits == 64 ? 8 : 4;
            sounding = !(std::fabs(sample(0) * 32768.0) < 1.0);
            if (!sounding && format->nChannels == 2 && align >= 2 * width)
                sounding = KwAudio_DoubleToInt16(sample(1)) != 0;
        } else if (tag == kPrivateWord) {
            sounding = align >= 4 && (p[0] | p[1] | p[2] | p[3]) != 0;
        } else if (tag == kPrivateByte) {
            sounding = p[0] != 0;
        } else {
            switch (bits) {
            case 8: sounding = p[0] != 0x80; break;
            case 16: sounding = (p[0] | p[1]) != 0; break;
            case 24: sounding = (p[0] | p[1] | p[2]) != 0; break;
            case 32: sounding = (p[0] | p[1] | p[2] | p[3]) != 0; break;
            default: break;
            }
        }
        if (sounding) return TRUE;
    }
    return FALSE;
}
