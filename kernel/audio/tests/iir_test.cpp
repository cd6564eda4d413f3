// IIR design and processing: designed responses against the analytic magnitude of each
// prototype, refused requests, record layout rules, and the block processor's channel, state
// and denormal rules, with every processor variant checked against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/audio/iir.h"
#include "kernel/audio/iir_kernels.h"

namespace {

using cplx = std::complex<double>;

// Response of a record at f (fraction of the sample rate), straight from the recurrence:
// W = g X / (1 - sum fb[k] z^-(k+1)), Y = (ffn + sum ff[k] z^-(k+1)) W + dry X.
cplx RecordResponse(const tKWIIR_FILTER& f, double freq) {
    // On the unit circle z^-1 is e^(-j 2 pi f), so freq 0 is DC (z^-1 = 1) and freq 0.5 is Nyquist
    // (z^-1 = -1).
    const cplx zi = std::polar(1.0, -2.0 * M_PI * freq);
    cplx den = 1.0, num = f.feedforwardNow, zk = 1.0;
    // zk is advanced before use, so pass k works with z^-(k+1). Slots at or beyond poles are not
    // read, which matters because a redesign leaves old values in them.
    for (int k = 0; k < f.poles; ++k) {
        zk *= zi;
        den -= f.feedback[k] * zk;
        num += f.feedforward[k] * zk;
    }
    // The dry path bypasses inputGain and the recursion. The shelf tests depend on this: their
    // response is 1 plus a scaled low- or high-pass.
    return f.inputGain * num / den + f.dryGain;
}

// Bilinear map from digital to analog frequency with s = 2 (z - 1) / (z + 1): f = 0.25 gives 2. At
// f = 0.5 the rounded M_PI keeps the tangent huge but finite, so a band edge capped at Nyquist
// still yields a usable number.
double Warp(double f) { return 2.0 * std::tan(M_PI * f); }

// acos is only defined on [-1, 1], so the polynomial continues outside it through cosh. The sign
// is restored by hand because acosh needs a positive argument and odd orders are odd functions.
// Example: T2(2) = cosh(2 acosh 2) = 7 = 2 x 4 - 1.
double Chebyshev(int n, double x) {
    if (std::fabs(x) <= 1.0) return std::cos(n * std::acos(x));
    const double s = x > 0 ? 1.0 : ((n & 1) ? -1.0 : 1.0);
    return s * std::cosh(n * std::acosh(std::fabs(x)));
}

// Analog low-pass prototype magnitudes at Omega (cut-off 1 rad/s).
double ButterworthMag(int n, double w) { return 1.0 / std::sqrt(1.0 + std::pow(w, 2.0 * n)); }
// eps2 sets a pass-band ripple of 1 dB. For even n the polynomial is +1 or -1 at w = 0, so the
// magnitude there is 10^-0.05, about 0.891, and not 1; AnalyticMag divides this out.
double ChebyshevMag(int n, double w) {
    const double eps2 = std::pow(10.0, 0.1) - 1.0;
    return 1.0 / std::sqrt(1.0 + eps2 * std::pow(Chebyshev(n, w), 2));
}
// Bessel with the same high-frequency asymptote as Butterworth: theta_n(s a^(1/n)) / a, a the
// constant term of the reverse Bessel polynomial.
double BesselMag(int n, double w) {
    // tgamma(k + 1) is k!, so the coefficient formula below can be written in doubles.
    auto fact = [](int k) { return std::tgamma(k + 1.0); };
    std::vector<double> a(n + 1);
    // For n = 2 this gives a = {3, 3, 1}, the polynomial s^2 + 3 s + 3. The last coefficient is 1
    // for every n, which the scaling below relies on.
    for (int k = 0; k <= n; ++k) a[k] = fact(2 * n - k) / (std::pow(2.0, n - k) * fact(k) * fact(n - k));
    // Stretching s by a[0]^(1/n) turns the leading term into a[0] s^n. After the division by a[0]
    // the magnitude falls as w^-n, like Butterworth. For n = 2 the stretch is sqrt(3).
    const double scale = std::pow(a[0], 1.0 / n);
    cplx s(0.0, w * scale), sum = 0.0, sk = 1.0;
    for (int k = 0; k <= n; ++k) {
        sum += a[k] * sk;
        sk *= s;
    }
    return a[0] / std::abs(sum);
}
// Any code other than Chebyshev or Bessel counts as Butterworth, the same fallback that
// OutOfRangeCodesFallBack expects of the designer.
double PrototypeMag(int proto, int n, double w) {
    if (proto == KWIIR_CHEBYSHEV) return ChebyshevMag(n, w);
    if (proto == KWIIR_BESSEL) return BesselMag(n, w);
    return ButterworthMag(n, w);
}

// Analytic magnitude of the digital design (bilinear transform, pre-warped edges), normalised
// where the designer normalises.
double AnalyticMag(int type, int proto, int n, double cutoff, double octaves, double f) {
    // All types are reduced to the low-pass prototype by mapping the warped frequency onto its
    // axis. f must lie strictly between 0 and 0.5, since the high-pass and band-pass maps divide
    // by w.
    const double w = Warp(f);
    if (type == KWIIR_LOWPASS) return PrototypeMag(proto, n, w / Warp(cutoff)) / PrototypeMag(proto, n, 0.0);
    // The high-pass map inverts the axis, so high frequencies land near 0 on the prototype.
    // Dividing by the prototype's value at 0 therefore sets the gain at Nyquist to 1.
    if (type == KWIIR_HIGHPASS) return PrototypeMag(proto, n, Warp(cutoff) / w) / PrototypeMag(proto, n, 0.0);
    // The width is split evenly in octaves around the cut-off: one octave at 0.1 gives k = 1.414
    // and edges at about 0.0707 and 0.1414. The upper edge stops at Nyquist because the tangent
    // changes sign beyond it.
    const double k = std::sqrt(std::pow(2.0, octaves));
    const double f1 = cutoff / k, f2 = std::min(cutoff * k, 0.5);
    const double w1 = Warp(f1), w2 = Warp(f2), w0sq = w1 * w2, b = w2 - w1;
    if (type == KWIIR_BANDSTOP) {
        // s -> b s / (s^2 + w0^2); DC and Nyquist both map to 0 rad/s of the prototype.
        return PrototypeMag(proto, n, std::fabs(b * w / (w0sq - w * w))) / PrototypeMag(proto, n, 0.0);
    }
    // Every remaining type takes the band-pass map, which is 0 where ww^2 = w1 w2 and has
    // magnitude 1 at both edges.
    auto bp = [&](double ww) { return PrototypeMag(proto, n, std::fabs((ww * ww - w0sq) / (b * ww))); };
    // The designer normalises a band-pass at z = e^(j pi (f1 + f2)).
    return bp(w) / bp(Warp((f1 + f2) / 2.0));
}

// One row of the table below. Low- and high-pass rows leave octaves at 0, as AnalyticMag returns
// before reading it for them.
struct ResponseCase {
    int type, proto, order;
    double cutoff, octaves;
    double tolerance;  // relative; the Bessel table carries 7 significant digits
};

class IirResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(IirResponse, MatchesAnalyticMagnitude) {
    const ResponseCase c = GetParam();
    // The designer overwrites the bandwidth of a band request, so it gets its own copy d. The
    // expected value is computed from c, which still holds the width in octaves.
    tKWIIR_DESIGN d{c.type, c.proto, c.order, c.cutoff, c.octaves, 0.0};
    tKWIIR_FILTER f{};
    ASSERT_EQ(KwIIR_Design(&d, &f), 0);
    for (double freq : {0.001, 0.01, 0.03, 0.07, 0.1, 0.13, 0.17, 0.2, 0.23, 0.27, 0.3, 0.35, 0.4, 0.45, 0.49}) {
        const double want = AnalyticMag(c.type, c.proto, c.order, c.cutoff, c.octaves, freq);
        const double got = std::abs(RecordResponse(f, freq));
        // Near a zero of the response, got / want would magnify rounding without limit, so below
        // 1e-6 an absolute bound replaces the relative one.
        if (want < 1e-6) {
            EXPECT_LT(got, 1e-5) << "f=" << freq;  // deep stop band: only its depth matters
        } else {
            EXPECT_NEAR(got / want, 1.0, c.tolerance) << "f=" << freq;
        }
    }
}

// Tolerances loosen with order because rounding in the coefficients weighs more as poles are
// added. Band types double the order: the band-pass of order 3 runs with 6 poles.
INSTANTIATE_TEST_SUITE_P(
    Prototypes, IirResponse,
    ::testing::Values(ResponseCase{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 1, 0.1, 0, 1e-9},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.25, 0, 1e-9},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 5, 0.2, 0, 1e-8},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 8, 0.15, 0, 1e-7},
                      ResponseCase{KWIIR_HIGHPASS, KWIIR_BUTTERWORTH, 3, 0.1, 0, 1e-8},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 2, 0.2, 0, 1e-9},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 4, 0.45, 0, 1e-8},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 5, 0.1, 0, 1e-8},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 8, 0.3, 0, 1e-6},
                      ResponseCase{KWIIR_HIGHPASS, KWIIR_CHEBYSHEV, 4, 0.2, 0, 1e-8},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BESSEL, 1, 0.1, 0, 1e-6},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BESSEL, 4, 0.2, 0, 2e-4},
                      ResponseCase{KWIIR_LOWPASS, KWIIR_BESSEL, 7, 0.1, 0, 2e-4},
                      ResponseCase{KWIIR_HIGHPASS, KWIIR_BESSEL, 3, 0.15, 0, 2e-4},
                      ResponseCase{KWIIR_BANDPASS, KWIIR_BUTTERWORTH, 2, 0.1, 1.0, 1e-7},
                      ResponseCase{KWIIR_BANDPASS, KWIIR_CHEBYSHEV, 3, 0.2, 0.5, 1e-6},
                      ResponseCase{KWIIR_BANDSTOP, KWIIR_BUTTERWORTH, 2, 0.15, 1.0, 1e-6}));

