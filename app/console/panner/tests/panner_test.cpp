// The panner's conversions (gains and decibel tenths at their edges, the speaker and ring
// masks, configurations), the LFE-only rule on a real bus, and the order of a re-pointing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/console/panner/panner.h"
#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/tests/mixerrig.h"

namespace {

// Pins the panner's conversions with tables of edge values, then checks how a view and its targets
// behave together. The conversion tests call plain functions; the LFE test and the undo test need
// a mixer rig with an open project, because they read pan words back from a real master bus. The
// re-pointing test uses fake targets and a fake view that append to one shared call log, so the
// order of calls can be compared as a list. That log is cleared before each step whose calls are
// checked.
TEST(PannerConversions, GainToDbTenths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double gain;
        LONG expected;
    } cases[] = {{1.0, 0},   {0.5, -60},  {2.0, 60},   {1.0001, 0}, {0.0, -720},
                 {-1.0, -720}, {nan, -720}, {1e-10, -720}, {1e-300, -720}, {4.0, 120}};
    // Results are tenths of a decibel cut to whole numbers: 0.5 is -6.02 dB and gives -60, 4.0 is
    // 12.04 dB and gives 120. Zero, negative and NaN gains have no usable logarithm and give the
    // floor, as does 1e-10, whose -2000 tenths lie below it.
    for (const auto& c : cases) EXPECT_EQ(Panner_GainToDbTenths(c.gain, -720), c.expected) << c.gain;
    // The floor is the caller's.
    EXPECT_EQ(Panner_GainToDbTenths(0.0, -600), -600);
    EXPECT_EQ(Panner_GainToDbTenths(1e-10, -600), -600);
}

TEST(PannerConversions, DbTenthsToGain) {
    EXPECT_EQ(Panner_DbTenthsToGain(0, -600), 1.0);
    // The floor itself already means silence, not a very small gain; one tenth above it, -599, is
    // the first value that goes through the power formula.
    EXPECT_EQ(Panner_DbTenthsToGain(-600, -600), 0.0);
    EXPECT_EQ(Panner_DbTenthsToGain(-700, -600), 0.0);
    EXPECT_DOUBLE_EQ(Panner_DbTenthsToGain(-599, -600), std::pow(10.0, -2.995));
    EXPECT_DOUBLE_EQ(Panner_DbTenthsToGain(120, -600), std::pow(10.0, 0.6));
    // Round trips of whole tenths on the fader's scale.
    for (LONG t = -719; t <= 120; t += 7)
        EXPECT_NEAR(Panner_GainToDbTenths(Panner_DbTenthsToGain(t, -720), -720), t, 1) << t;
}

TEST(PannerConversions, SpeakerAndRingMasks) {
    // The ring has no place for the LFE speaker, so 0x3F loses that bit on the way and comes back
    // as 0x37.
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
    // Only 2, 4 and 6 channels have a mask of their own; zero, negative and other counts share one
    // fallback value.
    for (const auto& c : configs) EXPECT_EQ(Panner_ConfigToSpeakerMask(c.count), c.mask) << c.count;
}

TEST(PannerConversions, LfeOnlyIsTheMaskEightAlone) {
    MixerRig engine(6);
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    ASSERT_NE(master, nullptr);
    // 0x3F and 0x9 contain the bit 8 too, so a test of that bit alone would fail here: the whole
    // mask must equal 8.
    for (DWORD mask : {0x8u, 0x3Fu, 0x37u, 0x0u, 0x9u}) {
        master->SetPan(0, 0, 0, 0, 0, LONG(mask), 0);
        EXPECT_EQ(Panner_IsBusLfeOnly(master), mask == 8 ? 1 : 0) << mask;
    }
    EXPECT_EQ(Panner_IsBusLfeOnly(nullptr), 0);
    Project_Destroy(p, FALSE);
}

