// Pan laws against their closed forms, the level finders and the centre continuity of the
// static pan decision.
#include <gtest/gtest.h>

#include <cmath>

#include "app/render/panlaw.h"

namespace {

constexpr float kA = 0.8f;  // distinct input gains so that a swapped channel shows
constexpr float kB = 0.5f;

double D(double db) { return std::pow(10.0, db / 20.0); }

PanInput Input(float pan, float frontBack = 0.0f, float centre = 0.0f, uint32_t flags = 0x3F) {
    PanInput in{};
    in.gain1 = kA;
    in.gain2 = kB;
    in.pan = pan;
    in.frontBack = frontBack;
    in.centre = centre;
    in.channelFlags = flags;
    return in;
}

PanGains Gains(const PanInput& in, int law, uint32_t mask) {
    PanGains g{-7.0f, -7.0f, -7.0f, -7.0f};
    EXPECT_EQ(MixDsp_GetPanGains(&in, &g, law, mask), S_OK);
    return g;
}

struct StereoCase {
    int law;
    float pan;
    double g0, g1, g2, g3;
};

// Expected values are the closed forms worked out by hand for A = 0.8, B = 0.5.
const StereoCase kStereo[] = {
    {0, -1.0f, kA, 0.0, 0.0, kA},
    {0, -0.5f, kA, 0.25, 0.0, 0.4},  // half the left gain fed across from the right input
    {0, 0.0f, kA, kB, 0.0, 0.0},
    {0, 0.5f, 0.4, kB, 0.25, 0.0},
    {0, 1.0f, 0.0, kB, kB, 0.0},
    {1, -1.0f, kA, 0.0, 0.0, 0.0},
    {1, -0.5f, kA * 0.85041261, kB * 0.46024761, 0.0, 0.0},
    {1, 0.0f, kA * 0.70710678, kB * 0.70710678, 0.0, 0.0},
    {1, 0.5f, kA * 0.46024761, kB * 0.85041261, 0.0, 0.0},
    {1, 1.0f, 0.0, kB, 0.0, 0.0},
    {2, -1.0f, kA, 0.0, 0.0, 0.0},
    {2, 0.0f, kA, kB, 0.0, 0.0},
    {2, 0.5f, kA * 0.5, kB, 0.0, 0.0},
    {2, 1.0f, 0.0, kB, 0.0, 0.0},
    {3, -1.0f, kA, 0.0, 0.0, 0.0},
    {3, -0.5f, kA * D(-1.5), kB * D(-3) * 0.5, 0.0, 0.0},
    {3, 0.0f, kA * 0.70794578, kB * 0.70794578, 0.0, 0.0},
    {3, 0.5f, kA * D(-3) * 0.5, kB * D(-1.5), 0.0, 0.0},
    {3, 1.0f, 0.0, kB, 0.0, 0.0},
    {4, -1.0f, kA, 0.0, 0.0, 0.0},
    {4, 0.0f, kA * 0.50118723, kB * 0.50118723, 0.0, 0.0},
    {4, 0.25f, kA * D(-6) * 0.75, kB * D(-4.5), 0.0, 0.0},
    {4, 1.0f, 0.0, kB, 0.0, 0.0},
};

TEST(PanLaw, StereoGainsFollowEachLawAcrossThePanRange) {
    for (const StereoCase& c : kStereo) {
        SCOPED_TRACE(testing::Message() << "law " << c.law << " pan " << c.pan);
        const PanGains g = Gains(Input(c.pan), c.law, 0);
        EXPECT_NEAR(g.g0, c.g0, 1e-6);
        EXPECT_NEAR(g.g1, c.g1, 1e-6);
        EXPECT_NEAR(g.g2, c.g2, 1e-6);
        EXPECT_NEAR(g.g3, c.g3, 1e-6);
    }
}

TEST(PanLaw, SurroundPairsScaleByFrontBackPosition) {
    // Linear law: the front pair fades out towards the rear, the rear pair towards the front.
    PanGains f = Gains(Input(0.0f, -0.5f), 0, 0x03);
    EXPECT_NEAR(f.g0, kA * 0.5, 1e-6);
    EXPECT_NEAR(f.g1, kB * 0.5, 1e-6);
    PanGains r = Gains(Input(0.0f, 0.5f), 0, 0x30);
    EXPECT_NEAR(r.g0, kA * 0.5, 1e-6);
    EXPECT_NEAR(r.g1, kB * 0.5, 1e-6);
    // Linear law centre/LFE: half the centre amount of the left gain, the LFE level direct.
    PanGains c = Gains(Input(-0.5f, 0.0f, 1.0f), 0, 0x0C);
    EXPECT_NEAR(c.g0, kA * 0.5 * 0.5, 1e-6);
    EXPECT_EQ(c.g3, c.g0);
    EXPECT_EQ(c.g1, kB);
    EXPECT_EQ(c.g2, kB);
    // Centre-level law: the front weight is D(c) at the middle and 1 at the very front.
    EXPECT_NEAR(Gains(Input(0.0f, 0.0f), 3, 0x03).g0, kA * D(-3) * D(-3), 1e-6);
    EXPECT_NEAR(Gains(Input(0.0f, 1.0f), 3, 0x03).g0, kA * D(-3), 1e-6);
    EXPECT_NEAR(Gains(Input(0.0f, 1.0f), 3, 0x30).g0, 0.0, 1e-7);
}

TEST(PanLaw, ConstantPowerKeepsTheSurroundPowerWhereverTheSourceIs) {
    // With no centre share the four speakers of the front and rear pairs carry A^2 in all.
    for (float pan : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f}) {
        for (float y : {-1.0f, -0.5f, 0.0f, 0.25f, 1.0f}) {
            PanInput in = Input(pan, y);
            in.gain2 = kA;
            const PanGains f = Gains(in, 1, 0x03), r = Gains(in, 1, 0x30);
            const double power = f.g0 * f.g0 + f.g1 * f.g1 + r.g0 * r.g0 + r.g1 * r.g1;
            EXPECT_NEAR(power, kA * kA, 1e-6) << "pan " << pan << " y " << y;
        }
    }
}

