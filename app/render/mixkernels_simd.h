// Private to the constant-gain mixing kernels: the block driver every vector variant shares.
// Each float is one multiply rounded to float and, when adding, one addition rounded to float,
// in that order and never fused, whether it falls in the head, a vector or the tail; so a
// variant equals the float reference bit for bit at any alignment and length.
// Internal linkage on purpose: each vector file compiles its own copy for its own processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/render/panlaw.h"

namespace {

// Floats [begin, end) of an interleaved stereo block: even indexes take the left gain.
template <bool Add>
inline void MixDspScaleFloats(float* out, const float* src, size_t begin, size_t end, float gl, float gr) {
    for (size_t i = begin; i < end; ++i) {
        const float v = src[i] * ((i & 1) ? gr : gl);
        out[i] = Add ? out[i] + v : v;
    }
}

// Runs step(k) over whole registers of w floats from i while they fit before n, four a pass:
// where the registers ended.
template <size_t w, class Step>
inline size_t MixDspRegisterSteps(size_t i, size_t n, Step&& step) {
    for (; i + 4 * w <= n; i += 4 * w) {
        step(i);
        step(i + w);
        step(i + 2 * w);
        step(i + 3 * w);
    }
    for (; i + w <= n; i += w) step(i);
    return i;
}

// One variant's registers: V::kWidth floats, V::Gains(even, odd) repeats the pair across the
// register, Load/Store take any alignment, Mul/Plus are the plain rounded float operations.
// The head runs float by float up to the register-size boundary of the output, so the stores
// after it are aligned; the gain register starts on the head's parity.
template <typename V, bool Add>
void MixDspScaleBlock(float* out, const float* src, int frames, float gl, float gr) {
    constexpr size_t w = V::kWidth;
    const size_t n = frames > 0 ? 2 * size_t(frames) : 0;
    const size_t toBoundary = ((~reinterpret_cast<uintptr_t>(out) + 1) % (w * sizeof(float))) / sizeof(float);
    size_t i = toBoundary < n ? toBoundary : n;
    MixDspScaleFloats<Add>(out, src, 0, i, gl, gr);
    const auto g = (i & 1) ? V::Gains(gr, gl) : V::Gains(gl, gr);
    auto step = [&](size_t k) {
        auto v = V::Mul(V::Load(src + k), g);
        if constexpr (Add) v = V::Plus(V::Load(out + k), v);
        V::Store(out + k, v);
    };
    i = MixDspRegisterSteps<w>(i, n, step);
    MixDspScaleFloats<Add>(out, src, i, n, gl, gr);
}

// Frames [begin, end) of the pan-matrix mix in float: out left = g0 L + g3 R, out right =
// g1 R + g2 L, each product rounded, then their sum, then the sum into the output. Both source
// samples are read before the frame is written, so the block may be mixed in place.
template <bool Add>
inline void MixDspPanFrames(float* out, const float* src, size_t begin, size_t end, const PanGains& g) {
    for (size_t f = begin; f < end; ++f) {
        const float l = src[2 * f], r = src[2 * f + 1];
        const float vl = g.g0 * l + g.g3 * r, vr = g.g1 * r + g.g2 * l;
        out[2 * f] = Add ? out[2 * f] + vl : vl;
        out[2 * f + 1] = Add ? out[2 * f + 1] + vr : vr;
    }
}

// The pan-matrix mix by registers: V::Swap exchanges the two floats of every frame, so one
// register of frames gives direct x (g0, g1) + swapped x (g3, g2), the same products and sum
// as the float reference. Whole frames per register (V::kWidth is even), any alignment. As in
// the two-gain block, the whole frames before the output's register-size boundary run through
// the float reference so that the stores after them are aligned (a store split across two
// cache lines costs a second one); an output whose boundary falls mid-frame stays unaligned.
// The frames after the last whole register go through the float reference too.
template <typename V, bool Add>
void MixDspPanBlock(float* out, const float* src, int frames, const PanGains& g) {
    constexpr size_t w = V::kWidth;
    const size_t n = frames > 0 ? 2 * size_t(frames) : 0;
    const size_t toBoundary = ((~reinterpret_cast<uintptr_t>(out) + 1) % (w * sizeof(float))) / sizeof(float);
    size_t i = (toBoundary & 1) ? 0 : (toBoundary < n ? toBoundary : n);
    MixDspPanFrames<Add>(out, src, 0, i / 2, g);
    const auto direct = V::Gains(g.g0, g.g1), cross = V::Gains(g.g3, g.g2);
    auto step = [&](size_t k) {
        const auto x = V::Load(src + k);
        auto v = V::Plus(V::Mul(x, direct), V::Mul(V::Swap(x), cross));
        if constexpr (Add) v = V::Plus(V::Load(out + k), v);
        V::Store(out + k, v);
    };
    i = MixDspRegisterSteps<w>(i, n, step);
    MixDspPanFrames<Add>(out, src, i / 2, n / 2, g);
}

}  // namespace
