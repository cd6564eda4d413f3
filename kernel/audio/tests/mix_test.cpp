// Plain mix kernels: the documented sums and saturation, exact versus scaled integer paths,
// per-channel gains for all 64 pairs, mixing a block into itself and overlapping blocks.
#include "kernel/audio/mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/audio/convert.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

const KWSAMPLETYPE kEight[] = {KWST_PCM8,  KWST_PCM8S,     KWST_PCM16,   KWST_PCM24,
                               KWST_PCM32, KWST_PCM24IN32, KWST_FLOAT32, KWST_FLOAT64};

WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels = 1) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * KwAudio_BytesFromSampleType(t));
    return w;
}

template <typename D, typename S>
D MixOne(KWSAMPLETYPE dt, D d, KWSAMPLETYPE st, S s, double gain) {
    WAVEFORMATEX df = Fmt(dt), sf = Fmt(st);
    EXPECT_EQ(KwAudio_Mix(&df, &d, &sf, &s, 1, &gain), S_OK);
    return d;
}

TEST(Mix, DocumentedSums) {
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(30000), KWST_PCM16, int16_t(10000), 1.0), 32767);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(-30000), KWST_PCM16, int16_t(-10000), 1.0), -32768);
    EXPECT_EQ(MixOne(KWST_PCM8S, int8_t(10), KWST_PCM16, int16_t(-1), 1.0), 9);
    EXPECT_EQ(MixOne(KWST_PCM8S, int8_t(10), KWST_PCM16, int16_t(-1), 0.5), 10);
    EXPECT_EQ(MixOne(KWST_PCM8S, int8_t(10), KWST_PCM16, int16_t(-1), 0.999), 10);
    const uint8_t u8[][3] = {{0x80, 0x80, 0x80}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xC0, 0x40, 0x80}};
    for (auto& c : u8) EXPECT_EQ(MixOne(KWST_PCM8, uint8_t(c[0]), KWST_PCM8, uint8_t(c[1]), 1.0), c[2]);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(0), KWST_PCM8, uint8_t(0xC0), 0.5), 8192);
    EXPECT_EQ(MixOne(KWST_FLOAT64, double(0.0), KWST_PCM8, uint8_t(0x00), 1.0), -1.0);
    EXPECT_EQ(MixOne(KWST_FLOAT64, double(0.25), KWST_FLOAT32, float(0.5f), 0.5), 0.5);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(3000), KWST_FLOAT32, float(0.5f), 1.0), 19384);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(0), KWST_FLOAT32, float(1.5f), 1.0), 32767);
    EXPECT_EQ(MixOne(KWST_PCM32, int32_t(2147483647), KWST_FLOAT32, float(0.5f), 1.0), 2147483647);
    EXPECT_EQ(MixOne(KWST_PCM32, int32_t(0), KWST_FLOAT32, float(-0.25f), 1.0), -536870912);
    EXPECT_EQ(MixOne(KWST_PCM32, int32_t(0), KWST_FLOAT32, float(1.0f), 1.0), 2147483647);
    EXPECT_EQ(MixOne(KWST_PCM32, int32_t(0), KWST_FLOAT32, float(-1.0f), 1.0), INT32_MIN);
    EXPECT_EQ(MixOne(KWST_PCM24IN32, int32_t(8388608), KWST_PCM16, int16_t(0), 1.0), 8388607);
    // Exact shifts at unit gain round toward minus infinity; the scaled path truncates.
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(0), KWST_PCM24IN32, int32_t(-9000000), 1.0), -32768);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(0), KWST_PCM32, int32_t(-1), 1.0), -1);
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(0), KWST_PCM32, int32_t(-1), 0.5), 0);
    // 24-bit destination: scaled, truncated, clamped, no exact path.
    uint8_t p24[3] = {0xFF, 0xFF, 0x7F};
    WAVEFORMATEX f24 = Fmt(KWST_PCM24), f16 = Fmt(KWST_PCM16);
    int16_t one = 1;
    double g = 1.0;
    ASSERT_EQ(KwAudio_Mix(&f24, p24, &f16, &one, 1, &g), S_OK);
    EXPECT_EQ(p24[2], 0x7F);
    EXPECT_EQ(p24[0], 0xFF);
}

