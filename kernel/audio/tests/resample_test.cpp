// First resampler: block sizing and position bookkeeping, the linear, integer and sinc kernels
// (a sine keeps its frequency and level, aliases are rejected, one block equals many, resets
// clear state), the quick in-place stretch, and refused channel counts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "kernel/audio/resample.h"
#include "kernel/audio/samplevalue.h"

namespace {

struct Instance {
    tKWRESAMPLEINSTANCE* p = nullptr;
    ~Instance() { KwAudio_ResampleClose(p); }
    tKWRESAMPLEINSTANCE* operator->() { return p; }
};

// Amplitude of the component at f cycles per sample over the given span (a whole number of
// cycles keeps the other components out of it).
double Level(const std::vector<float>& x, int ch, int c, double f, size_t from, size_t n) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n; ++i) acc += double(x[(from + i) * ch + c]) * std::polar(1.0, -2 * M_PI * f * i);
    return 2.0 * std::abs(acc) / n;
}
double Rms(const std::vector<float>& x, int ch, int c, size_t from, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(x[(from + i) * ch + c]) * x[(from + i) * ch + c];
    return std::sqrt(s / n);
}

std::vector<float> Sine(size_t frames, int ch, double f, double amp) {
    std::vector<float> v(frames * ch);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) v[i * ch + c] = static_cast<float>(amp * std::sin(2 * M_PI * f * i + c));
    return v;
}

// Runs src through the instance in source-driven blocks of the given size.
std::vector<float> RunBlocks(tKWRESAMPLEINSTANCE* inst, const std::vector<float>& src, int ch, int block) {
    std::vector<float> out;
    const size_t frames = src.size() / ch;
    for (size_t at = 0; at < frames; at += block) {
        const int n = static_cast<int>(std::min<size_t>(block, frames - at));
        std::vector<float> in(src.begin() + at * ch, src.begin() + (at + n) * ch);
        std::vector<float> dst((KwAudio_ResampleGetDstFromSrc(inst, n) + 2) * ch, 1e9f);
        const int got = KwAudio_ResampleEx(inst, dst.data(), in.data(), n);
        EXPECT_LE(size_t(got) * ch, dst.size());
        out.insert(out.end(), dst.begin(), dst.begin() + size_t(got) * ch);
    }
    return out;
}

TEST(ResampleBlocks, FrameCounts) {
    struct Case { double step, phase; uint32_t flags; int count; int64_t wantD, wantSrcAdvance; double wantPhase; } cases[] = {
        {1.0, 0.0, 2, 10, 10, 10, 0.0},          // ratio 1: every frame copied, none dropped
        {0.4, 0.0, 2, 10, 23, 10, -0.8},         // up: last frame at 8.8, the next one at -0.8
        {2.0, -0.5, 2, 10, 5, 10, -0.5},         // down: frames at -0.5, 1.5 ... 7.5
        {0.4, 0.0, 0x1002, 22, 22, 9, 8.8 - 9},  // destination-driven: 10 asked, 9 consumed
        {0.5, 0.0, 2, 0, 0, 0, 0.0},             // empty block
    };
    for (const Case& c : cases) {
        Instance inst;
        ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 1, 1.0 / c.step, c.flags), S_OK);
        inst->phase = c.phase;
        inst->history[0] = 0.0;
        std::vector<float> src(64, 0.25f), dst(64, 0.0f);
        const int32_t got = KwAudio_ResampleEx(inst.p, dst.data(), src.data(), c.count);
        EXPECT_EQ(got, c.wantD) << c.step << "/" << c.count;
        EXPECT_EQ(KwAudio_ResampleGetSrcPos(inst.p), c.wantSrcAdvance);
        EXPECT_EQ(KwAudio_ResampleGetDstPos(inst.p), c.wantD);
        if (c.step != 1.0) {
            EXPECT_NEAR(inst->phase, c.wantPhase, 1e-12);
        }
    }
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 1, 2.0, 0x1002), S_OK);
    inst->phase = -0.8;
    EXPECT_EQ(KwAudio_ResampleGetSrcFromDst(inst.p, 1), 1);  // ceil(-0.3) = 0, plus the look-ahead
    EXPECT_EQ(KwAudio_ResampleGetSrcFromDst(inst.p, 22), 12);
    EXPECT_EQ(KwAudio_ResampleGetDstFromSrc(inst.p, 10), 20);
    KwAudio_ResampleSetSrcOffset(inst.p, 1000);
    KwAudio_ResampleSetDstPos(inst.p, 7);
    EXPECT_EQ(KwAudio_ResampleGetSrcPos(inst.p), 1000);
    EXPECT_EQ(KwAudio_ResampleGetDstPos(inst.p), 7);
}

