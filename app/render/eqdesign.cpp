// Equaliser section design: the shared resonator, the four shelves with their mix gains, the
// high-shelf compensation table and the band section's measured-frequency correction. The
// tables are constant and already in fractions of the sample rate, so concurrent first
// calls cannot race on them.
#include "app/render/eqdesign.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRef = 44100.0;

double ClampF(double f) { return std::clamp(f, 0.0003, 0.49); }

void Resonator(double f, double q, double* s1, double* s2, double* a1, double* a2, double* gain) {
    f = ClampF(f);
    *s1 = *s2 = 0.0;
    const double r = std::exp(-kPi * f / q);
    *a1 = 2.0 * r * std::cos(2.0 * kPi * f);
    *a2 = std::exp(-2.0 * kPi * f / q);
    *gain = *a2 + (1.0 - *a1);
}

void ShelfResonator(tKWIIR_SHELF_COEFFS* o, double f, double q) {
    Resonator(f, q, &o->state1, &o->state2, &o->a1, &o->a2, &o->inputGain);
}

double Level(double db) { return std::pow(10.0, db * 0.025); }

// High-shelf compensation: dB at grid points 0, s, ..., 15s with s = 1000 Hz at 44.1 kHz.
constexpr double kShelfStep = 1000.0 / kRef;
constexpr double kShelfDb[16] = {0, -1, -2, -3, -4, -5, -5, -6, -7, -8, -9, -10, -11, -12, -12, -13};

double HighCutFrequency(double f) {
    if (f < 0.0004) return 0.00016;
    if (f < 0.125) return f * 0.4;
    if (f <= 0.49) return f * (0.4 + 1.6 * (f - 0.125));
    return 0.49 * (0.4 + 1.6 * 0.365);
}

// Band correction: where a section tuned to each target really peaks, per q row, both axes
// as fractions of the sample rate (the measurements were taken at 44.1 kHz).
constexpr double kTargets[7] = {0 / kRef, 50 / kRef, 100 / kRef, 1000 / kRef, 5000 / kRef, 10000 / kRef, 22050 / kRef};
constexpr double kRowQ[7] = {0, 0.5, 1, 1.5, 2, 3, 101};
constexpr double kMeasured[7][7] = {
    {2 / kRef, 73 / kRef, 141 / kRef, 1500 / kRef, 10000 / kRef, 20000 / kRef, 44100 / kRef},
    {1.5 / kRef, 73 / kRef, 141 / kRef, 1500 / kRef, 10000 / kRef, 20000 / kRef, 44100 / kRef},
    {1 / kRef, 52 / kRef, 110 / kRef, 1150 / kRef, 6500 / kRef, 16000 / kRef, 35280 / kRef},
    {1 / kRef, 52 / kRef, 110 / kRef, 1070 / kRef, 5750 / kRef, 13000 / kRef, 28748 / kRef},
    {1 / kRef, 52 / kRef, 104 / kRef, 1040 / kRef, 5500 / kRef, 11000 / kRef, 24257 / kRef},
    {1 / kRef, 51 / kRef, 102 / kRef, 1030 / kRef, 5300 / kRef, 11000 / kRef, 24257 / kRef},
    {1 / kRef, 51 / kRef, 102 / kRef, 1030 / kRef, 5300 / kRef, 11000 / kRef, 24257 / kRef},
};

// target / measured at f in row r, linear between columns i - 1 and i of that row.
double RowRatio(int r, int i, double f) {
    const double x0 = kMeasured[r][i - 1], x1 = kMeasured[r][i];
    const double y0 = kTargets[i - 1] / x0, y1 = kTargets[i] / x1;
    return y0 + (y1 - y0) * (f - x0) / (x1 - x0);
}

}  // namespace