// Targets that record their calls.
std::vector<std::string> g_calls;
// The fakes' object is a C string holding the target's name, so a log entry reads like "A off".
LONG Activate(PannerTarget* t, LONG on) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + (on ? " on" : " off"));
    return 0;
}
// The mask 0x37 differs from both creation records' layouts, which lets the test tell the state's
// mask from the record's.
LONG GetState(PannerTarget* t, SurroundPanState* s) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + " state");
    *s = SurroundPanState{0.25f, -0.5f, 1.0f, 0.0f, 0x37, 0};
    return 0;
}
LONG Refresh(PannerTarget* t) {
    g_calls.push_back(std::string(static_cast<const char*>(t->object)) + " refresh");
    return 0;
}
// The view pointer is itself the logged text, so the four view hooks that share this function look
// alike in the log; only their number and place are checked.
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
    // A mode left over from the old target, to prove that re-pointing resets it to 0.
    v.moveMode = 3;
    g_calls.clear();
    Panner_Retarget(&v, &rb);
    // The old target is switched off before the new one's state is read, and the new one is
    // switched on only after the three view calls.
    const std::vector<std::string> expected = {"A off", "B state", "view", "view", "view", "B on"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(v.target.object, b);
    EXPECT_EQ(v.target.lfeOnly, 1);
    EXPECT_EQ(v.moveMode, 0);
    // The layout comes from the creation record, the speaker mask from the target's own state.
    EXPECT_EQ(v.speakerLayout, 0x33u);
    EXPECT_EQ(v.state.speakerMask, 0x37u);
    // Of the 120 characters, the view keeps the first 79.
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
    // The view is a local of this test, so it is unregistered before it goes out of scope.
    Panner_SetView(nullptr);
}

// A law outside 0..4 reads as law 0 (its text and its gains agree); changing a track's or a
// bus's law and switching LFE only are each one undo step that undo takes back.
TEST(PannerTargets, PanLawsAndLfeOnlyAreUndoneForTracksAndBuses) {
    Prefs_SetDefaults(Prefs_Get());
    MixerRig engine(6);
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    Project_SetCurrent(p);
    tKWTRACK* track = nullptr;
    ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, 0, "T"), S_OK);
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    ASSERT_NE(master, nullptr);
    // Both targets store the law 7, outside the range, written directly so that no undo step
    // arises. Reading it gives 0, yet undo must later bring back the raw 7.
    track->mixPrefs2[0] = 0x3F;
    track->mixPrefs2[1] = 7;
    master->SetPan(0, 0, 0, 0, 0, 0x3F, 7);
    PannerTarget t{KWPANTARGET_TRACK, track, 0, {}}, b{KWPANTARGET_BUS, master, 0, {}};
    EXPECT_EQ(Panner_GetTargetLaw(&t), 0);
    EXPECT_EQ(Panner_GetTargetLaw(&b), 0);
    EXPECT_STREQ(Panner_LawText(7), "Add Channels (0 dB Center)");
    EXPECT_STREQ(Panner_LawText(4), "Balance (-6 dB Center)");
    EXPECT_EQ(Panner_GetTargetLaw(nullptr), 0);

    auto steps = [&] { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); };
    // Index 4 is the speaker mask and index 5 the law, in the order SetPan takes them after its
    // first five values.
    auto busWord = [&](int i) {
        float x = 0;
        LONG v[6] = {};
        master->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[i];
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<LONG()> read;
        LONG before, after;
    } cases[] = {
        {"track law", [&] { Panner_SetTargetLaw(&t, 3); }, [&] { return LONG(track->mixPrefs2[1]); }, 7, 3},
        {"bus law", [&] { Panner_SetTargetLaw(&b, 2); }, [&] { return busWord(5); }, 7, 2},
        {"track LFE only", [&] { Panner_SetTargetLfeOnly(&t, TRUE, 0x37); }, [&] { return LONG(track->mixPrefs2[0]); },
         0x3F, 8},
        {"bus LFE only", [&] { Panner_SetTargetLfeOnly(&b, TRUE, 0x37); }, [&] { return busWord(4); }, 0x3F, 8},
        {"bus LFE off", [&] { Panner_SetTargetLfeOnly(&b, FALSE, 0x37); }, [&] { return busWord(4); }, 8, 0x37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This case needs the bus to be LFE only beforehand. The direct SetPan runs before the
        // steps are counted, so it does not disturb the count.
        if (std::string(c.what) == "bus LFE off") master->SetPan(0, 0, 0, 0, 0, 8, 7);
        const DWORD before = steps();
        c.change();
        EXPECT_EQ(c.read(), c.after);
        // An assertion that ends the test, since without exactly one new step the undo below would
        // not be testing this change.
        ASSERT_EQ(steps(), before + 1);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(c.read(), c.before);
    }
    // The same law again is no step.
    track->mixPrefs2[1] = 2;
    const DWORD before = steps();
    Panner_SetTargetLaw(&t, 2);
    EXPECT_EQ(steps(), before);
    // The project stops being the current one before it is destroyed, so no pointer to it stays
    // behind.
    Project_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
}

}  // namespace
