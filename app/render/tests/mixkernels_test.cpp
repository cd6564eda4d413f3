// Constant-gain mixing: every processor variant against the float reference (bit for bit,
// every alignment, odd lengths, in place) and the double reference, sums of many tracks
// against a double-precision mix, unity gain, and the pan-matrix mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "app/render/mixkernels.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

std::vector<float> Noise(size_t n, unsigned seed, float scale = 1.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);  // beyond full scale: nothing clips
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Every vector variant against the float reference (bit for bit) and the double reference
// (within single-precision accuracy), over a table of lengths and of output alignments that
// put the head at every float of a 64-byte line and the source at odd offsets from it.
TEST(MixKernels, EveryVariantEqualsTheFloatReferenceAtEveryAlignmentAndLength) {
    const MixDspTwoGainsTable dbl = {MixDsp_ScaleCopy, MixDsp_ScaleAdd};
    const MixDspTwoGainsTable flt = {MixDsp_FloatScaleCopy, MixDsp_FloatScaleAdd};
    const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 513};
    const int srcOffsets[] = {0, 1, 3};
    const float gainPairs[][2] = {{0.3f, -1.7f}, {1.0f, 1.0f}, {0.0f, 2.0f}, {0.123456f, 0.987654f}};
    int variants = 0;
    for (int isa = KWAUDIO_ISA_SSE2; isa < MIXDSP_ISA_COUNT; ++isa) {
        const MixDspTwoGainsTable* t = MixDsp_TwoGainsTableFor(isa);
        if (!t) continue;
        ++variants;
        for (int frames : lengths) {
            for (int srcOff : srcOffsets) {
                for (int outOff = 0; outOff < 16; ++outOff) {
                    const float* g = gainPairs[(frames + outOff) % 4];
                    const std::vector<float> src = Noise(2 * frames + 16, frames * 31 + srcOff);
                    const std::vector<float> base = Noise(2 * frames + 16, frames * 17 + outOff);
                    for (int add = 0; add < 2; ++add) {
                        std::vector<float> want = base, got = base, wide = base;
                        auto run = [&](const MixDspTwoGainsTable& k, std::vector<float>& out) {
                            (add ? k.scaleAdd : k.scaleCopy)(out.data() + outOff, src.data() + srcOff, frames, g[0], g[1]);
                        };
                        run(flt, want);
                        run(*t, got);
                        run(dbl, wide);
                        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                            << "isa " << isa << " frames " << frames << " offsets " << srcOff << "/" << outOff
                            << " add " << add;
                        for (int i = 0; i < 2 * frames; ++i) {
                            const double in = add ? base[outOff + i] : 0.0;
                            const double magnitude = std::fabs(in) + std::fabs(double(src[srcOff + i]) * g[i & 1]);
                            ASSERT_LE(std::fabs(double(got[outOff + i]) - wide[outOff + i]), 1e-6 * magnitude)
                                << "isa " << isa << " frames " << frames << " float " << i;
                        }
                    }
                }
            }
            // In place, as the bus output scaling uses it.
            const std::vector<float> src = Noise(2 * frames + 4, frames);
            std::vector<float> want = src, got = src;
            flt.scaleCopy(want.data() + 1, want.data() + 1, frames, 0.7f, -0.2f);
            t->scaleCopy(got.data() + 1, got.data() + 1, frames, 0.7f, -0.2f);
            ASSERT_EQ(want, got) << "in place, isa " << isa << " frames " << frames;
        }
    }
    if (variants == 0) GTEST_SKIP() << "no vector variant on this processor";
}