TEST(IirDesign, KnownSecondOrderButterworth) {
    tKWIIR_DESIGN d{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.25, 0, 0};
    tKWIIR_FILTER f{};
    ASSERT_EQ(KwIIR_Design(&d, &f), 0);
    EXPECT_EQ(f.poles, 2);
    // At cut-off 0.25 the pre-warped tan(pi/4) is 1, so the z^-1 feedback term cancels. The other
    // one is -(2 - sqrt 2) / (2 + sqrt 2) = -0.17157, negative because feedback is added in the
    // recurrence. The input gain is 1 / (2 + sqrt 2) = 0.29289.
    EXPECT_NEAR(f.feedback[0], 0.0, 1e-12);
    EXPECT_NEAR(f.feedback[1], -0.1715728753, 1e-9);
    EXPECT_NEAR(f.feedforward[0], 2.0, 1e-12);
    EXPECT_NEAR(f.feedforward[1], 1.0, 1e-12);
    EXPECT_NEAR(f.feedforwardNow, 1.0, 1e-12);
    EXPECT_NEAR(f.inputGain, 0.2928932188, 1e-9);
    EXPECT_EQ(f.dryGain, 0.0);
    // Step settles at 1; an alternating input is cancelled.
    std::vector<double> step(400, 1.0), alt(400);
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = (i & 1) ? -1.0 : 1.0;
    // Processing advances the delay line inside the record, so the second run needs a copy taken
    // beforehand to start from rest.
    tKWIIR_FILTER g = f;
    // The numerator 1 + 2 z^-1 + z^-2 is 4 at DC, and 0.29289 x 4 / 1.17157 = 1. At Nyquist it is
    // 1 - 2 + 1 = 0.
    KwIIR_ProcessDoubleEx(step.data(), step.data(), 400, 1, 1, &f);
    KwIIR_ProcessDoubleEx(alt.data(), alt.data(), 400, 1, 1, &g);
    EXPECT_NEAR(step.back(), 1.0, 1e-12);
    EXPECT_NEAR(alt.back(), 0.0, 1e-12);
}

