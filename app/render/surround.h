// Polynomial gain kernels of the surround master: the four gains of a pan-gain matrix,
// fitted as quadratics over a sub-block from the pan law at three points, then stepped by
// forward differences while mixing, so that a moving pan needs no law evaluation per frame.
// Not the envelope walkers or drivers that cut blocks (the track mixer's).
// Real-time: no allocation or locking; called per sub-block on the mixing thread.
#pragma once

#include <cstdint>

#include "app/render/panlaw.h"

// One gain over a sub-block: order 1 constant, 2 linear, 3 quadratic, 4 cubic.
struct PolyGain {
    int32_t order;
    double value;
    double first;
    double second;
    double third;
};

// Bit n of the mask is set when gain gn is not zero; a gain whose bit is clear is constant 0.
struct PolyGainSet {
    uint32_t mask;
    PolyGain g[4];  // g0 left from left, g1 right from right, g2 right from left, g3 left from right
};

using PolyGainKernel = void (*)(const PolyGainSet* set, const float* src, float* out, int frames, int add);

// Quadratic c0 + c1 t + c2 t^2 through (t[i], v[i]); degenerate offsets fall back to a
// line from the first to the last point, or a constant when those coincide.
void SurroundMix_FitGains(const double t[3], const double v[3], double coeff[3]);
// g(t) = c0 + c1 t + c2 t^2 + c3 t^3 (count coefficients) as value and forward differences.
void PolyGain_FromCoefficients(const double* coeff, int count, PolyGain* out);
// Fits the four gains of three matrices evaluated at offsets t[0..2] of the sub-block.
void PolyGain_BuildSet(const double t[3], const PanGains gains[3], PolyGainSet* set);
// The kernel for the set's mask and orders; null for a set with no gain (mask 0).
PolyGainKernel PolyGain_Dispatch(const PolyGainSet* set);
// Mixes interleaved stereo float: out left = g0 L + g3 R, out right = g1 R + g2 L.
void PolyGain_Apply(const PolyGainSet* set, const float* src, float* out, int frames, int add);

void PolyGain_MixConstConst(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixLinearLinear(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixConstQuad(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixQuadConst(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixQuadQuad(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixCrossRight(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixCrossLeft(const PolyGainSet* set, const float* src, float* out, int frames, int add);
void PolyGain_MixGeneral(const PolyGainSet* set, const float* src, float* out, int frames, int add);