// The pan-matrix table likewise: every vector variant equals the float reference bit for bit
// (lengths around each register width and its four-register pass, the output at every float
// of a 64-byte line so that its aligned part starts on either half of a frame, the source at
// odd float offsets, in place) and stays within single-precision accuracy of the double
// reference: each product, their sum and the sum into the output are rounded to float (the
// reference rounds once), each rounding at most 2^-24 of the magnitudes it adds, so at most
// 4 x 2^-24 of the summed magnitudes.
TEST(MixKernels, EveryPanVariantEqualsTheFloatReferenceAtEveryAlignmentAndLength) {
    const MixDspPanGainsTable dbl = {MixDsp_PanCopy, MixDsp_PanAdd};
    const MixDspPanGainsTable flt = {MixDsp_FloatPanCopy, MixDsp_FloatPanAdd};
    const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 513};
    const PanGains gainSets[] = {{0.3f, -1.7f, 0.25f, 0.6f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.5f, -0.5f, 0.0f},
                                 {0.123456f, 0.987654f, 0.3333f, 0.7777f}};
    int variants = 0;
    for (int isa = KWAUDIO_ISA_SSE2; isa < MIXDSP_ISA_COUNT; ++isa) {
        const MixDspPanGainsTable* t = MixDsp_PanGainsTableFor(isa);
        if (!t) continue;
        ++variants;
        for (int frames : lengths) {
            for (int srcOff : {0, 1, 3}) {
                for (int outOff = 0; outOff < 16; ++outOff) {
                    const PanGains& g = gainSets[(frames + outOff) % 4];
                    const std::vector<float> src = Noise(2 * frames + 16, frames * 29 + srcOff);
                    const std::vector<float> base = Noise(2 * frames + 16, frames * 13 + outOff);
                    for (int add = 0; add < 2; ++add) {
                        std::vector<float> want = base, got = base, wide = base;
                        auto run = [&](const MixDspPanGainsTable& k, std::vector<float>& out) {
                            (add ? k.panAdd : k.panCopy)(out.data() + outOff, src.data() + srcOff, frames, &g);
                        };
                        run(flt, want);
                        run(*t, got);
                        run(dbl, wide);
                        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                            << "isa " << isa << " frames " << frames << " offsets " << srcOff << "/" << outOff
                            << " add " << add;
                        for (int i = 0; i < 2 * frames; ++i) {
                            const double l = src[srcOff + (i & ~1)], r = src[srcOff + (i | 1)];
                            const double in = add ? base[outOff + i] : 0.0;
                            const double magnitude = std::fabs(in) + ((i & 1) ? std::fabs(g.g1 * r) + std::fabs(g.g2 * l)
                                                                               : std::fabs(g.g0 * l) + std::fabs(g.g3 * r));
                            ASSERT_LE(std::fabs(double(got[outOff + i]) - wide[outOff + i]), 2.5e-7 * magnitude)
                                << "isa " << isa << " frames " << frames << " float " << i;
                        }
                    }
                }
            }
            // In place.
            const std::vector<float> src = Noise(2 * frames + 4, frames);
            std::vector<float> want = src, got = src;
            const PanGains g{0.7f, -0.2f, 0.4f, 0.9f};
            flt.panAdd(want.data() + 1, want.data() + 1, frames, &g);
            t->panAdd(got.data() + 1, got.data() + 1, frames, &g);
            ASSERT_EQ(want, got) << "in place, isa " << isa << " frames " << frames;
        }
    }
    if (variants == 0) GTEST_SKIP() << "no vector variant on this processor";
}

TEST(MixKernels, ManyTracksSumToTheDoublePrecisionMix) {
    const int frames = 515, tracks = 32;
    std::vector<std::vector<float>> src;
    std::vector<float> gains;
    for (int t = 0; t < tracks; ++t) {
        src.push_back(Noise(2 * frames, 100 + t, 1.0f));
        gains.push_back(0.05f + 0.03f * t);
        gains.push_back(0.9f - 0.02f * t);
    }
    std::vector<float> bus(2 * frames, 99.0f);  // overwritten by the first track
    for (int t = 0; t < tracks; ++t) MixDsp_MixTwoGainsSse(bus.data(), src[t].data(), frames, &gains[2 * t], t > 0);
    for (int i = 0; i < 2 * frames; ++i) {
        double want = 0.0, magnitude = 0.0;
        for (int t = 0; t < tracks; ++t) {
            want += double(src[t][i]) * gains[2 * t + (i & 1)];
            magnitude += std::fabs(double(src[t][i]) * gains[2 * t + (i & 1)]);
        }
        // One float rounding per track: 32 roundings of at most half an ulp of the sum.
        EXPECT_NEAR(bus[i], want, tracks * 6e-8 * magnitude) << i;
    }
}

TEST(MixKernels, UnityGainCopiesExactlyAndAddingTwiceDoubles) {
    // One track at unity gain is the source itself, wherever the bus block starts.
    const int frames = 101;
    const std::vector<float> src = Noise(2 * frames, 3);
    const float unity[2] = {1.0f, 1.0f};
    for (int outOff = 0; outOff < 8; ++outOff) {
        std::vector<float> out(2 * frames + 8, 5.0f);
        MixDsp_MixTwoGainsSse(out.data() + outOff, src.data(), frames, unity, 0);
        EXPECT_EQ(0, std::memcmp(out.data() + outOff, src.data(), src.size() * sizeof(float))) << outOff;
        std::vector<float> twice(2 * frames + 8, 0.0f);
        MixDsp_MixTwoGainsSse(twice.data() + outOff, src.data(), frames, unity, 1);
        MixDsp_MixTwoGainsSse(twice.data() + outOff, src.data(), frames, unity, 1);
        for (int i = 0; i < 2 * frames; ++i) ASSERT_EQ(twice[outOff + i], 2.0f * src[i]) << outOff << " " << i;
    }
}

