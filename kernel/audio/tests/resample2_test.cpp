// Second resampler: exact fractions, sizing before every read (GetSrcFromDst) over long runs
// and after resets, a sine's frequency and level in every mode, varispeed without clicks, the
// B-spline and sinc kernel geometry, flushes, refusals and the closing failures.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kernel/audio/resample2.h"

namespace {

struct Inst {
    tKWRESAMPLE2INSTANCE* p = nullptr;
    ~Inst() { KwAudio_Resample2Close(p); }
    tKWRESAMPLE2INSTANCE* operator->() { return p; }
};

TEST(Resample2Open, ExactFractions) {
    Inst a, b, c;
    ASSERT_EQ(KwAudio_Resample2Open(&a.p, KWST_FLOAT32, 2, 44100, 48000, 0x11), S_OK);
    EXPECT_EQ(a->ratioNum, 48000);
    EXPECT_EQ(a->ratioDen, 44100);
    ASSERT_EQ(KwAudio_Resample2OpenEx(&b.p, KWST_FLOAT32, 2, 48000.0 / 44100.0, 0x11), S_OK);
    EXPECT_EQ(b->ratioNum, 48000);
    EXPECT_EQ(b->ratioDen, 44100);
    ASSERT_EQ(KwAudio_Resample2OpenEx(&c.p, KWST_FLOAT32, 1, std::pow(2.0, 1.0 / 12), 1), S_OK);
    EXPECT_EQ(c->exact, 0);
    struct Case { double ratio; int num, den; } cases[] = {{1.25, 5, 4}, {1.5, 48000, 32000}, {0.91875, 44100, 48000}};
    for (const Case& k : cases) {
        ASSERT_EQ(KwAudio_Resample2ResetEx(b.p, KWST_NONE, 0, k.ratio, 0x11, 1), S_OK);
        EXPECT_EQ(b->ratioNum, k.num);
        EXPECT_EQ(b->ratioDen, k.den);
    }
}

TEST(Resample2Open, Refusals) {
    tKWRESAMPLE2INSTANCE* p = reinterpret_cast<tKWRESAMPLE2INSTANCE*>(8);
    EXPECT_EQ(KwAudio_Resample2OpenEx(&p, KWST_NONE, 2, 1.5, 1), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(KwAudio_Resample2OpenEx(&p, KWST_FLOAT32, 3, 1.5, 1), E_INVALIDARG);
    EXPECT_EQ(KwAudio_Resample2OpenEx(&p, KWST_FLOAT32, 2, 0.0, 1), E_INVALIDARG);
    KwAudio_Resample2Close(nullptr);
    // A refused reset closes the instance (checked by the leak detector).
    ASSERT_EQ(KwAudio_Resample2OpenEx(&p, KWST_PCM16, 2, 1.5, 1), S_OK);
    EXPECT_EQ(KwAudio_Resample2ResetEx(p, KWST_PCM8S, 0, 0.0, 1, 1), E_INVALIDARG);
    // Modes without a kernel and native types without a linear kernel report E_NOTIMPL.
    Inst m, be;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&m.p, KWST_FLOAT32, 1, 1.5, 7), S_OK);
    float s[8] = {}, d[16];
    uint32_t made = 9, used = 9;
    EXPECT_EQ(KwAudio_Resample2Process(m.p, d, 16, &made, s, 8, &used), E_NOTIMPL);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(used, 0u);
    ASSERT_EQ(KwAudio_Resample2OpenEx(&be.p, KWST_PCM24BE, 1, 1.5, 1), S_OK);
    EXPECT_EQ(KwAudio_Resample2Process(be.p, d, 16, &made, s, 8, &used), E_NOTIMPL);
}

