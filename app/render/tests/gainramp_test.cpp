// Gain ramps: curve shapes at ends and midpoints, block-split independence, long segments
// against the closed form, the ramp kernels' channel routing and the pan ramps per law.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/gainramp.h"
#include "app/render/panlaw.h"

namespace {

double Shape(int curve, double t) {
    switch (curve) {
        case KWCURVE_LINEAR:
            return t;
        case KWCURVE_FAST:
            return 1.0 - (1.0 - t) * (1.0 - t);
        case KWCURVE_SLOW:
            return t * t;
        case KWCURVE_SMOOTH:
            return 3 * t * t - 2 * t * t * t;
        case KWCURVE_SHARP:
            return 3 * t - 6 * t * t + 4 * t * t * t;
        default:
            return 0.0;
    }
}

const int kCurves[] = {KWCURVE_LINEAR, KWCURVE_FAST, KWCURVE_SLOW, KWCURVE_SMOOTH, KWCURVE_SHARP};

EnvelopeRamp Segment(int curve, float from, float to, int64_t position, int32_t length) {
    EnvelopeRamp r{};
    r.curve = curve;
    r.startValue = from;
    r.endValue = to;
    r.position = position;
    r.length = length;
    return r;
}

// The gain a ramp applies at each frame, read through the kernel with a source of ones.
std::vector<float> Trace(const EnvelopeRamp& r, int frames) {
    std::vector<float> ones(2 * frames, 1.0f), out(2 * frames, 0.0f);
    MixDsp_MixRampBoth(&r, ones.data(), out.data(), frames, 0);
    std::vector<float> left(frames);
    for (int i = 0; i < frames; ++i) left[i] = out[2 * i];
    return left;
}

TEST(GainRamp, ShortSegmentsGiveTheirExactSteps) {
    EXPECT_EQ(Trace(Segment(KWCURVE_LINEAR, 0, 1, 0, 4), 4), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(Trace(Segment(KWCURVE_SLOW, 0, 1, 0, 2), 2), (std::vector<float>{0, 0.25f}));
    EXPECT_EQ(Trace(Segment(KWCURVE_FAST, 0, 1, 0, 2), 2), (std::vector<float>{0, 0.75f}));
    EXPECT_EQ(Trace(Segment(KWCURVE_HOLD, 0.3f, 1, 0, 5), 5), std::vector<float>(5, 0.3f));
    EXPECT_EQ(Trace(Segment(77, 0.3f, 1, 2, 5), 3), std::vector<float>(3, 0.3f)) << "unknown curves hold";
}

TEST(GainRamp, EveryCurveRunsFromStartToEndThroughItsMidpoint) {
    // Stepped frame by frame over the whole segment: start at frame 0, the midpoint at n / 2
    // and the end value one frame past the last, for short and long segments alike.
    for (int curve : kCurves) {
        for (int n : {4, 10, 1000}) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << " n " << n);
            const std::vector<float> g = Trace(Segment(curve, 0.2f, 1.0f, 0, n), n + 1);
            for (int k = 0; k <= n; ++k) EXPECT_NEAR(g[k], 0.2 + 0.8 * Shape(curve, double(k) / n), 1e-6) << k;
            // Entering in the middle evaluates the same curve.
            EXPECT_NEAR(Trace(Segment(curve, 0.2f, 1.0f, n / 2, n), 1)[0], 0.2 + 0.8 * Shape(curve, 0.5), 1e-6);
        }
    }
}

TEST(GainRamp, SplittingABlockGivesTheSameGains) {
    const int n = 999;
    for (int curve : kCurves) {
        const std::vector<float> whole = Trace(Segment(curve, 1.0f, 0.1f, 0, n), n);
        std::vector<float> parts;
        int done = 0;
        for (int size : {1, 2, 7, 64, 301, 3, 511, 1000}) {
            const int count = std::min(size, n - done);
            if (count <= 0) break;
            const std::vector<float> part = Trace(Segment(curve, 1.0f, 0.1f, done, n), count);
            parts.insert(parts.end(), part.begin(), part.end());
            done += count;
        }
        ASSERT_EQ(parts.size(), whole.size());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(parts[i], whole[i], 2e-7) << "curve " << curve << " frame " << i;
    }
}

