// The effect stream (see effectstream.h).
#include "kernel/engine/effectstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "kernel/audio/convert.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/engine/looppoint.h"

namespace {

// The one SetProgress result that ends MeasureTail's loop early; other values, failure codes
// included, let it go on.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x8004E00Cu);
// Slots, one for each buffer the graph delivers, not frames. Open allocates them all at once so
// that the mixing thread never has to.
constexpr LONG kQueueEntries = 1024;

// Frames to 100 ns units, rounded to the nearest: 441 frames at 44100 give 100000. A rate of 0, as
// before the first Open, gives 0 instead of a division by zero.
LONGLONG FramesToTime(LONGLONG frames, DWORD rate) {
    return rate ? LONGLONG(double(frames) * 1e7 / rate + 0.5) : 0;
}

}  // namespace

KwEffectStream::KwEffectStream() = default;

// The order matters: Close hands queued buffers back while graph_ is still set, Detach then takes
// this object and the site out of the graph, and only after that is the site's reference dropped.
KwEffectStream::~KwEffectStream() {
    Close();
    Detach();
    if (site_) site_->Release();
}

HRESULT KwEffectStream::QueryInterface(REFIID iid, void** out) { return Answer(iid, out, IID_IKWEffectStream); }

void KwEffectStream::SetSite(IReferenceClock* site) {
    // The new reference is taken before the old one is dropped, so passing the site already held
    // cannot free it in between.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
}

LONG KwEffectStream::GraphValue() const {
    LONG value = 0;
    if (graph_) graph_->GetProperty(KWGRAPHPROP_FILTERCOUNT, &value);
    return value;
}

// --- the graph -------------------------------------------------------------------------------

HRESULT KwEffectStream::Configure(IKWGraphBuilder* graph) {
    graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &property1_);
    if (latency_ > 0) graph->SetProperty(KWGRAPHPROP_BUFFERDURATION, &latency_);
    // The graph gets a bare pointer to this stream as its callback context, with no reference
    // taken, so Detach has to clear it before the stream goes away.
    const HRESULT hr = graph->Init(0, &KwEffectStream::GraphCallback, this);
    graph->SetSyncSource(site_);
    // Before the first Open there is no format to pass on; a graph attached that early gets its
    // format from Open.
    if (input_.nSamplesPerSec) graph->SetFormat(&input_, outputWanted_ ? TRUE : FALSE);
    return hr;
}

// Empty the queue before calling this: with graph_ null, EmptyQueue has nothing to hand the
// buffers back to and would only forget them.
void KwEffectStream::Detach() {
    if (!graph_) return;
    // GetGraph gives out references, so the graph may outlive this stream. Clearing callback and
    // context keeps it from calling into a freed object.
    graph_->Init(0, nullptr, nullptr);
    graph_->SetSyncSource(nullptr);
    graph_->Release();
    graph_ = nullptr;
}

bool KwEffectStream::EnterRender() {
    // Announce first, then look. HoldRender raises holding_ before it reads rendering_, so with
    // both sides sequentially consistent at least one sees the other. Checking holding_ before
    // counting would let a render slip in just as a hold concludes that nobody is inside.
    rendering_.fetch_add(1);
    if (holding_.load() == 0) return true;
    rendering_.fetch_sub(1);
    return false;
}

void KwEffectStream::LeaveRender() {
    rendering_.fetch_sub(1);
}

// Holds are counted, so several may overlap and rendering resumes after the last release. Never
// call this from inside a block being rendered, for instance from a graph callback during Feed: it
// would wait for its own thread to leave.
void KwEffectStream::HoldRender() {
    holding_.fetch_add(1);
    while (rendering_.load() != 0) std::this_thread::yield();
}

void KwEffectStream::ReleaseRender() {
    holding_.fetch_sub(1);
}

