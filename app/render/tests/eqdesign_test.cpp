// Equaliser section design: clamping, the mix gains at and below -25 dB, the corner choice
// of the low-shelf cut, the compensation table's interpolation, the band correction's
// uncorrected cases, a band section's peak landing near its target, and identical results
// from many threads designing at once (the tables are never converted in place).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "app/render/eqdesign.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

tKWIIR_SHELF_COEFFS Shelf(void (*fn)(tKWIIR_SHELF_COEFFS*, const tKWIIR_FIND_COEFFS*), double f, double g, double q) {
    tKWIIR_SHELF_COEFFS c{};
    const tKWIIR_FIND_COEFFS r{f, g, q};
    fn(&c, &r);
    return c;
}

TEST(EqDesign, ResonatorClampingAndShelfMixGains) {
    const auto at0 = Shelf(KwIIR_FindHiShelfBoostCoeffs, 0.0, 6, 0.7);
    const auto atMin = Shelf(KwIIR_FindHiShelfBoostCoeffs, 0.0003, 6, 0.7);
    const auto at06 = Shelf(KwIIR_FindHiShelfBoostCoeffs, 0.6, 6, 0.7);
    const auto atMax = Shelf(KwIIR_FindHiShelfBoostCoeffs, 0.49, 6, 0.7);
    EXPECT_EQ(at0.a1, atMin.a1);
    EXPECT_EQ(at0.a2, atMin.a2);
    EXPECT_EQ(at06.a1, atMax.a1);
    EXPECT_EQ(1.0, at0.inputGain);
    EXPECT_NEAR(std::pow(10.0, 6 * 0.025) - 1.0, at0.mixB, 1e-15);
    // High-shelf cut above 0.49 uses 0.48216 like 0.49 itself.
    const auto cut06 = Shelf(KwIIR_FindHiShelfCutCoeffs, 0.6, -6, 0.7);
    const auto cut49 = Shelf(KwIIR_FindHiShelfCutCoeffs, 0.49, -6, 0.7);
    EXPECT_EQ(cut06.a1, cut49.a1);
    EXPECT_NEAR(2 * std::exp(-kPi * 0.48216 / 0.7) * std::cos(2 * kPi * 0.48216), cut49.a1, 1e-9);
    EXPECT_NEAR(1.0 - cut49.a1 + cut49.a2, cut49.inputGain, 1e-15);
    struct Mix {
        void (*fn)(tKWIIR_SHELF_COEFFS*, const tKWIIR_FIND_COEFFS*);
        double gain, mixA, mixB;
    } mixes[] = {
        {KwIIR_FindLowShelfCutCoeffs, -25, 0, 1},
        {KwIIR_FindLowShelfCutCoeffs, -40, 0, 1},
        {KwIIR_FindLowShelfCutCoeffs, -12, std::pow(10.0, -0.3), 1 - std::pow(10.0, -0.3)},
        {KwIIR_FindHiShelfCutCoeffs, -25, 1, -1},
        {KwIIR_FindHiShelfCutCoeffs, -12, 1, std::pow(10.0, -0.3) - 1},
        {KwIIR_FindLowShelfBoostCoeffs, 12, 1, std::pow(10.0, 0.3) - 1},
    };
    for (const auto& m : mixes) {
        const auto c = Shelf(m.fn, 0.01, m.gain, 0.7);
        EXPECT_NEAR(m.mixA, c.mixA, 1e-12) << m.gain;
        EXPECT_NEAR(m.mixB, c.mixB, 1e-12) << m.gain;
    }
}