TEST(ResampleLinear, FloatValuesAndSeams) {
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 1, 2.0, 2), S_OK);
    const float a[4] = {0, 1, 2, 3};
    float out[16];
    ASSERT_EQ(KwAudio_ResampleEx(inst.p, out, a, 4), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], 0.5f * i);
    EXPECT_EQ(inst->history[0], 3.0);
    const float b[4] = {4, 5, 6, 7};
    ASSERT_EQ(KwAudio_ResampleEx(inst.p, out, b, 4), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 3.5f + 0.5f * i);  // 3.5 joins the blocks

    // Down-sampling across the history frame: step 2 at -0.5 between history 1 and frame 3.
    Instance down;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&down.p, KWST_FLOAT32, 3, 0.5, 2), S_OK);
    down->phase = -0.5;
    for (int c = 0; c < 3; ++c) down->history[c] = 1.0;
    std::vector<float> src(30, 3.0f), dst(30, -9.0f);
    ASSERT_EQ(KwAudio_ResampleEx(down.p, dst.data(), src.data(), 10), 5);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst[i], i < 3 ? 2.0f : 3.0f) << i;  // every channel written
}

TEST(ResampleLinear, UpSamplesInPlace) {
    Instance a, b;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&a.p, KWST_FLOAT64, 2, 2.5, 2), S_OK);
    ASSERT_EQ(KwAudio_ResampleOpenEx(&b.p, KWST_FLOAT64, 2, 2.5, 2), S_OK);
    std::vector<double> src(40), sep(100), buf(100);
    for (size_t i = 0; i < src.size(); ++i) src[i] = std::sin(0.3 * i);
    std::copy(src.begin(), src.end(), buf.begin());
    const int n1 = KwAudio_ResampleEx(a.p, sep.data(), src.data(), 20);
    const int n2 = KwAudio_ResampleEx(b.p, buf.data(), buf.data(), 20);
    ASSERT_EQ(n1, n2);
    for (int i = 0; i < 2 * n1; ++i) EXPECT_EQ(sep[i], buf[i]) << i;
}

