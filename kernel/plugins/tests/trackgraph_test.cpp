// Tests of the track graph: a track's buffers through its chain (the renderer's entry), empty
// and lagging chains, pass-through when late, discontinuities, a queue that grows, outputs
// that end in part of a frame, refusals, the tail measurement and the silence test per format.
#include <atomic>
#include <cmath>
#include <thread>

#include "kernel/foundation/errors.h"
#include "kernel/media/archives/archcommon.h"
#include "kernel/plugins/tests/fxtest.h"
#include "kernel/plugins/trackgraph.h"

namespace {

// Drives a track graph through its public calls with chains of test plug-ins and compares the
// samples, frame counts and reference counts that come back. The fixture owns one track graph and
// one reference to its chain. A streaming test runs in the order Init, Chain, Start, then
// processing. Blocks are interleaved stereo float, so a frame is two samples or 8 bytes, and
// processing calls return either a count of frames or a negative error. The tail tests need a
// track graph that is not initialized, and the silence test calls a free function without touching
// the fixture's graph.
const WAVEFORMATEX kFloat = TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2);
// In units of 100 ns: at 44,100 Hz this makes chain buffers of 441 frames.
constexpr LONGLONG k10ms = 100000;

struct TrackGraph : ::testing::Test {
    IKwTrkGraph* track = nullptr;
    IKWGraphBuilder* chain = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        ASSERT_EQ(KwAudio_CreateTrackGraph(&track), S_OK);
    }
    // The test's own chain reference goes first, then SetGraph(nullptr) drops the one the track
    // graph holds. The count of 0 then shows that nothing else kept the track graph alive. COM is
    // closed last because the releases above still run plug-in code.
    void TearDown() override {
        if (chain) chain->Release();
        if (track) {
            track->Close();
            track->SetGraph(nullptr);
            EXPECT_EQ(track->Release(), 0u);
        }
        CoUninitialize();
    }
    // The chain of the track graph, with the plug-ins asked for (gain 0.5 each unless set).
    void Chain(std::initializer_list<int> modes) {
        // GetGraph creates the chain on its first call and adds a reference for the caller. Call
        // this helper once per test: a second call would overwrite the pointer and lose a
        // reference.
        ASSERT_EQ(track->GetGraph(&chain), S_OK);
        for (int mode : modes) {
            IKWFilterWrapper* w = nullptr;
            ASSERT_EQ(chain->AddFilter(TestFx_ClassId(mode), nullptr, &w), S_OK);
            w->Release();
        }
    }
    // The wrapper comes with a reference that the caller has to release, or the chain's plug-in
    // outlives the test.
    IKWFilterWrapper* At(LONG index) {
        IKwEnumFilterWrappers* e = nullptr;
        chain->EnumFilters(&e);
        e->Skip(ULONG(index));
        IKWFilterWrapper* w = nullptr;
        e->Next(1, &w, nullptr);
        e->Release();
        return w;
    }
    static std::vector<float> Ramp(LONG frames, float from = 0.0f) {
        std::vector<float> v(size_t(frames) * 2);
        // Neighbouring samples differ, so a shift by even one sample shows. Values run from `from`
        // to `from` + 0.4999 and repeat after 5,000 samples, which is 2,500 frames.
        for (size_t i = 0; i < v.size(); ++i) v[i] = from + 0.0001f * float(i % 5000);
        return v;
    }
};

