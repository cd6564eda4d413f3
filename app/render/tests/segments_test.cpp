// Copy and resampling segments and their dispatch: 16-bit scaling, layouts, gain records,
// interpolation against a double-precision reference, a sine's frequency and level, and
// the exact span of frames each call writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/render/segment_dispatch.h"
#include "app/render/segment_resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(CopySegment, SixteenBitScalingAndMonoLayoutSums) {
    const int16_t s16[2] = {32767, -32768};
    float out[4] = {};
    MixDsp_Copy16StereoToStereo(s16, 0, 1, 0, 0, out, nullptr, nullptr, 1);
    EXPECT_EQ(out[0], 32767.0f / 32768.0f);
    EXPECT_EQ(out[1], -1.0f);
    const float full[2] = {1.0f, 1.0f};
    GainRamp unity{};
    unity.startGain = 1.0f;
    float mono = 0.0f;
    MixDsp_CopyFloatStereoToMono(full, 0, 1, 0, 0, &mono, &unity, nullptr, 1);
    EXPECT_EQ(mono, 2.0f);  // summed, not averaged, and not clipped
    const int16_t pair[2] = {16384, 16384};
    MixDsp_Copy16StereoToMono(pair, 0, 1, 0, 0, &mono, nullptr, nullptr, 1);
    EXPECT_EQ(mono, 1.0f);
}

TEST(CopySegment, GainRecordsInOverwriteAndAddMode) {
    const float src[4] = {1.0f, 2.0f, 1.0f, 2.0f};
    GainRamp ga{}, gb{}, ramp{};
    ga.startGain = 0.5f;
    gb.startGain = 0.25f;
    ramp.startGain = 0.0f;
    ramp.endGain = 1.0f;
    ramp.length = 2;
    ramp.curve = KWCURVE_LINEAR;
    struct Case {
        const char* what;
        const GainRamp *a, *b;
        float want[4];
    } cases[] = {
        {"two constants", &ga, &gb, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"one constant", &ga, nullptr, {0.5f, 1.0f, 0.5f, 1.0f}},
        {"one ramp", &ramp, nullptr, {0.0f, 0.0f, 0.5f, 1.0f}},
        {"ramp left, constant right", &ramp, &gb, {0.0f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        float over[4] = {9, 9, 9, 9}, added[4] = {1, 1, 1, 1};
        MixDsp_CopyFloatStereoToStereo(src, 0, 2, 0, 0, over, c.a, c.b, 1);
        MixDsp_CopyFloatStereoToStereo(src, 0, 2, 0, 0, added, c.a, c.b, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(over[i], c.want[i]) << c.what << " " << i;
            EXPECT_FLOAT_EQ(added[i], 1.0f + c.want[i]) << c.what << " " << i;
        }
    }
}

// Constant gains over long odd-length blocks, every layout, overwrite and add: each value is
// the double product (and sum) rounded once, as a frame-by-frame reference computes it; a
// gain of -0.0 keeps the sign of its zero products in the first frame, +0.0 after it, as the
// stepped gain does.
TEST(CopySegment, ConstantGainsOverLongBlocksMatchAFrameByFrameReference) {
    constexpr uint32_t kFrames = 203, kStart = 3;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> i16(-32768, 32767);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    std::vector<int16_t> s16(2 * kFrames);
    std::vector<float> sf(2 * kFrames), base(2 * kFrames);
    for (auto& v : s16) v = static_cast<int16_t>(i16(rng));
    for (auto& v : sf) v = u(rng);
    for (auto& v : base) v = u(rng);
    using Fn16 = uint32_t (*)(MIXDSP_COPY_ARGS(int16_t));
    using FnF = uint32_t (*)(MIXDSP_COPY_ARGS(float));
    struct Layout {
        Fn16 f16;
        FnF ff;
        bool srcStereo, outStereo;
    } layouts[] = {
        {MixDsp_Copy16MonoToStereo, MixDsp_CopyFloatMonoToStereo, false, true},
        {MixDsp_Copy16StereoToStereo, MixDsp_CopyFloatStereoToStereo, true, true},
        {MixDsp_Copy16MonoToMono, MixDsp_CopyFloatMonoToMono, false, false},
        {MixDsp_Copy16StereoToMono, MixDsp_CopyFloatStereoToMono, true, false},
    };
    const float gainPairs[][2] = {{0.37f, 0.81f}, {1.0f, 1.0f}, {-0.0f, 0.5f}, {3.0f, -0.0f}};
    for (const Layout& lay : layouts) {
        for (const auto& gp : gainPairs) {
            GainRamp ga{}, gb{};
            ga.startGain = ga.endGain = gp[0];
            gb.startGain = gb.endGain = gp[1];
            for (int sixteen = 0; sixteen < 2; ++sixteen) {
                for (int overwrite = 0; overwrite < 2; ++overwrite) {
                    const double scale = sixteen ? 1.0 / 32768.0 : 1.0;
                    const int outCh = lay.outStereo ? 2 : 1;
                    std::vector<float> got(base.begin(), base.begin() + outCh * kFrames), want = got;
                    if (sixteen)
                        lay.f16(s16.data(), kStart, kFrames, 0, 0, got.data(), &ga, &gb, overwrite);
                    else
                        lay.ff(sf.data(), kStart, kFrames, 0, 0, got.data(), &ga, &gb, overwrite);
                    for (uint32_t i = kStart; i < kFrames; ++i) {
                        const auto at = [&](uint32_t k) {
                            return sixteen ? static_cast<double>(s16[k]) : static_cast<double>(sf[k]);
                        };
                        const double l = lay.srcStereo ? at(2 * i) : at(i);
                        const double r = lay.srcStereo ? at(2 * i + 1) : l;
                        // The stepped gain turns -0.0 into +0.0 after its first frame.
                        const auto gain = [&](float g) {
                            const double v = static_cast<double>(g) * scale;
                            return i > kStart && v == 0.0 ? 0.0 : v;
                        };
                        const double gl = gain(gp[0]), gr = lay.outStereo ? gain(gp[1]) : gl;
                        const double vals[2] = {lay.outStereo ? gl * l : (lay.srcStereo ? gl * l + gl * r : gl * l),
                                                gr * r};
                        for (int c = 0; c < outCh; ++c) {
                            float& w = want[outCh * i + c];
                            w = overwrite ? static_cast<float>(vals[c])
                                          : static_cast<float>(static_cast<double>(w) + vals[c]);
                        }
                    }
                    for (size_t k = 0; k < got.size(); ++k)
                        ASSERT_EQ(std::signbit(got[k]), std::signbit(want[k])) << k;
                    ASSERT_EQ(got, want) << "gains " << gp[0] << " " << gp[1] << " 16-bit " << sixteen
                                         << " overwrite " << overwrite;
                }
            }
        }
    }
}

TEST(ResampleSegment, ExactPositionsOfTheEdgeCases) {
    std::vector<float> src(64);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i * i);  // no two steps alike
    std::vector<float> out(2 * 20);
    // Same length: every frame is its own source frame.
    MixDsp_ResampleFloatMonoToStereo(src.data(), 0, 20, 0, 20, 20, out.data(), nullptr, nullptr, 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * i], src[i]) << i;
    // Twice the source: every second source frame.
    MixDsp_ResampleFloatMonoToStereo(src.data(), 0, 20, 0, 20, 40, out.data(), nullptr, nullptr, 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * i], src[2 * i]) << i;
    // Position 2.5 (span position 5 at half speed): the mean of frames 2 and 3.
    MixDsp_ResampleFloatMonoToStereo(src.data(), 5, 6, 5, 20, 10, out.data(), nullptr, nullptr, 1);
    EXPECT_EQ(out[10], (src[2] + src[3]) / 2);
    // 16-bit extremes: the difference 65535 is taken exactly.
    const int16_t ext[2] = {-32768, 32767};
    float v[2] = {};
    MixDsp_Resample16MonoToStereo(ext, 0, 1, 1, 2, 1, v, nullptr, nullptr, 1);
    EXPECT_EQ(v[0], -0.5f / 32768.0f);
}