TEST(EqDesign, LowShelfCornerAndCompensationTable) {
    // 400 Hz at 44.1 kHz tunes to f / 2.2, 600 Hz to f / 3.3; the low-shelf boost to 2f / 3.
    struct Case {
        void (*fn)(tKWIIR_SHELF_COEFFS*, const tKWIIR_FIND_COEFFS*);
        double f, tuned;
    } cases[] = {
        {KwIIR_FindLowShelfCutCoeffs, 400 / 44100.0, 400 / 44100.0 / 2.2},
        {KwIIR_FindLowShelfCutCoeffs, 600 / 44100.0, 600 / 44100.0 / 3.3},
        {KwIIR_FindLowShelfBoostCoeffs, 0.03, 0.02},
    };
    for (const auto& c : cases) {
        const auto s = Shelf(c.fn, c.f, -6, 0.5);
        EXPECT_NEAR(std::exp(-2 * kPi * c.tuned / 0.5), s.a2, 1e-15) << c.f;
    }
    const double st = 1000 / 44100.0;
    EXPECT_DOUBLE_EQ(std::pow(10.0, -2 * 0.05), KwIIR_HighShelfCompensation(2 * st));
    EXPECT_DOUBLE_EQ(std::pow(10.0, -5 * 0.05), KwIIR_HighShelfCompensation(5.5 * st));
    EXPECT_NEAR(std::pow(10.0, -2.5 * 0.05), KwIIR_HighShelfCompensation(2.5 * st), 1e-12);
    EXPECT_NEAR(std::pow(10.0, -14.0 * 0.05), KwIIR_HighShelfCompensation(16 * st), 1e-9);  // extrapolated
    EXPECT_EQ(KwIIR_HighShelfCompensation(0.0), KwIIR_HighShelfCompensation(0.0003));
}

// Magnitude of the band section's resonance y = g x + a1 y1 - a2 y2 at frequency f.
double Response(const tKWIIR_BANDPASS_COEFFS& c, double f) {
    const std::complex<double> z = std::polar(1.0, -2 * kPi * f);
    return std::abs(c.inputGain / (1.0 - c.a1 * z + c.a2 * z * z));
}

TEST(EqDesign, BandCorrectionAndPeak) {
    EXPECT_EQ(1.0, KwIIR_BandCorrection(0.0, 0.01));
    EXPECT_EQ(1.0, KwIIR_BandCorrection(-1.0, 0.01));
    EXPECT_EQ(1.0, KwIIR_BandCorrection(0.5, 1.5 / 44100.0));  // at the first measured point
    EXPECT_NE(1.0, KwIIR_BandCorrection(0.5, 2.0 / 44100.0));
    // A q-1 section aimed at 1 kHz: row q = 1, between the measured 110 Hz and 1,150 Hz the
    // ratio target / measured runs from 100/110 to 1000/1150; the band gain is
    // (10^(6/20) - 1) x 0.85.
    tKWIIR_BANDPASS_COEFFS c{};
    c.bandGain = 123;
    const tKWIIR_FIND_COEFFS req{1000 / 44100.0, 6, 1.0};
    KwIIR_FindBandPassCoeffs(&c, &req);
    EXPECT_NEAR((std::pow(10.0, 0.3) - 1) * 0.85, c.bandGain, 1e-12);
    const double ratio = 100.0 / 110 + (1000.0 / 1150 - 100.0 / 110) * (1000.0 - 110) / (1150.0 - 110);
    EXPECT_NEAR(ratio, KwIIR_BandCorrection(1.0, 1000 / 44100.0), 1e-12);
    const double tuned = ratio * 1000 / 44100.0;
    EXPECT_NEAR(2 * std::exp(-kPi * tuned) * std::cos(2 * kPi * tuned), c.a1, 1e-12);
    EXPECT_GT(Response(c, tuned), Response(c, tuned * 0.5));
    EXPECT_GT(Response(c, tuned), Response(c, tuned * 2.0));
    // A gain of exactly 0 leaves the band gain field alone.
    const tKWIIR_FIND_COEFFS flat{0.01, 0.0, 1.0};
    KwIIR_FindBandPassCoeffs(&c, &flat);
    EXPECT_NEAR((std::pow(10.0, 0.3) - 1) * 0.85, c.bandGain, 1e-12);
}

TEST(EqDesign, ConcurrentDesignsAgreeFromTheFirstCall) {
    const tKWIIR_FIND_COEFFS req{3000 / 44100.0, -4, 1.7};
    std::vector<tKWIIR_BANDPASS_COEFFS> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g, &req] {
            for (int i = 0; i < 200; ++i) KwIIR_FindBandPassCoeffs(&g, &req);
        });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
        EXPECT_EQ(got[0].a1, g.a1);
        EXPECT_EQ(got[0].a2, g.a2);
        EXPECT_EQ(got[0].bandGain, g.bandGain);
    }
}

}  // namespace
