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

// Eight floats to doubles and back, all lanes through the zero-masked forms: the plain forms
// start from an undefined register, which GCC 12 reports as used uninitialised.
KW_AVX512 inline __m512d Widen8(const float* p) { return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p)); }
KW_AVX512 inline void Narrow8(float* p, __m512d v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(0xFF, v)); }

KW_AVX512 void Run512F32F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    if (period == 16) {
        // Mono and stereo buses (the engine's): the pattern is one step long, held in registers.
        const __m512d g0 = _mm512_loadu_pd(g), g1 = _mm512_loadu_pd(g + 8);
        for (int64_t i = 0; i < n; i += 16) {
            float* dp = reinterpret_cast<float*>(d) + i;
            const float* sp = reinterpret_cast<const float*>(s) + i;
            const __m512d a0 = _mm512_add_pd(Widen8(dp), _mm512_mul_pd(Widen8(sp), g0));
            const __m512d a1 = _mm512_add_pd(Widen8(dp + 8), _mm512_mul_pd(Widen8(sp + 8), g1));
            Narrow8(dp, a0);
            Narrow8(dp + 8, a1);
        }
        return;
    }
    int j = 0;
    for (int64_t i = 0; i < n; i += 16, j = j + 16 == period ? 0 : j + 16) {
        float* dp = reinterpret_cast<float*>(d) + i;
        const float* sp = reinterpret_cast<const float*>(s) + i;
        const __m512d a0 = _mm512_add_pd(Widen8(dp), _mm512_mul_pd(Widen8(sp), _mm512_loadu_pd(g + j)));
        const __m512d a1 = _mm512_add_pd(Widen8(dp + 8), _mm512_mul_pd(Widen8(sp + 8), _mm512_loadu_pd(g + j + 8)));
        Narrow8(dp, a0);
        Narrow8(dp + 8, a1);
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
    MixDriver<KWST_FLOAT32, KWST_FLOAT32, 16>(d, s, n, c, g, Run512F32F32, Run512F32F32Unity);
}

}  // namespace kwaudio
#endif