TEST(ResampleLinear, IntegerKernels) {
    // 44.1 k -> 22.05 k picks every second sample; the next block starts on the frame left over.
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpen(&inst.p, KWST_PCM16, 44100, 22050, 1, 2), S_OK);
    int16_t src[9], dst[16];
    for (int i = 0; i < 9; ++i) src[i] = int16_t(100 * i);
    ASSERT_EQ(KwAudio_ResampleEx(inst.p, dst, src, 9), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], 200 * i);
    for (int i = 0; i < 9; ++i) src[i] = int16_t(900 + 100 * i);
    const int n = KwAudio_ResampleEx(inst.p, dst, src, 9);
    ASSERT_GE(n, 1);
    EXPECT_EQ(dst[0], 800);  // no source frame skipped at the seam
    EXPECT_EQ(dst[1], 1000);

    Instance up;
    ASSERT_EQ(KwAudio_ResampleOpen(&up.p, KWST_PCM16, 1, 2, 1, 2), S_OK);
    const int16_t two[2] = {0, 101};
    ASSERT_EQ(KwAudio_ResampleEx(up.p, dst, two, 2), 3);
    EXPECT_EQ(dst[1], 50);  // truncation toward zero

    // Every integer layout: a ramp up-sampled by 2 stays a ramp (8-bit offset binary included).
    for (KWSAMPLETYPE t : {KWST_PCM8, KWST_PCM16, KWST_PCM24, KWST_PCM32, KWST_PCM24IN32}) {
        Instance i2;
        ASSERT_EQ(KwAudio_ResampleOpen(&i2.p, t, 1, 2, 1, 2), S_OK);
        std::vector<uint8_t> in(8 * 4), out(32 * 4);
        const DWORD bps = KwAudio_BytesFromSampleType(t);
        for (int k = 0; k < 8; ++k) KwAudio_PutSampleFromDouble(t, in.data(), k, (k - 4) * 0.1);
        const int got = KwAudio_ResampleEx(i2.p, out.data(), in.data(), 8);
        ASSERT_EQ(got, 15);
        for (int k = 0; k < got; ++k)
            EXPECT_NEAR(KwAudio_GetSampleAsDouble(t, out.data(), k), (k / 2.0 - 4) * 0.1, 0.01) << t << "@" << k;
        (void)bps;
    }

    // A type without a kernel leaves the destination as it was.
    Instance be;
    ASSERT_EQ(KwAudio_ResampleOpen(&be.p, KWST_PCM16BE, 1, 2, 1, 2), S_OK);
    int16_t bsrc[4] = {1, 2, 3, 4}, bdst[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(KwAudio_ResampleEx(be.p, bdst, bsrc, 4), 7);
    for (int16_t v : bdst) EXPECT_EQ(v, 7);
}

TEST(ResampleLinear, IntegerInstanceOpenedByRatioFollowsTheRatio) {
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_PCM16, 1, 2.0, 0x202), S_OK);
    std::vector<int16_t> src(100), dst(400);
    for (int i = 0; i < 100; ++i) src[i] = int16_t(10 * i);
    const int got = KwAudio_ResampleEx(inst.p, dst.data(), src.data(), 100);
    ASSERT_EQ(got, 199);
    EXPECT_EQ(dst[198], 990);  // the last frame sits on the last source frame, not beyond it
    EXPECT_EQ(dst[101], 505);
}

struct SineCase { int method; double srcRate, dstRate; int block; double toleranceDb; };

class ResampleSine : public ::testing::TestWithParam<SineCase> {};

// A sine keeps its frequency (nearly all energy in the expected output bin) and its level.
// Tolerances: linear interpolation loses (pi f)^2/3 at f cycles per sample (0.02 dB at the
// 1 kHz used), the 1 dB-ripple order-4 anti-alias filter adds its pass-band deviation near DC,
// and the 25-tap sinc has a pass-band flat within a few thousandths of a dB.
TEST_P(ResampleSine, KeepsFrequencyAndLevel) {
    const SineCase c = GetParam();
    const double ratio = c.dstRate / c.srcRate;
    const size_t n = 4096;
    const double fOut = 93.0 / n;  // about 1 kHz at 44.1-48 k, a whole number of cycles in n
    const double fIn = fOut * ratio;
    const auto src = Sine(size_t(3 * n / ratio) + 64, 2, fIn, 0.5);
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 2, ratio, c.method | 0x20), S_OK);
    const auto out = RunBlocks(inst.p, src, 2, c.block);
    ASSERT_GE(out.size() / 2, 2 * n);
    for (int ch = 0; ch < 2; ++ch) {
        const double lvl = Level(out, 2, ch, fOut, n, n);
        EXPECT_NEAR(20 * std::log10(lvl / 0.5), 0.0, c.toleranceDb) << "channel " << ch;
        const double rms = Rms(out, 2, ch, n, n);
        EXPECT_GT(lvl / std::sqrt(2.0) / rms, 0.999) << "energy outside the sine's frequency";
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResampleSine,
                         ::testing::Values(SineCase{2, 44100, 48000, 512, 0.1}, SineCase{2, 48000, 44100, 512, 0.1},
                                           SineCase{2, 96000, 44100, 333, 0.1}, SineCase{2, 44100, 44110, 512, 0.1},
                                           SineCase{3, 44100, 48000, 512, 0.1}, SineCase{3, 48000, 44100, 512, 0.1},
                                           SineCase{3, 44100, 44110, 100, 0.1}, SineCase{3, 22050, 48000, 777, 0.1}));

