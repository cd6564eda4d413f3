// Polynomial gain kernels: the three-point fit of a moving pan against the law, difference
// orders, the kernel choice, agreement of every member with the general one, and the
// silent and hard-panned cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/render/surround.h"

namespace {

// Checks the polynomials that stand in for the pan law while a pan moves. Reference gains from
// MixDsp_GetPanGains at three offsets go through PolyGain_BuildSet, and PolyGain_Apply runs the
// resulting set over known samples, so the gains can be read back from the output. The fit, the
// difference form and the kernel choice are also tested alone, with PolyGain_MixGeneral as the
// reference for the specialised kernels.
PanGains Law(int law, float pan, float frontBack, uint32_t mask) {
    PanInput in{};
    // The two gains differ, so swapped channels show up as wrong values.
    in.gain1 = 0.9f;
    in.gain2 = 0.7f;
    in.pan = pan;
    in.frontBack = frontBack;
    // Covers the bits of all three pair masks used here: 0x03, 0x0C and 0x30.
    in.channelFlags = 0x3F;
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, law, mask);
    return g;
}

// Gains applied at each frame: a left-only and a right-only source show all four.
std::vector<PanGains> Applied(const PolyGainSet& set, int frames) {
    // Two passes are needed: with both inputs sounding at once, each output would hold the sum of
    // a direct and a crossed gain.
    std::vector<float> left(2 * frames), right(2 * frames), outL(2 * frames), outR(2 * frames);
    for (int i = 0; i < frames; ++i) {
        left[2 * i] = 1.0f;
        right[2 * i + 1] = 1.0f;
    }
    PolyGain_Apply(&set, left.data(), outL.data(), frames, 0);
    PolyGain_Apply(&set, right.data(), outR.data(), frames, 0);
    std::vector<PanGains> g(frames);
    // With unit input each output sample is a gain: g0 is left to left, g1 right to right, g2 left
    // into right and g3 right into left.
    for (int i = 0; i < frames; ++i) g[i] = PanGains{outL[2 * i], outR[2 * i + 1], outL[2 * i + 1], outR[2 * i]};
    return g;
}

TEST(PolyGain, MovingPanMatchesTheLawAtStartMiddleAndEnd) {
    struct Case {
        int law;
        uint32_t mask;
        float p0, pm, p1, y;
    } cases[] = {{1, 0x03, -0.8f, -0.1f, 0.6f, 0.0f}, {0, 0x03, -0.5f, -0.25f, 0.0f, -0.3f},
                 {3, 0x30, 0.1f, 0.4f, 0.7f, 0.2f},   {1, 0x0C, 0.0f, 0.0f, 0.0f, 0.5f}};
    const int len = 400;
    for (const Case& c : cases) {
        // The pans in the cases are evenly spaced to match these offsets: -0.8, -0.1 and 0.6 fall
        // at frames 0, 200 and 400.
        const double t[3] = {0.0, len / 2.0, double(len)};
        const PanGains at[3] = {Law(c.law, c.p0, c.y, c.mask), Law(c.law, c.pm, c.y, c.mask),
                                Law(c.law, c.p1, c.y, c.mask)};
        PolyGainSet set{};
        PolyGain_BuildSet(t, at, &set);
        // One frame more than the length, because the third fitted point sits at offset 400, just
        // past the block's last frame.
        const std::vector<PanGains> g = Applied(set, len + 1);
        for (int i = 0; i < 3; ++i) {
            const PanGains& want = at[i];
            const PanGains& got = g[static_cast<int>(t[i])];
            SCOPED_TRACE(testing::Message() << "law " << c.law << " point " << i);
            EXPECT_NEAR(got.g0, want.g0, 1e-6);
            EXPECT_NEAR(got.g1, want.g1, 1e-6);
            EXPECT_NEAR(got.g2, want.g2, 1e-6);
            EXPECT_NEAR(got.g3, want.g3, 1e-6);
        }
    }
}

TEST(PolyGain, FlatPanIsConstantAndUsesTheConstantKernel) {
    const PanGains g = Law(1, 0.3f, 0.0f, 0x03);
    const PanGains at[3] = {g, g, g};
    const double t[3] = {0, 64, 128};
    PolyGainSet set{};
    PolyGain_BuildSet(t, at, &set);
    // Only the direct gains are in use; bits 2 and 3 would stand for the crossed ones.
    EXPECT_EQ(set.mask, 3u);
    EXPECT_EQ(set.g[0].order, 1);
    EXPECT_EQ(set.g[1].order, 1);
    EXPECT_EQ(PolyGain_Dispatch(&set), &PolyGain_MixConstConst);
}

TEST(PolyGain, FitFallsBackForDegenerateOffsets) {
    double c[3];
    const double line[3] = {0, 0, 10}, lv[3] = {1, 1, 3};  // two offsets coincide: a line
    // The line runs through (0, 1) and (10, 3): slope 2 / 10 = 0.2, with no division by the zero
    // distance between the first two offsets.
    SurroundMix_FitGains(line, lv, c);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 0.2);
    EXPECT_EQ(c[2], 0.0);
    const double point[3] = {0, 0, 0}, pv[3] = {0.5, 9, 9};  // an empty sub-block: constant
    // The first value wins and the 9s are ignored.
    SurroundMix_FitGains(point, pv, c);
    EXPECT_EQ(c[0], 0.5);
    EXPECT_EQ(c[1], 0.0);
    // Differences of g(t) = 1 + 2t + 3t^2 + 4t^3: exact forward differences at t = 0.
    const double cubic[4] = {1, 2, 3, 4};
    PolyGain pg{};
    // g(0) = 1, g(1) = 10 and g(2) = 49, so the second difference is 49 - 20 + 1 = 30; the third
    // is 6 x 4 = 24.
    PolyGain_FromCoefficients(cubic, 4, &pg);
    EXPECT_EQ(pg.order, 4);
    EXPECT_EQ(pg.value, 1.0);
    EXPECT_EQ(pg.first, 9.0);    // g(1) - g(0)
    EXPECT_EQ(pg.second, 30.0);  // g(2) - 2 g(1) + g(0)
    EXPECT_EQ(pg.third, 24.0);
    const double quadTop[3] = {1, 2, 0};
    PolyGain_FromCoefficients(quadTop, 3, &pg);
    EXPECT_EQ(pg.order, 2) << "a zero top difference lowers the order";
}

