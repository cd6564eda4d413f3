// Pan laws and level finders.
// Owns the gain formulas of the five laws; not the mixing loops (mixkernels.cpp).
// Pure functions of their arguments: called per track per block on the mixing thread and
// by the pan controls on the UI thread.
#include "app/render/panlaw.h"

#include <cmath>
#include <utility>

namespace {

// Computes the 2 x 2 gain matrix of one output pair and, in the other direction, searches for the
// position that gives a wanted level. MixDsp_GetPanGains turns the mask into a pair and hands it
// to one law, which works in double, rounds through Store and, for surround pairs, ends in
// ApplyEnables. The finders run that same path inside Bisect with unity inputs, so a changed law
// formula also moves the positions they return. No state is kept between calls.
constexpr double kPi = 3.14159265358979323846;
constexpr double kQuarterPi = kPi / 4.0;

// Decibels to an amplitude factor: 0 gives 1, -3 gives 0.708, -6 gives 0.501.
double Db(double x) { return std::pow(10.0, x / 20.0); }

void Store(PanGains* out, double g0, double g1, double g2, double g3) {
    out->g0 = static_cast<float>(g0);
    out->g1 = static_cast<float>(g1);
    out->g2 = static_cast<float>(g2);
    out->g3 = static_cast<float>(g3);
}

// Surround pairs honour the channel enables; stereo has none.
void ApplyEnables(PanGains* out, MixDspPanPair pair, uint32_t flags) {
    int firstBit = 0;
    switch (pair) {
        case MIXDSP_PAIR_FRONT:
            firstBit = 0;
            break;
        case MIXDSP_PAIR_CENTRELFE:
            firstBit = 2;
            break;
        case MIXDSP_PAIR_REAR:
            firstBit = 4;
            break;
        default:
            return;
    }
    // g0 and g3 both feed the first output and g1 and g2 the second, so they are cleared in twos
    // to silence one output and leave the other alone. For the rear pair with flags 0x1F, bit 5 is
    // clear and g1 and g2 become 0.
    if (!(flags & (1u << firstBit))) out->g0 = out->g3 = 0.0f;
    if (!(flags & (1u << (firstBit + 1)))) out->g1 = out->g2 = 0.0f;
}

// Centre-level side weights: the near side rises from D(c) to 1, the far side falls to 0.
double SideLeft(double p, double c) { return p < 0.0 ? Db(c * (1.0 + p)) : Db(c) * (1.0 - p); }
// Mirror of SideLeft. With c = -6 and p = 0.5 the left weight is 0.501 x 0.5 = 0.251 and the right
// is Db(-3) = 0.708. At p = 0 both branches give Db(c), so there is no step at the centre.
double SideRight(double p, double c) { return p < 0.0 ? Db(c) * (p + 1.0) : Db(c * (1.0 - p)); }
double FrontWeight(double y, double c) { return y > 0.0 ? Db(c * (1.0 - y)) : Db(c) * (1.0 + y); }
double RearWeight(double y, double c) { return y <= 0.0 ? Db(c * (1.0 + y)) : Db(c) * (1.0 - y); }

double LawCentreDb(int law) {
    switch (law) {
        case KWPANLAW_CENTRE3DB:
            return -3.0;
        case KWPANLAW_CENTRE6DB:
            return -6.0;
        default:
            return 0.0;
    }
}

// Bisection has converged far below float resolution after this many halvings.
constexpr int kMaxHalvings = 64;

// Needs a ratio that only rises or only falls over the range, and a target above 0. The ends stop
// at 0.999 because at exactly 1 one side's gain is 0 and the finders would divide by it.
template <typename RatioFn>
float Bisect(double target, RatioFn ratio) {
    double lo = -0.999, hi = 0.999;
    if (ratio(lo) > ratio(hi)) std::swap(lo, hi);  // lo is the end with the smaller ratio
    double mid = 0.5 * (lo + hi);
    for (int i = 0; i < kMaxHalvings; ++i) {
        mid = 0.5 * (lo + hi);
        const double r = ratio(mid);
        // The tolerance is relative, 1 % of the target or about 0.09 dB, so it is equally tight at
        // every level. The first trial is 0, so a target already met at the centre returns exactly
        // 0.
        if (std::fabs(r - target) / target <= 0.01) break;
        if (r < target)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<float>(mid);
}

// Gains of 1 leave the ratio to the law alone. Pan and frontBack start at 0, and each finder then
// moves just one of them.
PanInput FinderInput(float centre) {
    PanInput in{};
    in.gain1 = 1.0f;
    in.gain2 = 1.0f;
    in.centre = centre;
    in.channelFlags = 0x3Fu & ~0x08u;  // every channel but the LFE
    return in;
}

double PairSum(const PanGains& g) {
    return static_cast<double>(g.g0) + g.g1 + g.g2 + g.g3;
}

}  // namespace

// The order of the tests decides overlapping masks: 0x3F gives the front pair only, so a caller
// that wants all surround pairs must ask once per pair. A lone bit such as 0x01 gives NONE, and
// bits above 5 are ignored.
MixDspPanPair MixDsp_PanPairFromMask(uint32_t mask) {
    if ((mask & 0x03u) == 0x03u) return MIXDSP_PAIR_FRONT;
    if ((mask & 0x30u) == 0x30u) return MIXDSP_PAIR_REAR;
    if ((mask & 0x0Cu) == 0x0Cu) return MIXDSP_PAIR_CENTRELFE;
    if ((mask & 0x3Fu) == 0) return MIXDSP_PAIR_STEREO;
    return MIXDSP_PAIR_NONE;
}

void MixDsp_PanLawLinear(const PanInput* in, PanGains* out, MixDspPanPair pair) {
    const double a = in->gain1, b = in->gain2, p = in->pan, y = in->frontBack, m = in->centre;
    double g0, g1, g2, g3;
    if (pair == MIXDSP_PAIR_CENTRELFE) {
        // Left and right each enter the centre at half weight. With m = a = 1, p = 0.5 and y =
        // -0.5 this is 0.5 x 0.5 = 0.25, then halved again to 0.125 by the next line.
        double v = m * a * (p < 0.0 ? p + 1.0 : 1.0 - p) * 0.5;
        if (y < 0.0) v *= y + 1.0;
        Store(out, v, b, b, v);
        ApplyEnables(out, pair, in->channelFlags);
        return;
    }
    // The side panned away from is folded into the other output instead of being lost. With p =
    // -0.5 and unit gains, out1 = L + 0.5 R and out2 = 0.5 R. At p = 0 the matrix only applies the
    // two gains.
    if (p < 0.0) {
        g0 = a;
        g1 = (p + 1.0) * b;
        g2 = 0.0;
        g3 = -p * a;
    } else {
        g0 = (1.0 - p) * a;
        g1 = b;
        g2 = p * b;
        g3 = 0.0;
    }
    double k = 1.0;
    if (pair == MIXDSP_PAIR_FRONT && y < 0.0) k = y + 1.0;
    if (pair == MIXDSP_PAIR_REAR && y > 0.0) k = 1.0 - y;
    Store(out, g0 * k, g1 * k, g2 * k, g3 * k);
    ApplyEnables(out, pair, in->channelFlags);
}

void MixDsp_PanLawConstantPower(const PanInput* in, PanGains* out, MixDspPanPair pair) {
    const double a = in->gain1, b = in->gain2, p = in->pan, y = in->frontBack, m = in->centre;
    switch (pair) {
        case MIXDSP_PAIR_STEREO: {
            // Polynomial fit of the quarter sine: P(1) = 1, P(0.5) = 0.7071.
            auto P = [](double x) { return x * (x * (1.17157287525381 * x - 2.5857864376269) + 2.41421356237309); };
            // e runs from 1 at hard left to 0 at hard right; at the centre both sides get P(0.5).
            const double e = (1.0 - p) / 2.0;
            Store(out, a * P(e), b * P(1.0 - e), 0.0, 0.0);
            return;
        }
        case MIXDSP_PAIR_FRONT:
        case MIXDSP_PAIR_REAR: {
            double k;
            // Raising the centre amount takes power from the front pair only: m = 0.6 leaves a
            // factor of 0.8. The test on m keeps the square root's argument positive.
            if (pair == MIXDSP_PAIR_FRONT)
                k = m < 1.0 ? std::sqrt(1.0 - m * m) * std::sin(kQuarterPi * (y + 1.0)) : 0.0;
            else
                k = std::sin(kQuarterPi * (1.0 - y));
            Store(out, std::sin(kQuarterPi - p * kQuarterPi) * k * a, std::sin(kQuarterPi + p * kQuarterPi) * k * b,
                  0.0, 0.0);
            break;
        }
        case MIXDSP_PAIR_CENTRELFE: {
            const double v = std::sin(kQuarterPi * (y + 1.0)) * m * a * 0.5;
            Store(out, v, 0.5 * b, 0.5 * b, v);
            break;
        }
        default:
            return;
    }
    ApplyEnables(out, pair, in->channelFlags);
}

// c is the gain in dB that both sides have at the centre; a hard-panned side reaches 1 whatever c
// is.
void MixDsp_PanLawCentreLevel(const PanInput* in, PanGains* out, MixDspPanPair pair, double c) {
    const double a = in->gain1, b = in->gain2, p = in->pan, y = in->frontBack, m = in->centre;
    switch (pair) {
        case MIXDSP_PAIR_STEREO:
            Store(out, SideLeft(p, c) * a, SideRight(p, c) * b, 0.0, 0.0);
            return;
        case MIXDSP_PAIR_FRONT: {
            const double f = FrontWeight(y, c);
            Store(out, SideLeft(p, c) * a * f, SideRight(p, c) * b * f, 0.0, 0.0);
            break;
        }
        case MIXDSP_PAIR_REAR: {
            const double r = RearWeight(y, c);
            Store(out, SideLeft(p, c) * a * r, SideRight(p, c) * b * r, 0.0, 0.0);
            break;
        }
        case MIXDSP_PAIR_CENTRELFE: {
            const double v = m * a * 0.5 * FrontWeight(y, c);
            Store(out, v, b, b, v);
            break;
        }
        default:
            return;
    }
    ApplyEnables(out, pair, in->channelFlags);
}

// S_OK does not mean that `out` was written, so callers start from a zeroed PanGains, as the
// finders below do.
HRESULT MixDsp_GetPanGains(const PanInput* in, PanGains* out, int law, uint32_t channelMask) {
    const MixDspPanPair pair = MixDsp_PanPairFromMask(channelMask);
    if (pair == MIXDSP_PAIR_NONE) return S_OK;
    switch (law) {
        case KWPANLAW_LINEAR:
            MixDsp_PanLawLinear(in, out, pair);
            break;
        case KWPANLAW_CONSTANTPOWER:
            MixDsp_PanLawConstantPower(in, out, pair);
            break;
        case KWPANLAW_CENTRE0DB:
        case KWPANLAW_CENTRE3DB:
        case KWPANLAW_CENTRE6DB:
            MixDsp_PanLawCentreLevel(in, out, pair, LawCentreDb(law));
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT MixDsp_FindPanForLevel(int law, double levelDb, float centre, float* pan) {
    if (!pan) return E_POINTER;
    const double target = Db(levelDb);
    *pan = Bisect(target, [&](double p) {
        PanInput in = FinderInput(centre);
        in.pan = static_cast<float>(p);
        PanGains g{};
        // In the rear pair no law reads the centre amount, and frontBack at 0 scales both sides
        // alike and cancels out. For the linear law and -6 dB the search ends near 0.336, where
        // 0.664 / 1.336 = 0.497.
        MixDsp_GetPanGains(&in, &g, law, 0x30);
        return (static_cast<double>(g.g3) + g.g0) / (static_cast<double>(g.g1) + g.g2);
    });
    return S_OK;
}

HRESULT MixDsp_FindSurroundPanForLevel(int law, double levelDb, float centre, float* position) {
    if (!position) return E_POINTER;
    const double target = Db(levelDb);
    *position = Bisect(target, [&](double y) {
        PanInput in = FinderInput(centre);
        in.frontBack = static_cast<float>(y);
        PanGains front{}, centreLfe{}, rear{};
        MixDsp_GetPanGains(&in, &front, law, 0x03);
        MixDsp_GetPanGains(&in, &centreLfe, law, 0x0C);
        MixDsp_GetPanGains(&in, &rear, law, 0x30);
        // The LFE gains g1 and g2 are left out since they carry no position. With the linear law,
        // centre 0 and 6 dB the second trial, y = 0.4995, gives 2 / 1.001 = 1.998 against a target
        // of 1.995 and ends the search.
        return (PairSum(front) + centreLfe.g3 + centreLfe.g0) / PairSum(rear);
    });
    return S_OK;
}

HRESULT MixDsp_FindPanForLevelUnsupported(int, double, float, float*) { return E_FAIL; }

double MixDsp_SumSurroundGains(const PanInput* in, int law) {
    PanGains front{}, centreLfe{}, rear{};
    MixDsp_GetPanGains(in, &front, law, 0x03);
    MixDsp_GetPanGains(in, &centreLfe, law, 0x0C);
    MixDsp_GetPanGains(in, &rear, law, 0x30);
    return PairSum(front) + centreLfe.g0 + centreLfe.g3 + PairSum(rear);
}

bool MixDsp_StaticPanUsesLaw(float pan, int law, uint32_t channelMask) {
    if (pan != 0.0f || (channelMask & 0x3Fu)) return true;
    // At exact centre only the laws that give unity there may skip the matrix.
    return law != KWPANLAW_LINEAR && law != KWPANLAW_CENTRE0DB;
}