TEST(IirDesign, OutOfRangeCodesFallBack) {
    tKWIIR_FILTER ref{}, f{};
    tKWIIR_DESIGN base{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 3, 0.1, 0, 0};
    ASSERT_EQ(KwIIR_Design(&base, &ref), 0);
    for (auto [type, proto] : {std::pair{7, 0}, {-1, 0}, {0, 3}, {0, -1}}) {
        tKWIIR_DESIGN d{type, proto, 3, 0.1, 0, 0};
        // The comparison covers the whole record, including slots a third-order design does not
        // write, so these must hold the same zeros as in ref.
        std::memset(&f, 0, sizeof f);
        ASSERT_EQ(KwIIR_Design(&d, &f), 0);
        EXPECT_EQ(std::memcmp(&f, &ref, sizeof f), 0) << type << "/" << proto;
    }
}

TEST(IirDesign, RefusedRequestsLeaveTheRecord) {
    // Band types need two poles per order, so order 5 asks for 10 and order 6 for 12, against a
    // limit of 8.
    struct Case { int type, order; double cutoff; } cases[] = {
        {KWIIR_LOWPASS, 0, 0.1},   {KWIIR_LOWPASS, 11, 0.1},  {KWIIR_LOWPASS, 9, 0.1},  // 9 poles do not fit
        {KWIIR_HIGHSHELF, 10, 0.1}, {KWIIR_BANDPASS, 5, 0.1},  {KWIIR_BANDSTOP, 6, 0.1},
        {KWIIR_LOWPASS, 2, 0.0},    // a cut-off of 0 has no finite normalisation
    };
    for (const Case& c : cases) {
        tKWIIR_FILTER f;
        // A non-zero fill makes even a partial write by a refused design visible in the byte
        // comparison.
        std::memset(&f, 0x5A, sizeof f);
        tKWIIR_FILTER before = f;
        tKWIIR_DESIGN d{c.type, KWIIR_BUTTERWORTH, c.order, c.cutoff, 1.0, 0};
        EXPECT_EQ(KwIIR_Design(&d, &f), -1) << c.type << " order " << c.order;
        EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
    }
    // The largest designs that fit are accepted.
    tKWIIR_FILTER f{};
    // Order 8 for a low-pass and order 4 for a band-pass both come to exactly 8 poles, the last
    // count that fits.
    tKWIIR_DESIGN lp{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 8, 0.2, 0, 0};
    EXPECT_EQ(KwIIR_Design(&lp, &f), 0);
    tKWIIR_DESIGN bp{KWIIR_BANDPASS, KWIIR_BUTTERWORTH, 4, 0.2, 1, 0};
    EXPECT_EQ(KwIIR_Design(&bp, &f), 0);
    EXPECT_EQ(f.poles, 8);
}

