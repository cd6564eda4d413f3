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

// The stereo layout: both weights and their differences stepped side by side in one register,
// two frames a pass, straight into the products. The steps are a chain of additions from frame
// to frame, which bounds the loop; weights written out ahead and read back only added to it.
template <typename T, bool Add>
void FoldedStereoAvx2(float* out, const T* b, const T* a, double wB, double dB, double ddB, double wA, double dA,
                      double ddA, int32_t count) {
    __m128d w = _mm_setr_pd(wA, wB), d = _mm_setr_pd(dA, dB);
    const __m128d dd = _mm_setr_pd(ddA, ddB);
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d w0 = w;
        w = _mm_add_pd(w, d);
        d = _mm_add_pd(d, dd);
        const __m128d w1 = w;
        w = _mm_add_pd(w, d);
        d = _mm_add_pd(d, dd);
        const __m256d wa = _mm256_setr_m128d(_mm_unpacklo_pd(w0, w0), _mm_unpacklo_pd(w1, w1));
        const __m256d wb = _mm256_setr_m128d(_mm_unpackhi_pd(w0, w0), _mm_unpackhi_pd(w1, w1));
        Put4<Add>(out + 2 * i, _mm256_add_pd(_mm256_mul_pd(Load4(a + 2 * i), wa), _mm256_mul_pd(Load4(b + 2 * i), wb)));
    }
    if (i < count) FoldedFrame<T, true, Add>(out, b, a, i, _mm_cvtsd_f64(w), _mm_cvtsd_f64(_mm_unpackhi_pd(w, w)));
}

template <typename T, bool Stereo, bool Add>
void FoldedAvx2(float* out, const T* b, const T* a, double wB, double dB, double ddB, double wA, double dA,
                double ddA, int32_t count) {
    if constexpr (Stereo) {
        FoldedStereoAvx2<T, Add>(out, b, a, wB, dB, ddB, wA, dA, ddA, count);
        return;
    }
    Weights w{wA, dA, ddA, wB, dB, ddB};
    alignas(32) double wa[kChunk], wb[kChunk];
    for (int32_t done = 0; done < count;) {
        const int n = static_cast<int>(std::min<int32_t>(kChunk, count - done));
        float* o = out + 2 * done;
        int i = 0;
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
