// IIR filter design: analog prototype poles (Butterworth, Chebyshev with 1 dB ripple, Bessel),
// frequency transformation, bilinear transform with pre-warping, polynomial expansion and gain
// normalisation into a tKWIIR_FILTER. Runs when a filter is opened or retargeted, never per
// sample; stateless, any thread.
#include <cmath>
#include <complex>
#include <cstring>

#include "kernel/audio/iir.h"

namespace {

using cplx = std::complex<double>;

// These sizes bound every local array below: the Bessel table ends at order 10, and a band
// transform turns each prototype pole into two, hence 20 roots.
constexpr int kMaxOrder = 10;
constexpr int kMaxRoots = 2 * kMaxOrder;

// One member of each conjugate pair, orders 1 to 10, order n starting at floor(n*n/4).
constexpr double kBessel[30][2] = {
    {-1.0, 0.0},
    {-0.8660254, -0.5},
    {-0.9416, 0.0},          {-0.7456404, -0.7113666},
    {-0.9047588, -0.2709187}, {-0.6572112, -0.8301614},
    {-0.9264421, 0.0},       {-0.8515536, -0.4427175}, {-0.5905759, -0.9072068},
    {-0.9093907, -0.1856964}, {-0.7996542, -0.5621717}, {-0.5385527, -0.9616877},
    {-0.9194872, 0.0},       {-0.8800029, -0.3216653}, {-0.7527355, -0.6504696}, {-0.4966917, -1.002509},
    {-0.9096832, -0.1412438}, {-0.8473251, -0.4259018}, {-0.7111382, -0.7186517}, {-0.462174, -1.034389},
    {-0.9154958, 0.0},       {-0.8911217, -0.2526581}, {-0.8148021, -0.5085816}, {-0.6743623, -0.7730546},
    {-0.4331416, -1.060074},
    {-0.9091347, -0.1139583}, {-0.868846, -0.3430008}, {-0.7837694, -0.5759148}, {-0.6417514, -0.8175836},
    {-0.4083221, -1.081275},
};

// Square root with negative radicands taken as 0 and the sign of the imaginary part kept.
cplx GuardedSqrt(cplx z) {
    const double r = std::hypot(z.real(), z.imag());
    // The halves a and b are the squares of the result's real and imaginary parts. For z = -3 -
    // 4i, r is 5, a is 1 and b is 4, which gives 1 - 2i once the sign is restored. Rounding can
    // push either half just below zero, so both are tested before the root is taken.
    const double a = (r + z.real()) * 0.5;
    const double b = (r - z.real()) * 0.5;
    double im = b < 0.0 ? 0.0 : std::sqrt(b);
    if (z.imag() < 0.0) im = -im;
    return {a < 0.0 ? 0.0 : std::sqrt(a), im};
}

// Fills poles with the left-half-plane poles of a prototype with cut-off 1 and returns how many it
// wrote, which equals order. The caller has to check the order first, since it indexes the table
// and sets how much is written.
int PrototypePoles(int prototype, int order, cplx* poles) {
    int count = 0;
    if (prototype == KWIIR_BESSEL) {
        // Order 5 starts at 25 / 4 = 6: row 6 is the real pole, and rows 7 and 8 each give a
        // conjugate pair, five poles in all.
        const int start = order * order / 4;
        int i = start;
        if (order & 1) poles[count++] = cplx(kBessel[i++][0], 0.0);
        for (; i < start + (order + 1) / 2; ++i) {
            const cplx p(kBessel[i][0], kBessel[i][1]);
            poles[count++] = p;
            poles[count++] = std::conj(p);
        }
        return count;
    }
    // Takes 2 * order evenly spaced points on the unit circle and keeps the left half. Order 2
    // visits 45, 135, 225 and 315 degrees and keeps 135 and 225. The half-step offset for even
    // orders keeps points off the imaginary axis, where rounding would decide whether a pole is
    // kept.
    for (int i = 0; i < 2 * order; ++i) {
        const double theta = (order & 1) ? i * M_PI / order : (i + 0.5) * M_PI / order;
        const cplx p = std::polar(1.0, theta);
        if (p.real() < 0.0) poles[count++] = p;
    }
    if (prototype == KWIIR_CHEBYSHEV) {
        // A ripple of 1 dB gives eps of about 0.509. Scaling real parts by sinh(y) and imaginary
        // parts by cosh(y) moves the Butterworth circle onto the Chebyshev ellipse; y shrinks as
        // the order grows, drawing the poles towards the imaginary axis.
        const double eps = std::sqrt(std::pow(10.0, 0.1) - 1.0);
        double y = std::asinh(1.0 / eps) / order;
        if (!(y > 0.0)) y = 0.0;
        for (int i = 0; i < count; ++i) poles[i] = cplx(poles[i].real() * std::sinh(y), poles[i].imag() * std::cosh(y));
    }
    return count;
}

// c[i] is the coefficient of z^i of the product of (z - root).
void Expand(const cplx* roots, int n, cplx* c) {
    // Multiplies in one root at a time, so c needs n + 1 entries. Roots 2 and 3 take c from {1} to
    // {-2, 1} to {6, -5, 1}.
    c[0] = 1.0;
    for (int i = 1; i <= n; ++i) c[i] = 0.0;
    for (int r = 0; r < n; ++r) {
        const cplx w = roots[r];
        // Runs downwards because c[i] needs c[i - 1] from before this root was applied.
        for (int i = r + 1; i >= 1; --i) c[i] = -w * c[i] + c[i - 1];
        c[0] = -w * c[0];
    }
}

cplx Evaluate(const cplx* c, int n, cplx z) {
    // Horner's scheme, starting from the highest power.
    cplx sum = c[n];
    for (int i = n - 1; i >= 0; --i) sum = sum * z + c[i];
    return sum;
}

}  // namespace