// The renderer's use: a track's blocks through a chain of two gains, the first bypassed.
TEST_F(TrackGraph, ATracksBuffersRunThroughItsChainAsTheChainComputesThem) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxGain, kFxGain});
    IKWFilterWrapper* first = At(0);
    ASSERT_EQ(first->SetBypass(TRUE), S_OK);
    first->Release();
    ASSERT_EQ(track->Start(0), S_OK);
    LONGLONG position = 0;
    for (int block = 0; block < 6; ++block) {
        // Blocks that are no whole number of the chain's 441-frame buffers.
        const std::vector<float> in = Ramp(1000, 0.1f * float(block));
        std::vector<float> buffer = in;
        // Deliver cuts the 1,000 frames into pieces of 441, 441 and 118. The short last piece is
        // sent at its own length, so the whole block is back before the call returns.
        ASSERT_EQ(track->ProcessInPlace(buffer.data(), position, 1000, FALSE), 1000) << "block " << block;
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_FLOAT_EQ(buffer[i], in[i] * 0.5f) << "sample " << i;
        position += 1000;
    }
    EXPECT_EQ(track->GetAvailableFrames(), 0);
    EXPECT_EQ(track->Stop(), S_OK);
}

// An effect added while the track plays: the chain is held while the new plug-in joins it
// (here until the test lets it go on), and the blocks that come meanwhile pass dry at once and
// are counted instead of waiting; then the chain plays on with both effects.
TEST_F(TrackGraph, BlocksDuringAnEditPassDryAtOnceAndTheChainPlaysOnAfterIt) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxGain});
    ASSERT_EQ(track->Start(0), S_OK);
    LONGLONG position = 0;
    // The position is captured by reference and moves on with each block, including those that
    // pass dry, just as the track graph's own position does.
    auto block = [&](float gain, int n) {
        const std::vector<float> in = Ramp(1000, 0.01f * float(n));
        std::vector<float> buffer = in;
        ASSERT_EQ(track->ProcessInPlace(buffer.data(), position, 1000, FALSE), 1000) << "block " << n;
        position += 1000;
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_FLOAT_EQ(buffer[i], in[i] * gain) << "block " << n;
    };
    block(0.5f, 0);
    // All three events exist before the edit thread starts, so the plug-in can find them by name
    // when it joins. They are manual-reset, so one that was set stays set until it is looked at.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, kTestFxJoinGate);
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, kTestFxJoinEntered);
    HANDLE late = CreateEventA(nullptr, TRUE, FALSE, kTestFxJoinTimedOut);
    HRESULT added = E_FAIL;
    std::thread edit([&] {
        // COM is initialized per thread, so the fixture's call does not cover this one.
        CoInitialize(nullptr);
        added = chain->AddFilter(TestFx_ClassId(kFxSlowJoin), nullptr, nullptr);
        CoUninitialize();
    });
    // The blocks below prove something only once the edit really holds the chain. On a timeout the
    // thread is joined before FAIL returns, since destroying a joinable std::thread ends the
    // process.
    if (WaitForSingleObject(entered, 10000) != WAIT_OBJECT_0) {
        edit.join();
        FAIL() << "the new plug-in never joined the chain: " << std::hex << added;
    }
    // While the chain is held, Run cannot begin a stream block and returns the full frame count
    // with the buffer untouched, hence a gain of 1. Each of these five blocks adds one to the busy
    // count checked below.
    for (int n = 1; n <= 5; ++n) block(1.0f, n);
    SetEvent(gate);
    edit.join();
    // A timeout of 0 only polls the event. `added` is read after the join as well, when the edit
    // thread can no longer write it.
    EXPECT_EQ(WaitForSingleObject(late, 0), WAIT_TIMEOUT) << "the blocks waited for the edit";
    EXPECT_EQ(added, S_OK);
    EXPECT_EQ(KwGraph_BusyBlockCount(chain), 5);
    // Two gains of 0.5 in a row give 0.25.
    for (int n = 6; n < 9; ++n) block(0.25f, n);
    EXPECT_EQ(track->Stop(), S_OK);
    for (HANDLE h : {gate, entered, late}) CloseHandle(h);
}

