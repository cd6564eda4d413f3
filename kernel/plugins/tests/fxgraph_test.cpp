// Tests of the FX graph: a new graph's defaults, the chain model (adding, inserting, removing,
// moving, limits, names, presets), the filter wrapper and its enumerator, streaming through
// real test effects (gain, mono 16-bit, half rate, refusing, faulting, own thread), start
// modes, format conversion on the way, automation announcements and the faults that must be
// reported instead of answered S_OK.
#include <cmath>
#include <mutex>
#include <thread>

#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

// The bytes are copied out during the notification, because the buffer may be handed out again
// afterwards. The pointer is kept only to compare addresses, and the mode is the last argument of
// the notification.
struct Output {
    std::vector<BYTE> bytes;
    BYTE* data;
    ULONG_PTR mode;
};

// Gives each test its own graph. The usual order is Start for format and callback, Add for the
// plug-ins, Play to connect and run, then Push; whatever comes out is collected by Notified in
// outputs.
struct GraphFixture : ::testing::Test {
    IKWGraphBuilder* graph = nullptr;
    std::mutex lock;  // outputs may arrive on a plug-in's own thread
    std::vector<Output> outputs;
    std::vector<DWORD> notes;
    bool keepOutputs = false;
    std::vector<std::pair<BYTE*, IMediaSample*>> kept;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    }
    void TearDown() override {
        // Buffers held back by the callback go home first, while the graph they came from still
        // exists.
        for (auto& k : kept) graph->ReleaseOutput(k.first, k.second);
        if (graph) {
            graph->Stop(FALSE);
            graph->Disconnect();
            // A count above zero means that a test or the graph still holds a reference, so every
            // test also checks for leaked graph references.
            EXPECT_EQ(graph->Release(), 0u);
        }
        CoUninitialize();
    }

    // For an output, a carries the sample, b the data pointer, c the byte count and d the start
    // mode. The other codes are only noted. The context is the fixture passed to Init.
    static HRESULT Notified(IKWGraphBuilder* g, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c,
                            ULONG_PTR d) {
        auto* self = static_cast<GraphFixture*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->notes.push_back(code);
        if (code != KWGRAPHNOTIFY_OUTPUT) return S_OK;
        auto* data = reinterpret_cast<BYTE*>(b);
        // The copy has to be made before ReleaseOutput below, after which the buffer is no longer
        // ours to read.
        self->outputs.push_back({std::vector<BYTE>(data, data + c), data, d});
        if (self->keepOutputs) self->kept.emplace_back(data, reinterpret_cast<IMediaSample*>(a));
        else g->ReleaseOutput(data, reinterpret_cast<IMediaSample*>(a));
        return S_OK;
    }

    // Durations count units of 100 ns, so the default of 1000000 is 100 ms, or 4410 frames at
    // 44100 Hz. This only prepares the graph; data is accepted after Play.
    void Start(const WAVEFORMATEX& format, LONGLONG duration = 1000000) {
        ASSERT_EQ(graph->SetProperty(KWGRAPHPROP_BUFFERDURATION, &duration), S_OK);
        ASSERT_EQ(graph->Init(0, &GraphFixture::Notified, this), S_OK);
        ASSERT_EQ(graph->SetFormat(&format, FALSE), S_OK);
    }
    // Stops and disconnects first, so it can also be called again after the chain was changed.
    void Play() {
        graph->Stop(FALSE);
        graph->Disconnect();
        graph->Connect();
        ASSERT_EQ(graph->Run(0), S_OK);
    }
    // The caller owns the returned reference and must release it. The wrapper stays usable as an
    // object even after the chain has dropped its plug-in.
    IKWFilterWrapper* Add(int mode, LPCWSTR name = nullptr) {
        IKWFilterWrapper* w = nullptr;
        EXPECT_EQ(graph->AddFilter(TestFx_ClassId(mode), name, &w), S_OK);
        return w;
    }
    // Also returns a reference of its own, which the test has to release separately from the
    // wrapper's.
    static ITestFx* Fx(IKWFilterWrapper* w) {
        ITestFx* fx = nullptr;
        w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx));
        return fx;
    }
    // Fills a buffer from GetBuffer with `values` and delivers it; the result of Deliver.
    template <class T>
    HRESULT Push(const std::vector<T>& values, REFERENCE_TIME start = 0, BYTE** used = nullptr) {
        BYTE* data = nullptr;
        LONG size = 0;
        if (graph->GetBuffer(&data, &size) != S_OK) return E_FAIL;
        const LONG bytes = LONG(values.size() * sizeof(T));
        if (bytes > size) {
            ADD_FAILURE() << bytes << " bytes do not fit a buffer of " << size;
            return E_FAIL;
        }
        std::memcpy(data, values.data(), size_t(bytes));
        // Set before Deliver, so the address is known whatever the result is.
        if (used) *used = data;
        const HRESULT hr = graph->Deliver(data, bytes, start, 100000, FALSE);
        // A refused buffer stays the caller's to give back.
        if (hr == E_UNEXPECTED || hr == E_INVALIDARG) graph->ReleaseOutput(data, KwSample_FromDataPointer(data));
        return hr;
    }
    template <class T>
    static std::vector<T> As(const std::vector<BYTE>& bytes) {
        // Bytes at the end that do not fill a whole T are dropped.
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }
    // Starts at -1, so a property call that fails cannot pass for an empty chain.
    LONG Count() {
        LONG n = -1;
        graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &n);
        return n;
    }
    std::u16string Name() {
        WCHAR name[KWGRAPH_NAME_SIZE];
        graph->GetName(name);
        return name;
    }
    // Gives the tests the members they need from the object itself, such as the pool, the node
    // list and the dropout count.
    CKwGraphBuilder* Object() { return static_cast<CKwGraphBuilder*>(graph); }
};