TEST(Mix, NaNContributesSilenceToIntegersAndPropagatesInFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(MixOne(KWST_PCM16, int16_t(1234), KWST_FLOAT32, float(nan), 1.0), 1234);
    EXPECT_EQ(MixOne(KWST_PCM32, int32_t(-77), KWST_FLOAT32, float(nan), 1.0), -77);
    EXPECT_EQ(MixOne(KWST_PCM8, uint8_t(0x90), KWST_FLOAT32, float(nan), 0.5), 0x90);
    EXPECT_TRUE(std::isnan(MixOne(KWST_FLOAT32, float(0.5f), KWST_FLOAT32, float(nan), 1.0)));
}

TEST(Mix, CompanionResults) {
    WAVEFORMATEX be = Fmt(KWST_PCM16BE), s16 = Fmt(KWST_PCM16), none{};
    double g = 1.0;
    EXPECT_EQ(KwAudio_Mix(&be, nullptr, &s16, nullptr, 0, &g), S_OK);
    EXPECT_EQ(KwAudio_Mix(&none, nullptr, &none, nullptr, 0, &g), S_OK);
    int16_t d = 5, s = 6;
    EXPECT_EQ(KwAudio_Mix(&be, &d, &s16, &s, 1, &g), E_NOTIMPL);
    EXPECT_EQ(KwAudio_Mix(&s16, &d, &be, &s, 1, &g), E_NOTIMPL);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(KwAudio_GetMixFunction(&s16, &be), nullptr);
}

std::vector<uint8_t> Random(KWSAMPLETYPE t, int n, std::mt19937& rng) {
    std::vector<uint8_t> b(size_t(n) * KwAudio_BytesFromSampleType(t));
    for (auto& x : b) x = uint8_t(rng());
    if (t == KWST_FLOAT32) {
        std::uniform_real_distribution<float> u(-1.2f, 1.2f);
        for (int i = 0; i < n; ++i) {
            float f = u(rng);
            std::memcpy(&b[i * 4], &f, 4);
        }
    } else if (t == KWST_FLOAT64) {
        std::uniform_real_distribution<double> u(-1.2, 1.2);
        for (int i = 0; i < n; ++i) {
            double f = u(rng);
            std::memcpy(&b[i * 8], &f, 8);
        }
    }
    return b;
}

// A stereo block with gains {1.0, 0.25} mixes each channel as a mono block with that gain
// would, for every pair; float destinations also equal d + x * g with x from the conversion.
TEST(Mix, PerChannelGainsForEveryPair) {
    std::mt19937 rng(3);
    const double gains[2] = {1.0, 0.25};
    const int frames = 9;
    for (KWSAMPLETYPE dt : kEight) {
        for (KWSAMPLETYPE st : kEight) {
            const size_t wd = KwAudio_BytesFromSampleType(dt), ws = KwAudio_BytesFromSampleType(st);
            WAVEFORMATEX dStereo = Fmt(dt, 2), sStereo = Fmt(st, 2), dMono = Fmt(dt), sMono = Fmt(st);
            const auto src = Random(st, 2 * frames, rng);
            const auto dst0 = Random(dt, 2 * frames, rng);
            auto stereo = dst0;
            ASSERT_EQ(KwAudio_Mix(&dStereo, stereo.data(), &sStereo, src.data(), frames, gains), S_OK);
            for (int c = 0; c < 2; ++c) {
                std::vector<uint8_t> dm(frames * wd), sm(frames * ws);
                for (int f = 0; f < frames; ++f) {
                    std::memcpy(&dm[f * wd], &dst0[(2 * f + c) * wd], wd);
                    std::memcpy(&sm[f * ws], &src[(2 * f + c) * ws], ws);
                }
                ASSERT_EQ(KwAudio_Mix(&dMono, dm.data(), &sMono, sm.data(), frames, &gains[c]), S_OK);
                for (int f = 0; f < frames; ++f)
                    ASSERT_EQ(0, std::memcmp(&dm[f * wd], &stereo[(2 * f + c) * wd], wd)) << dt << "<-" << st;
            }
            if (dt == KWST_FLOAT64) {
                WAVEFORMATEX f64 = Fmt(KWST_FLOAT64, 2);
                std::vector<double> x(2 * frames);
                // Integer samples as the conversion normalises them (24-in-32 words unclamped).
                for (int i = 0; i < 2 * frames; ++i) {
                    if (st == KWST_PCM24IN32) {
                        int32_t w;
                        std::memcpy(&w, &src[i * 4], 4);
                        x[i] = w / 8388608.0;
                    } else {
                        ASSERT_EQ(KwAudio_Copy(&f64, &x[i], &sMono, &src[i * ws], 1, 1.0f), S_OK);
                    }
                }
                for (int i = 0; i < 2 * frames; ++i) {
                    double d0, d1;
                    std::memcpy(&d0, &dst0[i * 8], 8);
                    std::memcpy(&d1, &stereo[i * 8], 8);
                    if (std::isnan(d0)) continue;
                    EXPECT_EQ(d1, d0 + x[i] * gains[i % 2]) << st;
                }
            }
        }
    }
}

