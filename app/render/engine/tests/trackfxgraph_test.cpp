// A track's FX graph on the plug-in host's track graph: a chain of two test gain effects
// attached to a track is counted, its plug-ins reached by index and bypassed one by one, the
// model's own FX count and bypass go through it, and detaching it leaves the track without an
// audio graph.
#include <gtest/gtest.h>

#include <cfenv>

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/trackfxgraph.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

struct TrackFxGraphFixture : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    IKWGraphBuilder* graph = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Track_Insert(&t, p, KWTRACK_AUDIO, p->tracks, 0, "fx"), S_OK);
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
        const WAVEFORMATEX format = {3, 2, 44100, 44100 * 8, 8, 32, 0};
        ASSERT_EQ(graph->Init(0, nullptr, nullptr), S_OK);
        ASSERT_EQ(graph->SetFormat(&format, FALSE), S_OK);
        for (const char16_t* name : {u"First", u"Second"})
            ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), name, nullptr), S_OK);
    }
    void TearDown() override {
        ProjMixer_SetTrackFxGraph(t, nullptr);
        Project_Destroy(p, FALSE);
        if (graph) {
            EXPECT_EQ(graph->Release(), 0u);
        }
        CoUninitialize();
    }
};

TEST_F(TrackFxGraphFixture, TwoEffectsAreCountedReachedAndBypassedOneByOne) {
    // No audio graph yet: nothing to count or reach.
    EXPECT_EQ(ProjMixer_CountTrackFx(t), 0);
    IKWFilterWrapper* w = nullptr;
    EXPECT_EQ(ProjMixer_GetTrackFxPlugIn(t, 0, &w), E_NOINTERFACE);
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 0), 0);

    ASSERT_EQ(ProjMixer_SetTrackFxGraph(t, graph), S_OK);
    ASSERT_NE(t->trackGraph, nullptr);
    EXPECT_EQ(ProjMixer_CountTrackFx(t), 2);
    EXPECT_EQ(Track_GetFxCount(t), 2);  // the model asks the graph once the track has one
    const std::vector<IKWFilterWrapper*> chain = TestFx_Wrappers(graph);
    ASSERT_EQ(chain.size(), 2u);
    for (LONG i = 0; i < 2; ++i) {
        ASSERT_EQ(ProjMixer_GetTrackFxPlugIn(t, i, &w), S_OK);
        EXPECT_EQ(w, chain[size_t(i)]);
        w->Release();
    }
    for (IKWFilterWrapper* c : chain) c->Release();
    EXPECT_EQ(ProjMixer_GetTrackFxPlugIn(t, 2, &w), E_NOINTERFACE);
    EXPECT_EQ(ProjMixer_GetTrackFxPlugIn(t, -1, &w), E_NOINTERFACE);
    EXPECT_EQ(w, nullptr);

    ProjMixer_SetGraphFxBypass(t, 1, TRUE);
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 0), 0);
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 1), 1);
    ProjMixer_SetGraphFxBypass(t, 0, TRUE);
    ProjMixer_SetGraphFxBypass(t, 1, FALSE);
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 0), 1);
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 1), 0);
    ProjMixer_SetGraphFxBypass(t, 5, TRUE);  // past the end: nothing happens
    EXPECT_EQ(ProjMixer_IsGraphFxBypassed(t, 5), 0);

    // Detaching takes the audio graph down; the chain itself stays the caller's.
    ASSERT_EQ(ProjMixer_SetTrackFxGraph(t, nullptr), S_OK);
    EXPECT_EQ(t->trackGraph, nullptr);
    EXPECT_EQ(ProjMixer_CountTrackFx(t), 0);
    EXPECT_EQ(ProjMixer_SetTrackFxGraph(t, nullptr), S_OK);
}

// "Reset FPU Paranoia" decides whether a call that reaches plug-in code first puts the
// floating-point unit back to its default state: on, a rounding mode some earlier code left
// behind is reset; off, it stays as it was.
TEST_F(TrackFxGraphFixture, TheFpuIsResetBeforePlugInCallsOnlyWithTheParanoiaPreference) {
    ASSERT_EQ(ProjMixer_SetTrackFxGraph(t, graph), S_OK);
    const struct {
        LONG paranoia;
        int after;
    } cases[] = {{1, FE_TONEAREST}, {0, FE_UPWARD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paranoia);
        Engine_Prefs().resetFpuParanoia = c.paranoia;
        ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
        EXPECT_EQ(ProjMixer_CountTrackFx(t), 2);
        const int counted = std::fegetround();
        std::fesetround(FE_UPWARD);
        IKWFilterWrapper* w = nullptr;
        ASSERT_EQ(ProjMixer_GetTrackFxPlugIn(t, 0, &w), S_OK);
        w->Release();
        const int reached = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(counted, c.after);
        EXPECT_EQ(reached, c.after);
    }
    Engine_Prefs().resetFpuParanoia = 1;
}

}  // namespace