// A stereo frame takes 8 bytes in kFloat and 4 in kPcm; the byte counts given to Deliver below
// depend on this.
const WAVEFORMATEX kFloat = TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2);
const WAVEFORMATEX kPcm = TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2);

// ---- a new graph ----

TEST_F(GraphFixture, ANewGraphHasTheDefaultsAfterInit) {
    // No format is set here on purpose, so the values below are those the graph chose itself.
    ASSERT_EQ(graph->Init(0, &GraphFixture::Notified, this), S_OK);
    EXPECT_EQ(Name(), u"New Graph");
    EXPECT_EQ(notes, std::vector<DWORD>{KWGRAPHNOTIFY_INITIALIZED});
    LONG presets = 0, current = -1, max = 0;
    graph->GetPresetCount(&presets);
    graph->GetCurrentPreset(&current);
    graph->GetProperty(KWGRAPHPROP_MAXFILTERS, &max);
    EXPECT_EQ(presets, 3);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(max, -1);
    EXPECT_EQ(Count(), 0);
    const char16_t* names[] = {u"(Default)", u"Default all filters", u"Bypass all filters"};
    for (LONG i = 0; i < 3; ++i) {
        WCHAR name[256] = {};
        ASSERT_EQ(graph->GetPresetName(i, name, 256), S_OK);
        EXPECT_EQ(std::u16string(name), names[i]);
    }
    // Four characters hold three letters and the terminator.
    WCHAR cut[4];
    ASSERT_EQ(graph->GetPresetName(1, cut, 4), S_OK);
    EXPECT_EQ(std::u16string(cut), u"Def") << "cut to the caller's size";
    // The three presets have the indexes 0 to 2. An index outside them gives S_FALSE, which
    // SUCCEEDED would accept, so the exact code is compared.
    EXPECT_EQ(graph->SelectPreset(3), S_FALSE);
    EXPECT_EQ(graph->SelectPreset(-1), S_FALSE);
    WAVEFORMATEX f{};
    ASSERT_EQ(graph->GetInputFormat(&f), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 352800u);
    EXPECT_EQ(f.nBlockAlign, 8);
    EXPECT_EQ(f.wBitsPerSample, 32);
    BYTE* data = nullptr;
    LONG size = 0;
    ASSERT_EQ(graph->GetBuffer(&data, &size), S_OK);
    // 352800 bytes a second for 0.3 seconds give 105840 bytes, or 13230 frames of 8 bytes.
    EXPECT_EQ(size, 105840);
    // A buffer that never went in stays out until its sample comes back.
    graph->ReleaseOutput(data, KwSample_FromDataPointer(data));
    // Starts non-null, so the check shows that the pointer is cleared when there is no clock.
    IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(1);
    EXPECT_EQ(graph->GetSyncSource(&clock), E_NOINTERFACE);
    EXPECT_EQ(clock, nullptr);
}