TEST(Resample2Linear, ValuesAndSeams) {
    Inst in;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 1, 2.0, 1), S_OK);
    const float a[4] = {0, 1, 2, 3}, b[2] = {5, 7};
    float d[16];
    uint32_t made = 0, used = 0;
    ASSERT_EQ(KwAudio_Resample2Process(in.p, d, 16, &made, a, 4, &used), S_OK);
    ASSERT_EQ(made, 7u);
    EXPECT_EQ(used, 4u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d[i], 0.5f * i);
    ASSERT_EQ(KwAudio_Resample2Process(in.p, d, 2, &made, b, 2, &used), S_OK);
    EXPECT_EQ(d[0], 4.0f);  // between 3 and the new frame 0
    EXPECT_EQ(d[1], 5.0f);
    // Ratio exactly 1 copies min(destination, source) frames.
    Inst one;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&one.p, KWST_PCM16, 2, 1.0, 0x11), S_OK);
    int16_t s16[8] = {1, 2, 3, 4, 5, 6, 7, 8}, d16[4] = {};
    ASSERT_EQ(KwAudio_Resample2Process(one.p, d16, 2, &made, s16, 4, &used), S_OK);
    EXPECT_EQ(made, 2u);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(d16[3], 4);
    ASSERT_EQ(KwAudio_Resample2Process(one.p, s16, 3, &made, s16, 4, &used), S_OK);
    EXPECT_EQ(made, 3u);
    EXPECT_EQ(used, 4u);
}

TEST(Resample2Kernels, BSplineAndSincGeometry) {
    Inst bs;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&bs.p, KWST_FLOAT64, 1, 2.0, 2), S_OK);
    EXPECT_EQ(KwAudio_Resample2GetSrcFromDst(bs.p, 1), 3u);
    const double src[6] = {6, 12, 18, 6, 0, 0};
    double d[16];
    uint32_t made = 0, used = 0;
    ASSERT_EQ(KwAudio_Resample2Process(bs.p, d, 2, &made, src, 6, &used), S_OK);
    ASSERT_EQ(made, 2u);
    EXPECT_EQ(d[0], 6.0);  // fraction 0: the sample itself
    // Halfway between frames 0 and 1, from the slots 0, 6, 12, 18.
    const double t = 0.5;
    const double want = (0 * std::pow(1 - t, 3) + 6 * (4 - 6 * t * t + 3 * t * t * t) +
                         12 * (1 + 3 * t + 3 * t * t - 3 * t * t * t) + 18 * t * t * t) * 0.16666666666667;
    EXPECT_NEAR(d[1], want, 1e-12);

    Inst sc;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&sc.p, KWST_FLOAT64, 2, 1.3, 3), S_OK);
    EXPECT_EQ(KwAudio_Resample2GetSrcFromDst(sc.p, 1), 13u);
    std::vector<double> imp(2 * 40, 0.0), out(2 * 80);
    imp[0] = 1.0;
    imp[1] = -0.5;
    ASSERT_EQ(KwAudio_Resample2Process(sc.p, out.data(), 40, &made, imp.data(), 40, &used), S_OK);
    EXPECT_EQ(out[0], 1.0);   // centre tap weight 1, others meet silence
    EXPECT_EQ(out[1], -0.5);
    // A flush drains at most 13 zero frames, then ends.
    uint32_t total = made;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(KwAudio_Resample2Process(sc.p, out.data(), 80, &made, nullptr, 0, &used), S_OK);
        total += made;
    }
    EXPECT_NEAR(double(total), 40 * 1.3, 3.0);  // the whole source span, tail included
}

double Level(const std::vector<float>& x, size_t from, size_t n, double f) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n; ++i) acc += double(x[from + i]) * std::polar(1.0, -2 * M_PI * f * i);
    return 2 * std::abs(acc) / n;
}

// Pulls blocks the way the media stages do: size the read with GetSrcFromDst, supply exactly
// that, advance by what was consumed. Checks the bookkeeping on every block.
std::vector<float> Pull(tKWRESAMPLE2INSTANCE* in, const std::vector<float>& src, uint32_t block, size_t want,
                        int64_t* srcAt) {
    std::vector<float> out;
    std::vector<float> dst(block);
    int64_t at = 0;
    while (out.size() < want) {
        uint32_t need = KwAudio_Resample2GetSrcFromDst(in, block);
        if (at + need > int64_t(src.size())) break;
        uint32_t made = 0, used = 0;
        EXPECT_EQ(KwAudio_Resample2Process(in, dst.data(), block, &made, src.data() + at, need, &used), S_OK);
        EXPECT_EQ(made, block) << "the sized read must give a full block";
        EXPECT_LE(used, need);
        at += used;
        out.insert(out.end(), dst.begin(), dst.begin() + made);
    }
    *srcAt = at;
    return out;
}