TEST(Mix, BlockIntoItself) {
    std::vector<int16_t> a = {100, -200, 30000};
    WAVEFORMATEX s16 = Fmt(KWST_PCM16);
    double g = 1.0;
    ASSERT_EQ(KwAudio_Mix(&s16, a.data(), &s16, a.data(), 3, &g), S_OK);
    EXPECT_EQ(a, (std::vector<int16_t>{100, -200, 30000}));

    std::vector<int32_t> b = {1000, -1000, 0x60000000};
    WAVEFORMATEX s32 = Fmt(KWST_PCM32);
    g = 0.5;
    ASSERT_EQ(KwAudio_Mix(&s32, b.data(), &s32, b.data(), 3, &g), S_OK);
    EXPECT_EQ(b, (std::vector<int32_t>{1500, -1500, 2147483647}));
}

TEST(Mix, OverlappingBlocksReadEverySourceSampleFirst) {
    // A 16-bit source placed inside a float destination at several offsets gives the same
    // sums as separate buffers.
    std::mt19937 rng(5);
    const int n = 24;
    WAVEFORMATEX f32 = Fmt(KWST_FLOAT32), s16 = Fmt(KWST_PCM16);
    double g = 0.75;
    for (int shift = -12; shift <= 60; shift += 2) {
        std::vector<uint8_t> arena(400, 0);
        uint8_t* dst = arena.data() + 150;
        uint8_t* src = dst + shift;
        std::vector<int16_t> s(n);
        for (auto& v : s) v = int16_t(rng());
        std::memcpy(src, s.data(), n * 2);
        // The destination as it is before the mix (source bytes included where they overlap).
        std::vector<float> want(n);
        std::memcpy(want.data(), dst, n * 4);
        ASSERT_EQ(KwAudio_Mix(&f32, want.data(), &s16, s.data(), n, &g), S_OK);
        ASSERT_EQ(KwAudio_Mix(&f32, dst, &s16, src, n, &g), S_OK);
        ASSERT_EQ(0, std::memcmp(dst, want.data(), n * 4)) << "shift " << shift;
    }
}

struct LevelCap {
    LevelCap(int level, bool avx2, bool avx512 = false) {
        KwCpu_SetTestLimit(level, avx2 ? TRUE : FALSE, avx512 ? TRUE : FALSE);
    }
    ~LevelCap() { KwCpu_SetTestLimit(-1, TRUE, TRUE); }
};

// Random samples of a float or 16-bit type, with a few full-scale, out-of-range and NaN values
// among them so that clamping and NaN handling are compared too.
std::vector<uint8_t> RandomSamples(KWSAMPLETYPE t, int n, std::mt19937& rng) {
    std::vector<uint8_t> out(size_t(n) * (t == KWST_PCM16 ? 2 : 4));
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    std::uniform_int_distribution<int> i16(-32768, 32767), pick(0, 15);
    for (int i = 0; i < n; ++i) {
        if (t == KWST_PCM16) {
            const int16_t specials[] = {32767, -32768, -1, 0};
            const int16_t v = pick(rng) == 0 ? specials[pick(rng) & 3] : int16_t(i16(rng));
            std::memcpy(&out[2 * size_t(i)], &v, 2);
        } else {
            // Overflowing sums, infinities and denormals too: the unity paths add in float.
            const float specials[] = {std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 3.0e9f,
                                      std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::denorm_min() * 3, -0.0f};
            const float v = pick(rng) == 0 ? specials[pick(rng) & 7] : u(rng);
            std::memcpy(&out[4 * size_t(i)], &v, 4);
        }
    }
    return out;
}