TEST_F(GraphFixture, InterfacesAndTheBufferSizeOfAFormat) {
    void* p = nullptr;
    EXPECT_EQ(graph->QueryInterface(IID_IPersistStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    for (const IID* iid : {&IID_IPersistStreamInit, &IID_IPersist, &IID_IKWGraphBuilder}) {
        ASSERT_EQ(graph->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(graph));
        // Gives back the reference the successful QueryInterface added; without it the count check
        // in TearDown would fail.
        graph->Release();
    }
    CLSID id{};
    graph->GetClassID(&id);
    EXPECT_EQ(id, CLSID_KwGraphBuilder);
    Start(TestFx_Format(WAVE_FORMAT_PCM, 48000, 16, 2), 10000000);
    BYTE* data = nullptr;
    LONG size = 0;
    ASSERT_EQ(graph->GetBuffer(&data, &size), S_OK);
    // One second at 48000 frames of 4 bytes.
    EXPECT_EQ(size, 192000);
    graph->ReleaseOutput(data, KwSample_FromDataPointer(data));
    // Equal in tag, channels, rate and bits: nothing changes.
    WAVEFORMATEX other = TestFx_Format(WAVE_FORMAT_PCM, 48000, 16, 2);
    other.nAvgBytesPerSec = 1;
    EXPECT_EQ(graph->SetFormat(&other, FALSE), S_OK);
    WAVEFORMATEX f{};
    graph->GetInputFormat(&f);
    // Still 192000 and not 1: the call succeeded, but the stored format was left as it was.
    EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
    // A duration that gives no frame, or more than the pool grants, is refused.
    for (LONGLONG bad : {0LL, -5LL, 10000001LL}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(graph->SetProperty(KWGRAPHPROP_BUFFERDURATION, &bad), E_INVALIDARG);
    }
    WAVEFORMATEX broken = f;
    broken.nBlockAlign = 0;
    EXPECT_EQ(graph->SetFormat(&broken, FALSE), E_INVALIDARG);
}

// ---- the chain model ----

TEST_F(GraphFixture, NamesLimitsAndOrder) {
    Start(kPcm);
    IKWFilterWrapper* a = Add(kFxGain, u"First");
    // The graph takes over the name of the first plug-in added to it.
    EXPECT_EQ(Name(), u"First");
    IKWFilterWrapper* b = Add(kFxMono16);
    IKWFilterWrapper* c = nullptr;
    ASSERT_EQ(graph->InsertFilter(TestFx_ClassId(kFxGain), u"Front", &c, 0), S_OK);
    LONG two = 2;
    // Three plug-ins are in the chain, so a limit of 2 is refused, while 3 is accepted and makes
    // the chain full. The next AddFilter then gives S_FALSE and leaves the count alone.
    EXPECT_EQ(graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &two), S_FALSE);
    LONG three = 3;
    EXPECT_EQ(graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &three), S_OK);
    EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), nullptr, nullptr), S_FALSE);
    EXPECT_EQ(Count(), 3);
    // Walks the enumerator and returns the wrappers in chain order. Each reference from Next is
    // released at once; the pointers can still be compared because the test holds references of
    // its own. The Skip at the end checks that going past the last entry is not an error.
    auto order = [&] {
        std::vector<IKWFilterWrapper*> seen;
        IKwEnumFilterWrappers* e = nullptr;
        EXPECT_EQ(graph->EnumFilters(&e), S_OK);
        IKWFilterWrapper* w = nullptr;
        ULONG got = 0;
        while (e->Next(1, &w, &got) == S_OK) {
            seen.push_back(w);
            w->Release();
        }
        EXPECT_EQ(e->Skip(5), S_OK);
        e->Release();
        return seen;
    };
    EXPECT_EQ(order(), (std::vector<IKWFilterWrapper*>{c, a, b}));
    // The second argument is a distance, not a position. c is first and cannot go left, b is last
    // and cannot go right, and c moved by 2 goes from index 0 to 2 and leaves a, b, c.
    EXPECT_EQ(graph->MoveFilter(c, -1), E_INVALIDARG);
    EXPECT_EQ(graph->MoveFilter(b, 1), E_INVALIDARG);
    EXPECT_EQ(graph->MoveFilter(c, 2), S_OK);
    EXPECT_EQ(order(), (std::vector<IKWFilterWrapper*>{a, b, c}));
    // The index stored in each filter must be renumbered after a move, so it is checked against
    // the real position in the list.
    const tKWGRAPHNODE* n = Object()->FirstNode();
    for (LONG i = 0; n; n = n->next, ++i) EXPECT_EQ(n->filter->index, i);
    // A name longer than the buffer is cut, never copied past it.
    std::u16string longName(400, u'x');
    ASSERT_EQ(graph->SetProperty(KWGRAPHPROP_NAME, longName.c_str()), S_OK);
    // 255 characters and the terminator remain of the 400.
    EXPECT_EQ(Name(), std::u16string(255, u'x'));
    ASSERT_EQ(graph->RemoveFilter(a), S_OK);
    // The wrapper itself is still alive through the test's reference, so the graph can be asked
    // about it although it is no longer in the chain.
    EXPECT_EQ(graph->RemoveFilter(a), S_FALSE) << "already removed";
    EXPECT_EQ(graph->MoveFilter(a, 1), E_INVALIDARG);
    ASSERT_EQ(graph->RemoveFilter(b), S_OK);
    EXPECT_EQ(graph->MoveFilter(c, 0), S_FALSE) << "one plug-in";
    ASSERT_EQ(graph->RemoveFilter(c), S_OK);
    // Removing the last plug-in one by one brings back the name of a new graph, even over a name
    // set by hand, whereas RemoveAllFilters below leaves a different one.
    EXPECT_EQ(Name(), u"New Graph");
    Add(kFxGain)->Release();
    graph->RemoveAllFilters();
    EXPECT_EQ(Name(), u"Empty Graph");
    EXPECT_EQ(Count(), 0);
    for (IKWFilterWrapper* w : {a, b, c}) w->Release();
}

