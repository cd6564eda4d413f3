// Copy and resampling segment kernels. Gains carry the 1/32768 of 16-bit sources, so a
// sample is multiplied once; arithmetic in double, one rounding to float per stored value.
// Real-time: pure loops, no allocation; the resampling position of every frame is its span
// position times the step, never a running sum.
#include "app/render/segment_resample.h"

#include <cmath>
#include <type_traits>

namespace {

template <typename T>
constexpr double Scale() {
    return std::is_same_v<T, int16_t> ? 1.0 / 32768.0 : 1.0;
}

inline void Store(float* out, double v, bool add) {
    *out = add ? static_cast<float>(static_cast<double>(*out) + v) : static_cast<float>(v);
}

struct Stepped {
    double g = 1.0, d1 = 0.0, d2 = 0.0;
    void Step() {
        g += d1;
        d1 += d2;
    }
};

Stepped FromRecord(const GainRamp* r, double scale) {
    Stepped s;
    s.g = scale;
    MixDsp_RampFromEnvelope(&s.g, &s.d1, &s.d2, r);
    return s;
}

// The gain path every member shares: two records (stereo layout), one ramp, or a constant.
struct Gains {
    Stepped left, right;
    Gains(const GainRamp* gainA, const GainRamp* gainB, bool stereoOut, double scale) {
        if (stereoOut && gainA && gainB) {
            if (gainA->length > 0 || gainB->length > 0) {
                left = FromRecord(gainA, scale);
                right = FromRecord(gainB, scale);
            } else {
                left.g = gainA->startGain * scale;
                right.g = gainB->startGain * scale;
            }
        } else if (gainA && gainA->length > 0) {
            left = right = FromRecord(gainA, scale);
        } else {
            left.g = right.g = gainA ? gainA->startGain * scale : scale;
        }
    }
    void Step() {
        left.Step();
        right.Step();
    }
    // Whether stepping leaves both gains as they are: no differences, and no -0.0 gain (the
    // first step would make it +0.0 and flip the sign of zero products).
    bool Constant() const {
        const auto still = [](const Stepped& s) {
            return s.d1 == 0.0 && s.d2 == 0.0 && !(s.g == 0.0 && std::signbit(s.g));
        };
        return still(left) && still(right);
    }
};

// The copy at constant gains: the same products and roundings as the stepped loop without its
// chain of additions from frame to frame, so the compiler can take several frames a step.
template <typename T, bool SrcStereo, bool OutStereo, bool Add>
void CopyConstant(const T* src, uint32_t start, uint32_t end, float* out, double gl, double gr) {
    for (uint32_t i = start; i < end; ++i) {
        const double l = SrcStereo ? src[2 * static_cast<size_t>(i)] : src[i];
        const double r = SrcStereo ? src[2 * static_cast<size_t>(i) + 1] : l;
        if constexpr (OutStereo) {
            Store(out + 2 * static_cast<size_t>(i), gl * l, Add);
            Store(out + 2 * static_cast<size_t>(i) + 1, gr * r, Add);
        } else {
            Store(out + i, SrcStereo ? gl * l + gl * r : gl * l, Add);
        }
    }
}

template <typename T, bool SrcStereo, bool OutStereo>
uint32_t Copy(const T* src, uint32_t start, uint32_t end, float* out, const GainRamp* gainA, const GainRamp* gainB,
              int overwrite) {
    Gains g(gainA, gainB, OutStereo, Scale<T>());
    const bool add = overwrite == 0;
    if (g.Constant()) {
        (add ? CopyConstant<T, SrcStereo, OutStereo, true> : CopyConstant<T, SrcStereo, OutStereo, false>)(
            src, start, end, out, g.left.g, g.right.g);
        return 1;
    }
    for (uint32_t i = start; i < end; ++i) {
        const double l = SrcStereo ? src[2 * static_cast<size_t>(i)] : src[i];
        const double r = SrcStereo ? src[2 * static_cast<size_t>(i) + 1] : l;
        if constexpr (OutStereo) {
            Store(out + 2 * static_cast<size_t>(i), g.left.g * l, add);
            Store(out + 2 * static_cast<size_t>(i) + 1, g.right.g * r, add);
        } else {
            Store(out + i, SrcStereo ? g.left.g * l + g.left.g * r : g.left.g * l, add);
        }
        g.Step();
    }
    return 1;
}

template <typename T>
inline double Lerp(const T* s, int64_t k, size_t stride, size_t ch, double frac) {
    const T lo = s[static_cast<size_t>(k) * stride + ch];
    const T hi = s[(static_cast<size_t>(k) + 1) * stride + ch];
    if constexpr (std::is_same_v<T, int16_t>)
        return lo + frac * static_cast<double>(static_cast<int32_t>(hi) - static_cast<int32_t>(lo));  // exact
    else
        return lo + frac * (static_cast<double>(hi) - static_cast<double>(lo));
}

template <typename T, bool SrcStereo>
uint32_t Resample(const T* src, uint32_t start, uint32_t end, uint32_t spanPos, uint32_t spanLen, uint32_t srcLen,
                  float* out, const GainRamp* gainA, const GainRamp* gainB, int overwrite) {
    if (start >= end || spanLen == 0) return 1;  // a span of no frames plays nothing
    Gains g(gainA, gainB, true, Scale<T>());
    const bool add = overwrite == 0;
    const double step = static_cast<double>(srcLen) / static_cast<double>(spanLen);
    constexpr size_t stride = SrcStereo ? 2 : 1;
    for (uint32_t i = start; i < end; ++i) {
        // The position of span frame p is p x step, whatever frame the call began at: a render
        // never depends on where its blocks fall.
        const double pos = static_cast<double>(uint64_t(spanPos) + (i - start)) * step;
        // pos - 0.5 to nearest (halves to even): the integer part for every fractional
        // position; at whole odd positions frac is 1 and the upper sample is taken exactly.
        const double k = std::nearbyint(pos - 0.5);
        const double frac = pos - k;
        const int64_t ki = static_cast<int64_t>(k);
        const double l = Lerp(src, ki, stride, 0, frac);
        const double r = SrcStereo ? Lerp(src, ki, stride, 1, frac) : l;
        Store(out + 2 * static_cast<size_t>(i), g.left.g * l, add);
        Store(out + 2 * static_cast<size_t>(i) + 1, g.right.g * r, add);
        g.Step();
    }
    return 1;
}

}  // namespace

