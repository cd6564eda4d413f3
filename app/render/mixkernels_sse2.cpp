// SSE2 variants of the constant-gain mixing kernels: two frames per step, in double
// precision so that every value equals the scalar reference's bit for bit.
// Any alignment of source and output; source and output may be the same block.
#include "app/render/mixkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

namespace {

template <bool Add>
void ScaleSse2(float* out, const float* src, int frames, double gl, double gr) {
    const __m128d g = _mm_set_pd(gr, gl);
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        const __m128 s = _mm_loadu_ps(src + 2 * i);
        __m128d lo = _mm_mul_pd(_mm_cvtps_pd(s), g);
        __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), g);
        if constexpr (Add) {
            const __m128 o = _mm_loadu_ps(out + 2 * i);
            lo = _mm_add_pd(_mm_cvtps_pd(o), lo);
            hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(o, o)), hi);
        }
        _mm_storeu_ps(out + 2 * i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    if (i < frames) {
        if constexpr (Add)
            MixDsp_ScaleAdd(out + 2 * i, src + 2 * i, frames - i, gl, gr);
        else
            MixDsp_ScaleCopy(out + 2 * i, src + 2 * i, frames - i, gl, gr);
    }
}

}  // namespace

void MixDsp_SseScaleCopy(float* out, const float* src, int frames, double gl, double gr) {
    ScaleSse2<false>(out, src, frames, gl, gr);
}
void MixDsp_SseScaleAdd(float* out, const float* src, int frames, double gl, double gr) {
    ScaleSse2<true>(out, src, frames, gl, gr);
}
#endif
