// AVX-512 variant of the float bus pair, the one the engine's buses and the bus mix callback
// run for every source: sixteen samples per step, eight doubles per register, the same
// products and sums as the portable kernel (no FMA), so the results are identical. The AVX2
// form is bound by its float/double conversions; the wide registers halve their count. Chosen
// only when the kernel reports AVX-512 registers usable.
#include "kernel/audio/mix_simd.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#define KW_AVX512 __attribute__((target("avx512f")))

namespace kwaudio {
namespace {

KW_AVX512 void Run512F32F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    int j = 0;
    for (int64_t i = 0; i < n; i += 16, j = j + 16 == period ? 0 : j + 16) {
        float* dp = reinterpret_cast<float*>(d) + i;
        const float* sp = reinterpret_cast<const float*>(s) + i;
        const __m512d x0 = _mm512_cvtps_pd(_mm256_loadu_ps(sp)), x1 = _mm512_cvtps_pd(_mm256_loadu_ps(sp + 8));
        __m512d a0 = _mm512_cvtps_pd(_mm256_loadu_ps(dp)), a1 = _mm512_cvtps_pd(_mm256_loadu_ps(dp + 8));
        a0 = _mm512_add_pd(a0, _mm512_mul_pd(x0, _mm512_loadu_pd(g + j)));
        a1 = _mm512_add_pd(a1, _mm512_mul_pd(x1, _mm512_loadu_pd(g + j + 8)));
        _mm256_storeu_ps(dp, _mm512_cvtpd_ps(a0));
        _mm256_storeu_ps(dp + 8, _mm512_cvtpd_ps(a1));
    }
}

// Every gain exactly 1.0: the double sum of two floats rounds to float as the float sum does
// (53 bits hold every such sum to within the rounding the float step needs), so a float add
// gives the portable kernel's bytes, NaN and infinity included.
KW_AVX512 void Run512F32F32Unity(uint8_t* d, const uint8_t* s, int64_t n, const double*, int) {
    for (int64_t i = 0; i < n; i += 16) {
        float* dp = reinterpret_cast<float*>(d) + i;
        _mm512_storeu_ps(dp, _mm512_add_ps(_mm512_loadu_ps(dp), _mm512_loadu_ps(reinterpret_cast<const float*>(s) + i)));
    }
}

}  // namespace

void MixF32F32_Avx512(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_FLOAT32, KWST_FLOAT32>(d, s, n, c, g, 16, Run512F32F32, Run512F32F32Unity);
}

}  // namespace kwaudio
#endif