HRESULT KwEffectStream::GetGraph(IKWGraphBuilder** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The graph is made on first request. graph_ keeps the creation reference and the caller gets
    // one of its own below.
    if (!graph_) {
        IKWGraphBuilder* graph = nullptr;
        HRESULT hr = KwAudio_CreateGraphObject(&graph);
        if (FAILED(hr) || !graph) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        graph->InitNew();
        Configure(graph);
        // The new graph is set up while the renderer cannot see it yet, so the hold need only
        // cover the pointer store.
        HoldRender();
        graph_ = graph;
        ReleaseRender();
    }
    graph_->AddRef();
    *out = graph_;
    return S_OK;
}

HRESULT KwEffectStream::SetGraph(IKWGraphBuilder* graph) {
    // The block being rendered still reads the old chain; its queued output goes back to the
    // chain that delivered it before that chain is let go.
    HoldRender();
    EmptyQueue();
    Detach();
    HRESULT hr = S_OK;
    if (graph) {
        // The stream's own reference, given up in Detach; the caller keeps its own.
        graph->AddRef();
        graph_ = graph;
        hr = Configure(graph);
    }
    ReleaseRender();
    return hr;
}

// --- open and close --------------------------------------------------------------------------

HRESULT KwEffectStream::Open(const WAVEFORMATEX* format, LONGLONG latency, IReferenceClock* site,
                             BOOL bypassWhenStarved) {
    if (!format) return E_POINTER;
    if (open_) Close();
    input_ = *format;
    // Only the fixed WAVEFORMATEX part was copied, so no extra bytes follow input_ for a reader to
    // find.
    input_.cbSize = 0;
    // Output equals input unless a conversion was asked for and a graph is attached to name its
    // own format below.
    output_ = input_;
    latency_ = latency;
    SetSite(site);
    paused_ = false;
    if (graph_) {
        if (latency_ > 0) graph_->SetProperty(KWGRAPHPROP_BUFFERDURATION, &latency_);
        graph_->SetSyncSource(site_);
        graph_->SetFormat(&input_, outputWanted_ ? TRUE : FALSE);
        if (outputWanted_) graph_->GetOutputFormat(&output_);
    }
    bypassWhenStarved_ = bypassWhenStarved != FALSE;
    // Open is the only place that clears the starved mark. Seek and Stop leave it, so a stream
    // that fell back to bypass stays there until it is opened again.
    starved_.store(false);
    queue_.reset(new (std::nothrow) Entry[kQueueEntries]());
    if (!queue_) return E_FAIL;
    capacity_ = kQueueEntries;
    head_ = count_ = 0;
    open_ = true;
    return S_OK;
}

HRESULT KwEffectStream::OpenWithOutputFormat(const WAVEFORMATEX* format, WAVEFORMATEX* output, LONGLONG latency,
                                             IReferenceClock* site) {
    // Set ahead of Open, which passes it to the graph and reads the output format back because of
    // it. The flag outlasts this call: Seek and SetGraph use it too.
    outputWanted_ = output != nullptr;
    const HRESULT hr = Open(format, latency, site, FALSE);
    if (SUCCEEDED(hr) && output) *output = output_;
    return hr;
}

HRESULT KwEffectStream::Close() {
    if (!open_) return S_FALSE;
    HoldRender();
    // Buffers go back to the graph before the array that records them is freed. This also leaves
    // count_ at 0, so a later EmptyQueue does not touch the null queue. The graph stays attached
    // for the next Open.
    EmptyQueue();
    queue_.reset();
    open_ = false;
    ReleaseRender();
    return S_OK;
}

