// A track's effect chain in the render path: a project track with test gain effects plays
// through the engine on the test driver, and the captured output is the source as the chain
// computes it (bypassed effects leave the signal dry).
#include <gtest/gtest.h>

#include <climits>
#include <tuple>

#include "app/project/model/engine_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/engine/trackrender.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using namespace playrig;

struct FxCase {
    const char* name;
    std::vector<float> gains;
    std::vector<bool> bypassed;
    LONG compensate = 1;  // the latency-compensating render path, else the standard one
};

// Appends a test gain effect with the gain to the track's chain.
void AddGain(PlayRig& rig, tKWTRACK* t, float gain) {
    ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
    ITestFx* fx = nullptr;
    ASSERT_EQ(Track_GetFxEntry(t, Track_GetFxCount(t) - 1)->filter->QueryInterface(IID_ITestFx,
                                                                                reinterpret_cast<void**>(&fx)),
              S_OK);
    fx->SetGain(gain);
    fx->Release();
}

TEST(EngineFx, ATracksAudioPlaysThroughItsEffectChainSampleExactly) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    const FxCase cases[] = {
        {"one gain", {0.3f}, {false}},
        {"bypassed gain gives the dry signal", {0.3f}, {true}},
        {"first of two bypassed", {0.3f, 0.5f}, {true, false}},
        {"two gains in order", {0.3f, 0.7f}, {false, false}},
        {"one gain, standard path", {0.3f}, {false}, 0},
        {"first of two bypassed, standard path", {0.3f, 0.5f}, {true, false}, 0},
    };
    for (const FxCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        Engine_Prefs().accommodateAsymmetric = c.compensate;
        tKWTRACK* t = rig.Track(rig.Media(Signal(30000, 441.0)));
        rig.Event(t, 0, 1);
        for (size_t i = 0; i < c.gains.size(); ++i) {
            AddGain(rig, t, c.gains[i]);
            ASSERT_EQ(Track_SetFxBypass(t, LONG(i), c.bypassed[i] ? TRUE : FALSE), S_OK);
        }
        rig.Play();
        const LONGLONG n = 30000;
        const std::vector<float> out = rig.Pull(n);
        ASSERT_EQ(out.size(), size_t(n) * 2);
        for (LONGLONG f = 0; f < n; ++f)
            for (int ch = 0; ch < 2; ++ch) {
                // Each gain is one float product, applied in chain order.
                float want = f < kQuarterFrames ? rig.streams[0]->At(f, ch) : 0.0f;
                for (size_t i = 0; i < c.gains.size(); ++i)
                    if (!c.bypassed[i]) want *= c.gains[i];
                ASSERT_EQ(out[size_t(f) * 2 + ch], want) << "frame " << f << " channel " << ch;
            }
        EXPECT_NE(out[2000], 0.0f);
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
    CoUninitialize();
}

}  // namespace

namespace {

using namespace playrig;

// While playing, the model and the mixer reach the chain the engine runs, and its edits are
// heard from the next block: the model's count and the mixer's plug-ins are the running
// graph's, in chain order; a bypass set through the mixer or through the model switches the
// running chain (nothing is rebuilt or resynchronised); removing an effect rebuilds it; after
// the stop the track has no graph and its count is its list's again.
TEST(EngineFx, ChainEditsWhilePlayingAreHeardFromTheNextBlock) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig;
        tKWTRACK* t = rig.Track(rig.Media(Signal(30000, 441.0)));
        rig.Event(t, 0, 1);
        const float gains[2] = {0.25f, 0.75f};
        for (float g : gains) AddGain(rig, t, g);
        EXPECT_FALSE(Track_HasTrackGraph(t));
        // Played through the transport: the model rebuilds a chain only while it plays.
        RigTransport transport(rig);
        ASSERT_EQ(transport.Play(0), S_OK);
        ASSERT_TRUE(Engine_IsPlaybackActive());
        const LONGLONG block = rig.blockFrames;
        LONGLONG at = 0;
        auto expect = [&](const std::vector<float>& out, float gain) {
            for (LONGLONG f = 0; f < block; ++f)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(out[size_t(f) * 2 + ch], rig.streams[0]->At(at + f, ch) * gain)
                        << "frame " << at + f << " channel " << ch;
            at += block;
        };
        expect(rig.Pull(block), gains[0] * gains[1]);