TEST_F(GraphFixture, AWrapperWhosePlugInWasRemovedAnswersUnexpected) {
    Start(kPcm);
    IKWFilterWrapper* w = Add(kFxGain);
    CLSID id{};
    ASSERT_EQ(w->GetClassID(&id), S_OK);
    EXPECT_EQ(id, TestFx_ClassId(kFxGain));
    EXPECT_EQ(w->GetClassID(nullptr), E_INVALIDARG);
    // The test's reference keeps the wrapper alive without its plug-in. Each call below must
    // notice this and not reach for the filter that is gone.
    ASSERT_EQ(graph->RemoveFilter(w), S_OK);
    WCHAR text[256];
    LONG n = 0;
    DWORD v = 1;
    void* p = nullptr;
    EXPECT_EQ(w->GetClassID(&id), E_UNEXPECTED);
    EXPECT_EQ(w->GetFilterName(text), E_UNEXPECTED);
    EXPECT_EQ(w->GetPresetCount(&n), E_UNEXPECTED);
    EXPECT_EQ(w->GetPresetName(0, text, 256), E_UNEXPECTED);
    EXPECT_EQ(w->SelectPreset(0), E_UNEXPECTED);
    EXPECT_EQ(w->SetBypass(TRUE), E_UNEXPECTED);
    EXPECT_EQ(w->GetBypass(), E_UNEXPECTED);
    EXPECT_EQ(w->SetValue(0, &v), E_UNEXPECTED);
    EXPECT_EQ(w->GetValue(0, &v), E_UNEXPECTED);
    EXPECT_EQ(w->QueryFilterInterface(IID_IBaseFilter, &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w->SavePreset(u"x"), E_UNEXPECTED);
    // Zero shows that the chain gave up its reference at the removal and that none of the refused
    // calls added one.
    EXPECT_EQ(w->Release(), 0u);
}

TEST_F(GraphFixture, WrapperValuesBypassAndPresets) {
    Start(kPcm);
    IKWFilterWrapper* gain = Add(kFxGain);
    IKWFilterWrapper* mono = Add(kFxMono16);
    WCHAR name[MAX_FILTER_NAME];
    ASSERT_EQ(mono->GetFilterName(name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Test Mono");
    WAVEFORMATEX f{};
    // The chain is stereo but this plug-in settled on one channel, so it has a negotiated format
    // to report. The gain has none and answers S_FALSE below.
    EXPECT_EQ(mono->GetValue(KWFILTERVALUE_SOURCEFORMAT + 1, &f), S_OK) << "the negotiated format";
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(mono->GetValue(KWFILTERVALUE_SOURCEFORMAT + 2, &f), S_FALSE) << "no search in progress";
    EXPECT_EQ(gain->GetValue(KWFILTERVALUE_SOURCEFORMAT + 1, &f), S_FALSE);
    EXPECT_EQ(mono->GetValue(KWFILTERVALUE_INPUTFORMAT, &f), S_OK);
    EXPECT_EQ(mono->GetValue(0x99, &f), S_FALSE);
    EXPECT_EQ(gain->SetBypass(TRUE), S_OK);
    // S_OK means bypassed and S_FALSE means not bypassed. Both count as success, so callers have
    // to compare the code itself.
    EXPECT_EQ(gain->GetBypass(), S_OK);
    DWORD v = 0;
    ASSERT_EQ(gain->GetValue(KWFILTERVALUE_BYPASS, &v), S_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(gain->SetBypass(FALSE), S_OK);
    EXPECT_EQ(gain->GetBypass(), S_FALSE);
    EXPECT_EQ(gain->SavePreset(u""), S_FALSE);
    LONG count = 0, current = 0;
    ASSERT_EQ(gain->GetPresetCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    // Before any preset is chosen, the answer is S_FALSE with an index of -1.
    EXPECT_EQ(gain->GetCurrentPreset(&current), S_FALSE);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(gain->SelectPreset(1), S_OK);
    ITestFx* fx = Fx(gain);
    EXPECT_EQ(fx->Gain(), 0.5f);
    fx->Release();
    // Chain presets: 2 bypasses every plug-in, 0 afterwards clears every bypass.
    ASSERT_EQ(graph->SelectPreset(2), S_OK);
    EXPECT_EQ(gain->GetBypass(), S_OK);
    EXPECT_EQ(mono->GetBypass(), S_OK);
    ASSERT_EQ(graph->SelectPreset(0), S_OK);
    EXPECT_EQ(gain->GetBypass(), S_FALSE);
    EXPECT_EQ(mono->GetBypass(), S_FALSE);
    gain->Release();
    mono->Release();
}

TEST_F(GraphFixture, AStandAloneWrapperOwnsItsPlugIn) {
    IKWFilterWrapper* w = nullptr;
    ASSERT_EQ(KwAudio_CreateFilterWrapper(&w), S_OK);
    CLSID id{};
    EXPECT_EQ(w->GetClassID(&id), E_UNEXPECTED) << "no plug-in yet";
    IBaseFilter* f = nullptr;
    ASSERT_EQ(CoCreateInstance(TestFx_ClassId(kFxGain), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&f)),
              S_OK);
    // Gives the test two references, so the count can still be read once the wrapper is gone. The
    // first Release must then return 1: a 2 would mean the wrapper leaked its reference, a 0 that
    // it used up one of the test's.
    f->AddRef();
    ASSERT_EQ(w->Init(f), S_OK);
    EXPECT_EQ(w->GetClassID(&id), S_OK);
    // Init receives only the object and no class id, so the id stays empty. AddFilterObject
    // differs here, as the next test shows.
    EXPECT_EQ(id, GUID_NULL);
    WCHAR name[MAX_FILTER_NAME];
    ASSERT_EQ(w->GetFilterName(name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Test Gain");
    EXPECT_EQ(w->SetBypass(TRUE), S_FALSE) << "no proxies outside a chain's format";
    EXPECT_EQ(KwGraph_ReplaceFilter(w, TestFx_ClassId(kFxMono16), u"x"), S_FALSE);
    EXPECT_EQ(w->Release(), 0u);
    // The wrapper let go of the plug-in: only the test's own references are left.
    EXPECT_EQ(f->Release(), 1u);
    f->Release();
}

TEST_F(GraphFixture, AddFilterObjectKeepsTheCallersReference) {
    Start(kPcm);
    IBaseFilter* f = nullptr;
    ASSERT_EQ(CoCreateInstance(TestFx_ClassId(kFxGain), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&f)),
              S_OK);
    ASSERT_EQ(graph->AddFilterObject(f), S_OK);
    IKwEnumFilterWrappers* e = nullptr;
    ASSERT_EQ(graph->EnumFilters(&e), S_OK);
    IKWFilterWrapper* w = nullptr;
    // The count pointer may be null because only one entry is asked for.
    ASSERT_EQ(e->Next(1, &w, nullptr), S_OK);
    e->Release();
    CLSID id{};
    ASSERT_EQ(w->GetClassID(&id), S_OK);
    EXPECT_EQ(id, TestFx_ClassId(kFxGain)) << "read from the filter's IPersist";
    w->Release();
    graph->RemoveAllFilters();
    // With the chain emptied, the reference from CoCreateInstance must be the last one.
    EXPECT_EQ(f->Release(), 0u);
    EXPECT_EQ(graph->AddFilter(TestFx_ClassId(99), nullptr, nullptr), REGDB_E_CLASSNOTREG);
}

// ---- streaming ----

TEST_F(GraphFixture, AnEmptyChainHandsBackTheSameBufferWithStartModes) {
    Start(kFloat);
    EXPECT_EQ(Push(std::vector<float>(8, 1.0f)), E_UNEXPECTED) << "before Run";
    Play();
    BYTE* first = nullptr;
    ASSERT_EQ(Push(std::vector<float>(8, 1.0f), 0, &first), S_OK);
    ASSERT_EQ(Push(std::vector<float>(8, 1.0f)), S_OK);
    ASSERT_EQ(outputs.size(), 2u);
    // The same address shows that an empty chain passes the buffer on without copying it.
    EXPECT_EQ(outputs[0].data, first);
    EXPECT_EQ(outputs[0].mode, 1u);
    EXPECT_EQ(outputs[1].mode, 0u);
    // Stop with the end of stream on an empty chain only stops.
    EXPECT_EQ(graph->Stop(TRUE), S_OK);
    EXPECT_EQ(Push(std::vector<float>(8, 1.0f)), E_UNEXPECTED) << "after Stop";
    ASSERT_EQ(graph->Run(0), S_OK);
    ASSERT_EQ(Push(std::vector<float>(8, 1.0f)), S_OK);
    EXPECT_EQ(outputs.back().mode, 1u) << "every Run starts with mode 1";
    // The two refused pushes count here as well: their buffers must have come back to the pool
    // along with the delivered ones.
    EXPECT_EQ(Object()->Pool()->OutstandingCount(), 0);
}

TEST_F(GraphFixture, DeliverTakesOnlyItsOwnBuffersAndTheirSize) {
    Start(kFloat);
    Play();
    std::vector<BYTE> foreign(64);
    // This pointer was never handed out by the pool, and only 16 bytes follow it in its block, so
    // a check that read further would leave the vector.
    EXPECT_EQ(graph->Deliver(foreign.data() + 64 - 16, 16, 0, 0, FALSE), E_INVALIDARG);
    BYTE* data = nullptr;
    LONG size = 0;
    // The one buffer serves all the calls that follow. A refusal leaves it with the caller, so it
    // can still be delivered properly after four of them.
    ASSERT_EQ(graph->GetBuffer(&data, &size), S_OK);
    EXPECT_EQ(graph->Deliver(data + 8, 8, 0, 0, FALSE), E_INVALIDARG) << "inside a buffer, not its start";
    EXPECT_EQ(graph->Deliver(data, size + 8, 0, 0, FALSE), E_INVALIDARG) << "more than it holds";
    // A frame is 8 bytes here, so 6 bytes end inside one.
    EXPECT_EQ(graph->Deliver(data, 6, 0, 0, FALSE), E_INVALIDARG) << "not whole frames";
    // The start lies 15 below the largest 64-bit value, so adding 100 would overflow.
    EXPECT_EQ(graph->Deliver(data, 8, 0x7FFFFFFFFFFFFFF0LL, 100, FALSE), E_INVALIDARG) << "end overflows";
    ASSERT_EQ(graph->Deliver(data, 8, 0, 0, FALSE), S_OK);
    // The callback has already released the buffer during the delivery above, so it no longer
    // belongs to the caller.
    EXPECT_EQ(graph->Deliver(data, 8, 0, 0, FALSE), E_INVALIDARG) << "given back already";
    EXPECT_EQ(outputs.size(), 1u);
}

TEST_F(GraphFixture, AFloatChainWithTheGainIsExactAndBypassPassesTheBytes) {
    Start(kFloat);
    IKWFilterWrapper* w = Add(kFxGain);
    Play();
    // 4410 stereo frames fill the 100 ms buffer completely.
    std::vector<float> in(4410 * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(float(i) * 0.01f) * 0.9f;
    ASSERT_EQ(Push(in), S_OK);
    ASSERT_EQ(outputs.size(), 1u);
    const std::vector<float> out = As<float>(outputs[0].bytes);
    ASSERT_EQ(out.size(), in.size());
    // Halving a float of this size only lowers its exponent, so the result can be compared
    // exactly, without a tolerance.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], 0.5f * in[i]) << i;
    // The bypass is switched while the chain runs, without another Play, and must apply to the
    // next buffer.
    ASSERT_EQ(w->SetBypass(TRUE), S_OK);
    ASSERT_EQ(Push(in), S_OK);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].bytes, std::vector<BYTE>(reinterpret_cast<BYTE*>(in.data()),
                                                   reinterpret_cast<BYTE*>(in.data() + in.size())));
    ITestFx* fx = Fx(w);
    EXPECT_EQ(fx->Received(), 2) << "the bypassed plug-in still gets every buffer";
    fx->Release();
    w->Release();
    EXPECT_EQ(Object()->Pool()->OutstandingCount(), 0);
}

TEST_F(GraphFixture, AMono16PlugInInAFloatChainAveragesTheFold) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        std::vector<float> pair;  // one stereo frame in the chain's sample type (float or short)
        float expected;
    } cases[] = {
        {"16-bit chain: 1000/1000 stays 1000", kPcm, {1000, 1000}, 1000},
        {"16-bit chain: 1000/3000 gives 2000", kPcm, {1000, 3000}, 2000},
        {"float chain: 0.25/0.75 gives 0.5", kFloat, {0.25f, 0.75f}, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs a fresh graph. This TearDown matches the SetUp made by the test
        // framework, and the last SetUp in the loop is matched by the framework's own TearDown.
        // The outputs are cleared by hand because the fixture object stays the same.
        TearDown();
        outputs.clear();
        SetUp();
        Start(c.format);
        IKWFilterWrapper* w = Add(kFxMono16);
        ITestFx* fx = Fx(w);
        // With a gain of 1 the output shows only the folding to mono and the conversions.
        fx->SetGain(1.0f);
        Play();
        const size_t frames = 441;
        const bool isFloat = c.format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        if (isFloat) {
            std::vector<float> in;
            for (size_t i = 0; i < frames; ++i) in.insert(in.end(), c.pair.begin(), c.pair.end());
            ASSERT_EQ(Push(in), S_OK);
        } else {
            std::vector<short> in;
            for (size_t i = 0; i < frames; ++i)
                for (float v : c.pair) in.push_back(short(v));
            ASSERT_EQ(Push(in), S_OK);
        }
        ASSERT_EQ(outputs.size(), 1u);
        if (isFloat) {
            const std::vector<float> out = As<float>(outputs[0].bytes);
            // The single mono value is written back to both channels, so the output has as many
            // samples as the input.
            ASSERT_EQ(out.size(), frames * 2);
            EXPECT_EQ(out.front(), c.expected);
            EXPECT_EQ(out.back(), c.expected);
        } else {
            const std::vector<short> out = As<short>(outputs[0].bytes);
            ASSERT_EQ(out.size(), frames * 2);
            EXPECT_EQ(out.front(), short(c.expected));
            EXPECT_EQ(out.back(), short(c.expected));
        }
        fx->Release();
        w->Release();
    }
}

TEST_F(GraphFixture, AHalfRatePlugInGetsHalfTheFramesAndOneResamplerCarriesOn) {
    Start(kPcm);
    IKWFilterWrapper* w = Add(kFxHalfRate);
    ITestFx* fx = Fx(w);
    fx->SetGain(1.0f);
    Play();
    // The input is constant, so a gap, a click or a resampler that starts over would show as a
    // sample other than 1000.
    const std::vector<short> in(4410 * 2, 1000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Push(in, i * 100000LL), S_OK);
    fx->Release();
    ASSERT_EQ(outputs.size(), 3u);
    for (size_t b = 0; b < outputs.size(); ++b) {
        const std::vector<short> out = As<short>(outputs[b].bytes);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 1000) << "buffer " << b << " sample " << i;
        // The upward resampler holds back the last frame of a buffer until the next one brings
        // the frame after it. A resampler made per buffer would lose it every time (drift, and a
        // click at each buffer's start); the proxy's one resampler carries it on.
        EXPECT_EQ(out.size() / 2, b == 0 ? 4409u : 4410u) << "buffer " << b;
    }
    EXPECT_EQ(Object()->DropoutCount(), 0);
    w->Release();
}

TEST_F(GraphFixture, ARefusingPlugInAddedToARunningChainFailsAndTheChainPlaysOn) {
    Start(kPcm);
    IKWFilterWrapper* gain = Add(kFxGain);
    Play();
    const std::vector<short> in(64, 1000);
    ASSERT_EQ(Push(in), S_OK);
    // Starts non-null, to show that a failed AddFilter clears the caller's pointer.
    IKWFilterWrapper* refused = reinterpret_cast<IKWFilterWrapper*>(1);
    EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxRefuseAll), u"No", &refused), E_FAIL);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Count(), 1);
    // The name was passed along with the refused plug-in and must not have reached the graph.
    EXPECT_NE(Name(), u"No");
    ASSERT_EQ(Push(in), S_OK) << "still running";
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(As<short>(outputs[1].bytes), std::vector<short>(64, 500)) << "still connected through the gain";
    gain->Release();
}

