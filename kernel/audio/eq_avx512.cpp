// AVX-512 runner of the equaliser for stereo blocks with up to four active bands: every band of
// both channels in one register of eight double lanes [band 0 L, band 0 R, band 1 L, ...,
// band 3 R]. Band k works kEqSkew samples behind band k - 1 and takes its input from the
// register in which band k - 1 left its output kEqSkew steps earlier, rounded to the block's
// type as the portable runner leaves it in memory: the source is read once, the destination
// written once, and the path from one band's output into the next band's recurrence is spread
// over kEqSkew steps, so a step is bounded by a band's own recurrence (a multiply and two adds)
// alone. Every lane computes the portable step's operations in its order (no fused multiply-add;
// the band types chosen by lane masks, or none where every band is a peak), so the results are
// the same bit for bit.
#include "kernel/audio/convert_internal.h"
#include "kernel/audio/eq_kernels.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#include <cstdint>
#include <utility>

// The whole runner, lambdas included, is compiled for AVX-512F; only the caller's check of the
// processor lets it run. That instruction set brings fused multiply-adds, which would round
// differently from the reference: no contraction.
#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=off")

namespace kwaudio {
namespace eq512 {
namespace {

// Steps between a band and the next: enough to cover an output's rounding and its move into
// the next band's lanes while the recurrences run.
constexpr int kEqSkew = 5;

// The zero-masking forms with every lane set stand for the plain conversions, whose GCC 12
// definitions start from an uninitialised register and warn.
constexpr __mmask8 kAll = 0xFF;

// Coefficients and delay values of all lanes, and the lane masks of the band types.
struct EqLaneSet {
    __m512d ig, a0, a1, d0, d1;
    __mmask8 peak;      // w adds a1 d1, and the output takes d1 instead of d0
    __mmask8 subtract;  // the output subtracts its delay value (peak, high shelf)
};

// One stereo frame as doubles in the two low lanes (float pairs move through the 64-bit
// vector types, which may alias any sample).
inline __m128d EqLoadFrame(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline __m128d EqLoadFrame(const double* p) { return _mm_loadu_pd(p); }

// The two lanes of band J as a stereo frame of the block's type.
template <int J>
inline void EqStoreFrame(float* p, __m256 y) {
    const __m128 half = J < 2 ? _mm256_castps256_ps128(y) : _mm256_extractf128_ps(y, 1);
    if constexpr (J % 2 == 0) _mm_storel_pi(reinterpret_cast<__m64*>(p), half);
    else _mm_storeh_pi(reinterpret_cast<__m64*>(p), half);
}
template <int J>
inline void EqStoreFrame(double* p, __m512d y) {
    const __m256d quarter = _mm512_maskz_extractf64x4_pd(kAll, y, J / 2);
    _mm_storeu_pd(p, J % 2 == 0 ? _mm256_castpd256_pd128(quarter) : _mm256_extractf128_pd(quarter, 1));
}

// One step of every lane. `carry` holds the outputs of kEqSkew steps ago, rounded to T; on
// return it holds this step's. `in` is band 0's frame (null: none left), `out` the frame the
// last band finishes (null: none yet). With kEdge only the `live` lanes keep their new state.
// kPeaks: every band is a peak, so no lane needs a type mask.
template <bool kEdge, int B, bool kPeaks, typename T>
[[gnu::always_inline]] inline void EqStep(EqLaneSet& s, __m512d& carry, const T* in, T* out, __mmask8 live) {
    const __m128d frame = !kEdge || in ? EqLoadFrame(in) : _mm_setzero_pd();
    // Lanes 0 and 1 take the new frame, lanes 2.. the previous band's outputs.
    const __m512i shift = _mm512_setr_epi64(8, 9, 0, 1, 2, 3, 4, 5);
    const __m512d x = _mm512_permutex2var_pd(carry, shift, _mm512_castpd128_pd512(frame));
    const __m512d t = _mm512_add_pd(_mm512_mul_pd(s.ig, x), _mm512_mul_pd(s.a0, s.d0));
    __m512d w, y;
    if constexpr (kPeaks) {
        w = _mm512_add_pd(t, _mm512_mul_pd(s.a1, s.d1));
        y = _mm512_sub_pd(_mm512_add_pd(x, w), s.d1);
    } else {
        w = _mm512_mask_add_pd(t, s.peak, t, _mm512_mul_pd(s.a1, s.d1));
        const __m512d sum = _mm512_add_pd(x, w);
        const __m512d e = _mm512_mask_blend_pd(s.peak, s.d0, s.d1);
        y = _mm512_mask_sub_pd(_mm512_add_pd(sum, e), s.subtract, sum, e);
    }
    if constexpr (kEdge) {
        s.d1 = _mm512_mask_mov_pd(s.d1, live, s.d0);
        s.d0 = _mm512_mask_mov_pd(s.d0, live, w);
    } else {
        s.d1 = s.d0;
        s.d0 = w;
    }
    if constexpr (sizeof(T) == 4) {
        const __m256 rounded = _mm512_maskz_cvtpd_ps(kAll, y);
        if (!kEdge || out) EqStoreFrame<B - 1>(out, rounded);
        carry = _mm512_maskz_cvtps_pd(kAll, rounded);
    } else {
        if (!kEdge || out) EqStoreFrame<B - 1>(out, y);
        carry = y;
    }
}

template <int B, bool kPeaks, typename T>
void EqRun(EqStereoLanes& v, T* dst, const T* src, int32_t frames) {
    constexpr int64_t lag = int64_t(kEqSkew) * (B - 1);
    const int64_t total = int64_t(frames) + lag;  // steps in all
    EqLaneSet s;
    s.ig = _mm512_loadu_pd(&v.ig[0][0]);
    s.a0 = _mm512_loadu_pd(&v.a0[0][0]);
    s.a1 = _mm512_loadu_pd(&v.a1[0][0]);
    s.d0 = _mm512_loadu_pd(&v.d0[0][0]);
    s.d1 = _mm512_loadu_pd(&v.d1[0][0]);
    s.peak = s.subtract = 0;
    for (int k = 0; k < B; ++k) {
        if (v.type[k] == KWEQ_PEAK) s.peak |= __mmask8(3u << (2 * k));
        if (v.type[k] != KWEQ_LOWSHELF) s.subtract |= __mmask8(3u << (2 * k));
    }
    __m512d carry[kEqSkew];
    for (auto& c : carry) c = _mm512_setzero_pd();
    // Steps where some band has no sample (the first and last lag steps, and short blocks).
    auto edge = [&](int64_t t, __m512d& c) __attribute__((always_inline)) {
        __mmask8 live = 0;
        for (int k = 0; k < B; ++k) {
            const int64_t i = t - int64_t(kEqSkew) * k;
            if (i >= 0 && i < frames) live |= __mmask8(3u << (2 * k));
        }
        const int64_t o = t - lag;
        EqStep<true, B, kPeaks>(s, c, t < frames ? src + 2 * t : nullptr, o >= 0 && o < frames ? dst + 2 * o : nullptr, live);
    };
    // Steps go in groups of kEqSkew so that step t always uses carry[t % kEqSkew] by a constant
    // index; lag is a multiple of kEqSkew. Everything is inlined: a state that escaped into a
    // call would live in memory and lengthen every step's recurrence by a store and a load.
    auto edges = [&]<int... J>(int64_t t, int64_t end, std::integer_sequence<int, J...>) __attribute__((always_inline)) {
        for (; t < end; t += kEqSkew) ((t + J < end ? edge(t + J, carry[J]) : void()), ...);
    };
    auto steady = [&]<int... J>(int64_t t, int64_t end, std::integer_sequence<int, J...>) __attribute__((always_inline)) {
        for (; t + kEqSkew <= end; t += kEqSkew)
            (EqStep<false, B, kPeaks>(s, carry[J], src + 2 * (t + J), dst + 2 * (t + J - lag), 0xFF), ...);
        return t;
    };
    constexpr auto group = std::make_integer_sequence<int, kEqSkew>();
    const int64_t head = lag < total ? lag : total;
    edges(0, head, group);
    const int64_t t = steady(head, frames, group);
    edges(t, total, group);
    _mm512_storeu_pd(&v.d0[0][0], s.d0);
    _mm512_storeu_pd(&v.d1[0][0], s.d1);
}

template <int B, typename T>
void EqRunTypes(EqStereoLanes& v, T* dst, const T* src, int32_t frames) {
    bool peaks = true;
    for (int k = 0; k < B; ++k) peaks = peaks && v.type[k] == KWEQ_PEAK;
    if (peaks) EqRun<B, true>(v, dst, src, frames);
    else EqRun<B, false>(v, dst, src, frames);
}

template <typename T>
void EqDispatch(EqStereoLanes& v, T* dst, const T* src, int32_t frames) {
    if (frames <= 0) return;
    switch (v.bands) {
        case 1: EqRunTypes<1>(v, dst, src, frames); break;
        case 2: EqRunTypes<2>(v, dst, src, frames); break;
        case 3: EqRunTypes<3>(v, dst, src, frames); break;
        case 4: EqRunTypes<4>(v, dst, src, frames); break;
        default: break;
    }
}

}  // namespace
}  // namespace eq512

template <>
void EqRunStereo_Avx512<float>(EqStereoLanes& v, float* dst, const float* src, int32_t frames) {
    eq512::EqDispatch(v, dst, src, frames);
}
template <>
void EqRunStereo_Avx512<double>(EqStereoLanes& v, double* dst, const double* src, int32_t frames) {
    eq512::EqDispatch(v, dst, src, frames);
}

}  // namespace kwaudio

#pragma GCC pop_options
#endif