        ASSERT_TRUE(Track_HasTrackGraph(t));
        EXPECT_EQ(Track_GetFxCount(t), 2);
        EXPECT_EQ(ProjMixer_CountTrackFx(t), 2);
        for (LONG i = 0; i < 2; ++i) {
            IKWFilterWrapper* w = nullptr;
            ASSERT_EQ(ProjMixer_GetTrackFxPlugIn(t, i, &w), S_OK);
            EXPECT_EQ(TestFx_GainOf(w), gains[i]);
            w->Release();
        }

        const void* running = t->trackGraph;
        ProjMixer_SetGraphFxBypass(t, 0, TRUE);
        expect(rig.Pull(block), gains[1]);
        ProjMixer_SetGraphFxBypass(t, 0, FALSE);
        expect(rig.Pull(block), gains[0] * gains[1]);
        ASSERT_EQ(Track_SetFxBypass(t, 1, TRUE), S_OK);
        EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 1), 1);
        expect(rig.Pull(block), gains[0]);
        ASSERT_EQ(Track_SetFxBypass(t, 1, FALSE), S_OK);
        expect(rig.Pull(block), gains[0] * gains[1]);
        EXPECT_EQ(t->trackGraph, running);
        ASSERT_EQ(Track_RemoveFx(rig.project, t, 0), S_OK);
        EXPECT_EQ(Track_GetFxCount(t), 1);
        expect(rig.Pull(block), gains[1]);
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);

        EXPECT_EQ(transport.Stop(), S_OK);
        EXPECT_EQ(t->trackGraph, nullptr);
        EXPECT_EQ(ProjMixer_CountTrackFx(t), 0);
        EXPECT_EQ(Track_GetFxCount(t), 1);
    }
    CoUninitialize();
}

}  // namespace

namespace {

using namespace playrig;

// A track whose effect holds audio back and gives it out later (a look-ahead) plays in line
// with the timeline: the first blocks are rendered ahead by the latency, so every frame comes
// out where the dry source has it, whatever the block size.
TEST(EngineFx, AnEffectWithLatencyStaysAlignedWithTheTimeline) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    for (const int block : {256, 1024}) {
        SCOPED_TRACE(block);
        PlayRig rig(block);
        const LONGLONG n = 3 * kQuarterFrames;
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        rig.Event(t, 0, 3);
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxLatency)), S_OK);
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        for (LONGLONG f = 0; f < n; ++f)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(out[size_t(f) * 2 + ch], rig.streams[0]->At(f, ch)) << "frame " << f << " channel " << ch;
        const auto* s = Track_GetRenderState(t);
        EXPECT_EQ(s->fxLag, kTestFxLatencyFrames);
        EXPECT_EQ(Engine_GetMixState()->fxStalls, 0);
    }
    CoUninitialize();
}

// A chain that takes audio and never gives any back is not fed for ever into a growing ring:
// after a second held back it is bypassed, counted, and the track plays dry from the first
// block on.
TEST(EngineFx, AChainThatNeverGivesAudioBackIsBypassedAndCounted) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig(512);
        const LONGLONG n = kQuarterFrames;
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        rig.Event(t, 0, 1);
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxSink)), S_OK);
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        for (LONGLONG f = 0; f < n; ++f)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(out[size_t(f) * 2 + ch], rig.streams[0]->At(f, ch)) << "frame " << f << " channel " << ch;
        EXPECT_EQ(Engine_GetMixState()->fxStalls, 1);
        const auto* s = Track_GetRenderState(t);
        EXPECT_TRUE(s->fxBypassed);
        EXPECT_LE(s->buffer.Capacity(), 4 * LONG(kRate));
    }
    CoUninitialize();
}

}  // namespace