// A bypass switched while a block streams through the chain takes effect between blocks:
// both halves of it change together, never inside a buffer.
TEST_F(TrackGraph, ABypassSwitchedWhileABlockStreamsWaitsForTheBlock) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxGain});
    ASSERT_EQ(track->Start(0), S_OK);
    IKWFilterWrapper* w = At(0);
    // The test thread claims the chain by hand, as Run does around each block it delivers.
    ASSERT_TRUE(KwGraph_TryBeginStreamBlock(chain));  // a block is streaming
    std::atomic<bool> switched{false};
    std::thread ui([&] {
        w->SetBypass(TRUE);
        switched = true;
    });
    // Gives the other thread time to reach SetBypass. If it starts late, `switched` is still
    // false, so the check below does not fail for that.
    Sleep(100);
    EXPECT_FALSE(switched.load());
    // This has to come before the join: SetBypass waits for the block to end, and the join waits
    // for SetBypass.
    KwGraph_EndStreamBlock(chain);
    ui.join();
    EXPECT_EQ(w->GetBypass(), S_OK);
    w->Release();
    const std::vector<float> in = Ramp(1000);
    std::vector<float> buffer = in;
    ASSERT_EQ(track->ProcessInPlace(buffer.data(), 0, 1000, FALSE), 1000);
    EXPECT_EQ(buffer, in);
    EXPECT_EQ(KwGraph_BusyBlockCount(chain), 0);
    EXPECT_EQ(track->Stop(), S_OK);
}

// Even without plug-ins the block goes through the chain's buffers and the output queue.
// HasLatency then sets the track graph up anew with buffers of one second, runs 1,024 silent
// frames and returns 0 because all of them came back.
TEST_F(TrackGraph, AnEmptyChainProcessesInPlaceWithNoLatency) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({});
    ASSERT_EQ(track->Start(0), S_OK);
    const std::vector<float> in = Ramp(2000);
    std::vector<float> buffer = in;
    EXPECT_EQ(track->ProcessInPlace(buffer.data(), 0, 2000, FALSE), 2000);
    EXPECT_EQ(buffer, in);
    track->Stop();
    track->Close();
    EXPECT_EQ(track->HasLatency(), 0);
}

TEST_F(TrackGraph, AHoldBackPlugInGivesLateOutputAndReportsLatency) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxHoldBack});
    ASSERT_EQ(track->Start(0), S_OK);
    const std::vector<float> in = Ramp(4410);
    std::vector<float> buffer = in;
    // Two buffers of 441 frames stay in the plug-in.
    EXPECT_EQ(track->ProcessInPlace(buffer.data(), 0, 4410, FALSE), 4410 - 882);
    // The track graph was set up without pass-through, so a short result is still read out: 3,528
    // frames are replaced and the last 882 of the buffer keep the input.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2 * (4410 - 882), in.begin()));
    // The end of stream brings the rest out; the queue stays readable.
    ASSERT_EQ(track->StopChain(TRUE), S_OK);
    EXPECT_EQ(track->GetAvailableFrames(), 882);
    std::vector<float> rest(2 * 882);
    EXPECT_EQ(track->Read(rest.data(), 882), 882);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), in.end() - 2 * 882));
    // StopChain already stopped the chain, so Stop does not stop it again; it empties the queue
    // and disconnects.
    track->Stop();
    track->Close();
    EXPECT_EQ(track->HasLatency(), 1);
}

TEST_F(TrackGraph, WithPassThroughALateChainLeavesTheInputUntouched) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, TRUE), S_OK);
    Chain({kFxHoldBack, kFxGain});
    ASSERT_EQ(track->Start(0), S_OK);
    // Block 0 goes into the chain, and too few frames come back. That marks the output late for
    // the rest of the run, so blocks 1 and 2 return before the chain is touched. The gain of 0.5
    // therefore never shows.
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> in = Ramp(1000, float(block));
        std::vector<float> buffer = in;
        EXPECT_EQ(track->ProcessInPlace(buffer.data(), 1000 * block, 1000, FALSE), 1000);
        EXPECT_EQ(buffer, in) << "block " << block;
    }
    EXPECT_EQ(track->GetAvailableFrames(), 0) << "what the chain gave back is not kept for nobody";
    // Process converts the input into the caller's output instead.
    std::vector<float> out(2 * 500, -1.0f);
    const std::vector<float> in = Ramp(700);
    // The count is the smaller of the two sizes, 500 of 700. The other 200 input frames are
    // dropped, not queued for a later call.
    EXPECT_EQ(track->Process(out.data(), 500, in.data(), 3000, 700, FALSE), 500);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
}

