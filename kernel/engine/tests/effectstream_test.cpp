// The effect stream and a bus's effect chain: the chain's output comes back in place of the
// bus's block, sample-exactly, once the chain's latency has filled; stale output after a seek
// is given back unread; a bus that falls silent drains what its chain holds; the tail and the
// delay of a chain are measured. The chain is a small graph that doubles its input and holds
// a set number of frames back.
#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <atomic>
#include <thread>

#include "kernel/engine/effectstream.h"
#include "kernel/engine/tests/enginerig.h"

namespace {

class FakeGraph : public KwComObject<IKWGraphBuilder> {
public:
    explicit FakeGraph(LONG latency = 0, float gain = 2.0f, float offset = 0.0f)
        : latency_(latency), gain_(gain), offset_(offset) {}

    LONG outstanding = 0;    // output buffers handed to the client and not given back
    LONG staleFirst = 0;     // buffers to deliver, unmarked, before the next start mark
    LONG piece = 128;        // frames per input buffer
    LONG echo = 0;           // frames after which each input sample sounds once more

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWGraphBuilder);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetName(LPWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EditChain(HWND, IKWFilterWrapper**, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CallWithChainState(KWCHAINSTATEPROC, void*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChainState(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChainState(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ShowChainDialog(DWORD, HWND, HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Init(DWORD, KWGRAPHNOTIFYPROC notify, void* context) override {
        notify_ = notify;
        context_ = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Connect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
        running_ = true;
        startPending_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop(BOOL) override {
        running_ = false;
        held_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format, BOOL) override {
        format_ = *format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputFormat(WAVEFORMATEX* f) override {
        *f = format_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputFormat(WAVEFORMATEX* f) override {
        *f = format_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, const void*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override {
        if (id != KWGRAPHPROP_FILTERCOUNT) return E_NOTIMPL;
        *static_cast<LONG*>(value) = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, LONG* size) override {
        input_.assign(size_t(piece) * format_.nChannels, 0.0f);
        *data = reinterpret_cast<BYTE*>(input_.data());
        *size = LONG(input_.size() * sizeof(float));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseOutput(BYTE* data, IMediaSample*) override {
        for (auto it = out_.begin(); it != out_.end(); ++it)
            if (reinterpret_cast<BYTE*>(it->data()) == data) {
                out_.erase(it);
                --outstanding;
                return S_OK;
            }
        ADD_FAILURE() << "a buffer given back twice or never handed out";
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Deliver(BYTE* data, LONG bytes, REFERENCE_TIME, REFERENCE_TIME, BOOL start) override {
        if (!running_) return E_UNEXPECTED;
        const int channels = format_.nChannels;
        const float* in = reinterpret_cast<const float*>(data);
        const size_t samples = size_t(bytes) / sizeof(float);
        if (start || startPending_) {
            startMark_ = true;
            startPending_ = false;
            for (LONG i = 0; i < staleFirst; ++i) Emit(std::vector<float>(size_t(channels), 9.0f), false);
            staleFirst = 0;
        }
        const size_t echoSamples = size_t(echo) * channels;
        for (size_t i = 0; i < samples; ++i) {
            float late = 0.0f;
            if (echoSamples) {
                if (past_.size() == echoSamples) {
                    late = past_.front();
                    past_.pop_front();
                }
                past_.push_back(in[i]);
            }
            held_.push_back(in[i] * gain_ + offset_ + late);
        }
        // Everything beyond the latency comes out at once, as one buffer.
        const size_t keep = size_t(latency_) * channels;
        if (held_.size() > keep) {
            std::vector<float> outBlock(held_.begin(), held_.end() - std::ptrdiff_t(keep));
            held_.erase(held_.begin(), held_.end() - std::ptrdiff_t(keep));
            Emit(std::move(outBlock), startMark_);
            startMark_ = false;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved(DWORD, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddFilterObject(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddFilter(CLSID, LPCWSTR, IKWFilterWrapper**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InsertFilter(CLSID, LPCWSTR, IKWFilterWrapper**, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IKWFilterWrapper*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAllFilters() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFilter(IKWFilterWrapper*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypassAll(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG, LPWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPackageInfo(tKWFXPACKAGEINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPackageInfo(const tKWFXPACKAGEINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IKwEnumFilterWrappers**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClearOnLoadError(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetReportLoadErrors(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetAutomationCallback(KWFXAUTOMATIONPROC, void*) override { return S_OK; }

    // Sends a notification the way the graph does.
    HRESULT Fire(DWORD code) { return notify_ ? notify_(this, code, context_, 1, 2, 3, 4) : E_UNEXPECTED; }
    bool Attached() const { return notify_ != nullptr; }

private:
    void Emit(std::vector<float> block, bool first) {
        out_.push_back(std::move(block));
        ++outstanding;
        std::vector<float>& b = out_.back();
        notify_(this, KWGRAPHNOTIFY_OUTPUT, context_, ULONG_PTR(0x1234), ULONG_PTR(b.data()),
                ULONG_PTR(b.size() * sizeof(float)), first ? 1 : 0);
    }

    LONG latency_;
    float gain_;
    float offset_;
    WAVEFORMATEX format_ = TestFloatFormat(2);
    KWGRAPHNOTIFYPROC notify_ = nullptr;
    void* context_ = nullptr;
    bool running_ = false;
    bool startPending_ = false;
    bool startMark_ = false;
    std::vector<float> input_;
    std::deque<float> held_;
    std::deque<float> past_;
    std::list<std::vector<float>> out_;
};

std::vector<float> Scaled(const std::vector<float>& v, float k) {
    std::vector<float> out(v);
    for (float& x : out) x *= k;
    return out;
}

// The master plays the generated signal through a chain from the given position.
struct ChainRig : EngineRig {
    FakeGraph* graph;
    ChainRig(LONG latency, LONGLONG from) {
        client.weights[Master()] = 1.0f;
        graph = new FakeGraph(latency);
        graph->AddRef();
        EXPECT_EQ(Master()->SetEffectGraph(graph), S_OK);
        Play(from);
    }
    // Stops, takes the chain off and checks that every output buffer went back to it.
    ~ChainRig() {
        Hw()->Stop();
        Master()->SetEffectGraph(nullptr);
        EXPECT_FALSE(graph->Attached());
        EXPECT_EQ(graph->outstanding, 0);
        EXPECT_EQ(graph->Release(), 0u);
    }
};

TEST(EffectStream, AChainWithoutLatencyProcessesEveryBlockInPlace) {
    ChainRig rig(0, 500);
    EXPECT_TRUE(rig.Master()->Has(KWBUS_EFFECTS));
    EXPECT_EQ(rig.Pull(256, 4), Scaled(Expected(Range(500, 1524), 1.0f), 2.0f));
    LONG value = 0;
    EXPECT_EQ(rig.Master()->GetCaptureInfo(&value), S_OK);
    EXPECT_EQ(value, 3);
}

TEST(EffectStream, ALatentChainComesBackOneStepLateAndFullyProcessed) {
    ChainRig rig(100, 0);
    const std::vector<float> heard = rig.Pull(256, 4);
    const LONG step = LONG(rig.Hw()->Preroll());  // one render step of the output
    ASSERT_GT(step, 0);
    // The first step stays dry while the chain fills; after it the processed audio follows
    // without a gap, from the first frame on.
    std::vector<float> want = Expected(Range(0, step), 1.0f);
    const std::vector<float> wet = Scaled(Expected(Range(0, 1024 - step), 1.0f), 2.0f);
    want.insert(want.end(), wet.begin(), wet.end());
    EXPECT_EQ(heard, want);
    EXPECT_TRUE(rig.Master()->EffectStream()->IsStarved());
}

TEST(EffectStream, ABusThatFallsSilentDrainsWhatItsChainHolds) {
    ChainRig rig(100, 0);
    rig.Pull(256, 2);
    KwEffectStream* stream = rig.Master()->EffectStream();
    ASSERT_GT(stream->GetQueuedFrames(), 0);
    const int outputsBefore = rig.client.outputs[rig.Master()];
    rig.Master()->SetMute(TRUE);
    // Muted: nothing is heard, and the chain's held audio is taken out and passed on to the
    // bus's output processing.
    const std::vector<float> heard = rig.Pull(256, 4);
    for (float s : heard) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(stream->GetQueuedFrames(), 0);
    EXPECT_GT(rig.client.outputs[rig.Master()], outputsBefore);
}

TEST(EffectStream, CaptureSwitchedOnRunsTheBusThroughAGraphOfItsOwn) {
    // The plug-in host's own graph, with no plug-in in it, hands every block straight back.
    ASSERT_NE(&KwAudio_CreateGraphObject, nullptr);
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    ASSERT_EQ(rig.Master()->EnableCapture(TRUE), S_OK);
    LONG plugIns = -1;
    EXPECT_EQ(rig.Master()->GetCaptureInfo(&plugIns), S_OK);
    EXPECT_EQ(plugIns, 0);
    rig.Play(700);
    EXPECT_EQ(rig.Pull(256, 4), Expected(Range(700, 1724), 1.0f));
    EXPECT_FALSE(rig.Master()->EffectStream()->IsStarved());
    rig.Hw()->Stop();
    EXPECT_EQ(rig.Master()->EnableCapture(FALSE), S_OK);
    EXPECT_EQ(rig.Master()->EffectStream(), nullptr);
    EXPECT_EQ(rig.Master()->EnableCapture(FALSE), S_FALSE);
}

TEST(EffectStream, OutputFromBeforeASeekIsGivenBackUnread) {
    auto* graph = new FakeGraph(0);
    graph->AddRef();
    auto* stream = new KwEffectStream();
    stream->AddRef();
    ASSERT_EQ(stream->SetGraph(graph), S_OK);
    const WAVEFORMATEX f = TestFloatFormat(2);
    ASSERT_EQ(stream->Open(&f, 100000, nullptr, FALSE), S_OK);
    ASSERT_EQ(stream->Seek(0), S_OK);
    graph->staleFirst = 2;  // two late buffers of the old stream arrive first
    std::vector<float> block(64 * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i);
    EXPECT_EQ(stream->Process(block.data(), 0, 64, TRUE), 64);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], 2.0f * float(i));
    EXPECT_EQ(graph->outstanding, 0);
    EXPECT_EQ(stream->Close(), S_OK);
    EXPECT_EQ(stream->Close(), S_FALSE);
    std::vector<float> scratch(8);
    EXPECT_EQ(stream->Process(scratch.data(), 0, 4, FALSE), LONG(E_UNEXPECTED));
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(graph->Release(), 0u);
}

// A chain swapped in for another: output the old chain delivered and nobody read goes back to
// that chain, not to the new one.
TEST(EffectStream, ASwappedOutChainGetsItsQueuedOutputBack) {
    auto* first = new FakeGraph(32);
    first->AddRef();
    auto* second = new FakeGraph(0);
    second->AddRef();
    auto* stream = new KwEffectStream();
    stream->AddRef();
    stream->SetGraph(first);
    const WAVEFORMATEX f = TestFloatFormat(2);
    ASSERT_EQ(stream->Open(&f, 100000, nullptr, FALSE), S_OK);
    stream->Seek(0);
    std::vector<float> block(64 * 2, 1.0f);
    stream->Process(block.data(), 0, 64, FALSE);
    ASSERT_GT(first->outstanding, 0) << "the chain's output waits unread";
    ASSERT_EQ(stream->SetGraph(second), S_OK);
    EXPECT_EQ(first->outstanding, 0);
    stream->Close();
    EXPECT_EQ(second->outstanding, 0);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

// A thread that renders 64-frame blocks through an open stream until the test lets it go;
// `edit(i)` runs `times` times on the test's thread, each after a block was rendered.
template <class Edit>
void EditWhileRendering(KwEffectStream* stream, int times, Edit edit) {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread render([&] {
        std::vector<float> block(64 * 2, 0.5f);
        LONGLONG position = 0;
        while (!stop.load()) {
            stream->Process(block.data(), position, 64, FALSE);
            position += 64;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < times && !::testing::Test::HasFatalFailure(); ++i) {
        const long before = blocks.load();
        while (blocks.load() == before) std::this_thread::yield();
        edit(i);
    }
    stop.store(true);
    render.join();
}

// A stream opened on the chain, which it holds.
KwEffectStream* OpenedOn(FakeGraph* graph) {
    auto* stream = new KwEffectStream();
    stream->AddRef();
    stream->SetGraph(graph);
    const WAVEFORMATEX f = TestFloatFormat(2);
    EXPECT_EQ(stream->Open(&f, 100000, nullptr, FALSE), S_OK);
    stream->Seek(0);
    return stream;
}

// Chains swapped while another thread renders blocks through the stream: the render in
// progress finishes with the chain it started with before that chain is let go.
TEST(EffectStream, SwappingTheChainWaitsForTheBlockBeingRendered) {
    auto* graph = new FakeGraph(0);
    graph->AddRef();
    KwEffectStream* stream = OpenedOn(graph);
    graph->Release();
    EditWhileRendering(stream, 100, [&](int) {
        auto* next = new FakeGraph(0);
        next->AddRef();
        ASSERT_EQ(stream->SetGraph(next), S_OK);
        next->Release();  // the stream holds the only reference: the swapped-out chain goes at once
    });
    stream->Close();
    EXPECT_EQ(stream->Release(), 0u);
}

// Seeks, stops and pauses while another thread renders: each waits for the block in progress,
// so the chain is never stopped or taken apart under a block it is processing.
TEST(EffectStream, SeekStopAndPauseWaitForTheBlockBeingRendered) {
    auto* graph = new FakeGraph(32);  // holds audio back: every block feeds and reads the chain
    graph->AddRef();
    KwEffectStream* stream = OpenedOn(graph);
    EditWhileRendering(stream, 300, [&](int i) {
        if (i % 3 == 1) {
            ASSERT_EQ(stream->Stop(), S_OK);
        }
        if (i % 3 == 2) {
            ASSERT_EQ(stream->Pause(FALSE), S_OK);
        }
        ASSERT_EQ(stream->Seek(LONGLONG(i) * 64), S_OK);
    });
    stream->Stop();
    stream->Close();
    EXPECT_EQ(graph->outstanding, 0);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(graph->Release(), 0u);
}

TEST(EffectStream, ABypassingStreamPassesDryBlocksWhileStarved) {
    auto* graph = new FakeGraph(1000);
    graph->AddRef();
    auto* stream = new KwEffectStream();
    stream->AddRef();
    stream->SetGraph(graph);
    const WAVEFORMATEX f = TestFloatFormat(2);
    ASSERT_EQ(stream->Open(&f, 100000, nullptr, TRUE), S_OK);
    stream->Seek(0);
    std::vector<float> block(128 * 2, 1.0f);
    EXPECT_EQ(stream->Process(block.data(), 0, 128, FALSE), 128);
    EXPECT_TRUE(stream->IsStarved());
    for (float s : block) ASSERT_EQ(s, 1.0f);
    stream->Close();
    EXPECT_EQ(graph->outstanding, 0);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(graph->Release(), 0u);
}

TEST(EffectStream, TheDelayAndTheTailOfAChainAreMeasured) {
    struct Case {
        LONG latency;
        LONG echo;
        float offset;
        HRESULT delay;
        LONGLONG tail;
    };
    // A chain that holds audio back is found out by its delay probe; an echo is the tail; a
    // chain that never falls silent reports 30 seconds.
    for (const Case& c : {Case{0, 0, 0.0f, S_OK, 0}, Case{500, 0, 0.0f, S_FALSE, -1}, Case{0, 700, 0.0f, S_OK, 700},
                          Case{0, 0, 0.25f, S_OK, 30 * 44100}}) {
        auto* graph = new FakeGraph(c.latency, 1.0f, c.offset);
        graph->echo = c.echo;
        graph->AddRef();
        auto* stream = new KwEffectStream();
        stream->AddRef();
        stream->SetGraph(graph);
        EXPECT_EQ(stream->ProbeDelay(), c.delay) << c.latency;
        LONGLONG tail = -1;
        const WAVEFORMATEX f = TestFloatFormat(2);
        stream->MeasureTail(GUID_NULL, &f, &tail, nullptr, nullptr, 2000);
        if (c.tail >= 0) {
            EXPECT_NEAR(double(tail), double(c.tail), 2.0) << c.echo << " " << c.offset;
        }
        EXPECT_EQ(graph->outstanding, 0);
        EXPECT_EQ(stream->Release(), 0u);
        EXPECT_EQ(graph->Release(), 0u);
    }
    auto* stream = new KwEffectStream();
    stream->AddRef();
    LONGLONG tail = 0;
    WAVEFORMATEX pcm = TestFloatFormat(2);
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    EXPECT_EQ(stream->MeasureTail(GUID_NULL, &pcm, &tail, nullptr, nullptr, 10), E_UNEXPECTED);
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(EffectStream, TheMixerHandsOutABussChainAndPassesItsNotificationsOn) {
    EngineRig rig(1, 256, 2, 1);
    IKWGraphBuilder* graph = nullptr;
    // No graph is made in this program without the plug-in host's graph: attach one.
    auto* fake = new FakeGraph(0);
    fake->AddRef();
    ASSERT_EQ(rig.Sub(1)->SetEffectGraph(fake), S_OK);
    ASSERT_EQ(rig.mixer->GetBusCaptureStream(reinterpret_cast<void**>(&graph), BUSTYPE_SUB, 1), S_OK);
    EXPECT_EQ(graph, fake);
    graph->Release();
    EXPECT_EQ(rig.mixer->GetBusCaptureStream(reinterpret_cast<void**>(&graph), BUSTYPE_SUB, 9), E_NOINTERFACE);
    EXPECT_EQ(fake->Fire(KWGRAPHNOTIFY_CONNECTED), S_FALSE);  // no handler installed
    struct Seen {
        IKWMixerIn* bus = nullptr;
        DWORD code = 0;
    } seen;
    rig.mixer->SetEffectNotify(
        [](void* context, IKWMixerIn* bus, IKWGraphBuilder*, DWORD code, ULONG_PTR, ULONG_PTR, ULONG_PTR,
           ULONG_PTR) -> HRESULT {
            static_cast<Seen*>(context)->bus = bus;
            static_cast<Seen*>(context)->code = code;
            return S_OK;
        },
        &seen);
    EXPECT_EQ(fake->Fire(KWGRAPHNOTIFY_CONNECTED), S_OK);
    EXPECT_EQ(seen.bus, rig.Sub(1));
    EXPECT_EQ(seen.code, KWGRAPHNOTIFY_CONNECTED);
    // The bus lets its chain go when it goes.
    rig.mixer->RemoveBus(1);
    EXPECT_FALSE(fake->Attached());
    EXPECT_EQ(fake->Release(), 0u);
}

}  // namespace
