// Gain ramps by forward differences and the ramp and pan-ramp mixing kernels.
// Owns the curve shapes of envelope segments; the walkers that choose segments live with
// the track mixer. Real-time: pure loops over caller buffers, no allocation or locking.
#include "app/render/gainramp.h"

#include <algorithm>
#include <cmath>

#include "app/render/mixkernels.h"

namespace {

// Value and differences stepped once per frame; Order is the highest non-zero difference,
// so the loops carry no additions they do not need (adding a zero changes nothing).
struct Ramp {
    double v, d1, d2, d3;
};

template <int Order>
inline void Step(Ramp& r) {
    if constexpr (Order >= 1) r.v += r.d1;
    if constexpr (Order >= 2) r.d1 += r.d2;
    if constexpr (Order >= 3) r.d2 += r.d3;
}

int RampOrder(const Ramp& r) {
    if (r.d3 != 0.0) return 3;
    if (r.d2 != 0.0) return 2;
    if (r.d1 != 0.0) return 1;
    return 0;
}

Ramp MakeRamp(const EnvelopeRamp* e) {
    Ramp r{};
    MixDsp_RampCoefficients(e, &r.d1, &r.d2, &r.d3, &r.v);
    return r;
}

inline void Put(float* out, double v, int add) {
    *out = add ? static_cast<float>(static_cast<double>(*out) + v) : static_cast<float>(v);
}

// Stepping drifts from the curve by a rounding now and then, so a ramp restarts from the
// exact curve at every multiple of kAnchorFrames of its own position, and a block that begins
// between two of them steps up from the one before: every frame gets the same value whatever
// frame the render call that reaches it began at.
constexpr int64_t kAnchorFrames = 256;

int64_t AnchorOf(int64_t position) {
    return position - ((position % kAnchorFrames) + kAnchorFrames) % kAnchorFrames;
}

Ramp RampAt(const EnvelopeRamp* e, int64_t position) {
    EnvelopeRamp at = *e;
    at.position = position;
    return MakeRamp(&at);
}

// The ramp at the block's first frame, stepped up from its anchor.
template <int Order>
Ramp FirstRamp(const EnvelopeRamp* e) {
    const int64_t anchor = AnchorOf(e->position);
    Ramp r = RampAt(e, anchor);
    for (int64_t k = anchor; k < e->position; ++k) Step<Order>(r);
    return r;
}

int OrderOf(const EnvelopeRamp* e) {
    // The highest order anywhere on the segment: stepping by a zero changes nothing.
    return std::max(RampOrder(RampAt(e, AnchorOf(e->position))), RampOrder(MakeRamp(e)));
}

// Runs `fn(frameIndex, ramp...)` per frame with every ramp stepped after it.
template <int Order, typename Fn>
void LoopOne(const EnvelopeRamp* e, int frames, Fn fn) {
    Ramp r = FirstRamp<Order>(e);
    for (int i = 0; i < frames; ++i) {
        const int64_t at = e->position + i;
        if (i > 0 && at % kAnchorFrames == 0) r = RampAt(e, at);
        fn(i, r.v);
        Step<Order>(r);
    }
}

template <typename Fn>
void RunOne(const EnvelopeRamp* e, int frames, Fn fn) {
    switch (OrderOf(e)) {
        case 0:
            return LoopOne<0>(e, frames, fn);
        case 1:
            return LoopOne<1>(e, frames, fn);
        case 2:
            return LoopOne<2>(e, frames, fn);
        default:
            return LoopOne<3>(e, frames, fn);
    }
}

template <int Order, typename Fn>
void LoopTwo(const EnvelopeRamp* ea, const EnvelopeRamp* eb, int frames, Fn fn) {
    Ramp a = FirstRamp<Order>(ea);
    Ramp b = FirstRamp<Order>(eb);
    for (int i = 0; i < frames; ++i) {
        if (i > 0) {
            if ((ea->position + i) % kAnchorFrames == 0) a = RampAt(ea, ea->position + i);
            if ((eb->position + i) % kAnchorFrames == 0) b = RampAt(eb, eb->position + i);
        }
        fn(i, a.v, b.v);
        Step<Order>(a);
        Step<Order>(b);
    }
}

template <typename Fn>
void RunTwo(const EnvelopeRamp* a, const EnvelopeRamp* b, int frames, Fn fn) {
    switch (std::max(OrderOf(a), OrderOf(b))) {
        case 0:
            return LoopTwo<0>(a, b, frames, fn);
        case 1:
            return LoopTwo<1>(a, b, frames, fn);
        case 2:
            return LoopTwo<2>(a, b, frames, fn);
        default:
            return LoopTwo<3>(a, b, frames, fn);
    }
}

// Cubic shapes f(t) = a t^3 + b t^2 + c t (smooth: 3t^2 - 2t^3, sharp: 3t - 6t^2 + 4t^3).
struct Cubic {
    double a, b, c;
};

EnvelopeRamp WithValues(const EnvelopeRamp* shape, double start, double end) {
    EnvelopeRamp r = *shape;
    r.startValue = static_cast<float>(start);
    r.endValue = static_cast<float>(end);
    return r;
}

}  // namespace

