// The windowed-sinc tap weights: the portable loop and an AVX2 variant (four taps a step, the
// table read by gathers), chosen by the processor feature word on every call.
#include "kernel/audio/sinccoef.h"

#include <cmath>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/cpuvariant.h"

#if KW_AUDIO_X86
#include <immintrin.h>
#endif

namespace kwaudio {
namespace {

inline double Weight(const double* table, double x, double scale, double limit) {
    const double u = std::fabs(x) * scale;
    if (!(u < limit)) return 0.0;
    const int i = static_cast<int>(u);
    return table[i] + (u - i) * (table[i + 1] - table[i]);
}

void WeightsPortable(const double* table, double x0, double scale, double limit, int taps, double* w) {
    double x = x0;
    for (int k = 0; k < taps; ++k, x -= 1.0) w[k] = Weight(table, x, scale, limit);
}

#if KW_AUDIO_X86
__attribute__((target("avx2"))) void WeightsAvx2(const double* table, double x0, double scale, double limit, int taps,
                                                 double* w) {
    const __m256d sign = _mm256_set1_pd(-0.0), s = _mm256_set1_pd(scale), lim = _mm256_set1_pd(limit);
    const __m256d one = _mm256_set1_pd(1.0);
    // Lane j holds the distance of tap k + j, stepped down by 1.0 at a time as the portable
    // loop steps it (four subtractions per step), so every lane rounds as that loop does.
    const double x1 = x0 - 1.0, x2 = x1 - 1.0, x3 = x2 - 1.0;
    __m256d x = _mm256_setr_pd(x0, x1, x2, x3);
    int k = 0;
    for (; k + 4 <= taps;
         k += 4, x = _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(x, one), one), one), one)) {
        const __m256d u = _mm256_mul_pd(_mm256_andnot_pd(sign, x), s);
        const __m256d inside = _mm256_cmp_pd(u, lim, _CMP_LT_OQ);
        // Taps outside the table read entry 0 and are then zeroed.
        const __m256d uu = _mm256_and_pd(u, inside);
        const __m128i i = _mm256_cvttpd_epi32(uu);
        const __m256d all = _mm256_cmp_pd(s, s, _CMP_EQ_OQ);
        const __m256d t0 = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, i, all, 8);
        const __m256d t1 = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table + 1, i, all, 8);
        const __m256d v = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_sub_pd(uu, _mm256_cvtepi32_pd(i)), _mm256_sub_pd(t1, t0)));
        _mm256_storeu_pd(w + k, _mm256_and_pd(v, inside));
    }
    double tail = _mm256_cvtsd_f64(x);
    for (; k < taps; ++k, tail -= 1.0) w[k] = Weight(table, tail, scale, limit);
}
#endif

}  // namespace

void SincWeights(const double* table, double x0, double scale, double limit, int taps, double* weights) {
#if KW_AUDIO_X86
    if (KwAudio_BestIsa() >= KWAUDIO_ISA_AVX2) {
        WeightsAvx2(table, x0, scale, limit, taps, weights);
        return;
    }
#endif
    WeightsPortable(table, x0, scale, limit, taps, weights);
}

}  // namespace kwaudio