TEST(ResampleSegment, MatchesTheDoublePrecisionInterpolation) {
    // Against linear interpolation at p x srcLen / spanLen computed afresh in double: the
    // kernel accumulates its position, so the two differ by ~1e-12 of a sample, far below
    // the output's float rounding (tolerance: one float step of the value).
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-32768, 32767);
    const uint32_t srcLen = 441, spanLen = 480;
    std::vector<int16_t> src(2 * (srcLen + 1));
    for (auto& s : src) s = static_cast<int16_t>(d(rng));
    GainRamp g{};
    g.startGain = 0.8f;
    std::vector<float> out(2 * spanLen);
    MixDsp_Resample16StereoToStereo(src.data(), 0, spanLen, 0, spanLen, srcLen, out.data(), &g, nullptr, 1);
    for (uint32_t p = 0; p < spanLen; ++p) {
        const double pos = double(p) * srcLen / spanLen;
        const size_t k = static_cast<size_t>(pos);
        const double frac = pos - k;
        for (int ch = 0; ch < 2; ++ch) {
            const double lo = src[2 * k + ch], hi = src[2 * (k + 1) + ch];
            const double want = 0.8f / 32768.0 * (lo + frac * (hi - lo));
            ASSERT_NEAR(out[2 * p + ch], want, 1.2e-7 * std::max(1.0, std::fabs(want))) << p << " ch " << ch;
        }
    }
}