TEST(IirDesign, BandRequestsRewriteTheWidth) {
    tKWIIR_FILTER f{};
    tKWIIR_DESIGN d{KWIIR_BANDPASS, KWIIR_BUTTERWORTH, 1, 0.1, 1.0, 0};
    ASSERT_EQ(KwIIR_Design(&d, &f), 0);
    // On return bandwidth holds sqrt(2^octaves), the ratio between the cut-off and each edge, and
    // no longer octaves. A caller that reuses the request must set the width again, or 1.414 would
    // be read as octaves.
    EXPECT_NEAR(d.bandwidth, std::sqrt(2.0), 1e-12);
    // A band-pass whose upper edge would pass 0.5 is cut there: its centre sits at 0.35.
    tKWIIR_DESIGN wide{KWIIR_BANDPASS, KWIIR_BUTTERWORTH, 1, 0.4, 2.0, 0};
    ASSERT_EQ(KwIIR_Design(&wide, &f), 0);
    // The edges are 0.4 / 2 = 0.2 and 0.4 x 2 = 0.8, the latter cut to 0.5. The band-pass is
    // normalised at their mean, (0.2 + 0.5) / 2 = 0.35.
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.35)), 1.0, 1e-9);
    // Even a refused order rewrites it, as the width step comes first.
    tKWIIR_DESIGN bad{KWIIR_BANDSTOP, KWIIR_BUTTERWORTH, 0, 0.1, 2.0, 0};
    EXPECT_EQ(KwIIR_Design(&bad, &f), -1);
    EXPECT_NEAR(bad.bandwidth, 2.0, 1e-12);
}

