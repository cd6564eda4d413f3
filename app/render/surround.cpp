// Polynomial gain kernels, the three-point fit and the kernel choice of the surround master.
// Each member carries only the gains and difference orders it needs; all compute the same
// values (in double, one rounding per stored float). Real-time: pure loops.
#include "app/render/surround.h"

#include <cstring>

namespace {

// Mixes stereo through up to four gains that move along polynomials within a sub-block.
// PolyGain_BuildSet fits each gain through three points and stores it as a start value with
// forward differences; PolyGain_Apply then has PolyGain_Dispatch pick a kernel from the mask and
// orders. The kernels are instances of Mix, which advances the gains by additions once per frame.
// The stored orders must be right, since they decide how many differences a kernel steps.
double Det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Running copy of a gain, so the const set is untouched and each kernel call starts again at frame
// 0.
struct Stepper {
    double v, d1, d2, d3;
};

template <int MaxOrder>
inline void Step(Stepper& s) {
    // Lowest difference first, so each addition uses the value from before this step. For t^2, v
    // 0, d1 1, d2 2 gives 0, 1, 4, 9.
    if constexpr (MaxOrder >= 2) s.v += s.d1;
    if constexpr (MaxOrder >= 3) s.d1 += s.d2;
    if constexpr (MaxOrder >= 4) s.d2 += s.d3;
}

Stepper From(const PolyGain& g) { return Stepper{g.value, g.first, g.second, g.third}; }

// A moving gain that merely starts at 0 does not count as zero.
bool ConstantZero(const PolyGainSet* set, int n) {
    return !(set->mask & (1u << n)) || (set->g[n].order <= 1 && set->g[n].value == 0.0);
}

inline void Put(float* out, double v, bool add) {
    *out = add ? static_cast<float>(static_cast<double>(*out) + v) : static_cast<float>(v);
}

// Carry2/Carry3: whether the member carries the cross gains; MaxOrder bounds the stepping.
template <bool Carry2, bool Carry3, int MaxOrder>
void Mix(const PolyGainSet* set, const float* src, float* out, int frames, int add) {
    Stepper g0 = From(set->g[0]), g1 = From(set->g[1]), g2 = From(set->g[2]), g3 = From(set->g[3]);
    const bool use0 = !ConstantZero(set, 0), use1 = !ConstantZero(set, 1);
    const bool use2 = Carry2 && (set->mask & 4u), use3 = Carry3 && (set->mask & 8u);
    const bool a = add != 0;
    for (int i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written.
        const double l = src[2 * i], r = src[2 * i + 1];
        if (use0 || use3) {
            Put(out + 2 * i, (use0 ? g0.v * l : 0.0) + (use3 ? g3.v * r : 0.0), a);
        } else if (!a) {
            out[2 * i] = 0.0f;
        }
        if (use1 || use2) {
            Put(out + 2 * i + 1, (use1 ? g1.v * r : 0.0) + (use2 ? g2.v * l : 0.0), a);
        } else if (!a) {
            out[2 * i + 1] = 0.0f;
        }
        Step<MaxOrder>(g0);
        Step<MaxOrder>(g1);
        if constexpr (Carry2) Step<MaxOrder>(g2);
        if constexpr (Carry3) Step<MaxOrder>(g3);
    }
}

}  // namespace

// Solves for the coefficients by Cramer's rule. Offsets 0, 1, 2 with values 0, 1, 4 give det 2 and
// coefficients 0, 0, 1. The determinant vanishes when two offsets coincide, and the middle point
// is then ignored.
void SurroundMix_FitGains(const double t[3], const double v[3], double coeff[3]) {
    const double m[3][3] = {{1.0, t[0], t[0] * t[0]}, {1.0, t[1], t[1] * t[1]}, {1.0, t[2], t[2] * t[2]}};
    const double det = Det3(m);
    if (det == 0.0) {
        if (t[0] == t[2]) {
            coeff[0] = v[0];
            coeff[1] = coeff[2] = 0.0;
        } else {
            coeff[1] = (v[2] - v[0]) / (t[2] - t[0]);
            coeff[0] = v[0] - coeff[1] * t[0];
            coeff[2] = 0.0;
        }
        return;
    }
    for (int col = 0; col < 3; ++col) {
        double mc[3][3];
        std::memcpy(mc, m, sizeof mc);
        for (int row = 0; row < 3; ++row) mc[row][col] = v[row];
        coeff[col] = Det3(mc) / det;
    }
}