TEST(ResampleBlocks, OneBlockEqualsMany) {
    for (int method : {2, 3}) {
        for (double ratio : {48000.0 / 44100.0, 44100.0 / 48000.0, 0.5, 3.0}) {
            const auto src = Sine(5000, 2, 0.013, 0.7);
            Instance a, b;
            ASSERT_EQ(KwAudio_ResampleOpenEx(&a.p, KWST_FLOAT32, 2, ratio, method | 0x20), S_OK);
            ASSERT_EQ(KwAudio_ResampleOpenEx(&b.p, KWST_FLOAT32, 2, ratio, method | 0x20), S_OK);
            const auto one = RunBlocks(a.p, src, 2, 5000);
            const auto many = RunBlocks(b.p, src, 2, 97);
            const size_t common = std::min(one.size(), many.size());
            // The sinc path holds back its last outputs until their look-ahead arrives.
            EXPECT_GE(common + 2 * 14 * std::max(1.0, ratio), one.size());
            for (size_t i = 0; i < common; ++i) ASSERT_NEAR(one[i], many[i], 1e-6) << method << "/" << ratio << "@" << i;
        }
    }
}

TEST(ResampleBlocks, FullResetStartsAfresh) {
    for (int method : {2, 3}) {
        const auto src = Sine(3000, 2, 0.02, 0.5);
        Instance a, fresh;
        ASSERT_EQ(KwAudio_ResampleOpenEx(&a.p, KWST_FLOAT32, 2, 1.3, method | 0x30), S_OK);
        ASSERT_EQ(KwAudio_ResampleOpenEx(&fresh.p, KWST_FLOAT32, 2, 1.3, method | 0x30), S_OK);
        RunBlocks(a.p, src, 2, 256);
        ASSERT_EQ(KwAudio_ResampleResetEx(a.p, KWST_FLOAT32, 0.0, 0, 1), S_OK);
        EXPECT_EQ(KwAudio_ResampleGetSrcPos(a.p), 0);
        EXPECT_EQ(RunBlocks(a.p, src, 2, 256), RunBlocks(fresh.p, src, 2, 256)) << method;
    }
}

TEST(ResampleAlias, RejectedByTheFilteredPaths) {
    // 30 kHz at 96 k lies above the 22.05 k output Nyquist: it must not fold back audibly.
    for (int method : {2, 3}) {
        const double ratio = 44100.0 / 96000.0;
        const auto src = Sine(96000, 1, 30000.0 / 96000.0, 0.5);
        Instance inst;
        ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 1, ratio, method | 0x30), S_OK);
        const auto out = RunBlocks(inst.p, src, 1, 512);
        const double rms = Rms(out, 1, 0, 4096, 32768);
        EXPECT_LT(20 * std::log10(rms * std::sqrt(2.0) / 0.5), -40.0) << method;
    }
}

TEST(ResampleSinc, KernelGeometry) {
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&inst.p, KWST_FLOAT32, 1, 2.0, 3), S_OK);
    std::vector<float> src(100, 0.0f), dst(200, -1.0f);
    src[0] = 1.0f;
    EXPECT_EQ(KwAudio_Resample_Sinc(KWST_FLOAT32, 1, dst.data(), 200, src.data(), 100, inst.p), 176);
    EXPECT_EQ(dst[0], 1.0f);  // impulse at the centre tap, silence elsewhere
    EXPECT_NEAR(dst[2], 0.0f, 1e-4);  // a tap beside a zero crossing, read through the table
    EXPECT_EQ(inst->sincClock, -1.0);
    EXPECT_EQ(KwAudio_Resample_Sinc(KWST_FLOAT32, 1, src.data(), 10, src.data(), 10, inst.p), 0);
    EXPECT_EQ(KwAudio_Resample_Sinc(KWST_PCM16, 1, dst.data(), 10, src.data(), 10, inst.p), 0);

    Instance dc;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&dc.p, KWST_FLOAT64, 1, 1.25, 3), S_OK);
    std::vector<double> ones(400, 1.0), out(600);
    const int got = KwAudio_ResampleEx(dc.p, out.data(), ones.data(), 400);
    ASSERT_GT(got, 40);
    for (int i = 20; i < got; ++i) EXPECT_NEAR(out[i], 1.0, 2e-3) << i;  // once 12 frames of history filled
}

