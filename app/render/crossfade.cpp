// Crossfade segment kernels: the eight members, the scalar folded loops and the table.
// Weights follow wA(x) = c (1 - (x/L)^2) and wB(x) = c (1 - ((L-x)/L)^2) by double forward
// differences (two additions a frame, no drift over minutes). Real-time: no allocation.
#include "app/render/crossfade.h"

#include <algorithm>
#include <type_traits>

#include "app/render/crossfade_simd.h"

using namespace mixdsp_xfade;

namespace {

template <typename T, bool Stereo, bool Add>
void FoldedScalar(float* out, const T* b, const T* a, double wB, double dB, double ddB, double wA, double dA,
                  double ddA, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        FoldedFrame<T, Stereo, Add>(out, b, a, i, wA, wB);
        wA += dA;
        wB += dB;
        dA += ddA;
        dB += ddB;
    }
}

constexpr MixDspCrossfadeTable kScalar = {
    {FoldedScalar<int16_t, false, false>, FoldedScalar<int16_t, false, true>},
    {FoldedScalar<int16_t, true, false>, FoldedScalar<int16_t, true, true>},
    {FoldedScalar<float, false, false>, FoldedScalar<float, false, true>},
    {FoldedScalar<float, true, false>, FoldedScalar<float, true, true>},
};
#if defined(__x86_64__) || defined(__i386__)
constexpr MixDspCrossfadeTable kSse2 = {
    {MixDsp_CrossfadeSse16MonoToStereo, MixDsp_CrossfadeSse16MonoToStereoAdd},
    {MixDsp_CrossfadeSse16StereoToStereo, MixDsp_CrossfadeSse16StereoToStereoAdd},
    {MixDsp_CrossfadeSseFloatMonoToStereo, MixDsp_CrossfadeSseFloatMonoToStereoAdd},
    {MixDsp_CrossfadeSseFloatStereoToStereo, MixDsp_CrossfadeSseFloatStereoToStereoAdd},
};
constexpr MixDspCrossfadeTable kAvx2 = {
    {MixDsp_Crossfade16MonoToStereo_Avx2, MixDsp_Crossfade16MonoToStereoAdd_Avx2},
    {MixDsp_Crossfade16StereoToStereo_Avx2, MixDsp_Crossfade16StereoToStereoAdd_Avx2},
    {MixDsp_CrossfadeFloatMonoToStereo_Avx2, MixDsp_CrossfadeFloatMonoToStereoAdd_Avx2},
    {MixDsp_CrossfadeFloatStereoToStereo_Avx2, MixDsp_CrossfadeFloatStereoToStereoAdd_Avx2},
};
constexpr const MixDspCrossfadeTable* kByIsa[KWAUDIO_ISA_COUNT] = {&kScalar, &kSse2, &kAvx2};
#else
constexpr const MixDspCrossfadeTable* kByIsa[KWAUDIO_ISA_COUNT] = {&kScalar, nullptr, nullptr};
#endif

// A stepped gain: value, first and second difference.
struct Stepped {
    double g = 1.0, d1 = 0.0, d2 = 0.0;
    void Step() {
        g += d1;
        d1 += d2;
    }
};

Stepped FromRecord(const GainRamp* r) {
    Stepped s;
    s.g = 1.0;  // the crossfade kernels ramp at scale 1
    MixDsp_RampFromEnvelope(&s.g, &s.d1, &s.d2, r);
    return s;
}

// Mixed value of one channel pair member (mono sources: the one value) before the gain.
template <typename T, bool SrcStereo>
inline double Mixed(const T* a, const T* b, uint32_t i, int ch, double wA, double wB) {
    if constexpr (SrcStereo)
        return Sample(a[2 * i + ch]) * wA + Sample(b[2 * i + ch]) * wB;
    else
        return Sample(a[i]) * wA + Sample(b[i]) * wB;
}