// The first buffer after the jump carries the discontinuity flag, and outputs without it are
// discarded until the chain hands the flag back. At that moment the 900 old frames leave the
// queue. The ramps cannot be confused: the old samples are 0.5 and up, the new ones below -0.4.
TEST_F(TrackGraph, ADiscontinuityThrowsAwayTheOutputsQueuedBeforeIt) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({});
    ASSERT_EQ(track->Start(0), S_OK);
    const std::vector<float> old = Ramp(1000, 0.5f);
    std::vector<float> out(2 * 100);
    EXPECT_EQ(track->Process(out.data(), 100, old.data(), 0, 1000, FALSE), 100);
    EXPECT_EQ(track->GetAvailableFrames(), 900);
    const std::vector<float> fresh = Ramp(500, -0.5f);
    std::vector<float> buffer = fresh;
    // The position argument counts only because the discontinuity is set; otherwise the track
    // graph goes on from its own running position.
    EXPECT_EQ(track->ProcessInPlace(buffer.data(), 50000, 500, TRUE), 500);
    EXPECT_EQ(buffer, fresh) << "none of the old outputs came back";
    EXPECT_EQ(track->GetAvailableFrames(), 0);
}

TEST_F(TrackGraph, MoreThan1024QueuedOutputsAreReadBackInOrder) {
    // One-frame buffers: 1,100 outputs wait before anything is read.
    ASSERT_EQ(track->Init(&kFloat, 1, nullptr, FALSE), S_OK);
    Chain({});
    ASSERT_EQ(track->Start(0), S_OK);
    std::vector<float> in(2 * 1100);
    // Each sample holds its own index, which a float stores exactly at this size, so a swapped or
    // lost entry shows.
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i);
    // A null output is accepted because 0 frames are asked for. The queue starts with 1,024
    // entries, so output 1,025 makes it grow by 256 to 1,280, and the waiting entries are copied
    // over in order.
    EXPECT_EQ(track->Process(nullptr, 0, in.data(), 0, 1100, FALSE), 0);
    EXPECT_EQ(track->GetAvailableFrames(), 1100);
    std::vector<float> out(in.size());
    EXPECT_EQ(track->Read(out.data(), 1100), 1100);
    EXPECT_EQ(out, in);
}

// A buffer of 3,528 bytes comes back as 3,527, which is 440 frames and 7 bytes. Reading drops
// those 7 bytes with their entry and never joins them to the next output, so two buffers give 880
// frames, not the 881 that their 7,054 bytes would hold.
TEST_F(TrackGraph, OutputsEndingInPartOfAFrameDoNotStallTheRest) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxTrim});
    ASSERT_EQ(track->Start(0), S_OK);
    for (int block = 0; block < 5; ++block) {
        std::vector<float> buffer = Ramp(882);
        // Each 441-frame buffer comes back a byte short: 440 whole frames.
        EXPECT_EQ(track->ProcessInPlace(buffer.data(), 882 * block, 882, FALSE), 880) << "block " << block;
    }
}

TEST_F(TrackGraph, CallsOutOfOrderOrBeyondTheBufferAreRefused) {
    float frame[2] = {};
    EXPECT_EQ(track->ProcessInPlace(frame, 0, 1, FALSE), E_UNEXPECTED);
    EXPECT_EQ(track->Start(0), E_UNEXPECTED);
    EXPECT_EQ(track->Read(frame, 1), E_UNEXPECTED);
    // This call returns a plain count, so before Init it answers 0 and not an error.
    EXPECT_EQ(track->GetAvailableFrames(), 0);
    EXPECT_EQ(track->Close(), S_FALSE);
    WAVEFORMATEX bad = kFloat;
    // Frame counts are found by dividing by the block size, so Init has to turn away a size of 0.
    bad.nBlockAlign = 0;
    EXPECT_EQ(track->Init(&bad, k10ms, nullptr, FALSE), E_INVALIDARG);

}