TEST_F(GraphFixture, RemovingOrMovingAPlugInOfARunningChainRelinksIt) {
    Start(kPcm);
    IKWFilterWrapper* a = Add(kFxGain);
    IKWFilterWrapper* b = Add(kFxGain);
    IKWFilterWrapper* c = Add(kFxGain);
    Play();
    const std::vector<short> in(64, 1000);
    ASSERT_EQ(Push(in), S_OK);
    // Each gain halves the signal: 1000 becomes 500, 250 and then 125. The value therefore tells
    // how many plug-ins the buffer went through.
    EXPECT_EQ(As<short>(outputs.back().bytes)[0], 125);
    // The middle plug-in goes while the chain runs: its neighbours are linked anew.
    ASSERT_EQ(graph->RemoveFilter(b), S_OK);
    ASSERT_EQ(Push(in), S_OK);
    EXPECT_EQ(As<short>(outputs.back().bytes)[0], 250);
    // Both remaining plug-ins halve the signal, so the result is 250 in either order. What counts
    // is that the data still passes through both after the move, with no Play in between.
    ASSERT_EQ(graph->MoveFilter(c, -1), S_OK);
    ASSERT_EQ(Push(in), S_OK);
    EXPECT_EQ(As<short>(outputs.back().bytes)[0], 250);
    for (IKWFilterWrapper* w : {a, b, c}) w->Release();
}