namespace {

using namespace playrig;

using Segment = TestFxSegment;

std::vector<Segment> Queued(tKWTRACK* t) {
    ITestFx* fx = nullptr;
    EXPECT_EQ(Track_GetFxEntry(t, 0)->filter->QueryInterface(IID_ITestFx, reinterpret_cast<void**>(&fx)), S_OK);
    std::vector<Segment> out = TestFx_Queued(fx);
    if (fx) fx->Release();
    return out;
}

// An effect parameter's envelope reaches the plug-in as segments on its stream time: each
// segment added before the audio that needs it, the ones used up taken back, the last one
// left open to the end of time.
TEST(EngineFx, AnEffectParameterEnvelopeReachesThePlugInAtItsTimes) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig(256);
        tKWTRACK* t = rig.Track(rig.Media(Signal(3 * kQuarterFrames, 441.0)));
        rig.Event(t, 0, 3);
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
        EnvelopePoint points[3] = {};
        const float values[3] = {0.5f, 1.0f, 0.25f};
        const LONG curves[3] = {KWENV_CURVE_LINEAR, KWENV_CURVE_HOLD, KWENV_CURVE_LINEAR};
        for (int i = 0; i < 3; ++i) {
            points[i].time = i * kQuarterTicks;
            points[i].value = values[i];
            points[i].curve = curves[i];
        }
        ASSERT_EQ(
            Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_FXPARAM_FIRST, 3, points),
            S_OK);
        Envelope* e = Envelope_Find(&t->envelopes, KWENV_ID_FXPARAM_FIRST);
        e->plugInIndex = 0;
        e->paramIndex = 0;
        // 120 BPM: a quarter note is half a second.
        const Segment rise{0, 5000000, 0.5f, 1.0f, MP_CURVE_LINEAR};
        const Segment hold{5000000, 10000000, 1.0f, 1.0f, MP_CURVE_JUMP};
        const Segment last{10000000, LLONG_MAX, 0.25f, 0.25f, MP_CURVE_LINEAR};
        rig.Play();
        LONGLONG at = 0;
        auto playTo = [&](LONGLONG frame) {
            while (at < frame) {
                rig.Pull(rig.blockFrames);
                at += rig.blockFrames;
            }
        };
        playTo(256);
        EXPECT_EQ(Queued(t), std::vector<Segment>{rise});
        playTo(kQuarterFrames);  // the block holding the first point's end adds the next one
        EXPECT_EQ(Queued(t), (std::vector<Segment>{rise, hold}));
        playTo(kQuarterFrames * 3 / 2);
        EXPECT_EQ(Queued(t), std::vector<Segment>{hold});
        playTo(kQuarterFrames * 2 + 1024);
        EXPECT_EQ(Queued(t), std::vector<Segment>{last});
    }
    CoUninitialize();
}