TEST(PanLaw, SurroundGainSumAddsEveryPair) {
    PanInput in = Input(0.0f, 0.0f, 1.0f);
    in.gain1 = in.gain2 = 1.0f;
    // Linear law at the centre: front 1 + 1, centre/LFE g0 + g3 = 0.5 + 0.5, rear 1 + 1.
    EXPECT_NEAR(MixDsp_SumSurroundGains(&in, 0), 5.0, 1e-6);
    in.centre = 0.0f;
    // Constant power: every speaker of the front and rear pairs at 0.5.
    EXPECT_NEAR(MixDsp_SumSurroundGains(&in, 1), 2.0, 1e-6);
}

TEST(PanLaw, ChannelEnablesSilenceTheirOutputWhateverTheLaw) {
    for (int law = 0; law <= 4; ++law) {
        const PanGains g = Gains(Input(0.3f, 0.0f, 0.5f, 0x3F & ~0x02u), law, 0x03);
        EXPECT_EQ(g.g1, 0.0f) << "law " << law;
        EXPECT_EQ(g.g2, 0.0f) << "law " << law;
        EXPECT_GT(g.g0, 0.0f) << "law " << law;
        const PanGains r = Gains(Input(0.3f, 0.0f, 0.5f, 0x3F & ~0x10u), law, 0x30);
        EXPECT_EQ(r.g0, 0.0f) << "law " << law;
        EXPECT_EQ(r.g3, 0.0f) << "law " << law;
    }
}

TEST(PanLaw, IncompletePairOrUnknownLawLeavesTheOutputAlone) {
    for (uint32_t mask : {0x01u, 0x04u, 0x28u}) {
        const PanGains g = Gains(Input(0.5f), 1, mask);
        EXPECT_EQ(g.g0, -7.0f) << mask;
        EXPECT_EQ(g.g3, -7.0f) << mask;
    }
    EXPECT_EQ(Gains(Input(0.5f), 5, 0).g0, -7.0f);
    EXPECT_EQ(Gains(Input(0.5f), -1, 0x03).g1, -7.0f);
}