TEST(IirDesign, BandSectionIsOneSecondOrderSection) {
    tKWIIR_FILTER f{};
    // The requested order of 6 has no effect on the pole count. The gain selects the shape: just
    // below -100 the section is a band-pass with numerator 1 - z^-2, which has zeros at DC and
    // Nyquist.
    tKWIIR_DESIGN d{KWIIR_BANDSECTION, KWIIR_BUTTERWORTH, 6, 0.1, 1.0, -100.5};
    ASSERT_EQ(KwIIR_Design(&d, &f), 0);
    EXPECT_EQ(f.poles, 2);
    EXPECT_NEAR(f.feedforwardNow, 1.0, 1e-12);
    EXPECT_NEAR(f.feedforward[0], 0.0, 1e-12);
    EXPECT_NEAR(f.feedforward[1], -1.0, 1e-12);
    EXPECT_LT(std::abs(RecordResponse(f, 0.0)), 1e-9);  // band-pass: zero at DC

    // At exactly -100 the same request gives a band-stop, so the boundary value itself belongs to
    // this side.
    tKWIIR_DESIGN stop{KWIIR_BANDSECTION, KWIIR_BUTTERWORTH, 6, 0.1, 1.0, -100.0};
    ASSERT_EQ(KwIIR_Design(&stop, &f), 0);
    EXPECT_EQ(f.poles, 2);
    // Zeros on the unit circle at the (pre-warped) centre: the centre frequency is removed.
    const double w0 = std::sqrt(Warp(0.1 / std::sqrt(2.0)) * Warp(0.1 * std::sqrt(2.0)));
    // Inverse of Warp. The analog centre is the geometric mean of the warped edges, which lands at
    // about 0.1009 and not at the requested 0.1, so the notch has to be sought there.
    const double fc = std::atan(w0 / 2.0) / M_PI;
    EXPECT_LT(std::abs(RecordResponse(f, fc)), 1e-9);
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.0)), 1.0, 1e-6);
}

TEST(IirDesign, ShelvesAddToTheDrySignal) {
    tKWIIR_FILTER f{};
    tKWIIR_DESIGN low{KWIIR_LOWSHELF, KWIIR_BUTTERWORTH, 1, 0.1, 0, 6.0};
    ASSERT_EQ(KwIIR_Design(&low, &f), 0);
    // 6 dB is 10^(6/20), about 1.995. The filtered part is scaled by g - 1 and added to the dry
    // signal, giving 1 + (g - 1) = g at DC and 1 where the low-pass has died out. At the corner
    // the sum is (g + j) / (1 + j).
    const double g = std::pow(10.0, 0.3);
    EXPECT_EQ(f.dryGain, 1.0);
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.0)), g, 1e-12);
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.5)), 1.0, 1e-12);
    // First order at the corner: 1 + (g - 1)/(1 + j).
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.1)), std::sqrt(g * g + 1.0) / std::sqrt(2.0), 1e-9);

    // -100 dB counts as a gain of exactly 0: 10^(-100/20) would leave 1e-5 at DC and miss the
    // bound below. With g - 1 = -1 the shelf subtracts the plain low-pass from the dry signal,
    // hence the negated input gain.
    tKWIIR_DESIGN cut{KWIIR_LOWSHELF, KWIIR_BUTTERWORTH, 2, 0.1, 0, -100.0};
    ASSERT_EQ(KwIIR_Design(&cut, &f), 0);
    EXPECT_LT(std::abs(RecordResponse(f, 0.0)), 1e-12);
    tKWIIR_FILTER lp{};
    tKWIIR_DESIGN plain{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.1, 0, 0};
    ASSERT_EQ(KwIIR_Design(&plain, &lp), 0);
    EXPECT_NEAR(f.inputGain, -lp.inputGain, 1e-15);

    // An even-order Chebyshev would sit 1 dB low at the shelf's end if the design were not
    // normalised, so this case also checks that the full -12 dB is reached at Nyquist.
    tKWIIR_DESIGN high{KWIIR_HIGHSHELF, KWIIR_CHEBYSHEV, 2, 0.2, 0, -12.0};
    ASSERT_EQ(KwIIR_Design(&high, &f), 0);
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.5)), std::pow(10.0, -0.6), 1e-12);
    EXPECT_NEAR(std::abs(RecordResponse(f, 0.0)), 1.0, 1e-12);
}