HRESULT KwEffectStream::Seek(LONGLONG position) {
    if (!open_) return E_UNEXPECTED;
    // The block being rendered finishes before the chain is stopped and joined again; blocks
    // that come meanwhile pass dry.
    HoldRender();
    if (graph_) {
        graph_->Stop(FALSE);
        TakeApart();
        // The chain takes a format only while its plug-ins are apart; joined again, its
        // plug-ins process what is fed (an unjoined chain passes its input dry).
        graph_->SetFormat(&input_, outputWanted_ ? TRUE : FALSE);
        graph_->Connect();
        // Running again marks the next buffer as the start of a stream: what the graph still
        // delivers from before is stale.
        graph_->Run(KwLoop_SamplesToTime(position, input_.nSamplesPerSec));
    }
    EmptyQueue();
    // From here OnGraph returns output unread until a buffer marked as first arrives, and
    // GetQueuedFrames reports 0.
    flushPending_.store(true, std::memory_order_release);
    position_ = position;
    ReleaseRender();
    return S_OK;
}

HRESULT KwEffectStream::Stop() {
    if (!open_) return E_UNEXPECTED;
    HoldRender();
    // Pause has already stopped a paused chain, so it is not stopped twice. The plug-ins stay
    // apart afterwards; Seek is what joins and runs them again.
    if (graph_ && !paused_) graph_->Stop(FALSE);
    paused_ = false;
    TakeApart();
    ReleaseRender();
    return S_OK;
}

// Takes the stopped chain's plug-ins apart, giving back every buffer it delivered (also those
// it delivers while parting).
void KwEffectStream::TakeApart() {
    // Called under the caller's hold, so no block is reading the queue or feeding the chain while
    // it is parted.
    EmptyQueue();
    if (!graph_) return;
    graph_->Disconnect();
    EmptyQueue();
}

HRESULT KwEffectStream::Pause(BOOL flag) {
    if (!open_) return E_UNEXPECTED;
    HoldRender();
    // Unlike Stop, this leaves the plug-ins joined and the queue untouched, so output already
    // delivered can still be read.
    if (graph_) graph_->Stop(flag);
    paused_ = true;
    ReleaseRender();
    return S_OK;
}

// --- the output queue ------------------------------------------------------------------------

HRESULT KwEffectStream::GraphCallback(IKWGraphBuilder*, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                      ULONG_PTR c, ULONG_PTR d) {
    return context ? static_cast<KwEffectStream*>(context)->OnGraph(code, a, b, c, d) : S_FALSE;
}

HRESULT KwEffectStream::OnGraph(DWORD code, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d) {
    // For output, a is the sample, b its data, c the byte count and bit 0 of d marks the first
    // buffer of a stream. Each buffer is either queued or handed back with ReleaseOutput, never
    // both.
    if (code == KWGRAPHNOTIFY_OUTPUT) {
        auto* sample = reinterpret_cast<IMediaSample*>(a);
        BYTE* data = reinterpret_cast<BYTE*>(b);
        const LONG bytes = LONG(c);
        const bool first = (d & 1) != 0;
        // Output from before a seek is stale until the first buffer of the new stream.
        if (flushPending_.load(std::memory_order_acquire) && !first) {
            if (graph_) graph_->ReleaseOutput(data, sample);
            return S_OK;
        }
        // The exchange lets one buffer end the flush, and what was queued before it is dropped
        // before it is appended.
        if (flushPending_.exchange(false, std::memory_order_acq_rel)) EmptyQueue();
        if (bytes > 0 && open_)
            Append(sample, data, bytes);
        else if (graph_)
            graph_->ReleaseOutput(data, sample);
        return S_OK;
    }
    if (code == KWGRAPHNOTIFY_DIALOGCLOSED) return S_OK;
    return notify_ ? notify_(notifyContext_, graph_, code, a, b, c, d) : S_FALSE;
}

void KwEffectStream::Append(IMediaSample* sample, BYTE* data, LONG bytes) {
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (queue_ && count_ < capacity_) {
            // The queue is a ring: with head_ 1020 and count_ 10 of 1024 slots, the next entry
            // lands in slot 6.
            Entry& e = queue_[(head_ + count_) % capacity_];
            e = {bytes, bytes, data, sample, LONGLONG(tag_)};
            ++count_;
            return;
        }
    }
    // A full queue does not grow on the mixing thread: the buffer goes back unread.
    dropped_.fetch_add(1);
    if (graph_) graph_->ReleaseOutput(data, sample);
}