void MixDsp_RampCoefficients(const EnvelopeRamp* ramp, double* first, double* second, double* third, double* value) {
    const double s = ramp->startValue, e = ramp->endValue;
    const double n = static_cast<double>(std::max<int32_t>(ramp->length, 1));
    const double x = static_cast<double>(ramp->position);
    double v = s, d1 = 0.0, d2 = 0.0, d3 = 0.0;
    if (ramp->curve == KWCURVE_SMOOTH || ramp->curve == KWCURVE_SHARP) {
        // Exact forward differences of the cubic, so that stepping lands on the curve at
        // every frame (derivatives would overshoot the end by about 3/n of the change).
        const Cubic f = ramp->curve == KWCURVE_SMOOTH ? Cubic{-2.0, 3.0, 0.0} : Cubic{4.0, -6.0, 3.0};
        const double h = 1.0 / n, t = x * h, dv = e - s;
        v = s + dv * (((f.a * t + f.b) * t + f.c) * t);
        d1 = dv * (f.a * (3.0 * t * t * h + 3.0 * t * h * h + h * h * h) + f.b * (2.0 * t * h + h * h) + f.c * h);
        d2 = dv * (f.a * (6.0 * t * h * h + 6.0 * h * h * h) + 2.0 * f.b * h * h);
        d3 = dv * (6.0 * f.a * h * h * h);
    } else {
        const double slope = ramp->curve == KWCURVE_HOLD ? 0.0 : (e - s) / n;
        switch (ramp->curve) {
            case KWCURVE_LINEAR:
                v = s + slope * x;
                d1 = slope;
                break;
            case KWCURVE_SLOW:
                v = s + (slope / n) * x * x;
                d1 = (slope / n) * ((x + 1.0) * (x + 1.0) - x * x);
                d2 = 2.0 * slope / n;
                break;
            case KWCURVE_FAST: {
                const double y = n - x;
                v = e - (slope / n) * y * y;
                d1 = -(slope / n) * ((y - 1.0) * (y - 1.0) - y * y);
                d2 = -2.0 * slope / n;
                break;
            }
            default:  // hold, and codes this system does not know, keep the start value
                break;
        }
    }
    if (value) *value = v;
    if (first) *first = d1;
    if (second) *second = d2;
    if (third) *third = d3;
}

void MixDsp_RampFromEnvelope(double* value, double* first, double* second, const GainRamp* ramp) {
    const double scale = *value;
    const double b = static_cast<double>(ramp->startGain) * scale;
    double g = b, d1 = 0.0, d2 = 0.0;
    if (ramp->length > 0) {
        const double x = -static_cast<double>(ramp->startOffset);
        const double n = static_cast<double>(ramp->length);
        const double e = static_cast<double>(ramp->endGain) * scale;
        switch (ramp->curve) {
            case KWCURVE_SLOW: {
                const double o = (e - b) / (n * n);
                g = b + o * x * x;
                d1 = o * ((x + 1.0) * (x + 1.0) - x * x);
                d2 = 2.0 * o;
                break;
            }
            case KWCURVE_LINEAR:
                g = b + x * (e - b) / n;
                d1 = (e - b) / n;
                break;
            case KWCURVE_FAST: {
                const double y = n - x;
                const double o = (b - e) / (n * n);
                g = e + o * y * y;
                d1 = o * ((y - 1.0) * (y - 1.0) - y * y);
                d2 = 2.0 * o;
                break;
            }
            default:
                break;
        }
    }
    *value = g;
    if (first) *first = d1;
    if (second) *second = d2;
}

void MixDsp_RampStepDifferences(double s, double value, double a, double b, double* outValue, double* outFirst,
                                double* outSecond) {
    if (outValue) *outValue = value;
    if (outFirst) *outFirst = a / s - (s - 1.0) / (2.0 * s * s) * b;
    if (outSecond) *outSecond = b / (s * s);
}

double MixDsp_DbFromRatio(double ratio, double floorDb) {
    if (ratio == 1.0) return 0.0;
    if (ratio <= 0.0) return floorDb;
    return std::max(20.0 * std::log10(ratio), floorDb);
}

double MixDsp_RatioFromDb(double db, double floorDb) {
    if (db == 0.0) return 1.0;
    if (db <= floorDb) return 0.0;
    return std::pow(10.0, db * 0.05);
}

void MixDsp_MixRampBoth(const EnvelopeRamp* ramp, const float* src, float* out, int frames, int add) {
    RunOne(ramp, frames, [&](int i, double r) {
        Put(out + 2 * i, r * src[2 * i], add);
        Put(out + 2 * i + 1, r * src[2 * i + 1], add);
    });
}

void MixDsp_MixRampRightRatioLeft(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double ratio,
                                  int add) {
    RunOne(ramp, frames, [&](int i, double r) {
        Put(out + 2 * i, ratio * r * src[2 * i], add);
        Put(out + 2 * i + 1, r * src[2 * i + 1], add);
    });
}

void MixDsp_MixRampLeftRatioRight(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double ratio,
                                  int add) {
    RunOne(ramp, frames, [&](int i, double r) {
        Put(out + 2 * i, r * src[2 * i], add);
        Put(out + 2 * i + 1, ratio * r * src[2 * i + 1], add);
    });
}