TEST_F(GraphFixture, EditsFromAnotherThreadWaitForTheBufferInFlight) {
    Start(kPcm);
    std::vector<IKWFilterWrapper*> added;
    for (int i = 0; i < 6; ++i) added.push_back(Add(kFxGain));
    Play();
    std::atomic<bool> done{false};
    // Plays the part of the streaming thread and pushes 64 samples at a time until told to stop,
    // while the main thread edits the chain.
    std::thread engine([&] {
        const std::vector<short> in(64, 1000);
        while (!done) {
            BYTE* data = nullptr;
            LONG size = 0;
            if (graph->GetBuffer(&data, &size) != S_OK) continue;
            std::memcpy(data, in.data(), 128);
            const HRESULT hr = graph->Deliver(data, 128, 0, 0, FALSE);
            if (FAILED(hr)) graph->ReleaseOutput(data, KwSample_FromDataPointer(data));
        }
    });
    // Each removal and move frees or relinks nodes the engine's buffers pass through.
    for (int round = 0; round < 40; ++round) {
        // The last of the six moves from index 5 to 4 and is removed there, so the node that goes
        // has neighbours on both sides. The new one is added at the end, which makes added.back()
        // the last in the chain again for the next round.
        ASSERT_EQ(graph->MoveFilter(added.back(), -1), S_OK);
        ASSERT_EQ(graph->RemoveFilter(added.back()), S_OK);
        added.back()->Release();
        added.back() = Add(kFxGain);
    }
    done = true;
    // The thread uses the graph and the local flag, so it has to end before the count is read and
    // the wrappers are released.
    engine.join();
    EXPECT_EQ(Count(), 6);
    for (IKWFilterWrapper* w : added) w->Release();
}