TEST(MixKernels, PanMatrixFeedsEachInputToBothOutputs) {
    const float src[4] = {1.0f, 2.0f, -0.5f, 4.0f};
    const PanGains g{0.5f, 0.25f, 0.125f, 2.0f};
    float out[4] = {1, 1, 1, 1};
    MixDsp_MixWithPanGains(out, src, 2, &g, 1);
    EXPECT_FLOAT_EQ(out[0], 1 + 0.5 * 1 + 2.0 * 2);
    EXPECT_FLOAT_EQ(out[1], 1 + 0.25 * 2 + 0.125 * 1);
    EXPECT_FLOAT_EQ(out[2], 1 + 0.5 * -0.5 + 2.0 * 4);
    EXPECT_FLOAT_EQ(out[3], 1 + 0.25 * 4 + 0.125 * -0.5);
    // Without cross-feed the matrix mix is exactly the two-gain mix.
    const std::vector<float> noise = Noise(2 * 33, 9);
    const PanGains direct{0.3f, 0.7f, 0.0f, 0.0f};
    const float two[2] = {0.3f, 0.7f};
    for (int add = 0; add < 2; ++add) {
        std::vector<float> a = Noise(2 * 33, 10), b = a;
        MixDsp_MixWithPanGains(a.data(), noise.data(), 33, &direct, add);
        MixDsp_MixTwoGainsSse(b.data(), noise.data(), 33, two, add);
        EXPECT_EQ(a, b) << add;
    }
}

// The variant tables answer to the kernel's processor feature word: a cap on it (as the
// kernel's own tests use) hides the vector variants here too, and lifting it brings back what
// the processor has.
TEST(MixKernels, VariantTablesFollowTheKernelProcessorWord) {
    struct Cap {
        Cap(int level, BOOL avx2) { KwCpu_SetTestLimit(level, avx2); }
        ~Cap() { KwCpu_SetTestLimit(-1, TRUE); }
    };
    const bool hasSse2 = MixDsp_TwoGainsTableFor(KWAUDIO_ISA_SSE2) != nullptr;
    const bool hasAvx2 = MixDsp_TwoGainsTableFor(KWAUDIO_ISA_AVX2) != nullptr;
    const bool hasAvx512 = MixDsp_TwoGainsTableFor(MIXDSP_ISA_AVX512) != nullptr;
    EXPECT_TRUE(!hasAvx2 || hasSse2);
    EXPECT_TRUE(!hasAvx512 || hasAvx2);
    {
        Cap cap(KWCPU_LEVEL_SSE2, FALSE);
        EXPECT_EQ(hasSse2, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_SSE2) != nullptr);
        EXPECT_EQ(nullptr, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_AVX2));
        EXPECT_EQ(nullptr, MixDsp_TwoGainsTableFor(MIXDSP_ISA_AVX512));
        EXPECT_NE(KWAUDIO_ISA_AVX2, KwAudio_BestIsa());
    }
    {
        Cap cap(0, TRUE);
        EXPECT_EQ(nullptr, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_SSE2));
        EXPECT_EQ(nullptr, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_AVX2));
        EXPECT_NE(nullptr, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_SCALAR));
        EXPECT_EQ(KWAUDIO_ISA_SCALAR, KwAudio_BestIsa());
    }
    EXPECT_EQ(hasAvx2, MixDsp_TwoGainsTableFor(KWAUDIO_ISA_AVX2) != nullptr);
    EXPECT_EQ(hasAvx512, MixDsp_TwoGainsTableFor(MIXDSP_ISA_AVX512) != nullptr);
    // The pan-matrix table follows the same word.
    {
        Cap cap(0, TRUE);
        EXPECT_EQ(nullptr, MixDsp_PanGainsTableFor(KWAUDIO_ISA_SSE2));
        EXPECT_NE(nullptr, MixDsp_PanGainsTableFor(KWAUDIO_ISA_SCALAR));
    }
    EXPECT_EQ(hasAvx2, MixDsp_PanGainsTableFor(KWAUDIO_ISA_AVX2) != nullptr);
}

}  // namespace