// Keeping the delay line lets a filter be redesigned between blocks without losing its history. It
// also means that a new record must be zeroed by its owner, since the design will not do it.
TEST(IirDesign, RedesignKeepsTheDelayLineAndUnusedSlots) {
    tKWIIR_FILTER f{};
    for (int k = 0; k < KWIIR_MAXPOLES; ++k) f.delay[k] = k + 1.0;
    f.feedback[7] = 42.0;
    tKWIIR_DESIGN d{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.1, 0, 0};
    ASSERT_EQ(KwIIR_Design(&d, &f), 0);
    for (int k = 0; k < KWIIR_MAXPOLES; ++k) EXPECT_EQ(f.delay[k], k + 1.0);
    EXPECT_EQ(f.feedback[7], 42.0);
}

// --- processing -------------------------------------------------------------------------

tKWIIR_FILTER Designed(int type, int proto, int order, double cutoff) {
    // Zeroing gives the filter a delay line at rest, which the designer would otherwise leave as
    // found.
    tKWIIR_FILTER f{};
    tKWIIR_DESIGN d{type, proto, order, cutoff, 1.0, 0};
    // A fatal ASSERT cannot be used here because it needs a function returning void.
    EXPECT_EQ(KwIIR_Design(&d, &f), 0);
    return f;
}

// Level of a sine at freq after the filter settles, by projection on sine and cosine.
double SineLevel(const std::vector<float>& buf, int channels, int channel, double freq, size_t from) {
    // Over whole cycles a sine A sin(wt + p) projects to A n/2 cos p and A n/2 sin p, so 2 hypot /
    // n recovers A whatever the phase shift of the filter. A partial cycle would leak into the
    // result.
    double s = 0, c = 0;
    size_t n = 0;
    for (size_t i = from; i < buf.size() / channels; ++i, ++n) {
        s += buf[i * channels + channel] * std::sin(2 * M_PI * freq * i);
        c += buf[i * channels + channel] * std::cos(2 * M_PI * freq * i);
    }
    return 2.0 * std::hypot(s, c) / n;
}

TEST(IirProcess, SineLevelFollowsTheResponse) {
    // Sines at whole numbers of cycles over the measured span; 0.5 amplitude keeps float rounding
    // (about 6e-8 relative) far below the 1e-4 tolerance.
    const int frames = 8192, settle = 4096;
    // Each frequency is a multiple of 1/64, so the 4096 measured frames hold whole cycles, 64 of
    // them at the lowest. The first 4096 frames are skipped to let the transient decay.
    for (double freq : {0.015625, 0.0625, 0.125, 0.25, 0.375}) {
        tKWIIR_FILTER fl[2] = {Designed(KWIIR_LOWPASS, KWIIR_CHEBYSHEV, 4, 0.1),
                               Designed(KWIIR_HIGHPASS, KWIIR_BUTTERWORTH, 3, 0.1)};
        const double want0 = std::abs(RecordResponse(fl[0], freq)), want1 = std::abs(RecordResponse(fl[1], freq));
        std::vector<float> buf(frames * 2);
        // Both channels carry the same sine, so a difference in level can only come from the
        // records: channel c runs through record c.
        for (int i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = 0.5f * std::sin(2 * M_PI * freq * i);
        KwIIR_ProcessFloat(buf.data(), buf.data(), frames, 2, fl);
        EXPECT_NEAR(SineLevel(buf, 2, 0, freq, settle), 0.5 * want0, 1e-4) << freq;
        EXPECT_NEAR(SineLevel(buf, 2, 1, freq, settle), 0.5 * want1, 1e-4) << freq;
    }
}

TEST(IirProcess, ChannelSelection) {
    const int frames = 16;
    std::vector<float> src(frames * 6), dst(frames * 6, 7.0f);
    // Source samples stay within -2 to 2, so a 7 in the destination shows that the channel was
    // neither filtered nor copied. Only the first two channels of a wider buffer are processed.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 5) - 2.0f;
    tKWIIR_FILTER f[6];
    for (auto& r : f) r = Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.2);
    KwIIR_ProcessFloat(dst.data(), src.data(), frames, 6, f);
    for (int i = 0; i < frames; ++i) {
        for (int c = 2; c < 6; ++c) EXPECT_EQ(dst[i * 6 + c], 7.0f) << "channel " << c << " was written";
    }
    EXPECT_NE(dst[6 * 3], 7.0f);

    // Mask 2 on a stereo buffer filters channel 1 with record 1 and never touches record 0.
    std::vector<double> s2(frames * 2, 1.0), d2(frames * 2, 9.0);
    tKWIIR_FILTER r[2];
    // The pattern is not a valid design; it only serves to show any write to the record of a
    // channel left out of the mask.
    std::memset(&r[0], 0x33, sizeof r[0]);
    const tKWIIR_FILTER r0 = r[0];
    r[1] = Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.2);
    KwIIR_ProcessDoubleEx(d2.data(), s2.data(), frames, 2, 2u, r);
    EXPECT_EQ(std::memcmp(&r[0], &r0, sizeof r0), 0);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(d2[2 * i], 9.0);
        EXPECT_NE(d2[2 * i + 1], 9.0);
    }
}