TEST(ResampleStupid, StretchAndSqueeze) {
    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpen(&inst.p, KWST_FLOAT32, 48000, 48000, 1, 1), S_OK);
    struct Case { std::vector<float> in; int D; double history; std::vector<float> want; } cases[] = {
        {{0, 1, 2, 3}, 2, 0, {0.5f, 2.5f}},
        {{0, 3, 6}, 2, 0, {1.0f, 5.0f}},
        {{10, 20}, 4, 6, {8, 10, 15, 20}},
    };
    for (const Case& c : cases) {
        inst->history[0] = c.history;
        std::vector<float> buf(std::max<size_t>(c.in.size(), c.D));
        std::copy(c.in.begin(), c.in.end(), buf.begin());
        ASSERT_EQ(KwAudio_ResampleStupid(inst.p, buf.data(), c.D, buf.data(), int(c.in.size())), c.D);
        for (int i = 0; i < c.D; ++i) EXPECT_FLOAT_EQ(buf[i], c.want[i]) << i;
    }
    EXPECT_EQ(inst->history[0], 20.0);

    // Same counts, same buffer: nothing to do.
    float same[3] = {1, 2, 3};
    EXPECT_EQ(KwAudio_ResampleStupid(inst.p, same, 3, same, 3), 3);

    Instance be;
    ASSERT_EQ(KwAudio_ResampleOpen(&be.p, KWST_PCM16BE, 1, 1, 1, 1), S_OK);
    int16_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(KwAudio_ResampleStupid(be.p, b, 2, b, 4), -1);
    EXPECT_EQ(b[0], 1);
}

TEST(ResampleStupid, EndsOnTheRequestedCountInPlace) {
    for (KWSAMPLETYPE t : {KWST_FLOAT32, KWST_FLOAT64, KWST_PCM16, KWST_PCM24, KWST_PCM8, KWST_PCM32}) {
        for (auto [S, D] : {std::pair{512, 557}, {557, 512}, {100, 301}, {301, 100}, {1, 5}}) {
            Instance inst;
            ASSERT_EQ(KwAudio_ResampleOpen(&inst.p, t, 1, 1, 2, 1), S_OK);
            const DWORD bps = KwAudio_BytesFromSampleType(t);
            // One guard frame past max(S, D) must survive: the stretch writes exactly D frames.
            std::vector<uint8_t> buf((std::max(S, D) + 1) * 2 * bps);
            for (int i = 0; i < S * 2; ++i) KwAudio_PutSampleFromDouble(t, buf.data(), i, 0.5 * std::sin(0.01 * i));
            for (int i = std::max(S, D) * 2; i < std::max(S, D) * 2 + 2; ++i)
                KwAudio_PutSampleFromDouble(t, buf.data(), i, 0.75);
            ASSERT_EQ(KwAudio_ResampleStupid(inst.p, buf.data(), D, buf.data(), S), D);
            EXPECT_NEAR(KwAudio_GetSampleAsDouble(t, buf.data(), std::max(S, D) * 2), 0.75, 0.01);
            if (D > S) {  // a stretch ends on the last source frame
                EXPECT_NEAR(KwAudio_GetSampleAsDouble(t, buf.data(), (D - 1) * 2), 0.5 * std::sin(0.01 * (S - 1) * 2),
                            0.01);
            }
        }
    }
}

