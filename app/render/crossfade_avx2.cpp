// AVX2 variants of the folded crossfade loops (stereo layout, constant gain): four double
// lanes, weights from the reference's own forward differences, so each output equals the
// scalar loop's bit for bit. Built with -mavx2; entered only after the processor test.
#include "app/render/crossfade_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>

using namespace mixdsp_xfade;

namespace {

// Four samples as doubles.
inline __m256d Load4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
inline __m256d Load4(const int16_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

template <bool Add>
inline void Put4(float* out, __m256d v) {
    if constexpr (Add) v = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out)), v);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(v));
}

template <typename T, bool Stereo, bool Add>
void FoldedAvx2(float* out, const T* b, const T* a, double wB, double dB, double ddB, double wA, double dA,
                double ddA, int32_t count) {
    Weights w{wA, dA, ddA, wB, dB, ddB};
    alignas(32) double wa[2 * kChunk], wb[2 * kChunk];
    for (int32_t done = 0; done < count;) {
        const int n = static_cast<int>(std::min<int32_t>(kChunk, count - done));
        float* o = out + 2 * done;
        int i = 0;
        if constexpr (Stereo) {
            const T* pa = a + 2 * done;
            const T* pb = b + 2 * done;
            w.Fill(wa, wb, n, 2);
            for (; i + 2 <= n; i += 2) {
                const __m256d v = _mm256_add_pd(_mm256_mul_pd(Load4(pa + 2 * i), _mm256_load_pd(wa + 2 * i)),
                                                _mm256_mul_pd(Load4(pb + 2 * i), _mm256_load_pd(wb + 2 * i)));
                Put4<Add>(o + 2 * i, v);
            }
            for (; i < n; ++i) FoldedFrame<T, true, Add>(o, pb, pa, i, wa[2 * i], wb[2 * i]);
        } else {
            const T* pa = a + done;
            const T* pb = b + done;
            w.Fill(wa, wb, n, 1);
            for (; i + 4 <= n; i += 4) {
                const __m256d v = _mm256_add_pd(_mm256_mul_pd(Load4(pa + i), _mm256_load_pd(wa + i)),
                                                _mm256_mul_pd(Load4(pb + i), _mm256_load_pd(wb + i)));
                Put4<Add>(o + 2 * i, _mm256_permute4x64_pd(v, 0x50));      // v0 v0 v1 v1
                Put4<Add>(o + 2 * i + 4, _mm256_permute4x64_pd(v, 0xFA));  // v2 v2 v3 v3
            }
            for (; i < n; ++i) FoldedFrame<T, false, Add>(o, pb, pa, i, wa[i], wb[i]);
        }
        done += n;
    }
}

}  // namespace

void MixDsp_Crossfade16MonoToStereo_Avx2(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedAvx2<int16_t, false, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_Crossfade16MonoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedAvx2<int16_t, false, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_Crossfade16StereoToStereo_Avx2(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedAvx2<int16_t, true, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_Crossfade16StereoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(int16_t)) {
    FoldedAvx2<int16_t, true, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeFloatMonoToStereo_Avx2(MIXDSP_FOLDED_ARGS(float)) {
    FoldedAvx2<float, false, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeFloatMonoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(float)) {
    FoldedAvx2<float, false, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeFloatStereoToStereo_Avx2(MIXDSP_FOLDED_ARGS(float)) {
    FoldedAvx2<float, true, false>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
void MixDsp_CrossfadeFloatStereoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(float)) {
    FoldedAvx2<float, true, true>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
}
#endif