TEST_F(TrackGraph, TheLastReleaseFreesTheChainAndTheQueue) {
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    Chain({kFxHoldBack});
    ASSERT_EQ(track->Start(0), S_OK);
    std::vector<float> buffer = Ramp(4410);
    track->ProcessInPlace(buffer.data(), 0, 4410, FALSE);
    track->StopChain(TRUE);
    // Makes sure that outputs really are waiting, otherwise the release below would not test the
    // queue. The destructor gives them back to the chain before it lets the chain go.
    ASSERT_GT(track->GetAvailableFrames(), 0);
    // Released without Close or SetGraph(null): nothing may be kept alive.
    EXPECT_EQ(track->Release(), 0u);
    // Cleared so that TearDown does not use the freed object; the same goes for the chain below.
    track = nullptr;
    EXPECT_EQ(chain->Release(), 0u);
    chain = nullptr;
}

// A progress object that cancels at a given position.
class Progress : public IKwProgress {
public:
    explicit Progress(ULONGLONG cancelAt) : cancelAt_(cancelAt) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are fixed and it never deletes itself.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetRange(DWORD, ULONGLONG total) override {
        range = total;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetRange2(ULONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPos(ULONGLONG done) override {
        last = done;
        // MeasureTail stops for this one code only; other results let it go on.
        return done >= cancelAt_ ? KWERR_CANCELLED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsCancelled() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD) override { return S_OK; }
    ULONGLONG range = 0;
    ULONGLONG last = 0;

private:
    ULONGLONG cancelAt_;
};

// MeasureTail sends one second of signal, then silence, and stops after 10 silent seconds in a
// row. The tail is the frames scanned less those 11 seconds: the delay gives 485,541 - 485,100 =
// 441. Frames are counted as they come out, so output that is merely late adds nothing. A chain
// that never falls silent is cut off at 31 seconds and reported as 30, or 1,323,000 frames.
TEST_F(TrackGraph, MeasureTailFindsAChainsTailOrItsCutOff) {
    struct Case {
        const char* what;
        std::vector<int> chain;
        LONG tail;
        HRESULT result;
    } cases[] = {
        {"an empty chain", {}, 0, S_FALSE},
        {"a delay of one 441-frame buffer", {kFxDelay}, 441, S_OK},
        {"two buffers held back: late, but no longer", {kFxHoldBack}, 0, S_FALSE},
        {"a source that never stops", {kFxDc}, 1323000, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IKwTrkGraph* t = nullptr;
        ASSERT_EQ(KwAudio_CreateTrackGraph(&t), S_OK);
        IKWGraphBuilder* g = nullptr;
        ASSERT_EQ(t->GetGraph(&g), S_OK);
        for (int mode : c.chain) ASSERT_EQ(g->AddFilter(TestFx_ClassId(mode), nullptr, nullptr), S_OK);
        // MeasureTail never gives a negative tail, so a -1 left here would mean it was not
        // written.
        LONG tail = -1;
        EXPECT_EQ(t->MeasureTail(GUID_NULL, &kFloat, k10ms, &tail, nullptr), c.result);
        EXPECT_EQ(tail, c.tail);
        g->Release();
        t->SetGraph(nullptr);
        EXPECT_EQ(t->Release(), 0u);
    }
}

TEST_F(TrackGraph, MeasureTailRefusesWhatItCannotMeasureAndStopsWhenCancelled) {
    Chain({kFxGain});
    LONG tail = -1;
    const WAVEFORMATEX pcm = TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2);
    EXPECT_EQ(track->MeasureTail(GUID_NULL, &pcm, k10ms, &tail, nullptr), E_UNEXPECTED);
    EXPECT_EQ(track->MeasureTail(TestFx_ClassId(1), &kFloat, k10ms, &tail, nullptr), E_UNEXPECTED);
    // Progress is reported after each second of output, so the third report, at 132,300 frames,
    // cancels.
    Progress progress(3 * 44100);
    EXPECT_EQ(track->MeasureTail(GUID_NULL, &kFloat, k10ms, &tail, &progress), KWERR_CANCELLED);
    EXPECT_EQ(tail, 0);
    EXPECT_EQ(progress.range, 31u * 44100);
    // The cancelled measurement closed the track graph again, so this Init is what makes the next
    // call fail.
    ASSERT_EQ(track->Init(&kFloat, k10ms, nullptr, FALSE), S_OK);
    EXPECT_EQ(track->MeasureTail(GUID_NULL, &kFloat, k10ms, &tail, nullptr), E_UNEXPECTED) << "already initialized";
}

// One frame per case, at the thresholds each format has.
TEST_F(TrackGraph, SilenceIsJudgedPerFormat) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        std::vector<BYTE> frame;
        HRESULT result;
    };
    auto f32 = [](float a, float b) {
        std::vector<BYTE> v(8);
        std::memcpy(v.data(), &a, 4);
        std::memcpy(v.data() + 4, &b, 4);
        return v;
    };
    // The zero bytes left in the second half are a second channel at 0.0.
    auto f64 = [](double a) {
        std::vector<BYTE> v(16, 0);
        std::memcpy(v.data(), &a, 8);
        return v;
    };
    WAVEFORMATEX unknown = kFloat;
    unknown.wFormatTag = 0x0055;
    WAVEFORMATEX word = kFloat;
    word.wFormatTag = 0xFE00;
    const Case cases[] = {
        {"float below one 16-bit step", kFloat, f32(0.00002f, 0), FALSE},
        {"float above one 16-bit step", kFloat, f32(0.0001f, 0), TRUE},
        {"float, second channel sounding", kFloat, f32(0, -0.0001f), TRUE},
        {"64-bit float below one step", TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 64, 2), f64(0.00002), FALSE},
        {"64-bit float above one step", TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 64, 2), f64(0.0001), TRUE},
        {"8-bit at its middle", TestFx_Format(WAVE_FORMAT_PCM, 44100, 8, 1), {0x80}, FALSE},
        {"8-bit one off its middle", TestFx_Format(WAVE_FORMAT_PCM, 44100, 8, 1), {0x81}, TRUE},
        {"16-bit zero", TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 1), {0, 0}, FALSE},
        {"16-bit one", TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 1), {0, 1}, TRUE},
        {"24-bit zero", TestFx_Format(WAVE_FORMAT_PCM, 44100, 24, 1), {0, 0, 0}, FALSE},
        {"24-bit low byte", TestFx_Format(WAVE_FORMAT_PCM, 44100, 24, 1), {1, 0, 0}, TRUE},
        {"32-bit zero", TestFx_Format(WAVE_FORMAT_PCM, 44100, 32, 1), {0, 0, 0, 0}, FALSE},
        {"32-bit low byte", TestFx_Format(WAVE_FORMAT_PCM, 44100, 32, 1), {1, 0, 0, 0}, TRUE},
        {"the private word tag", word, {0, 0, 0, 1, 0, 0, 0, 0}, TRUE},
        {"an unknown tag", unknown, f32(0, 0), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KwAudio_IsNonSilent(&c.format, c.frame.data(), 1), c.result);
        // The frame count is checked before the format tag, so even the unknown tag gives FALSE
        // here and not E_FAIL.
        EXPECT_EQ(KwAudio_IsNonSilent(&c.format, c.frame.data(), 0), FALSE);
    }
}

}  // namespace