template <typename T, bool SrcStereo, bool OutStereo>
uint32_t Crossfade(const T* a, uint32_t start, uint32_t end, uint32_t x0, uint32_t total, float* out, const T* b,
                   const GainRamp* gainA, const GainRamp* gainB, int overwrite, double shape = 1.0) {
    if (start >= end) return 1;
    constexpr double c = std::is_same_v<T, int16_t> ? 1.0 / 32768.0 : 1.0;
    // A crossfade of no frames would divide by zero; the engine never asks for one, and one
    // frame is the nearest meaningful length.
    const double L = total ? static_cast<double>(total) : 1.0;
    const double xa = static_cast<double>(x0);
    const double ya = static_cast<double>(static_cast<uint32_t>(total - x0));
    const double k = -c / (L * L);
    double wA = c + k * xa * xa, dA = k * ((xa + 1.0) * (xa + 1.0) - xa * xa), ddA = 2.0 * k;
    double wB = c + k * ya * ya, dB = k * ((ya - 1.0) * (ya - 1.0) - ya * ya), ddB = 2.0 * k;
    if (shape != 1.0) {
        // The linear law plus `shape` times the parabolic law's bulge u (1 - u), u = x / L:
        // wA = c (1 + (s - 1) u - s u^2), wB = c ((1 + s) u - s u^2), still quadratic, so the
        // same forward differences step them.
        const double s = std::clamp(shape, 0.0, 1.0), q = -c * s / (L * L);
        wA = c + c * (s - 1.0) * xa / L + q * xa * xa;
        dA = c * (s - 1.0) / L + q * (2.0 * xa + 1.0);
        wB = c * (1.0 + s) * xa / L + q * xa * xa;
        dB = c * (1.0 + s) / L + q * (2.0 * xa + 1.0);
        ddA = ddB = 2.0 * q;
    }
    const bool add = overwrite == 0;
    const uint32_t count = end - start;

    const bool twoRecords = OutStereo && gainA && gainB;
    const bool ramped = twoRecords ? (gainA->length > 0 || gainB->length > 0) : (gainA && gainA->length > 0);
    if (!ramped && OutStereo && !twoRecords) {
        // One constant gain on the stereo layout: fold it into the weights, then the table.
        const double g = gainA ? static_cast<double>(gainA->startGain) : 1.0;
        if (g != 1.0) {
            wA *= g;
            dA *= g;
            ddA *= g;
            wB *= g;
            dB *= g;
            ddB *= g;
        }
        const MixDspCrossfadeTable& t = MixDsp_CrossfadeActive();
        constexpr uint32_t ch = SrcStereo ? 2 : 1;
        const int32_t n = static_cast<int32_t>(count);
        if constexpr (std::is_same_v<T, int16_t>)
            (SrcStereo ? t.stereo16 : t.mono16)[add](out + 2 * start, b + ch * start, a + ch * start, wB, dB, ddB, wA,
                                                     dA, ddA, n);
        else
            (SrcStereo ? t.stereoFloat : t.monoFloat)[add](out + 2 * start, b + ch * start, a + ch * start, wB, dB,
                                                           ddB, wA, dA, ddA, n);
        return 1;
    }

    Stepped left, right;
    if (twoRecords && ramped) {
        left = FromRecord(gainA);
        right = FromRecord(gainB);
    } else if (twoRecords) {
        left.g = gainA->startGain;
        right.g = gainB->startGain;
    } else if (ramped) {
        left = right = FromRecord(gainA);
    } else {
        left.g = right.g = gainA ? static_cast<double>(gainA->startGain) : 1.0;  // mono layout
    }
    for (uint32_t i = start; i < end; ++i) {
        if constexpr (OutStereo) {
            const double l = Mixed<T, SrcStereo>(a, b, i, 0, wA, wB);
            const double r = SrcStereo ? Mixed<T, SrcStereo>(a, b, i, 1, wA, wB) : l;
            Store(out + 2 * i, left.g * l, add);
            Store(out + 2 * i + 1, right.g * r, add);
            right.Step();
        } else {
            double v = Mixed<T, SrcStereo>(a, b, i, 0, wA, wB);
            if constexpr (SrcStereo) v += Mixed<T, SrcStereo>(a, b, i, 1, wA, wB);  // summed, not averaged
            Store(out + i, left.g * v, add);
        }
        left.Step();
        wA += dA;
        wB += dB;
        dA += ddA;
        dB += ddB;
    }
    return 1;
}

}  // namespace