TEST(ResampleSegment, KeepsASinesFrequencyAndLevel) {
    // A sine of 0.01 cycles a frame, stretched from 1000 to 1250 frames, must come out at
    // 0.008 cycles a frame with its level. Linear interpolation of a unit sine errs by at
    // most (2 pi f)^2 / 8 = 4.9e-4 between samples; that bounds the comparison.
    const uint32_t srcLen = 1000, spanLen = 1250;
    const double f = 0.01;
    std::vector<float> src(srcLen + 1);
    for (uint32_t i = 0; i <= srcLen; ++i) src[i] = static_cast<float>(std::sin(2 * kPi * f * i));
    std::vector<float> out(2 * spanLen);
    MixDsp_ResampleFloatMonoToStereo(src.data(), 0, spanLen, 0, spanLen, srcLen, out.data(), nullptr, nullptr, 1);
    const double fOut = f * srcLen / spanLen;
    double energy = 0.0;
    for (uint32_t p = 0; p < spanLen; ++p) {
        ASSERT_NEAR(out[2 * p], std::sin(2 * kPi * fOut * p), 5e-4) << p;
        energy += double(out[2 * p]) * out[2 * p];
    }
    // Ten whole periods: the RMS of a unit sine, 0.7071.
    EXPECT_NEAR(std::sqrt(energy / spanLen), std::sqrt(0.5), 1e-3);
}

TEST(ResampleSegment, SplitCallsReadTheSamePositions) {
    const uint32_t srcLen = 300, spanLen = 512;
    std::vector<float> src(2 * (srcLen + 1));
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(std::cos(0.37 * i));
    std::vector<float> whole(2 * spanLen), split(2 * spanLen);
    MixDsp_ResampleFloatStereoToStereo(src.data(), 0, spanLen, 0, spanLen, srcLen, whole.data(), nullptr, nullptr, 1);
    uint32_t done = 0;
    for (uint32_t size : {3u, 100u, 1u, 77u, 1000u}) {
        const uint32_t end = std::min(spanLen, done + size);
        MixDsp_ResampleFloatStereoToStereo(src.data(), done, end, done, spanLen, srcLen, split.data(), nullptr,
                                           nullptr, 1);
        done = end;
    }
    for (uint32_t i = 0; i < 2 * spanLen; ++i) EXPECT_NEAR(split[i], whole[i], 1e-6) << i;
}

struct DispatchCase {
    const char* what;
    int kind;  // 0 copy, 1 crossfade, 2 resample
    uint16_t channels, bits;
    int outChannels;
};

TEST(SegmentDispatch, WritesExactlyTheRequestedFramesAtTheOffset) {
    const DispatchCase cases[] = {
        {"copy 16 mono stereo", 0, 1, 16, 2},       {"copy 16 stereo stereo", 0, 2, 16, 2},
        {"copy float mono stereo", 0, 1, 32, 2},    {"copy float stereo mono", 0, 2, 32, 1},
        {"copy 16 mono mono", 0, 1, 16, 1},         {"crossfade 16 stereo stereo", 1, 2, 16, 2},
        {"crossfade float mono mono", 1, 1, 32, 1}, {"crossfade 16 mono stereo", 1, 1, 16, 2},
        {"resample 16 stereo", 2, 2, 16, 2},        {"resample float mono", 2, 1, 32, 2},
    };
    const uint32_t start = 5, count = 9, offset = 3, rampTotal = 40;
    std::vector<int16_t> s16(2 * 64, 8192);
    std::vector<float> sf(2 * 64, 0.25f);
    for (const DispatchCase& c : cases) {
        std::vector<float> out(2 * 32, -9.0f);
        const MixDspSourceFormat fmt{c.channels, c.bits};
        const void* src = c.bits == 16 ? static_cast<const void*>(s16.data()) : sf.data();
        HRESULT hr;
        if (c.kind == 0)
            hr = MixDsp_MixCopySegment(src, start, count, 0, rampTotal, &fmt, out.data(), offset, c.outChannels, 0,
                                       nullptr, nullptr, 1);
        else if (c.kind == 1)
            hr = MixDsp_MixCrossfadeSegment(src, src, start, count, 0, rampTotal, &fmt, out.data(), offset,
                                            c.outChannels, 0, nullptr, nullptr, 1);
        else
            hr = MixDsp_MixResampledSegment(src, start, count, 0, rampTotal, rampTotal, &fmt, out.data(), offset,
                                            c.outChannels, 0, nullptr, nullptr, 1);
        EXPECT_EQ(hr, S_OK);
        const int per = c.outChannels == 2 ? 2 : 1;
        for (int i = 0; i < static_cast<int>(out.size()); ++i) {
            const bool inside = i >= static_cast<int>(offset) * per && i < static_cast<int>(offset + count) * per;
            if (inside)
                EXPECT_NE(out[i], -9.0f) << c.what << " float " << i;
            else
                EXPECT_EQ(out[i], -9.0f) << c.what << " float " << i;
        }
    }
    // Resampling has no mono layout: the output is left alone.
    std::vector<float> out(32, -9.0f);
    const MixDspSourceFormat fmt{2, 32};
    EXPECT_EQ(MixDsp_MixResampledSegment(sf.data(), 0, 8, 0, 8, 8, &fmt, out.data(), 0, 1, 0, nullptr, nullptr, 1),
              S_OK);
    EXPECT_EQ(out, std::vector<float>(32, -9.0f));
}

}  // namespace