double KwIIR_HighShelfCompensation(double x) {
    x = ClampF(x);
    int i = 15;
    for (int k = 1; k <= 15; ++k) {
        if (x <= k * kShelfStep) {
            i = k;
            break;
        }
    }
    const double lo = (i - 1) * kShelfStep, hi = i * kShelfStep;
    const double v0 = kShelfDb[i - 1], v1 = kShelfDb[i];
    double v;
    if (x == hi)
        v = v1;
    else if (x == lo || v0 == v1)
        v = v0;
    else
        v = v0 + (v1 - v0) * (x - lo) / (hi - lo);  // extrapolates past the last point
    return std::pow(10.0, v * 0.05);
}

double KwIIR_BandCorrection(double q, double f) {
    int d = 0;
    if (q > 0) {
        d = 6;  // narrower than the last row: its correction holds
        for (int r = 1; r <= 6; ++r) {
            if (q <= kRowQ[r]) {
                d = r;
                break;
            }
        }
    }
    if (d == 0) return 1.0;
    int i = -1;
    for (int c = 0; c < 7; ++c) {
        if (f <= kMeasured[d][c]) {
            i = c;
            break;
        }
    }
    if (i <= 0) return 1.0;
    const double lower = RowRatio(d - 1, i, f), upper = RowRatio(d, i, f);
    const double t = std::clamp((q - kRowQ[d - 1]) / (kRowQ[d] - kRowQ[d - 1]), 0.0, 1.0);
    return lower + (upper - lower) * t;
}

void KwIIR_FindLowShelfCutCoeffs(tKWIIR_SHELF_COEFFS* o, const tKWIIR_FIND_COEFFS* req) {
    const double f = req->frequency;
    ShelfResonator(o, f < 0.011337868480725623 ? f / 2.2 : f / 3.3, req->q);
    o->inputGain = 1.0 - o->a1 + o->a2;
    const double d = req->gain <= -25.0 ? 0.0 : Level(req->gain);
    o->mixA = d;
    o->mixB = 1.0 - d;
}

void KwIIR_FindLowShelfBoostCoeffs(tKWIIR_SHELF_COEFFS* o, const tKWIIR_FIND_COEFFS* req) {
    ShelfResonator(o, req->frequency * 2.0 / 3.0, req->q);
    o->inputGain = 1.0 - o->a1 + o->a2;
    o->mixA = 1.0;
    o->mixB = Level(req->gain) - 1.0;
}

void KwIIR_FindHiShelfBoostCoeffs(tKWIIR_SHELF_COEFFS* o, const tKWIIR_FIND_COEFFS* req) {
    ShelfResonator(o, req->frequency, req->q);
    o->inputGain = 1.0;
    o->outputGain = KwIIR_HighShelfCompensation(req->frequency);
    o->mixA = 1.0;
    o->mixB = Level(req->gain) - 1.0;
}

void KwIIR_FindHiShelfCutCoeffs(tKWIIR_SHELF_COEFFS* o, const tKWIIR_FIND_COEFFS* req) {
    const double w = HighCutFrequency(req->frequency);
    ShelfResonator(o, w, req->q);
    o->inputGain = 1.0 - o->a1 + o->a2;
    o->outputGain = KwIIR_HighShelfCompensation(w);
    o->mixA = 1.0;
    o->mixB = req->gain <= -25.0 ? -1.0 : Level(req->gain) - 1.0;
}

void KwIIR_FindBandPassCoeffs(tKWIIR_BANDPASS_COEFFS* o, const tKWIIR_FIND_COEFFS* req) {
    const double q = req->q;
    const double f = ClampF(req->frequency);
    double fw = f * KwIIR_BandCorrection(q, f);
    if (req->gain != 0.0) {
        const double G = std::pow(10.0, req->gain * 0.05) - 1.0;
        double K = fw > 0.001814 ? 0.85 : 0.65;
        K = q < 1.0 ? K + (1.0 - q) * 0.9 : K / q;
        o->bandGain = G * K;
    }
    fw = ClampF(fw);
    o->state1 = o->state2 = 0.0;
    o->a1 = 2.0 * std::exp(-kPi * fw / q) * std::cos(2.0 * kPi * fw);
    o->a2 = std::exp(-2.0 * kPi * fw / q);
    o->inputGain = std::sqrt(o->a2 + 1.0 - o->a1) * std::cos(kPi * fw);
}