const MixDspCrossfadeTable* MixDsp_CrossfadeTableFor(int isa) { return KwAudio_TableFor(kByIsa, isa); }

// The reference first, replaced once by the best variant.
const MixDspCrossfadeTable& MixDsp_CrossfadeActive() {
    static const MixDspCrossfadeTable active = KwAudio_ActiveTable(kByIsa);
    return active;
}

uint32_t MixDsp_Crossfade16MonoToStereo(MIXDSP_CROSSFADE_ARGS(int16_t)) {
    return Crossfade<int16_t, false, true>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_Crossfade16StereoToStereo(MIXDSP_CROSSFADE_ARGS(int16_t)) {
    return Crossfade<int16_t, true, true>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_CrossfadeFloatMonoToStereo(MIXDSP_CROSSFADE_ARGS(float)) {
    return Crossfade<float, false, true>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_CrossfadeFloatStereoToStereo(MIXDSP_CROSSFADE_ARGS(float)) {
    return Crossfade<float, true, true>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_Crossfade16MonoToMono(MIXDSP_CROSSFADE_ARGS(int16_t)) {
    return Crossfade<int16_t, false, false>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_Crossfade16StereoToMono(MIXDSP_CROSSFADE_ARGS(int16_t)) {
    return Crossfade<int16_t, true, false>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_CrossfadeFloatMonoToMono(MIXDSP_CROSSFADE_ARGS(float)) {
    return Crossfade<float, false, false>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}
uint32_t MixDsp_CrossfadeFloatStereoToMono(MIXDSP_CROSSFADE_ARGS(float)) {
    return Crossfade<float, true, false>(a, start, end, x0, total, out, b, gainA, gainB, overwrite);
}

uint32_t MixDsp_CrossfadeShaped(const void* a, const void* b, uint32_t start, uint32_t end, uint32_t x0, uint32_t total,
                                float* out, bool sixteenBit, bool stereoSource, bool stereoOutput,
                                const GainRamp* gainA, const GainRamp* gainB, int overwrite, double shape) {
    const auto *a16 = static_cast<const int16_t*>(a), *b16 = static_cast<const int16_t*>(b);
    const auto *af = static_cast<const float*>(a), *bf = static_cast<const float*>(b);
    if (stereoOutput) {
        if (sixteenBit)
            return stereoSource ? Crossfade<int16_t, true, true>(a16, start, end, x0, total, out, b16, gainA, gainB,
                                                                 overwrite, shape)
                                : Crossfade<int16_t, false, true>(a16, start, end, x0, total, out, b16, gainA, gainB,
                                                                  overwrite, shape);
        return stereoSource
                   ? Crossfade<float, true, true>(af, start, end, x0, total, out, bf, gainA, gainB, overwrite, shape)
                   : Crossfade<float, false, true>(af, start, end, x0, total, out, bf, gainA, gainB, overwrite, shape);
    }
    if (sixteenBit)
        return stereoSource
                   ? Crossfade<int16_t, true, false>(a16, start, end, x0, total, out, b16, gainA, gainB, overwrite, shape)
                   : Crossfade<int16_t, false, false>(a16, start, end, x0, total, out, b16, gainA, gainB, overwrite,
                                                      shape);
    return stereoSource
               ? Crossfade<float, true, false>(af, start, end, x0, total, out, bf, gainA, gainB, overwrite, shape)
               : Crossfade<float, false, false>(af, start, end, x0, total, out, bf, gainA, gainB, overwrite, shape);
}