uint32_t MixDsp_Copy16MonoToStereo(MIXDSP_COPY_ARGS(int16_t)) {
    (void)rampPos, (void)rampTotal;
    return Copy<int16_t, false, true>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_Copy16StereoToStereo(MIXDSP_COPY_ARGS(int16_t)) {
    (void)rampPos, (void)rampTotal;
    return Copy<int16_t, true, true>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_CopyFloatMonoToStereo(MIXDSP_COPY_ARGS(float)) {
    (void)rampPos, (void)rampTotal;
    return Copy<float, false, true>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_CopyFloatStereoToStereo(MIXDSP_COPY_ARGS(float)) {
    (void)rampPos, (void)rampTotal;
    return Copy<float, true, true>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_Copy16MonoToMono(MIXDSP_COPY_ARGS(int16_t)) {
    (void)rampPos, (void)rampTotal;
    return Copy<int16_t, false, false>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_Copy16StereoToMono(MIXDSP_COPY_ARGS(int16_t)) {
    (void)rampPos, (void)rampTotal;
    return Copy<int16_t, true, false>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_CopyFloatMonoToMono(MIXDSP_COPY_ARGS(float)) {
    (void)rampPos, (void)rampTotal;
    return Copy<float, false, false>(src, start, end, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_CopyFloatStereoToMono(MIXDSP_COPY_ARGS(float)) {
    (void)rampPos, (void)rampTotal;
    return Copy<float, true, false>(src, start, end, out, gainA, gainB, overwrite);
}

uint32_t MixDsp_Resample16MonoToStereo(MIXDSP_RESAMPLE_ARGS(int16_t)) {
    return Resample<int16_t, false>(src, start, end, spanPos, spanLen, srcLen, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_Resample16StereoToStereo(MIXDSP_RESAMPLE_ARGS(int16_t)) {
    return Resample<int16_t, true>(src, start, end, spanPos, spanLen, srcLen, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_ResampleFloatMonoToStereo(MIXDSP_RESAMPLE_ARGS(float)) {
    return Resample<float, false>(src, start, end, spanPos, spanLen, srcLen, out, gainA, gainB, overwrite);
}
uint32_t MixDsp_ResampleFloatStereoToStereo(MIXDSP_RESAMPLE_ARGS(float)) {
    return Resample<float, true>(src, start, end, spanPos, spanLen, srcLen, out, gainA, gainB, overwrite);
}