void KwEffectStream::EmptyQueue() {
    std::lock_guard<std::mutex> hold(queueLock_);
    for (; count_ > 0; --count_) {
        Entry& e = queue_[head_];
        // This runs with queueLock_ held, and the mutex is not recursive, so ReleaseOutput must
        // not lead back into the queue on this thread.
        if (graph_) graph_->ReleaseOutput(e.data, e.sample);
        head_ = (head_ + 1) % capacity_;
    }
    head_ = 0;
}

// The caller holds queueLock_.
LONG KwEffectStream::QueuedFramesLocked() const {
    const LONG align = std::max<LONG>(output_.nBlockAlign, 1);
    LONGLONG bytes = 0;
    for (LONG i = 0; i < count_; ++i) bytes += queue_[(head_ + i) % capacity_].remaining;
    return LONG(bytes / align);
}

LONG KwEffectStream::GetQueuedFrames() {
    if (flushPending_.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> hold(queueLock_);
    return queue_ ? QueuedFramesLocked() : 0;
}

LONG KwEffectStream::Read(void* buffer, LONG frames) {
    if (!open_ || !buffer || frames <= 0) return 0;
    const LONG align = std::max<LONG>(output_.nBlockAlign, 1);
    BYTE* out = static_cast<BYTE*>(buffer);
    LONG copied = 0;
    std::lock_guard<std::mutex> hold(queueLock_);
    while (copied < frames && count_ > 0) {
        Entry& e = queue_[head_];
        // With 8-byte frames and an 8000-byte entry, two reads of 600 frames take 600 from it,
        // then its last 400 and 200 from the next entry. bytes minus remaining is the offset
        // reached so far.
        const LONG take = std::min(frames - copied, e.remaining / align);
        std::memcpy(out + size_t(copied) * align, e.data + (e.bytes - e.remaining), size_t(take) * align);
        e.remaining -= take * align;
        copied += take;
        // A rest shorter than a frame goes back with its buffer. Kept, it would give a take of 0
        // and the loop would never end.
        if (e.remaining < align) {
            if (graph_) graph_->ReleaseOutput(e.data, e.sample);
            head_ = (head_ + 1) % capacity_;
            --count_;
        }
    }
    return copied;
}

// --- processing -------------------------------------------------------------------------------

LONG KwEffectStream::Feed(const BYTE* data, LONG frames) {
    if (!graph_) return 0;
    const LONG align = std::max<LONG>(input_.nBlockAlign, 1);
    LONG fed = 0;
    while (fed < frames) {
        BYTE* in = nullptr;
        LONG size = 0;
        if (graph_->GetBuffer(&in, &size) != S_OK || !in || size < align) break;
        // A block is split to fit the graph's buffers: 1024 frames into 400-frame buffers go as
        // 400, 400 and 224, each stamped with its own start time.
        const LONG piece = std::min(frames - fed, size / align);
        std::memcpy(in, data + size_t(fed) * align, size_t(piece) * align);
        BOOL start = FALSE;
        // The exchange marks only the first piece after a jump as a start. The flush is armed
        // before Deliver because the graph may deliver output from inside that call.
        if (newPosition_.exchange(false, std::memory_order_acq_rel)) {
            flushPending_.store(true, std::memory_order_release);
            start = TRUE;
        }
        const DWORD rate = input_.nSamplesPerSec;
        // A refused buffer is a gap in the chain's output; the block keeps its dry part.
        if (FAILED(graph_->Deliver(in, piece * align, FramesToTime(position_ + fed, rate), FramesToTime(piece, rate),
                                   start)))
            break;
        fed += piece;
    }
    return fed;
}

LONG KwEffectStream::Run(void* destination, const void* source, LONGLONG position, LONG frames, BOOL newPosition) {
    if (!EnterRender()) {
        // The chain is being swapped or the stream closed: this block passes dry.
        if (destination && source && destination != source && frames > 0 && input_.nBlockAlign && output_.nBlockAlign)
            KwAudio_Copy(&output_, destination, &input_, source, DWORD(frames), 1.0f);
        return frames > 0 ? frames : 0;
    }
    struct Rendering {
        KwEffectStream* stream;
        ~Rendering() { stream->LeaveRender(); }
    } rendering{this};
    // An error comes back as a negative number, distinct from the frame counts returned otherwise.
    if (!open_) return LONG(E_UNEXPECTED);
    if (!destination || !source || frames <= 0) return 0;
    // A block that is not processed passes dry (converted when the stream converts).
    auto passDry = [&] {
        if (destination != source) KwAudio_Copy(&output_, destination, &input_, source, DWORD(frames), 1.0f);
    };
    // Once starved, a bypassing stream no longer feeds the graph. It reports the whole block as
    // done and only keeps position_ moving.
    if (bypassWhenStarved_ && starved_.load()) {
        passDry();
        position_ += frames;
        return frames;
    }
    // The position argument counts only on a jump; otherwise the stream goes by its own running
    // position_.
    if (newPosition) {
        newPosition_.store(true, std::memory_order_release);
        position_ = position;
    }
    // An edit holds the chain: this block passes dry and is counted by the chain; it is no
    // starving chain, so the stream does not fall back to bypass over it.
    if (graph_ && !KwGraph_TryBeginStreamBlock(graph_)) {
        passDry();
        position_ += frames;
        return frames;
    }
    // Declared after the render guard and so destroyed before it: the chain's block ends before
    // LeaveRender lets a waiting hold swap the graph.
    struct StreamBlock {
        IKWGraphBuilder* graph;
        ~StreamBlock() {
            if (graph) KwGraph_EndStreamBlock(graph);
        }
    } block{graph_};
    Feed(static_cast<const BYTE*>(source), frames);
    LONG read = 0;
    // Take 1024-frame blocks and a chain that holds back 256. The first leaves 768 queued, too
    // few, so it stays dry and starved_ is set. The second finds 1792, reads 1024 and leaves 768
    // as a cushion for later blocks.
    if (GetQueuedFrames() < frames && !starved_.load()) {
        // The chain holds audio back: this block stays dry.
        starved_.store(true);
        // The whole block is copied here, which is why the dry copy below skips a bypassing stream
        // that read nothing.
        if (bypassWhenStarved_) passDry();
    } else if (GetQueuedFrames() > 0) {
        read = Read(destination, frames);
        if (read < frames) starved_.store(true);
    }
    // What was not processed keeps the dry input, in the destination's format.
    if (destination != source && read < frames && !(bypassWhenStarved_ && read == 0))
        KwAudio_Copy(&output_, static_cast<BYTE*>(destination) + size_t(read) * output_.nBlockAlign, &input_,
                     static_cast<const BYTE*>(source) + size_t(read) * input_.nBlockAlign, DWORD(frames - read), 1.0f);
    position_ += frames;
    // Drops a jump mark that Feed did not use, for example without a graph, so that it does not
    // reach the next block.
    newPosition_.store(false, std::memory_order_release);
    return bypassWhenStarved_ && read == 0 && starved_.load() ? frames : read;
}

// Source and destination are the same buffer, so the dry copies in Run fall away: the dry input is
// already in place.
LONG KwEffectStream::Process(void* buffer, LONGLONG position, LONG frames, BOOL newPosition) {
    return Run(buffer, buffer, position, frames, newPosition);
}

LONG KwEffectStream::ProcessConvert(void* destination, const void* source, LONGLONG position, LONG frames,
                                    BOOL newPosition) {
    return Run(destination, source, position, frames, newPosition);
}

HRESULT KwEffectStream::SetNotify(KWEFFECTNOTIFYPROC callback, void* context) {
    // The two fields are stored without a hold or lock, so set them while the graph cannot be
    // notifying.
    notify_ = callback;
    notifyContext_ = context;
    return S_OK;
}

// --- measurements ----------------------------------------------------------------------------

HRESULT KwEffectStream::ProbeDelay() {
    const WAVEFORMATEX f = KwEngine_FloatFormat(2, 44100);
    HRESULT hr = Open(&f, 10000000, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    // Needed even at position 0, because Seek is what joins the plug-ins and runs the graph.
    Seek(0);
    std::unique_ptr<float[]> silence(new (std::nothrow) float[1024 * 2]());
    if (!silence) {
        Close();
        return E_OUTOFMEMORY;
    }
    Process(silence.get(), 0, 1024, FALSE);
    const bool starved = starved_.load();
    Stop();
    Close();
    return starved ? S_FALSE : S_OK;
}

HRESULT KwEffectStream::MeasureTail(REFGUID kind, const WAVEFORMATEX* format, LONGLONG* frames, IReferenceClock* site,
                                    IKwTailProgress* progress, LONGLONG silentRun) {
    if (!format || !frames) return E_POINTER;
    *frames = 0;
    // The measurement opens and closes the stream itself, so it must start closed, and the scan
    // below reads the block as 32-bit floats.
    if (open_ || kind != GUID_NULL || format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || format->wBitsPerSample != 32 ||
        !format->nSamplesPerSec || !format->nChannels)
        return E_UNEXPECTED;
    HRESULT hr = Open(format, latency_, site, FALSE);
    if (FAILED(hr)) return hr;
    const LONGLONG second = format->nSamplesPerSec;
    const int channels = format->nChannels;
    std::vector<float> block;
    block.resize(size_t(second) * channels);  // measured on the caller's thread, never the mix's
    // The test signal: sin of a value that sweeps between -1 and 1.
    double x = 0.0, step = 1.0 / double(second / 100 ? second / 100 : 1);
    // At 44100 the step is 1/441, so x climbs from 0 to 1 in 441 frames and a full swing takes
    // 1764, or 25 a second. Channels after the second stay silent.
    for (LONGLONG i = 0; i < second; ++i) {
        block[size_t(i) * channels] = float(std::sin(x));
        if (channels > 1) block[size_t(i) * channels + 1] = float(std::sin(x));
        x += step;
        if (x >= 1.0 || x <= -1.0) step = -step;
    }
    Seek(0);
    const LONGLONG limit = 31 * second;
    if (progress) progress->SetRange(0, limit);
    LONGLONG processed = 0, run = 0, scanned = 0;
    bool found = false, cancelled = false;
    while (processed < limit && !found) {
        // Process works in place, so the block holds the last output and must be cleared before
        // each pass of silence.
        if (processed > 0) std::fill(block.begin(), block.end(), 0.0f);
        Process(block.data(), processed, LONG(second), FALSE);
        processed += second;
        if (progress && progress->SetProgress(processed) == kCancelled) {
            cancelled = true;
            break;
        }
        for (LONGLONG i = 0; i < second && !found; ++i, ++scanned) {
            bool silent = true;
            // Silence means exactly 0.0 in every channel; the faintest residue restarts the run,
            // which carries over from one block to the next.
            for (int c = 0; c < channels; ++c) silent = silent && block[size_t(i) * channels + c] == 0.0f;
            run = silent ? run + 1 : 0;
            if (silentRun > 0 && run >= silentRun) found = true;
        }
    }
    Stop();
    Close();
    if (progress) progress->SetProgress(processed);
    LONGLONG tail = 0;
    if (!cancelled) {
        // scanned includes the signal's second and the silent run, so both come off: at 44100 with
        // silentRun 4410, a 1000-frame tail stops the scan at 49510, and 49510 - 48510 = 1000. The
        // clamp turns a run found during the signal into 0.
        if (found || processed < limit)
            tail = std::clamp<LONGLONG>(scanned - (second + silentRun), 0, processed);
        else
            tail = 30 * second;
    }
    *frames = tail;
    return tail <= 0 ? S_FALSE : S_OK;
}