void PolyGain_FromCoefficients(const double* c, int count, PolyGain* out) {
    const double c0 = count > 0 ? c[0] : 0.0, c1 = count > 1 ? c[1] : 0.0;
    const double c2 = count > 2 ? c[2] : 0.0, c3 = count > 3 ? c[3] : 0.0;
    out->value = c0;
    // Differences for steps of one frame: g(1) - g(0), then g(2) - 2 g(1) + g(0), then the
    // constant third. The offsets used for the fit must therefore be in frames.
    out->first = c1 + c2 + c3;
    out->second = 2.0 * c2 + 6.0 * c3;
    out->third = 6.0 * c3;
    out->order = count < 1 ? 1 : (count > 4 ? 4 : count);
    // Indexed by order, with the null entries never reached. Testing from the top matters: c1 =
    // -c2 makes the first difference 0 while the gain is still quadratic.
    const double* diffs[] = {nullptr, nullptr, &out->first, &out->second, &out->third};
    while (out->order > 1 && *diffs[out->order] == 0.0) --out->order;
}

void PolyGain_BuildSet(const double t[3], const PanGains gains[3], PolyGainSet* set) {
    set->mask = 0;
    for (int n = 0; n < 4; ++n) {
        double v[3];
        for (int i = 0; i < 3; ++i) {
            const PanGains& g = gains[i];
            v[i] = n == 0 ? g.g0 : n == 1 ? g.g1 : n == 2 ? g.g2 : g.g3;
        }
        double c[3];
        SurroundMix_FitGains(t, v, c);
        if (c[0] != 0.0 || c[1] != 0.0 || c[2] != 0.0) {
            set->mask |= 1u << n;
            PolyGain_FromCoefficients(c, 3, &set->g[n]);
        } else {
            // Order 1 keeps the record valid for PolyGain_Dispatch, which reads the orders of g0
            // and g1 even when just one of their bits is set.
            set->g[n] = PolyGain{1, 0.0, 0.0, 0.0, 0.0};
        }
    }
}

void PolyGain_MixConstConst(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, false, 1>(s, src, out, frames, add);
}
void PolyGain_MixLinearLinear(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, false, 2>(s, src, out, frames, add);
}
void PolyGain_MixConstQuad(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, false, 3>(s, src, out, frames, add);
}
void PolyGain_MixQuadConst(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, false, 3>(s, src, out, frames, add);
}
void PolyGain_MixQuadQuad(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, false, 3>(s, src, out, frames, add);
}
void PolyGain_MixCrossRight(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<true, false, 4>(s, src, out, frames, add);
}
void PolyGain_MixCrossLeft(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<false, true, 4>(s, src, out, frames, add);
}
void PolyGain_MixGeneral(const PolyGainSet* s, const float* src, float* out, int frames, int add) {
    Mix<true, true, 4>(s, src, out, frames, add);
}

// The kernel must step at least as far as the highest order present, or a moving gain would lag.
// Stepping further is harmless, as the differences above a gain's order are 0; so orders 1 and 2
// share the linear kernel.
PolyGainKernel PolyGain_Dispatch(const PolyGainSet* set) {
    const uint32_t mask = set->mask & 0xFu;
    if (mask == 0) return nullptr;
    if (mask <= 3) {
        const int o0 = set->g[0].order, o1 = set->g[1].order;
        if (o0 < 1 || o0 > 3 || o1 < 1 || o1 > 3) return PolyGain_MixGeneral;  // cubic direct gains
        static const PolyGainKernel table[3][3] = {
            {PolyGain_MixConstConst, PolyGain_MixLinearLinear, PolyGain_MixConstQuad},
            {PolyGain_MixLinearLinear, PolyGain_MixLinearLinear, PolyGain_MixQuadQuad},
            {PolyGain_MixQuadConst, PolyGain_MixQuadQuad, PolyGain_MixQuadQuad},
        };
        return table[o0 - 1][o1 - 1];
    }
    if (mask == 4 || mask == 7) return PolyGain_MixCrossRight;
    if (mask == 8 || mask == 11) return PolyGain_MixCrossLeft;
    // Takes the remaining masks, such as 5 (g0 with g2) or 12 (both cross gains).
    return PolyGain_MixGeneral;
}

void PolyGain_Apply(const PolyGainSet* set, const float* src, float* out, int frames, int add) {
    if (const PolyGainKernel k = PolyGain_Dispatch(set)) {
        k(set, src, out, frames, add);
    } else if (!add && frames > 0) {
        // A silent set still has to clear the output when overwriting; when adding, it leaves it
        // alone. The frames test keeps a negative count from becoming a huge size.
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    }
}