TEST_F(GraphFixture, RefusedAndFaultingBuffersAreReported) {
    Start(kPcm);
    IKWFilterWrapper* gain = Add(kFxGain);
    Play();
    ITestFx* fx = Fx(gain);
    fx->SetReceiveResult(E_OUTOFMEMORY);
    const std::vector<short> in(64, 1000);
    // The plug-in's own error code must come out of Deliver unchanged, with no output and one
    // dropout counted.
    EXPECT_EQ(Push(in), E_OUTOFMEMORY);
    EXPECT_EQ(outputs.size(), 0u);
    EXPECT_EQ(Object()->DropoutCount(), 1);
    fx->SetReceiveResult(S_OK);
    // A refused buffer is not held against the plug-in: the next one goes through as soon as it
    // accepts data again. A fault, further down, is treated differently.
    EXPECT_EQ(Push(in), S_OK);
    fx->Release();
    gain->Release();
    graph->RemoveAllFilters();
    IKWFilterWrapper* faulting = Add(kFxFaulting);
    // The chain was emptied and filled again, so it is connected and started anew.
    Play();
    EXPECT_EQ(Push(in), KWERR_EXCEPTION) << "the plug-in broke; the buffer went past it";
    // The samples come out unchanged, so the listener loses the effect but not the sound, although
    // the call reports the failure.
    EXPECT_EQ(As<short>(outputs.back().bytes), in);
    EXPECT_EQ(Push(in), S_OK) << "bypassed for good from then on";
    faulting->Release();
}