TEST(IirProcess, DegenerateCallsChangeNothing) {
    std::vector<float> buf = {1, 2, 3, 4};
    tKWIIR_FILTER f[2] = {Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.2),
                          Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.2)};
    // A non-zero delay exposes a call that clears or advances the state although it has no frames
    // or channels to process.
    f[0].delay[0] = f[1].delay[0] = 0.25;
    const auto copy = buf;
    for (auto [frames, channels] : {std::pair{0, 2}, {-3, 2}, {2, 0}, {2, -1}}) {
        KwIIR_ProcessFloat(buf.data(), buf.data(), frames, channels, f);
        EXPECT_EQ(buf, copy);
        EXPECT_EQ(f[0].delay[0], 0.25);
    }
    // A zero-filled record turns every sample into 0.
    tKWIIR_FILTER zero[2] = {};
    // Input, feedforward and dry gains are all 0, so an undesigned record silences the signal and
    // does not pass it through.
    KwIIR_ProcessFloat(buf.data(), buf.data(), 2, 2, zero);
    for (float v : buf) EXPECT_EQ(v, 0.0f);
}

TEST(IirProcess, InPlaceAndBlockSplitMatchOneCall) {
    const int frames = 300;
    std::vector<double> src(frames * 2);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (auto& v : src) v = u(rng);
    tKWIIR_FILTER a[2] = {Designed(KWIIR_BANDPASS, KWIIR_CHEBYSHEV, 2, 0.1),
                          Designed(KWIIR_LOWPASS, KWIIR_BESSEL, 5, 0.3)};
    // Copied before any processing, so both paths start from the same state.
    tKWIIR_FILTER b[2] = {a[0], a[1]};
    std::vector<double> out(frames * 2), inplace = src;
    KwIIR_ProcessDouble(out.data(), src.data(), frames, 2, a);
    for (int at = 0; at < frames;) {
        // Block lengths vary with position: 1, 2, 4, 8, 16, 32, then 27 at frame 63 (63 % 37 =
        // 26). The minimum keeps the last block inside the buffer.
        const int n = std::min(frames - at, 1 + at % 37);
        KwIIR_ProcessDouble(inplace.data() + at * 2, inplace.data() + at * 2, n, 2, b);
        at += n;
    }
    // Equality is exact: all that one block passes to the next must be in the delay line, and
    // reading a sample after overwriting it in place would show here.
    EXPECT_EQ(out, inplace);
}

TEST(IirProcess, TinyIntermediatesAreFlushedAfterOutput) {
    tKWIIR_FILTER f[2] = {};
    // With one pole, no feedback and unit gains, the output and the value entering the delay line
    // both equal the input. Flushing can then be seen apart from filtering.
    f[0].poles = f[1].poles = 1;
    f[0].inputGain = f[1].inputGain = 1.0;
    f[0].feedforwardNow = f[1].feedforwardNow = 1.0;
    double in[2] = {5e-33, 2e-32}, out[2];
    KwIIR_ProcessDouble(out, in, 1, 2, f);
    EXPECT_EQ(out[0], 5e-33);
    EXPECT_EQ(out[1], 2e-32);
    // The flush limit lies between the two inputs: 5e-33 reaches the output but is stored as 0,
    // while 2e-32 is stored unchanged. Flushing before the output would make out[0] 0.
    EXPECT_EQ(f[0].delay[0], 0.0);
    EXPECT_EQ(f[1].delay[0], 2e-32);
}