// The effect's parameter-change callback: registered once when the effect joins the track,
// shared by the running graph's feed (playing registers no second one), answering the
// plug-in's notifications from its threads, and taken back when the effect leaves the track.
TEST(EngineFx, AnEffectsParameterCallbackIsRegisteredOnceAndTakenBackWithTheEffect) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig(256);
        tKWTRACK* t = rig.Track(rig.Media(Signal(kQuarterFrames, 441.0)));
        rig.Event(t, 0, 1);
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
        ITestFx* fx = nullptr;
        ASSERT_EQ(Track_GetFxEntry(t, 0)->filter->QueryInterface(IID_ITestFx, reinterpret_cast<void**>(&fx)), S_OK);
        EXPECT_EQ(fx->UiRegistrations(), 1);
        ASSERT_NE(fx->UiCallback(), nullptr);
        EXPECT_EQ(Track_GetFxEntry(t, 0)->automation, static_cast<void*>(fx->UiCallback()));
        rig.Play();
        rig.Pull(4 * rig.blockFrames);
        const TrackRenderState* s = Track_GetRenderState(t);
        ASSERT_NE(s->fxFeeds[0].cursors, nullptr);  // the graph built the effect's feed
        EXPECT_EQ(static_cast<void*>(s->fxFeeds[0].uiCallback), Track_GetFxEntry(t, 0)->automation);
        EXPECT_EQ(fx->UiRegistrations(), 1);
        EXPECT_EQ(fx->EditGain(0.75f, 4), S_OK);
        ASSERT_EQ(Track_RemoveFx(rig.project, t, 0), S_OK);
        EXPECT_EQ(fx->UiCallback(), nullptr);
        EXPECT_EQ(fx->EditGain(0.5f, 1), S_FALSE);
        fx->Release();
    }
    CoUninitialize();
}

// A graph that cannot be set up is taken off the track: the track is left without a graph
// (its effects are not applied) rather than with a half-made one.
TEST(EngineFx, AGraphThatCannotBeSetUpIsTakenOffTheTrack) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig;
        tKWTRACK* t = rig.Track(rig.Media(Signal(30000, 441.0)));
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
        WAVEFORMATEX bad = TestFloatFormat(2, kRate);
        bad.nBlockAlign = 0;  // the graph refuses a format it cannot divide by
        EXPECT_TRUE(FAILED(Engine_SetupTrackGraph(t, &bad, TRUE)));
        EXPECT_EQ(t->trackGraph, nullptr);
        EXPECT_EQ(Track_GetFxCount(t), 1);
        // The same track with the mix format gets its graph.
        const WAVEFORMATEX good = TestFloatFormat(2, kRate);
        ASSERT_EQ(Engine_SetupTrackGraph(t, &good, TRUE), S_OK);
        EXPECT_NE(t->trackGraph, nullptr);
        EXPECT_EQ(ProjMixer_CountTrackFx(t), 1);
        EXPECT_EQ(Engine_SetupTrackGraph(t, nullptr, FALSE), S_OK);
        EXPECT_EQ(t->trackGraph, nullptr);
    }
    CoUninitialize();
}

// A track removed while playing is kept for undo with its engine graph; the stop of playback
// lets go of that graph as of every other track's, so its plug-ins do not run on unheard.
TEST(EngineFx, ATrackRemovedWhilePlayingLetsGoOfItsGraphWhenPlayStops) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        PlayRig rig;
        tKWTRACK* kept = rig.Track(rig.Media(Signal(30000, 441.0)));
        tKWTRACK* removed = rig.Track(rig.Media(Signal(30000, 97.0)));
        for (tKWTRACK* t : {kept, removed}) {
            rig.Event(t, 0, 1);
            ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
        }
        rig.Play();
        rig.Pull(2 * rig.blockFrames);
        auto* keptState = static_cast<TrackRenderState*>(kept->renderHook.state[0]);
        auto* removedState = static_cast<TrackRenderState*>(removed->renderHook.state[0]);
        ASSERT_NE(keptState, nullptr);
        ASSERT_NE(removedState, nullptr);
        ASSERT_NE(removed->trackGraph, nullptr);
        ASSERT_EQ(Project_RemoveTrack(rig.project, removed, FALSE), S_OK);
        rig.Pull(rig.blockFrames);
        EXPECT_NE(removed->trackGraph, nullptr);  // nothing lets go of it while playing
        ASSERT_EQ(rig.mixer->StopPlay(), S_OK);
        EXPECT_EQ(Engine_GetRenderContext()->prepared, 0);
        EXPECT_EQ(kept->trackGraph, nullptr);
        EXPECT_EQ(removed->trackGraph, nullptr);
    }
    CoUninitialize();
}

}  // namespace
