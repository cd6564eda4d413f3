// The panner's conversions (gains and decibel tenths at their edges, the speaker and ring
// masks, configurations), the LFE-only rule on a real bus, and the order of a re-pointing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/console/panner/panner.h"
#include "app/project/model/project.h"
#include "app/render/mixer/tests/mixerrig.h"

namespace {

TEST(PannerConversions, GainToDbTenths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double gain;
        LONG expected;
    } cases[] = {{1.0, 0},   {0.5, -60},  {2.0, 60},   {1.0001, 0}, {0.0, -720},
                 {-1.0, -720}, {nan, -720}, {1e-10, -720}, {1e-300, -720}, {4.0, 120}};
    for (const auto& c : cases) EXPECT_EQ(Panner_GainToDbTenths(c.gain, -720), c.expected) << c.gain;
    // The floor is the caller's.
    EXPECT_EQ(Panner_GainToDbTenths(0.0, -600), -600);
    EXPECT_EQ(Panner_GainToDbTenths(1e-10, -600), -600);
}

TEST(PannerConversions, DbTenthsToGain) {
    EXPECT_EQ(Panner_DbTenthsToGain(0, -600), 1.0);
    EXPECT_EQ(Panner_DbTenthsToGain(-600, -600), 0.0);
    EXPECT_EQ(Panner_DbTenthsToGain(-700, -600), 0.0);
    EXPECT_DOUBLE_EQ(Panner_DbTenthsToGain(-599, -600), std::pow(10.0, -2.995));
    EXPECT_DOUBLE_EQ(Panner_DbTenthsToGain(120, -600), std::pow(10.0, 0.6));
    // Round trips of whole tenths on the fader's scale.
    for (LONG t = -719; t <= 120; t += 7)
        EXPECT_NEAR(Panner_GainToDbTenths(Panner_DbTenthsToGain(t, -720), -720), t, 1) << t;
}

TEST(PannerConversions, SpeakerAndRingMasks) {
    EXPECT_EQ(Panner_SpeakerMaskToRingBits(0x3F), 0x57u);
    EXPECT_EQ(Panner_RingBitsToSpeakerMask(0x57), 0x37u);
    EXPECT_EQ(Panner_SpeakerMaskToRingBits(KWSPEAKER_LFE), 0u);
    EXPECT_EQ(Panner_SpeakerMaskToRingBits(0x600), 0x88u);   // side left and right
    EXPECT_EQ(Panner_RingBitsToSpeakerMask(0xFF), 0x737u);   // every ring speaker
    EXPECT_EQ(Panner_RingBitsToSpeakerMask(0xFFFFFF00u), 0u);  // bits that name no speaker
    EXPECT_EQ(Panner_SpeakerMaskToRingBits(KWSPEAKER_NONE_KNOWN), 0u);
    const struct {
        LONG count;
        DWORD mask;
    } configs[] = {{2, 0x3}, {4, 0x33}, {6, 0x3F}, {0, 0x4FFC0000}, {1, 0x4FFC0000}, {3, 0x4FFC0000},
                   {5, 0x4FFC0000}, {7, 0x4FFC0000}, {8, 0x4FFC0000}, {9, 0x4FFC0000}, {-1, 0x4FFC0000}};
    for (const auto& c : configs) EXPECT_EQ(Panner_ConfigToSpeakerMask(c.count), c.mask) << c.count;
}

TEST(PannerConversions, LfeOnlyIsTheMaskEightAlone) {
    MixerRig engine(6);
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    ASSERT_NE(master, nullptr);
    for (DWORD mask : {0x8u, 0x3Fu, 0x37u, 0x0u, 0x9u}) {
        master->SetPan(0, 0, 0, 0, 0, LONG(mask), 0);
        EXPECT_EQ(Panner_IsBusLfeOnly(master), mask == 8 ? 1 : 0) << mask;
    }
    EXPECT_EQ(Panner_IsBusLfeOnly(nullptr), 0);
    Project_Destroy(p, FALSE);
}

// Targets that record their calls.
std::vector<std::string> g_calls;
LONG Activate(PannerTarget* t, LONG on) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + (on ? " on" : " off"));
    return 0;
}
LONG GetState(PannerTarget* t, SurroundPanState* s) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + " state");
    *s = SurroundPanState{0.25f, -0.5f, 1.0f, 0.0f, 0x37, 0};
    return 0;
}
LONG Refresh(PannerTarget* t) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + " refresh");
    return 0;
}
void ViewCall(void* view) {
    g_calls.push_back(static_cast<const char*>(view));
}

TEST(PannerTargets, RepointingDeactivatesTheOldTargetFirstAndMovesFreely) {
    const PannerTargetOps ops = {nullptr, nullptr, nullptr, nullptr, GetState, Refresh, Activate};
    const PannerViewOps viewOps = {ViewCall, ViewCall, ViewCall, ViewCall, nullptr, nullptr};
    char name[] = "view";
    PannerView v{};
    v.ops = &viewOps;
    v.view = name;
    char a[] = "A", b[] = "B";
    PannerTarget ta{KWPANTARGET_TRACK, a, 0, {}}, tb{KWPANTARGET_TRACK, b, 1, {}};
    const std::string longTitle(120, 'x');
    PannerCreateRecord ra{0x3F, &ta, &ops, "Track Surround Panner"}, rb{0x33, &tb, &ops, longTitle.c_str()};
    Panner_Retarget(&v, &ra);
    v.moveMode = 3;
    g_calls.clear();
    Panner_Retarget(&v, &rb);
    const std::vector<std::string> expected = {"A off", "B state", "view", "view", "view", "B on"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(v.target.object, b);
    EXPECT_EQ(v.target.lfeOnly, 1);
    EXPECT_EQ(v.moveMode, 0);
    EXPECT_EQ(v.speakerLayout, 0x33u);
    EXPECT_EQ(v.state.speakerMask, 0x37u);
    EXPECT_EQ(std::string(v.title), longTitle.substr(0, 79));

    // Without a panner the hooks do nothing; with one, a track target refreshes, and a cleared
    // target is left alone.
    Panner_SetView(nullptr);
    Panner_RevalidateTarget();
    Panner_SetView(&v);
    g_calls.clear();
    Panner_RevalidateTarget();
    EXPECT_EQ(g_calls, std::vector<std::string>{"B refresh"});
    Panner_ClearTarget();
    EXPECT_EQ(v.target.kind, KWPANTARGET_NONE);
    g_calls.clear();
    Panner_RevalidateTarget();
    EXPECT_TRUE(g_calls.empty());
    Panner_SetView(nullptr);
}

}  // namespace