TEST(IirProcess, ZeroDelayIfSmall) {
    tKWIIR_FILTER f[2] = {};
    f[0].poles = 4;
    // Each slot is judged on its own: 1e-10 is cleared while its neighbour 1e-9 stays. Infinity
    // and NaN are not small and survive, and a tiny negative value becomes positive zero.
    f[0].delay[0] = 1e-10;
    f[0].delay[1] = 1e-9;
    f[0].delay[2] = INFINITY;
    f[0].delay[3] = -1e-300;
    f[0].delay[4] = 1e-12;  // beyond the poles: not examined
    f[1].poles = 1;
    f[1].delay[0] = NAN;
    KwIIR_ZeroDelayIfSmall(2, f);
    EXPECT_EQ(f[0].delay[0], 0.0);
    EXPECT_FALSE(std::signbit(f[0].delay[3]));
    EXPECT_EQ(f[0].delay[3], 0.0);
    EXPECT_EQ(f[0].delay[1], 1e-9);
    EXPECT_TRUE(std::isinf(f[0].delay[2]));
    EXPECT_EQ(f[0].delay[4], 1e-12);
    EXPECT_TRUE(std::isnan(f[1].delay[0]));
    // With a count of 0 the record pointer must not be read, so null is allowed.
    KwIIR_ZeroDelayIfSmall(0, nullptr);
}

// Every installed variant against the scalar reference: same operations in the same order, so
// the outputs and the delay lines must be bit-identical, for every pole count, several channel
// counts and lengths around the unrolling edges.
TEST(IirProcess, VariantsMatchTheReference) {
    const kwaudio::IirKernels& ref = kwaudio::IirScalarKernels();
    const kwaudio::IirKernels& act = kwaudio::IirActiveKernels();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int order = 1; order <= 8; ++order) {
        for (int channels : {2, 3, 6}) {
            for (int frames : {1, 2, 3, 17, 256}) {
                tKWIIR_FILTER fa[2] = {Designed(KWIIR_LOWPASS, KWIIR_CHEBYSHEV, order, 0.11),
                                       Designed(KWIIR_HIGHPASS, KWIIR_BUTTERWORTH, order, 0.3)};
                // Random delays make the first output samples depend on the stored state, so even
                // one-frame blocks test how a variant loads it.
                for (auto& r : fa)
                    for (int k = 0; k < order; ++k) r.delay[k] = u(rng) * 1e-3;
                tKWIIR_FILTER fb[2] = {fa[0], fa[1]};
                // With 3 or 6 channels the kernels leave the others alone. The common fill of 3
                // makes a stray write by either one show up as a difference.
                std::vector<float> src(frames * channels), o1(src.size(), 3.0f), o2(src.size(), 3.0f);
                for (auto& v : src) v = static_cast<float>(u(rng));
                ref.stereoFloat(o1.data(), src.data(), frames, channels, fa);
                act.stereoFloat(o2.data(), src.data(), frames, channels, fb);
                ASSERT_EQ(std::memcmp(o1.data(), o2.data(), o1.size() * 4), 0) << order << "/" << channels;
                ASSERT_EQ(std::memcmp(fa, fb, sizeof fa), 0);
                std::vector<double> ds(src.begin(), src.end()), p1(ds.size()), p2(ds.size());
                // The double pass continues from the delay lines left by the float pass, which the
                // check above has just shown to be identical in both sets.
                ref.stereoDouble(p1.data(), ds.data(), frames, channels, fa);
                act.stereoDouble(p2.data(), ds.data(), frames, channels, fb);
                ASSERT_EQ(p1, p2);
                ASSERT_EQ(std::memcmp(fa, fb, sizeof fa), 0);
            }
        }
    }
    // Records of different pole counts still run correctly side by side.
    tKWIIR_FILTER mixed[2] = {Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 2, 0.1),
                              Designed(KWIIR_LOWPASS, KWIIR_BUTTERWORTH, 5, 0.1)};
    // Both kernels advance the records they are given, so the second needs copies taken before the
    // first runs.
    tKWIIR_FILTER mixed2[2] = {mixed[0], mixed[1]};
    std::vector<float> s(64, 1.0f), a(64), b(64);
    ref.stereoFloat(a.data(), s.data(), 32, 2, mixed);
    act.stereoFloat(b.data(), s.data(), 32, 2, mixed2);
    EXPECT_EQ(a, b);
}

}  // namespace