TEST(GainRamp, LongSegmentsDoNotDriftFromTheClosedForm) {
    // Three minutes at 44.1 kHz in one call: double forward differences stay on the curve
    // far below float resolution (the check allows one float step of the output).
    const int n = 3 * 60 * 44100;
    std::vector<float> buf(2 * static_cast<size_t>(n), 1.0f);
    for (int curve : kCurves) {
        std::fill(buf.begin(), buf.end(), 1.0f);
        const EnvelopeRamp r = Segment(curve, 0.0f, 1.0f, 0, n);
        MixDsp_MixRampBoth(&r, buf.data(), buf.data(), n, 0);  // in place
        for (int k : {0, n / 7, n / 2, n - 1}) {
            EXPECT_NEAR(buf[2 * static_cast<size_t>(k)], Shape(curve, double(k) / n), 1.2e-7)
                << "curve " << curve << " frame " << k;
        }
    }
}

TEST(GainRamp, RampKernelsRouteRampRatioAndConstantToTheirChannels) {
    const EnvelopeRamp r = Segment(KWCURVE_LINEAR, 0.0f, 1.0f, 0, 4);
    const float src[8] = {1, 2, 1, 2, 1, 2, 1, 2};
    struct Case {
        const char* what;
        void (*kernel)(const EnvelopeRamp*, const float*, float*, int, double, int);
        double left[4], right[4];
    } cases[] = {
        {"right ramp, left ratio", MixDsp_MixRampRightRatioLeft, {0, 0.125, 0.25, 0.375}, {0, 0.5, 1, 1.5}},
        {"left ramp, right ratio", MixDsp_MixRampLeftRatioRight, {0, 0.25, 0.5, 0.75}, {0, 0.25, 0.5, 0.75}},
        {"left ramp, right constant", MixDsp_MixRampLeftConstRight, {0, 0.25, 0.5, 0.75}, {1, 1, 1, 1}},
        {"right ramp, left constant", MixDsp_MixRampRightConstLeft, {0.5, 0.5, 0.5, 0.5}, {0, 0.5, 1, 1.5}},
    };
    for (const Case& c : cases) {
        float out[8];
        std::fill(out, out + 8, 10.0f);
        c.kernel(&r, src, out, 4, 0.5, 1);  // add mode keeps what was there
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(out[2 * i], 10.0 + c.left[i]) << c.what << " frame " << i;
            EXPECT_FLOAT_EQ(out[2 * i + 1], 10.0 + c.right[i]) << c.what << " frame " << i;
        }
    }
}

TEST(GainRamp, SegmentGainRecordsRampOnlyTheirCurves) {
    struct Case {
        int curve;
        double gains[3];  // frames 0..2 of a 4-frame ramp from 0 to 1 entered at position 1
    } cases[] = {
        {KWCURVE_LINEAR, {0.25, 0.5, 0.75}},
        {KWCURVE_SLOW, {1.0 / 16, 4.0 / 16, 9.0 / 16}},
        {KWCURVE_FAST, {1 - 9.0 / 16, 1 - 4.0 / 16, 1 - 1.0 / 16}},
        {KWCURVE_SMOOTH, {0.0, 0.0, 0.0}},  // not ramped here: the start gain throughout
    };
    for (const Case& c : cases) {
        GainRamp g{};
        g.startOffset = -1;
        g.startGain = 0.0f;
        g.endGain = 1.0f;
        g.length = 4;
        g.curve = c.curve;
        double v = 2.0, d1 = 0, d2 = 0;  // a scale of 2
        MixDsp_RampFromEnvelope(&v, &d1, &d2, &g);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(v, 2.0 * c.gains[i], 1e-12) << "curve " << c.curve << " frame " << i;
            v += d1;
            d1 += d2;
        }
    }
    GainRamp constant{};
    constant.startGain = 0.5f;
    constant.endGain = 1.0f;
    constant.curve = KWCURVE_LINEAR;
    double v = 1.0 / 32768, d1 = 9, d2 = 9;
    MixDsp_RampFromEnvelope(&v, &d1, &d2, &constant);
    EXPECT_EQ(v, 0.5 / 32768);
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
}