// Every variant of the float and 16-bit pairs against the portable kernel (level 0) on the same
// random blocks, odd lengths, unaligned starts and channel counts that do and do not divide the
// vector width: identical bytes, since every variant computes the same double products.
TEST(Mix, ProcessorVariantsEqualThePortableKernel) {
    const KWSAMPLETYPE pairs[][2] = {
        {KWST_FLOAT32, KWST_FLOAT32}, {KWST_FLOAT32, KWST_PCM16}, {KWST_PCM16, KWST_FLOAT32}, {KWST_PCM16, KWST_PCM16}};
    const std::vector<double> gainSets[] = {{1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
                                            {0.8, 0.3, 1.0, 2.5, -0.7, 0.0},
                                            {1.0, 0.999, std::numeric_limits<double>::quiet_NaN(), 1e6, 0.5, 1.0}};
    std::mt19937 rng(5);
    for (auto& p : pairs) {
        WAVEFORMATEX df = Fmt(p[0]), sf = Fmt(p[1]);
        KWAUDIOMIXFUNC ref;
        {
            LevelCap cap(0, false);
            ref = KwAudio_GetMixFunction(&df, &sf);
        }
        std::vector<KWAUDIOMIXFUNC> variants;
        {
            LevelCap cap(6, false);
            variants.push_back(KwAudio_GetMixFunction(&df, &sf));
        }
        if (KwCpu_HasAvx2()) {
            LevelCap cap(6, true);
            variants.push_back(KwAudio_GetMixFunction(&df, &sf));
        }
        if (KwCpu_HasAvx512()) {
            LevelCap cap(6, true, true);
            variants.push_back(KwAudio_GetMixFunction(&df, &sf));
        }
        const size_t wd = p[0] == KWST_PCM16 ? 2 : 4;
        for (int channels : {1, 2, 3, 6, 40}) {
            std::vector<double> gains(static_cast<size_t>(channels));
            for (const auto& set : gainSets) {
                for (int c = 0; c < channels; ++c) gains[size_t(c)] = set[size_t(c) % set.size()];
                for (int n : {1, 3, 7, 8, 15, 17, 63, 258, 1001}) {
                    const int count = n * channels;
                    // Every whole-sample place in a 32-byte line, and starts off the sample size.
                    for (int offset : {0, 2, 4, 6, 8, 12, 16, 20, 24, 28}) {
                        const std::vector<uint8_t> s0 = RandomSamples(p[1], count, rng);
                        const std::vector<uint8_t> d0 = RandomSamples(p[0], count, rng);
                        std::vector<uint8_t> src(s0.size() + 32), want(d0.size() + 32, 0xAB);
                        std::memcpy(src.data() + offset, s0.data(), s0.size());
                        std::memcpy(want.data() + offset, d0.data(), d0.size());
                        const std::vector<uint8_t> start = want;
                        ref(want.data() + offset, src.data() + offset, count, channels, gains.data());
                        for (KWAUDIOMIXFUNC v : variants) {
                            std::vector<uint8_t> got = start;
                            v(got.data() + offset, src.data() + offset, count, channels, gains.data());
                            ASSERT_EQ(got, want) << p[0] << "<-" << p[1] << " channels " << channels << " frames " << n
                                                 << " offset " << offset << " gain " << gains[0];
                        }
                    }
                }
            }
        }
        // Same-pointer and overlapping calls behave as the portable kernel does.
        for (KWAUDIOMIXFUNC v : variants) {
            std::vector<uint8_t> a = RandomSamples(p[0], 64, rng), b = a;
            std::vector<uint8_t> bytes = a;
            if (p[0] == p[1]) {
                const double g2[2] = {0.5, 0.25};
                ref(a.data(), a.data(), 64, 2, g2);
                v(b.data(), b.data(), 64, 2, g2);
                EXPECT_EQ(a, b);
                EXPECT_EQ(a, bytes);  // a block mixed into itself is left alone
                std::vector<uint8_t> c1 = RandomSamples(p[0], 80, rng), c2 = c1;
                ref(c1.data(), c1.data() + 8 * wd, 64, 2, g2);
                v(c2.data(), c2.data() + 8 * wd, 64, 2, g2);
                EXPECT_EQ(c1, c2);
            }
        }
    }
}

// d + x * g with the product rounded to double lands exactly on a float midpoint and ties to
// even; a fused multiply-add (one rounding) lands a float step lower. Every variant of the float
// pair must keep the two roundings, whatever the optimiser may contract.
TEST(Mix, FloatVariantsRoundTheProductBeforeTheSum) {
    const WAVEFORMATEX f = Fmt(KWST_FLOAT32);
    const double gains[2] = {0.7, 0.7};
    for (int level : {0, 6, 7, 8}) {
        LevelCap cap(level == 0 ? 0 : 6, level >= 7, level == 8);
        KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(&f, &f);
        std::vector<float> bus(64, 0x1.87ac16p-3f);
        const std::vector<float> src(64, -0x1.c17f9ap-1f);
        fn(bus.data(), src.data(), 64, 2, gains);
        for (float v : bus) ASSERT_EQ(v, -0x1.b17634p-2f) << "level " << level;
    }
}

}  // namespace