TEST_F(GraphFixture, APlugInDeliveringFromItsOwnThreadBringsEveryBufferBack) {
    Start(kPcm);
    IKWFilterWrapper* own = Add(kFxOwnThread);
    IKWFilterWrapper* gain = Add(kFxGain);
    Play();
    const std::vector<short> in(256, 1000);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Push(in, i * 100000LL), S_OK);
    ITestFx* fx = Fx(own);
    // Deliver may return before the plug-in's thread has passed the buffer on, so the plug-in is
    // drained before Stop and before the outputs are counted.
    fx->Drain();
    fx->Release();
    graph->Stop(FALSE);
    {
        // The callback fills the vector from the plug-in's thread, so it is read under the same
        // lock.
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_EQ(outputs.size(), 40u);
        // 1000 is halved once, by the gain behind the threaded plug-in, which shows that these
        // buffers went on through the rest of the chain.
        for (const Output& o : outputs) EXPECT_EQ(As<short>(o.bytes), std::vector<short>(256, 500));
    }
    EXPECT_EQ(Object()->Pool()->OutstandingCount(), 0);
    own->Release();
    gain->Release();
}

// ---- automation ----

struct Announcement {
    // Keeps only the plain values of a call; the interface pointers are not stored, so no
    // references have to be managed.
    DWORD code;
    LONG index;
    DWORD words[5];
};
// Shared by the whole test program, so it is cleared before each stretch that is checked.
std::vector<Announcement> g_announced;

LONG Announced(IKWGraphBuilder*, DWORD code, void*, LONG index, IMediaParams*, IMediaParamInfo*, DWORD w1, DWORD w2,
               DWORD w3, DWORD w4, DWORD w5) {
    g_announced.push_back({code, index, {w1, w2, w3, w4, w5}});
    return S_OK;
}

TEST_F(GraphFixture, AutomationIsOfferedInChainOrderAndEveryBufferIsAnnounced) {
    g_announced.clear();
    Start(kPcm);
    IKWFilterWrapper* a = Add(kFxGain);
    IKWFilterWrapper* m = Add(kFxMono16);  // no automation interfaces
    IKWFilterWrapper* b = Add(kFxGain);
    ASSERT_EQ(graph->SetAutomationCallback(&Announced, this), S_OK);
    // The callback is set after the plug-ins were added, so those already in the chain must be
    // offered as well. The indexes are chain positions: 0 and 2, with the mono plug-in's 1 left
    // out and not closed up.
    ASSERT_EQ(g_announced.size(), 2u);
    EXPECT_EQ(g_announced[0].code, KWFXAUTO_ATTACH);
    EXPECT_EQ(g_announced[0].index, 0);
    EXPECT_EQ(g_announced[1].index, 2);
    Play();
    g_announced.clear();
    BYTE* data = nullptr;
    LONG size = 0;
    const std::vector<short> in(64, 1000);
    ASSERT_EQ(graph->GetBuffer(&data, &size), S_OK);
    std::memcpy(data, in.data(), 128);
    ASSERT_EQ(graph->Deliver(data, 128, 1000000, 100000, FALSE), S_OK);
    ASSERT_EQ(graph->GetBuffer(&data, &size), S_OK);
    // The samples of this buffer are not written, since only the announcements are looked at.
    ASSERT_EQ(graph->Deliver(data, 128, 0, 0, FALSE), S_OK);
    std::vector<Announcement> times;
    for (const Announcement& x : g_announced)
        if (x.code >= KWFXAUTO_TIME) times.push_back(x);
    // Two buffers through two plug-ins with automation give four: entries 0 and 1 belong to the
    // first buffer, 2 and 3 to the second. Word 0 carries the start, word 2 the duration and word
    // 4 the discontinuity flag.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0].code, KWFXAUTO_TIMEDURATION);
    EXPECT_EQ(times[0].words[0], 1000000u);
    EXPECT_EQ(times[0].words[1], 0u);
    EXPECT_EQ(times[0].words[2], 100000u);
    EXPECT_EQ(times[0].words[4], 1u) << "the first buffer after Run is a discontinuity";
    EXPECT_EQ(times[1].index, 2);
    EXPECT_EQ(times[2].code, KWFXAUTO_TIME) << "zero duration";
    EXPECT_EQ(times[2].words[4], 0u);
    g_announced.clear();
    graph->Stop(FALSE);
    ASSERT_EQ(graph->SetAutomationCallback(nullptr, nullptr), S_OK);
    ASSERT_EQ(g_announced.size(), 4u) << "two stops, then two detaches";
    EXPECT_EQ(g_announced[2].code, KWFXAUTO_DETACH);
    EXPECT_EQ(g_announced[3].code, KWFXAUTO_DETACH);
    g_announced.clear();
    // Stop alone leaves the chain connected, so Run is enough here and Play is not needed.
    ASSERT_EQ(graph->Run(0), S_OK);
    ASSERT_EQ(Push(in), S_OK);
    EXPECT_TRUE(g_announced.empty()) << "no callback, no calls";
    for (IKWFilterWrapper* w : {a, m, b}) w->Release();
}

}  // namespace