struct SineCase { uint32_t flags; double ratio; double tolDb; };
class Resample2Sine : public ::testing::TestWithParam<SineCase> {};

// Frequency kept (energy in the expected bin) and level within the mode's pass-band error at
// about 0.02 of the source rate: linear loses (pi f)^2/3, B-spline (its smoothing) about 0.06 dB,
// the sinc almost nothing; the 1 dB-ripple Chebyshev adds at most its deviation near DC.
TEST_P(Resample2Sine, KeepsFrequencyAndLevel) {
    const SineCase c = GetParam();
    const size_t n = 4096;
    const double fOut = 87.0 / n, fIn = fOut * c.ratio;
    std::vector<float> src(size_t(4 * n / c.ratio) + 100);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(0.5 * std::sin(2 * M_PI * fIn * i));
    Inst in;
    ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 1, c.ratio, c.flags), S_OK);
    int64_t at = 0;
    const auto out = Pull(in.p, src, 333, 3 * n, &at);
    ASSERT_GE(out.size(), 2 * n);
    const double lvl = Level(out, n, n, fOut);
    EXPECT_NEAR(20 * std::log10(lvl / 0.5), 0.0, c.tolDb);
    double e = 0;
    for (size_t i = n; i < 2 * n; ++i) e += double(out[i]) * out[i];
    EXPECT_GT(lvl * lvl / 2 / (e / n), 0.999);
}

INSTANTIATE_TEST_SUITE_P(Modes, Resample2Sine,
                         ::testing::Values(SineCase{0x11, 48000.0 / 44100, 0.1}, SineCase{0x11, 44100.0 / 48000, 0.1},
                                           SineCase{0x01, 1.0001, 0.05}, SineCase{0x02, 48000.0 / 44100, 0.1},
                                           SineCase{0x22, 0.5, 0.1}, SineCase{0x03, 44100.0 / 96000, 0.02},
                                           SineCase{0x13, 2.0, 0.1}, SineCase{0x03, std::pow(2.0, 1 / 12.0), 0.02}));

TEST(Resample2Positions, LongRunsStayExact) {
    // 10 minutes of 44.1 k -> 48 k in 512-frame outputs: consumed frames follow k * den / num exactly.
    Inst in;
    ASSERT_EQ(KwAudio_Resample2Open(&in.p, KWST_FLOAT32, 2, 44100, 48000, 0x01), S_OK);
    std::vector<float> src(2 * 1200, 0.25f), dst(2 * 512);
    int64_t outFrames = 0, inFrames = 0;
    for (int b = 0; b < 56250; ++b) {
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, 512);
        uint32_t made = 0, used = 0;
        ASSERT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 512, &made, src.data(), need, &used), S_OK);
        ASSERT_EQ(made, 512u);
        outFrames += made;
        inFrames += used;
        // The next output's source position, exactly.
        ASSERT_EQ(inFrames * 48000 + in->fracPos, outFrames * 44100);
    }
    EXPECT_EQ(KwAudio_Resample2GetSrcPos(in.p), inFrames);
    EXPECT_EQ(KwAudio_Resample2GetDstPos(in.p), outFrames);
    // A clearing reset restarts the position; the counters keep counting.
    ASSERT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_FLOAT32, 2, 48000.0 / 44100, 0x01, 1), S_OK);
    EXPECT_EQ(in->fracPos, 0);
    EXPECT_EQ(KwAudio_Resample2GetSrcFromDst(in.p, 512), uint32_t((511 * 44100) / 48000 + 2));
    EXPECT_EQ(KwAudio_Resample2GetSrcPos(in.p), inFrames);
}

