// Crossfade segments: the parabolic law's weights at the ends and the middle, gain paths,
// layouts, splitting, a long crossfade against the closed form, and every processor
// variant of the folded loops against the scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "app/render/crossfade.h"

namespace {

// Weights read back through the mono layout: A all ones and B silent gives wA, and so on.
struct Traced {
    std::vector<float> wa, wb;
};

Traced TraceWeights(uint32_t x0, uint32_t total, uint32_t frames) {
    std::vector<float> one(frames, 1.0f), zero(frames, 0.0f), out(frames);
    Traced t;
    MixDsp_CrossfadeFloatMonoToMono(one.data(), 0, frames, x0, total, out.data(), zero.data(), nullptr, nullptr, 1);
    t.wa = out;
    MixDsp_CrossfadeFloatMonoToMono(zero.data(), 0, frames, x0, total, out.data(), one.data(), nullptr, nullptr, 1);
    t.wb = out;
    return t;
}

TEST(Crossfade, ParabolicWeightsAtStartMiddleAndEnd) {
    const uint32_t L = 1024;
    Traced t = TraceWeights(0, L, L);
    EXPECT_EQ(t.wa[0], 1.0f);  // A alone at the start
    EXPECT_EQ(t.wb[0], 0.0f);
    EXPECT_EQ(t.wa[L / 2], 0.75f);  // both at three quarters in the middle (sum 1.5)
    EXPECT_EQ(t.wb[L / 2], 0.75f);
    const double x = L - 1;
    EXPECT_NEAR(t.wa[L - 1], 1.0 - x * x / (double(L) * L), 1e-7);
    EXPECT_NEAR(t.wb[L - 1], 1.0 - 1.0 / (double(L) * L), 1e-7);
    // Entered in the middle, the first frame already has the midpoint weights.
    t = TraceWeights(L / 2, L, 1);
    EXPECT_EQ(t.wa[0], 0.75f);
    EXPECT_EQ(t.wb[0], 0.75f);
    // Every frame against the closed form, for a length that is not a power of two.
    const uint32_t n = 997;
    t = TraceWeights(0, n, n);
    for (uint32_t i = 0; i < n; ++i) {
        const double u = double(i) / n, v = double(n - i) / n;
        ASSERT_NEAR(t.wa[i], 1.0 - u * u, 1e-7) << i;
        ASSERT_NEAR(t.wb[i], 1.0 - v * v, 1e-7) << i;
    }
}

// The shaped law: shape 1 is the parabolic law to the bit, shape 0 the linear law whose
// weights sum to one at every frame, and any shape between adds that share of the parabolic
// bulge u (1 - u) to both weights; through the stereo layout (the vector path) as well.
TEST(Crossfade, ShapedLawFromLinearToParabolic) {
    const uint32_t n = 997;
    std::vector<float> one(n, 1.0f), zero(n, 0.0f), plain(n), wa(n), wb(n), stereo(2 * size_t(n));
    MixDsp_CrossfadeFloatMonoToMono(one.data(), 0, n, 0, n, plain.data(), zero.data(), nullptr, nullptr, 1);
    MixDsp_CrossfadeShaped(one.data(), zero.data(), 0, n, 0, n, wa.data(), false, false, false, nullptr, nullptr, 1, 1.0);
    EXPECT_EQ(plain, wa);
    for (const double shape : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE(testing::Message() << "shape " << shape);
        MixDsp_CrossfadeShaped(one.data(), zero.data(), 0, n, 0, n, wa.data(), false, false, false, nullptr, nullptr, 1,
                               shape);
        MixDsp_CrossfadeShaped(zero.data(), one.data(), 0, n, 0, n, wb.data(), false, false, false, nullptr, nullptr, 1,
                               shape);
        MixDsp_CrossfadeShaped(one.data(), zero.data(), 0, n, 0, n, stereo.data(), false, false, true, nullptr, nullptr, 1,
                               shape);
        for (uint32_t i = 0; i < n; ++i) {
            const double u = double(i) / n, bulge = shape * u * (1 - u);
            ASSERT_NEAR(wa[i], 1 - u + bulge, 1e-6) << i;
            ASSERT_NEAR(wb[i], u + bulge, 1e-6) << i;
            ASSERT_NEAR(stereo[2 * size_t(i)], 1 - u + bulge, 1e-6) << i;
            if (shape == 0.0) {
                ASSERT_NEAR(double(wa[i]) + wb[i], 1.0, 1e-6) << i;
            }
        }
        // Entered part way, a frame has the weights of its own position.
        std::vector<float> late(1);
        MixDsp_CrossfadeShaped(one.data(), zero.data(), 0, 1, 400, n, late.data(), false, false, false, nullptr, nullptr,
                               1, shape);
        EXPECT_NEAR(late[0], wa[400], 1e-6);
    }
    // 16-bit sources carry the 1/32768 in the weights, as the plain members do.
    const int16_t a16[1] = {16384}, b16[1] = {0};
    float o = 0;
    MixDsp_CrossfadeShaped(a16, b16, 0, 1, 250, 1000, &o, true, false, false, nullptr, nullptr, 1, 0.0);
    EXPECT_NEAR(o, 0.5 * 0.75, 1e-7);
}

TEST(Crossfade, LongCrossfadeDoesNotDriftThroughTheActiveVariant) {
    // Three minutes at 44.1 kHz in one call on the stereo layout (the vector path): the
    // double differences stay within a float step of the closed form to the very end.
    const uint32_t n = 3 * 60 * 44100;
    std::vector<float> one(n, 1.0f), zero(n, 0.0f), out(2 * static_cast<size_t>(n));
    MixDsp_CrossfadeFloatMonoToStereo(one.data(), 0, n, 0, n, out.data(), zero.data(), nullptr, nullptr, 1);
    for (uint32_t k : {0u, n / 3, n / 2, n - 2, n - 1}) {
        const double u = double(k) / n;
        EXPECT_NEAR(out[2 * static_cast<size_t>(k)], 1.0 - u * u, 1.2e-7) << k;
        EXPECT_EQ(out[2 * static_cast<size_t>(k)], out[2 * static_cast<size_t>(k) + 1]);
    }
}

TEST(Crossfade, SixteenBitFullScaleAndLayouts) {
    const int16_t a16[2] = {32767, 32767}, b16[2] = {0, 0};
    float out[4] = {};
    MixDsp_Crossfade16MonoToStereo(a16, 0, 1, 0, 64, out, b16, nullptr, nullptr, 1);
    EXPECT_EQ(out[0], 32767.0f / 32768.0f);
    EXPECT_EQ(out[1], 32767.0f / 32768.0f);
    // A stereo source on the mono layout sums its channels, unclipped.
    const float fa[2] = {1.0f, 1.0f}, fb[2] = {0.0f, 0.0f};
    float mono = 0.0f;
    MixDsp_CrossfadeFloatStereoToMono(fa, 0, 1, 0, 64, &mono, fb, nullptr, nullptr, 1);
    EXPECT_EQ(mono, 2.0f);
    // Nothing is written for an empty run.
    float untouched[2] = {7.0f, 7.0f};
    MixDsp_CrossfadeFloatMonoToStereo(fa, 3, 3, 0, 64, untouched, fb, nullptr, nullptr, 1);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(Crossfade, GainRecordsChooseTheChannelGains) {
    // Stereo source with distinct channels, crossfade entered at x0 = 0 so that A passes alone.
    const float a[2] = {0.5f, -0.25f}, b[2] = {0.0f, 0.0f};
    GainRamp half{}, quarter{}, ramp{};
    half.startGain = 0.5f;
    quarter.startGain = 0.25f;
    ramp.startGain = 0.0f;
    ramp.endGain = 1.0f;
    ramp.length = 4;
    ramp.startOffset = -2;  // two frames into the ramp: gain 0.5
    ramp.curve = KWCURVE_LINEAR;
    struct Case {
        const char* what;
        const GainRamp *ga, *gb;
        float left, right;
    } cases[] = {
        {"no record", nullptr, nullptr, 0.5f, -0.25f},
        {"one constant, folded", &half, nullptr, 0.25f, -0.125f},
        {"two constants", &half, &quarter, 0.25f, -0.0625f},
        {"one ramp", &ramp, nullptr, 0.25f, -0.125f},
        {"ramp and constant", &ramp, &quarter, 0.25f, -0.0625f},
    };
    for (const Case& c : cases) {
        for (int overwrite = 0; overwrite < 2; ++overwrite) {
            float out[2] = {1.0f, 1.0f};
            MixDsp_CrossfadeFloatStereoToStereo(a, 0, 1, 0, 16, out, b, c.ga, c.gb, overwrite);
            const float base = overwrite ? 0.0f : 1.0f;
            EXPECT_FLOAT_EQ(out[0], base + c.left) << c.what << " overwrite " << overwrite;
            EXPECT_FLOAT_EQ(out[1], base + c.right) << c.what << " overwrite " << overwrite;
        }
    }
}

TEST(Crossfade, SplitCallsMatchOneCall) {
    const uint32_t L = 777;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> a(2 * L), b(2 * L);
    for (auto& s : a) s = static_cast<int16_t>(d(rng));
    for (auto& s : b) s = static_cast<int16_t>(d(rng));
    GainRamp g{};
    g.startGain = 0.7f;
    std::vector<float> whole(2 * L), split(2 * L);
    MixDsp_Crossfade16StereoToStereo(a.data(), 0, L, 0, L, whole.data(), b.data(), &g, nullptr, 1);
    uint32_t done = 0;
    for (uint32_t size : {1u, 5u, 64u, 3u, 300u, 1000u}) {
        const uint32_t end = std::min(L, done + size);
        // Each call starts at its own frame and its own position in the crossfade.
        MixDsp_Crossfade16StereoToStereo(a.data(), done, end, done, L, split.data(), b.data(), &g, nullptr, 1);
        done = end;
    }
    for (uint32_t i = 0; i < 2 * L; ++i) EXPECT_NEAR(split[i], whole[i], 2e-7) << i;
}

template <typename T>
std::vector<T> RandomSamples(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, int16_t>) {
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (T& s : v) s = static_cast<T>(d(rng));
    } else {
        std::uniform_real_distribution<float> d(-1.5f, 1.5f);
        for (T& s : v) s = d(rng);
    }
    return v;
}

template <typename T, typename Fn>
void CompareFolded(Fn MixDspCrossfadeTable::*member, const char* name, int channels) {
    const MixDspCrossfadeTable* ref = MixDsp_CrossfadeTableFor(KWAUDIO_ISA_SCALAR);
    const double c = std::is_same_v<T, int16_t> ? 1.0 / 32768 : 1.0;
    for (int isa = KWAUDIO_ISA_SSE2; isa < KWAUDIO_ISA_COUNT; ++isa) {
        const MixDspCrossfadeTable* t = MixDsp_CrossfadeTableFor(isa);
        if (!t) continue;
        for (int count : {0, 1, 2, 3, 5, 7, 63, 64, 65, 129, 1001}) {
            for (int off : {0, 1, 3}) {
                const double L = count + 13.0, x = off * 3.0, y = L - x, g = 0.9;
                const double k = -c / (L * L);
                const double wA = g * (c + k * x * x), dA = g * k * (2 * x + 1), ddA = g * 2 * k;
                const double wB = g * (c + k * y * y), dB = g * k * (1 - 2 * y), ddB = g * 2 * k;
                const auto a = RandomSamples<T>(channels * count + 8, count + off);
                const auto b = RandomSamples<T>(channels * count + 8, count + off + 99);
                const auto base = RandomSamples<float>(2 * count + 8, count * 3 + off);
                for (int add = 0; add < 2; ++add) {
                    std::vector<float> want = base, got = base;
                    (ref->*member)[add](want.data() + off, b.data() + off, a.data() + off, wB, dB, ddB, wA, dA, ddA,
                                        count);
                    (t->*member)[add](got.data() + off, b.data() + off, a.data() + off, wB, dB, ddB, wA, dA, ddA,
                                      count);
                    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                        << name << " isa " << isa << " count " << count << " offset " << off << " add " << add;
                }
            }
        }
    }
}

TEST(Crossfade, EveryVariantEqualsTheScalarReferenceBitForBit) {
    // Exact equality: a crossfade must not sound different on another processor or at
    // another buffer address.
    CompareFolded<int16_t>(&MixDspCrossfadeTable::mono16, "16-bit mono", 1);
    CompareFolded<int16_t>(&MixDspCrossfadeTable::stereo16, "16-bit stereo", 2);
    CompareFolded<float>(&MixDspCrossfadeTable::monoFloat, "float mono", 1);
    CompareFolded<float>(&MixDspCrossfadeTable::stereoFloat, "float stereo", 2);
}

}  // namespace
