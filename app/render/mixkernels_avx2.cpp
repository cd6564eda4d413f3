// AVX2 variants of the constant-gain mixing kernels: four frames per step, in double
// precision so that every value equals the scalar reference's bit for bit.
// Built with -mavx2 (and no fused multiply-add); only called after the processor test.
#include "app/render/mixkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

template <bool Add>
void ScaleAvx2(float* out, const float* src, int frames, double gl, double gr) {
    const __m256d g = _mm256_set_pd(gr, gl, gr, gl);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m256 s = _mm256_loadu_ps(src + 2 * i);
        __m256d lo = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(s)), g);
        __m256d hi = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(s, 1)), g);
        if constexpr (Add) {
            const __m256 o = _mm256_loadu_ps(out + 2 * i);
            lo = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(o)), lo);
            hi = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(o, 1)), hi);
        }
        _mm256_storeu_ps(out + 2 * i, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
    }
    if (i < frames) {
        if constexpr (Add)
            MixDsp_SseScaleAdd(out + 2 * i, src + 2 * i, frames - i, gl, gr);
        else
            MixDsp_SseScaleCopy(out + 2 * i, src + 2 * i, frames - i, gl, gr);
    }
}

}  // namespace

void MixDsp_ScaleCopy_Avx2(float* out, const float* src, int frames, double gl, double gr) {
    ScaleAvx2<false>(out, src, frames, gl, gr);
}
void MixDsp_ScaleAdd_Avx2(float* out, const float* src, int frames, double gl, double gr) {
    ScaleAvx2<true>(out, src, frames, gl, gr);
}
#endif