TEST(Resample2Positions, LongBlocksDoNotOverflow) {
    // den x block length beyond 2^31: the exact position is 64-bit.
    Inst in;
    ASSERT_EQ(KwAudio_Resample2Open(&in.p, KWST_FLOAT32, 1, 192000, 8000, 0x01), S_OK);
    const uint32_t D = 20000;
    const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, D);
    EXPECT_EQ(need, (D - 1) * 24u + 1u);
    std::vector<float> src(need), dst(D);
    for (uint32_t i = 0; i < need; ++i) src[i] = float(i % 1000);
    uint32_t made = 0, used = 0;
    ASSERT_EQ(KwAudio_Resample2Process(in.p, dst.data(), D, &made, src.data(), need, &used), S_OK);
    EXPECT_EQ(made, D);
    EXPECT_EQ(dst[D - 1], float(((D - 1) * 24) % 1000));
}

TEST(Resample2Varispeed, RatioChangesWithoutClicks) {
    // A 220 Hz sine at 44.1 k while the ratio moves by up to 6 % every block: the output stays a
    // smooth sine, so no step between samples exceeds the largest slope a sine of that level can
    // have at the fastest playback (2 pi f A / ratio), plus the filters' pass-band ripple.
    // The filtered modes cross 1 too: the low-pass keeps running on the side it started on. Their
    // swing is smaller: a redesign at every block rings in proportion to the jump of the ratio.
    struct Case { uint32_t flags; double centre, swing; } cases[] = {
        {0x01, 1.0, 0.06}, {0x02, 1.0, 0.06}, {0x03, 1.0, 0.06}, {0x11, 1.03, 0.03},
        {0x23, 0.96, 0.03}, {0x11, 1.0, 0.03}, {0x23, 1.0, 0.03}};
    for (const Case& c : cases) {
        const uint32_t flags = c.flags;
        const double f = 220.0 / 44100;
        std::vector<float> src(44100 * 3);
        for (size_t i = 0; i < src.size(); ++i) src[i] = float(0.8 * std::sin(2 * M_PI * f * i));
        Inst in;
        ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, KWST_FLOAT32, 1, 1.0, flags), S_OK);
        std::vector<float> out, dst(256);
        int64_t at = 0;
        uint32_t seed = 1;
        for (int b = 0; b < 300; ++b) {
            seed = seed * 1664525u + 1013904223u;
            const double ratio = c.centre + c.swing * ((seed >> 8) / double(1 << 24) * 2 - 1);
            ASSERT_EQ(KwAudio_Resample2ResetEx(in.p, KWST_NONE, 0, ratio, flags, 0), S_OK);
            const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, 256);
            ASSERT_LE(at + need, int64_t(src.size()));
            uint32_t made = 0, used = 0;
            ASSERT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 256, &made, src.data() + at, need, &used), S_OK);
            at += used;
            out.insert(out.end(), dst.begin(), dst.begin() + made);
        }
        const double maxSlope = 2 * M_PI * f * 0.8 / (c.centre - c.swing);
        double worst = 0;
        for (size_t i = 100; i + 1 < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i + 1] - out[i])));
        EXPECT_LT(worst, maxSlope * 1.15) << std::hex << flags;  // 1.15: the filters' 1 dB ripple (x1.12)
    }
}

TEST(Resample2Types, IntegerTypesThroughTheWorkFormat) {
    for (KWSAMPLETYPE t : {KWST_PCM16, KWST_PCM24, KWST_PCM8, KWST_PCM32}) {
        Inst in;
        ASSERT_EQ(KwAudio_Resample2OpenEx(&in.p, t, 2, 48000.0 / 44100, 0x11), S_OK);
        std::vector<uint8_t> src(2 * 600 * 4, 0), dst(2 * 600 * 4, 0xEE);
        uint32_t made = 0, used = 0;
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(in.p, 500);
        ASSERT_LE(need, 600u);
        EXPECT_EQ(KwAudio_Resample2Process(in.p, dst.data(), 500, &made, src.data(), need, &used), S_OK);
        EXPECT_EQ(made, 500u);
        // In place up-sampling reads a copy of the source.
        std::vector<uint8_t> buf(2 * 700 * 4, 0);
        EXPECT_EQ(KwAudio_Resample2Process(in.p, buf.data(), 500, &made, buf.data(), need, &used), S_OK);
    }
}

}  // namespace