// What a mixer applies for a static pan: the law's matrix, or the plain gains at unity.
PanGains StaticPanGains(float pan, int law) {
    const PanInput in = Input(pan);
    if (!MixDsp_StaticPanUsesLaw(pan, law, 0)) return PanGains{kA, kB, 0.0f, 0.0f};
    return Gains(in, law, 0);
}

TEST(PanLaw, ExactCentreAndJustOffCentreGiveTheSameGains) {
    for (int law = 0; law <= 4; ++law) {
        const PanGains at = StaticPanGains(0.0f, law);
        for (float off : {-1e-4f, 1e-4f}) {
            const PanGains near = StaticPanGains(off, law);
            EXPECT_NEAR(at.g0, near.g0, 1e-3) << "law " << law << " off " << off;
            EXPECT_NEAR(at.g1, near.g1, 1e-3) << "law " << law << " off " << off;
        }
    }
}

double FinderRatio(int law, float pan, float centre) {
    PanInput in{};
    in.gain1 = in.gain2 = 1.0f;
    in.pan = pan;
    in.centre = centre;
    in.channelFlags = 0x37;
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, law, 0x30);
    return (g.g3 + g.g0) / static_cast<double>(g.g1 + g.g2);
}

TEST(PanLaw, PanFinderHitsTheLevelWithinOnePercent) {
    for (int law = 0; law <= 4; ++law) {
        for (double level : {-12.0, -3.0, 0.0, 2.0, 9.0}) {
            float pan = 99.0f;
            ASSERT_EQ(MixDsp_FindPanForLevel(law, level, 0.0f, &pan), S_OK);
            const double ratio = FinderRatio(law, pan, 0.0f);
            EXPECT_NEAR(ratio / D(level), 1.0, 0.0101) << "law " << law << " level " << level;
            if (level > 0.0) {
                EXPECT_LT(pan, 0.0f) << "a louder left needs a pan to the left";
            }
        }
    }
}

TEST(PanLaw, FindersEndForLevelsNoPositionReaches) {
    float pan = 0.0f, pos = 0.0f;
    EXPECT_EQ(MixDsp_FindPanForLevel(0, 200.0, 0.0f, &pan), S_OK);
    EXPECT_LT(pan, -0.99f);
    EXPECT_EQ(MixDsp_FindPanForLevel(1, -200.0, 0.0f, &pan), S_OK);
    EXPECT_GT(pan, 0.99f);
    EXPECT_EQ(MixDsp_FindSurroundPanForLevel(2, 300.0, 0.0f, &pos), S_OK);
    EXPECT_GT(pos, 0.99f);
    EXPECT_EQ(MixDsp_FindPanForLevel(1, 0.0, 0.0f, nullptr), E_POINTER);
    EXPECT_EQ(MixDsp_FindPanForLevelUnsupported(1, 0.0, 0.0f, &pan), E_FAIL);
}

TEST(PanLaw, SurroundFinderBalancesFrontAgainstRear) {
    for (int law = 0; law <= 4; ++law) {
        for (double level : {-6.0, 0.0, 4.0}) {
            float y = 99.0f;
            ASSERT_EQ(MixDsp_FindSurroundPanForLevel(law, level, 0.25f, &y), S_OK);
            PanInput in{};
            in.gain1 = in.gain2 = 1.0f;
            in.frontBack = y;
            in.centre = 0.25f;
            in.channelFlags = 0x37;
            PanGains f{}, c{}, r{};
            MixDsp_GetPanGains(&in, &f, law, 0x03);
            MixDsp_GetPanGains(&in, &c, law, 0x0C);
            MixDsp_GetPanGains(&in, &r, law, 0x30);
            const double ratio = (f.g0 + f.g1 + f.g2 + f.g3 + c.g0 + c.g3) / double(r.g0 + r.g1 + r.g2 + r.g3);
            EXPECT_NEAR(ratio / D(level), 1.0, 0.0101) << "law " << law << " level " << level;
        }
    }
}

}  // namespace