TEST(ResampleStupid, FilterRunsOnceAfterBothChannels) {
    Instance a, b;
    ASSERT_EQ(KwAudio_ResampleOpen(&a.p, KWST_FLOAT32, 1000, 1000, 2, 0x32), S_OK);
    ASSERT_EQ(KwAudio_ResampleOpen(&b.p, KWST_FLOAT32, 1000, 1000, 2, 0x02), S_OK);
    ASSERT_EQ(KwAudio_ResampleReset(a.p, KWST_NONE, 100, 200, 0, 0), S_OK);
    std::vector<float> src(200), x(400), y(400);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(std::sin(0.2 * i));
    ASSERT_EQ(KwAudio_ResampleStupid(a.p, x.data(), 200, src.data(), 100), 200);
    ASSERT_EQ(KwAudio_ResampleStupid(b.p, y.data(), 200, src.data(), 100), 200);
    tKWIIR_FILTER f[2] = {a->filters[0], a->filters[1]};
    std::memset(f[0].delay, 0, sizeof f[0].delay);
    std::memset(f[1].delay, 0, sizeof f[1].delay);
    KwIIR_ProcessFloat(y.data(), y.data(), 200, 2, f);
    EXPECT_EQ(x, y);
}

TEST(ResampleOpen, RefusesAndClamps) {
    tKWRESAMPLEINSTANCE* p = reinterpret_cast<tKWRESAMPLEINSTANCE*>(1);
    EXPECT_EQ(KwAudio_ResampleOpen(&p, KWST_FLOAT32, 44100, 48000, 33, 3), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(KwAudio_ResampleOpen(&p, KWST_FLOAT32, 44100, 48000, 0, 3), E_INVALIDARG);
    EXPECT_EQ(KwAudio_ResampleClose(nullptr), S_OK);

    Instance inst;
    ASSERT_EQ(KwAudio_ResampleOpen(&inst.p, KWST_PCM16, 44100, 48000, 2, 0x23), S_OK);
    EXPECT_EQ(inst->method, 2);
    EXPECT_EQ(inst->filterCode, 0);
    EXPECT_EQ(KwAudio_ResampleReset(inst.p, KWST_NONE, 0, 0, 40, 1), E_INVALIDARG);
    EXPECT_EQ(inst->channels, 2);

    Instance f40;
    ASSERT_EQ(KwAudio_ResampleOpen(&f40.p, KWST_FLOAT32, 44100, 48000, 1, 0x42), S_OK);
    EXPECT_EQ(f40->filterCode, 0);
    EXPECT_EQ(f40->filters[0].poles, 0);

    Instance byRatio;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&byRatio.p, KWST_FLOAT32, 1, -2.0, 2), S_OK);
    EXPECT_EQ(byRatio->ratio, 1.0);
    EXPECT_EQ(byRatio->step, 1.0);

    // Growing the channel count of a sinc instance rebuilds its rings and keeps it usable.
    Instance sinc;
    ASSERT_EQ(KwAudio_ResampleOpenEx(&sinc.p, KWST_FLOAT32, 1, 1.5, 3), S_OK);
    ASSERT_EQ(KwAudio_ResampleResetEx(sinc.p, KWST_NONE, 0.0, 6, 0), S_OK);
    std::vector<float> src(6 * 64, 0.1f), dst(6 * 128);
    EXPECT_GT(KwAudio_ResampleEx(sinc.p, dst.data(), src.data(), 64), 0);
}

TEST(ResampleOneShot, WholeBufferWithinTheDestination) {
    WAVEFORMATEX wfx{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
    const auto src = Sine(4410, 2, 441.0 / 44100, 0.5);
    for (int dstFrames : {4800, 4000, 4410, 1}) {
        std::vector<float> dst(dstFrames * 2 + 2, 7.0f);
        EXPECT_EQ(KwAudio_Resample(&wfx, dst.data(), dstFrames, src.data(), 4410), S_OK);
        EXPECT_EQ(dst[dstFrames * 2], 7.0f) << dstFrames;
    }
    std::vector<float> dst(8);
    EXPECT_EQ(KwAudio_Resample(&wfx, dst.data(), 4, src.data(), 0), E_INVALIDARG);
    WAVEFORMATEX bad = wfx;
    bad.nChannels = 0;
    EXPECT_EQ(KwAudio_Resample(&bad, dst.data(), 4, src.data(), 4), E_INVALIDARG);
}

}  // namespace