void MixDsp_MixRampLeftConstRight(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double constant,
                                  int add) {
    RunOne(ramp, frames, [&](int i, double r) {
        Put(out + 2 * i, r * src[2 * i], add);
        Put(out + 2 * i + 1, constant * src[2 * i + 1], add);
    });
}

void MixDsp_MixRampRightConstLeft(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double constant,
                                  int add) {
    RunOne(ramp, frames, [&](int i, double r) {
        Put(out + 2 * i, constant * src[2 * i], add);
        Put(out + 2 * i + 1, r * src[2 * i + 1], add);
    });
}

void MixDsp_MixPanRampLinearLeft(const EnvelopeRamp* direct, const EnvelopeRamp* cross, const float* src, float* out,
                                 int frames, const float gains[2], int add) {
    const double a = gains[0];
    RunTwo(direct, cross, frames, [&](int i, double d, double c) {
        Put(out + 2 * i, a * src[2 * i] + c * src[2 * i + 1], add);
        Put(out + 2 * i + 1, d * src[2 * i + 1], add);
    });
}

void MixDsp_MixPanRampLinearRight(const EnvelopeRamp* direct, const EnvelopeRamp* cross, const float* src, float* out,
                                  int frames, const float gains[2], int add) {
    const double b = gains[1];
    RunTwo(direct, cross, frames, [&](int i, double d, double c) {
        Put(out + 2 * i, d * src[2 * i], add);
        Put(out + 2 * i + 1, b * src[2 * i + 1] + c * src[2 * i], add);
    });
}

void MixDsp_MixPanRampConstantPower(const EnvelopeRamp* angle, const float* src, float* out, int frames,
                                    const float gains[2], int add) {
    const double a = gains[0], b = gains[1];
    RunOne(angle, frames, [&](int i, double x) {
        // Short Taylor series: |x| <= pi/4, so the error stays below 1e-8.
        const double x2 = x * x;
        const double s = x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0))));
        const double c = 1.0 - x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0)));
        Put(out + 2 * i, a * src[2 * i] * (s + c) * 0.707, add);
        Put(out + 2 * i + 1, b * src[2 * i + 1] * (c - s) * 0.707, add);
    });
}

void MixDsp_MixPanRampCentreLevel(const EnvelopeRamp* left, const EnvelopeRamp* right, const float* src, float* out,
                                  int frames, int add) {
    RunTwo(left, right, frames, [&](int i, double l, double r) {
        Put(out + 2 * i, l * src[2 * i], add);
        Put(out + 2 * i + 1, r * src[2 * i + 1], add);
    });
}

namespace {

constexpr double kFloorDb = -96.0;

// A channel's gain at one end of a centre-level pan segment, worked out in dB.
double CentreLevelEnd(double gain, double c, double pan, bool leftChannel) {
    double db = MixDsp_DbFromRatio(gain, kFloorDb) + c;
    const double p = leftChannel ? pan : -pan;  // the right channel mirrors the left
    if (p < 0.0)
        db += c * p;
    else if (p > 0.0)
        db += 1.0 - p > 0.0 ? 20.0 * std::log10(1.0 - p) : kFloorDb;
    return MixDsp_RatioFromDb(db, kFloorDb);
}

}  // namespace

void MixDsp_MixPanRamp(EnvelopeRamp* direct, EnvelopeRamp* cross, const float* src, float* out, int frames,
                       const float gains[2], int add, int leftOfCentre, int law) {
    const double a = gains[0], b = gains[1];
    const double p0 = direct->startPan, p1 = direct->endPan;
    switch (law) {
        case 0:
            if (leftOfCentre) {
                *cross = WithValues(direct, -p0 * a, -p1 * a);
                *direct = WithValues(direct, (p0 + 1.0) * b, (p1 + 1.0) * b);
                MixDsp_MixPanRampLinearLeft(direct, cross, src, out, frames, gains, add);
            } else {
                *cross = WithValues(direct, p0 * b, p1 * b);
                *direct = WithValues(direct, (1.0 - p0) * a, (1.0 - p1) * a);
                MixDsp_MixPanRampLinearRight(direct, cross, src, out, frames, gains, add);
            }
            return;
        case 1: {
            constexpr double kQuarterPi = 0.78539816339744830962;
            *direct = WithValues(direct, -p0 * kQuarterPi, -p1 * kQuarterPi);
            MixDsp_MixPanRampConstantPower(direct, src, out, frames, gains, add);
            return;
        }
        case 2:
        case 3:
        case 4: {
            const double c = law == 2 ? 0.0 : (law == 3 ? -3.0 : -6.0);
            *cross = WithValues(direct, CentreLevelEnd(b, c, p0, false), CentreLevelEnd(b, c, p1, false));
            *direct = WithValues(direct, CentreLevelEnd(a, c, p0, true), CentreLevelEnd(a, c, p1, true));
            MixDsp_MixPanRampCentreLevel(direct, cross, src, out, frames, add);
            return;
        }
        default:
            return;
    }
}