int32_t KwIIR_Design(tKWIIR_DESIGN* design, tKWIIR_FILTER* filter) {
    int type = design->type;
    if (type < 0 || type > 6) type = KWIIR_LOWPASS;
    bool lowpass = false, highpass = false, bandpass = false, bandstop = false;
    const bool shelf = type == KWIIR_LOWSHELF || type == KWIIR_HIGHSHELF;
    switch (type) {
        case KWIIR_HIGHPASS:
        case KWIIR_HIGHSHELF: highpass = true; break;
        case KWIIR_BANDSTOP: bandstop = true; break;
        case KWIIR_BANDPASS: bandpass = true; break;
        case KWIIR_BANDSECTION:
            // Only the exact value selects the stop band; anything else, -100.5 included, passes.
            if (design->gainDb == -100.0) bandstop = true; else bandpass = true;
            break;
        default: lowpass = true; break;
    }
    const bool band = bandpass || bandstop;

    double f1 = design->cutoff, f2 = design->cutoff;
    if (band) {
        const double k = std::sqrt(std::pow(2.0, design->bandwidth));
        // The request is rewritten before the order checks, so this happens even when the call
        // returns -1. Passing the same request again would read the factor as octaves; set
        // bandwidth afresh before each call.
        design->bandwidth = k;  // callers see the half-band factor afterwards
        // The edges lie at equal ratios around the centre: one octave at cut-off 0.1 gives k of
        // about 1.414 and edges near 0.0707 and 0.1414.
        f1 = design->cutoff / k;
        f2 = design->cutoff * k;
        // Beyond half the sample rate the tangent behind w2 turns negative and the band edges lose
        // their meaning.
        if (f2 > 0.5) f2 = 0.5;
    }

    // A band section ignores the requested order: one prototype pole becomes two filter poles.
    const int order = type == KWIIR_BANDSECTION ? 1 : design->order;
    if (order < 1 || order > kMaxOrder) return -1;
    // Band designs double the poles; the record cannot hold more than its capacity.
    if ((band ? 2 * order : order) > KWIIR_MAXPOLES) return -1;

    cplx proto[kMaxOrder];
    const int n = PrototypePoles(design->prototype == KWIIR_CHEBYSHEV || design->prototype == KWIIR_BESSEL
                                     ? design->prototype
                                     : KWIIR_BUTTERWORTH,
                                 order, proto);

    // The bilinear transform maps digital frequency f to the analog value 2 * tan(pi * f), so
    // warping the edges beforehand puts them where requested; f = 0.25 gives 2. The factor 2 has
    // to match the 2.0 in the transform below.
    const double w1 = 2.0 * std::tan(M_PI * f1);
    const double w2 = 2.0 * std::tan(M_PI * f2);

    cplx sPoles[kMaxRoots], sZeros[kMaxRoots];
    int np = 0, nz = 0;
    if (lowpass) {
        for (int i = 0; i < n; ++i) sPoles[np++] = proto[i] * w1;
    } else if (highpass) {
        for (int i = 0; i < n; ++i) {
            // Inverting the poles mirrors low-pass into high-pass. The zeros at s = 0 land on z =
            // 1, which blocks DC.
            sPoles[np++] = w1 / proto[i];
            sZeros[nz++] = 0.0;
        }
    } else {
        // Each prototype pole p becomes the two roots of s * s - 2 * h * s + w0 * w0, with h = p *
        // b / 2 for a pass band or b / (2 * p) for a stop band. They are h * (1 + t) and h * (1 -
        // t).
        const double w0 = std::sqrt(w1 * w2);
        const double b = w2 - w1;
        for (int i = 0; i < n; ++i) {
            const cplx h = bandpass ? 0.5 * (proto[i] * b) : 0.5 * (b / proto[i]);
            const cplx ratio = w0 / h;
            const cplx t = GuardedSqrt(1.0 - ratio * ratio);
            sPoles[i] = h * (1.0 + t);
            sPoles[n + i] = h * (1.0 - t);
            if (bandpass) {
                sZeros[i] = 0.0;
            } else {
                // Stop-band zeros sit on the imaginary axis at the centre, so they end up on the
                // unit circle as a notch.
                sZeros[i] = cplx(0.0, w0);
                sZeros[n + i] = cplx(0.0, -w0);
            }
        }
        np = 2 * n;
        nz = bandpass ? n : 2 * n;
    }

    cplx zPoles[kMaxRoots], zZeros[kMaxRoots];
    // Poles with a negative real part land inside the unit circle, which keeps the recursion
    // stable; s = -2 maps to z = 0.
    for (int i = 0; i < np; ++i) zPoles[i] = (2.0 + sPoles[i]) / (2.0 - sPoles[i]);
    // Zeros at infinity are not listed in sZeros. They belong at z = -1, and the padding that
    // follows adds them until both polynomials have degree np.
    for (int i = 0; i < nz; ++i) zZeros[i] = (2.0 + sZeros[i]) / (2.0 - sZeros[i]);
    while (nz < np) zZeros[nz++] = -1.0;

    cplx top[kMaxRoots + 1], bot[kMaxRoots + 1];
    Expand(zZeros, nz, top);
    Expand(zPoles, np, bot);

    const cplx dc = Evaluate(top, nz, 1.0) / Evaluate(bot, np, 1.0);
    const cplx zc = std::polar(1.0, M_PI * (f1 + f2));
    const cplx centre = Evaluate(top, nz, zc) / Evaluate(bot, np, zc);
    const cplx nyq = Evaluate(top, nz, -1.0) / Evaluate(bot, np, -1.0);

    // Works on a copy, so a refusal leaves the caller's record alone. Starting from its present
    // bytes carries the delay line over; nothing here clears it.
    tKWIIR_FILTER out;
    std::memcpy(&out, filter, sizeof out);
    const double lead = bot[np].real();
    for (int k = 0; k < np; ++k) {
        // Expand stores ascending powers while delay[0] is the newest value, so the order is
        // reversed. The sign flips because the processor adds feedback: a single pole at 0.5 gives
        // bot = {-0.5, 1} and feedback[0] = 0.5.
        out.feedback[k] = -(bot[np - 1 - k].real() / lead);
        out.feedforward[k] = top[nz - 1 - k].real() / lead;
    }
    out.feedforwardNow = top[nz].real() / lead;
    out.poles = np;

    // The reference gain is taken where the response should be flat: DC, Nyquist or the band
    // centre. A stop band has its notch at the centre, so it uses the geometric mean of both ends.
    cplx g;
    if (lowpass) g = dc;
    else if (highpass) g = nyq;
    else if (bandpass) g = centre;
    else g = GuardedSqrt(dc * nyq);
    const double mag = std::abs(g);
    if (shelf) {
        // A shelf adds the scaled filter to the dry signal, so the gain is 1 + (lin - 1) = lin at
        // the reference end and tends to 1 at the other. At 0 dB inputGain is 0 and the signal
        // passes unchanged; at -100 dB or less the reference end cancels fully.
        const double lin = design->gainDb <= -100.0 ? 0.0 : std::pow(10.0, design->gainDb * 0.05);
        out.dryGain = 1.0;
        out.inputGain = (lin - 1.0) / mag;
    } else {
        out.dryGain = 0.0;
        out.inputGain = 1.0 / mag;
    }

    // A degenerate request (cut-off 0, a reference gain of 0) would hand out a filter that
    // turns every sample into NaN or infinity; refuse it like an invalid order.
    bool finite = mag > 0.0 && std::isfinite(mag) && std::isfinite(out.inputGain) && std::isfinite(out.feedforwardNow);
    for (int k = 0; k < np; ++k) finite = finite && std::isfinite(out.feedback[k]) && std::isfinite(out.feedforward[k]);
    if (!finite) return -1;

    std::memcpy(filter, &out, sizeof out);
    return 0;
}