TEST(GainRamp, LevelHelpersAndStepConversion) {
    EXPECT_EQ(MixDsp_DbFromRatio(1.0, -96), 0.0);
    EXPECT_EQ(MixDsp_DbFromRatio(0.0, -96), -96.0);
    EXPECT_NEAR(MixDsp_DbFromRatio(0.5, -96), -6.0206, 1e-4);
    EXPECT_EQ(MixDsp_RatioFromDb(0.0, -96), 1.0);
    EXPECT_EQ(MixDsp_RatioFromDb(-96.0, -96), 0.0);
    EXPECT_NEAR(MixDsp_RatioFromDb(-6.0206, -96), 0.5, 1e-5);
    // Differences over 4-frame steps of g(x) = x^2 (a = 16, b = 32) back to per frame.
    double v, f, s;
    MixDsp_RampStepDifferences(4.0, 0.0, 16.0, 32.0, &v, &f, &s);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(s, 2.0);
}

// Left and right gains a pan ramp applies at each frame (source of ones, no cross-feed read).
struct PanTrace {
    std::vector<float> left, right;
};

PanTrace RunPan(int law, float p0, float p1, int n, float a, float b, bool leftSource) {
    EnvelopeRamp direct = Segment(KWCURVE_LINEAR, 0, 0, 0, n), cross{};
    direct.startPan = p0;
    direct.endPan = p1;
    std::vector<float> src(2 * (n + 1)), out(2 * (n + 1));
    for (int i = 0; i <= n; ++i) {
        src[2 * i] = leftSource ? 1.0f : 0.0f;
        src[2 * i + 1] = leftSource ? 0.0f : 1.0f;
    }
    const float gains[2] = {a, b};
    MixDsp_MixPanRamp(&direct, &cross, src.data(), out.data(), n + 1, gains, 0, p0 < 0 || p1 < 0, law);
    PanTrace t;
    for (int i = 0; i <= n; ++i) {
        t.left.push_back(out[2 * i]);
        t.right.push_back(out[2 * i + 1]);
    }
    return t;
}

TEST(GainRamp, PanRampsMeetTheStaticLawAtTheirEnds) {
    // A ramp from pan p0 to p1 must start and end where the static law puts those pans, so
    // that an envelope joins the static pan without a jump (the constant-power ramp carries
    // a factor of 0.707, 1.5e-4 below the law's 0.70711, hence its wider tolerance).
    struct Case {
        int law;
        float p0, p1;
        double tol;
    } cases[] = {{0, -1.0f, 0.0f, 1e-6}, {0, 0.0f, 1.0f, 1e-6},  {0, 0.5f, 0.25f, 1e-6}, {1, -1.0f, 0.0f, 2e-4},
                 {1, 0.0f, 1.0f, 2e-4},  {2, -0.5f, 0.0f, 1e-6}, {3, 0.0f, 0.75f, 1e-5}, {4, -1.0f, -0.2f, 1e-5}};
    const float a = 0.9f, b = 0.6f;
    const int n = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "law " << c.law << " " << c.p0 << " -> " << c.p1);
        const PanTrace fromLeft = RunPan(c.law, c.p0, c.p1, n, a, b, true);
        const PanTrace fromRight = RunPan(c.law, c.p0, c.p1, n, a, b, false);
        for (int end = 0; end < 2; ++end) {
            PanInput in{};
            in.gain1 = a;
            in.gain2 = b;
            in.pan = end ? c.p1 : c.p0;
            PanGains g{};
            MixDsp_GetPanGains(&in, &g, c.law, 0);
            const int i = end ? n : 0;
            EXPECT_NEAR(fromLeft.left[i], g.g0, c.tol) << "end " << end;
            EXPECT_NEAR(fromRight.right[i], g.g1, c.tol) << "end " << end;
            EXPECT_NEAR(fromLeft.right[i], g.g2, c.tol) << "end " << end;
            EXPECT_NEAR(fromRight.left[i], g.g3, c.tol) << "end " << end;
        }
    }
}

}  // namespace
