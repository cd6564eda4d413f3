// SSE2 variants of the folded crossfade loops (stereo layout, constant gain). The weights
// come from the reference's own forward differences and the mix runs in double lanes, so
// each output equals the scalar loop's bit for bit; any alignment, any count.
#include "app/render/crossfade_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <algorithm>

using namespace mixdsp_xfade;

namespace {

// Two samples as doubles.
inline __m128d Load2(const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))); }
inline __m128d Load2(const int16_t* p) {
    int32_t bits;
    __builtin_memcpy(&bits, p, sizeof bits);
    const __m128i x = _mm_cvtsi32_si128(bits);
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
}

// Writes two floats from two doubles, adding what the output held first when asked.
template <bool Add>
inline void Put2(float* out, __m128d v) {
    if constexpr (Add) v = _mm_add_pd(Load2(out), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

template <typename T, bool Stereo, bool Add>
void FoldedSse2(float* out, const T* b, const T* a, double wB, double dB, double ddB, double wA, double dA,
                double ddA, int32_t count) {
    Weights w{wA, dA, ddA, wB, dB, ddB};
    alignas(16) double wa[2 * kChunk], wb[2 * kChunk];
    for (int32_t done = 0; done < count;) {
        const int n = static_cast<int>(std::min<int32_t>(kChunk, count - done));
        float* o = out + 2 * done;
        int i = 0;
        if constexpr (Stereo) {
            const T* pa = a + 2 * done;
            const T* pb = b + 2 * done;
            w.Fill(wa, wb, n, 2);
            for (; i < n; ++i) {
                const __m128d v = _mm_add_pd(_mm_mul_pd(Load2(pa + 2 * i), _mm_load_pd(wa + 2 * i)),
                                             _mm_mul_pd(Load2(pb + 2 * i), _mm_load_pd(wb + 2 * i)));
                Put2<Add>(o + 2 * i, v);
            }
        } else {
            const T* pa = a + done;
            const T* pb = b + done;
            w.Fill(wa, wb, n, 1);
            for (; i + 2 <= n; i += 2) {
                const __m128d v = _mm_add_pd(_mm_mul_pd(Load2(pa + i), _mm_load_pd(wa + i)),
                                             _mm_mul_pd(Load2(pb + i), _mm_load_pd(wb + i)));
                Put2<Add>(o + 2 * i, _mm_unpacklo_pd(v, v));
                Put2<Add>(o + 2 * i + 2, _mm_unpackhi_pd(v, v));
            }
            for (; i < n; ++i) FoldedFrame<T, false, Add>(o, pb, pa, i, wa[i], wb[i]);
        }
        done += n;
    }
}

}  // namespace

void MixDsp_CrossfadeSse16MonoToStereo(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedSse2<int16_t, false, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSse16MonoToStereoAdd(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedSse2<int16_t, false, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSse16StereoToStereo(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedSse2<int16_t, true, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSse16StereoToStereoAdd(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedSse2<int16_t, true, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSseFloatMonoToStereo(MIXDSP_FOLDED_ARGS(float)) {
    FoldedSse2<float, false, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSseFloatMonoToStereoAdd(MIXDSP_FOLDED_ARGS(float)) {
    FoldedSse2<float, false, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSseFloatStereoToStereo(MIXDSP_FOLDED_ARGS(float)) {
    FoldedSse2<float, true, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeSseFloatStereoToStereoAdd(MIXDSP_FOLDED_ARGS(float)) {
    FoldedSse2<float, true, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
#endif