// o0 and o1 set the orders of the two direct gains; crossed gains in the mask get order 3.
PolyGainSet RandomSet(std::mt19937& rng, uint32_t mask, int o0, int o1) {
    std::uniform_real_distribution<double> d(-0.01, 0.01);
    PolyGainSet s{};
    s.mask = mask;
    for (int n = 0; n < 4; ++n) {
        const int order = n == 0 ? o0 : n == 1 ? o1 : 3;
        // Differences above the stated order must be zero. A constant or linear kernel ignores
        // them, and would otherwise disagree with the general one.
        s.g[n] = PolyGain{order, 0.5 + d(rng), d(rng), order >= 3 ? d(rng) * 1e-3 : 0.0, 0.0};
        if (order < 2) s.g[n].first = 0.0;
        // A gain outside the mask becomes a constant zero, so skipping it and applying it give the
        // same result.
        if (!(mask & (1u << n))) s.g[n] = PolyGain{1, 0.0, 0.0, 0.0, 0.0};
    }
    return s;
}

TEST(PolyGain, DispatchPicksAMemberThatComputesTheGeneralResult) {
    // There is no separate constant-with-linear kernel: orders 1 and 2 together go to the linear
    // one. Bit 2 alone or with both direct gains selects the cross-right kernel, bit 3 likewise
    // cross-left; both crossed gains, or mask 6, fall to the general kernel.
    struct Case {
        uint32_t mask;
        int o0, o1;
        PolyGainKernel want;
    } cases[] = {
        {3, 1, 1, PolyGain_MixConstConst}, {3, 1, 2, PolyGain_MixLinearLinear}, {3, 1, 3, PolyGain_MixConstQuad},
        {3, 2, 1, PolyGain_MixLinearLinear}, {3, 2, 3, PolyGain_MixQuadQuad}, {3, 3, 1, PolyGain_MixQuadConst},
        {1, 3, 1, PolyGain_MixQuadConst},  {2, 1, 2, PolyGain_MixLinearLinear}, {4, 1, 1, PolyGain_MixCrossRight},
        {7, 2, 2, PolyGain_MixCrossRight}, {8, 1, 1, PolyGain_MixCrossLeft},    {11, 3, 3, PolyGain_MixCrossLeft},
        {15, 2, 3, PolyGain_MixGeneral},   {6, 1, 2, PolyGain_MixGeneral},
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // An odd count leaves a remainder for kernels that work in blocks.
    const int frames = 37;
    std::vector<float> src(2 * frames), base(2 * frames);
    for (float& x : src) x = d(rng);
    for (float& x : base) x = d(rng);
    for (const Case& c : cases) {
        const PolyGainSet set = RandomSet(rng, c.mask, c.o0, c.o1);
        EXPECT_EQ(PolyGain_Dispatch(&set), c.want) << "mask " << c.mask;
        for (int add = 0; add < 2; ++add) {
            std::vector<float> want = base, got = base;
            PolyGain_MixGeneral(&set, src.data(), want.data(), frames, add);
            PolyGain_Apply(&set, src.data(), got.data(), frames, add);
            // Compared exactly, not within a tolerance: a kernel that rounds differently from the
            // general one fails here.
            EXPECT_EQ(want, got) << "mask " << c.mask << " add " << add;
        }
    }
}

TEST(PolyGain, SilentSetsAndHardPans) {
    PolyGainSet none{};
    std::vector<float> src(8, 1.0f), out(8, 3.0f);
    // The adding pass comes first, so the 3s it must preserve are still there for the overwriting
    // pass to clear.
    PolyGain_Apply(&none, src.data(), out.data(), 4, 1);
    EXPECT_EQ(out, std::vector<float>(8, 3.0f)) << "adding nothing leaves the output";
    PolyGain_Apply(&none, src.data(), out.data(), 4, 0);
    EXPECT_EQ(out, std::vector<float>(8, 0.0f)) << "overwriting with nothing writes silence";
    // Held at hard left on the front pair: the left written, zeros in the right.
    const PanGains left = Law(1, -1.0f, 1.0f, 0x03);
    const PanGains at[3] = {left, left, left};
    const double t[3] = {0, 2, 4};
    PolyGainSet set{};
    PolyGain_BuildSet(t, at, &set);
    // The 5s expose right samples that were skipped instead of written as zero.
    std::fill(out.begin(), out.end(), 5.0f);
    PolyGain_Apply(&set, src.data(), out.data(), 4, 0);
    for (int i = 0; i < 4; ++i) {
        // The input is 1 on both channels, so matching g0 alone also shows that nothing crosses
        // over from the right.
        EXPECT_NEAR(out[2 * i], left.g0, 1e-7);
        EXPECT_EQ(out[2 * i + 1], 0.0f);
    }
}

}  // namespace
