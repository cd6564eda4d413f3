// AVX2 variants of the hot mix pairs: eight samples per step, four doubles per register, the
// same products and sums as the portable kernels, so the results are identical. Built with a
// per-function target (no FMA: a fused multiply-add would round differently) and chosen only
// when the processor and OS support AVX2.
#include "kernel/audio/mix_simd.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#define KW_AVX2 __attribute__((target("avx2")))

namespace kwaudio {
namespace {

// Eight int16 from memory as two groups of four doubles.
KW_AVX2 inline void Load8x16(const void* p, __m256d* lo, __m256d* hi) {
    const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(p));
    *lo = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
    *hi = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)));
}

KW_AVX2 inline void Load8xF32(const float* p, __m256d* lo, __m256d* hi) {
    *lo = _mm256_cvtps_pd(_mm_loadu_ps(p));
    *hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));
}

// (x * g) * 32768, NaN to 0, clamped to the 16-bit range and truncated: four int32.
KW_AVX2 inline __m128i Quantize16(__m256d x, __m256d g) {
    __m256d y = _mm256_mul_pd(_mm256_mul_pd(x, g), _mm256_set1_pd(32768.0));
    y = _mm256_and_pd(y, _mm256_cmp_pd(y, y, _CMP_ORD_Q));
    y = _mm256_min_pd(_mm256_max_pd(y, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
    return _mm256_cvttpd_epi32(y);
}

KW_AVX2 inline void AddStore16(uint8_t* d, __m128i t0, __m128i t1) {
    auto* dp = reinterpret_cast<__m128i*>(d);
    const __m128i v = _mm_loadu_si128(dp);
    const __m128i s0 = _mm_add_epi32(_mm_cvtepi16_epi32(v), t0);
    const __m128i s1 = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)), t1);
    _mm_storeu_si128(dp, _mm_packs_epi32(s0, s1));
}

KW_AVX2 void RunF32F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    int j = 0;
    for (int64_t i = 0; i < n; i += 8, j = j + 8 == period ? 0 : j + 8) {
        __m256d x0, x1, a0, a1;
        float* dp = reinterpret_cast<float*>(d) + i;
        Load8xF32(reinterpret_cast<const float*>(s) + i, &x0, &x1);
        Load8xF32(dp, &a0, &a1);
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(x0, _mm256_loadu_pd(g + j)));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(x1, _mm256_loadu_pd(g + j + 4)));
        _mm_storeu_ps(dp, _mm256_cvtpd_ps(a0));
        _mm_storeu_ps(dp + 4, _mm256_cvtpd_ps(a1));
    }
}

// Every gain exactly 1.0: a float add gives the double sum's float (see the AVX-512 form).
KW_AVX2 void RunF32F32Unity(uint8_t* d, const uint8_t* s, int64_t n, const double*, int) {
    for (int64_t i = 0; i < n; i += 8) {
        float* dp = reinterpret_cast<float*>(d) + i;
        _mm256_storeu_ps(dp, _mm256_add_ps(_mm256_loadu_ps(dp), _mm256_loadu_ps(reinterpret_cast<const float*>(s) + i)));
    }
}

KW_AVX2 void RunF32P16(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    const __m256d inv = _mm256_set1_pd(1.0 / 32768.0);
    int j = 0;
    for (int64_t i = 0; i < n; i += 8, j = j + 8 == period ? 0 : j + 8) {
        __m256d x0, x1, a0, a1;
        float* dp = reinterpret_cast<float*>(d) + i;
        Load8x16(s + 2 * i, &x0, &x1);
        Load8xF32(dp, &a0, &a1);
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_mul_pd(x0, inv), _mm256_loadu_pd(g + j)));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_mul_pd(x1, inv), _mm256_loadu_pd(g + j + 4)));
        _mm_storeu_ps(dp, _mm256_cvtpd_ps(a0));
        _mm_storeu_ps(dp + 4, _mm256_cvtpd_ps(a1));
    }
}

KW_AVX2 void RunP16F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    int j = 0;
    for (int64_t i = 0; i < n; i += 8, j = j + 8 == period ? 0 : j + 8) {
        __m256d x0, x1;
        Load8xF32(reinterpret_cast<const float*>(s) + i, &x0, &x1);
        AddStore16(d + 2 * i, Quantize16(x0, _mm256_loadu_pd(g + j)), Quantize16(x1, _mm256_loadu_pd(g + j + 4)));
    }
}

KW_AVX2 void RunP16P16(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    const __m256d inv = _mm256_set1_pd(1.0 / 32768.0);
    int j = 0;
    for (int64_t i = 0; i < n; i += 8, j = j + 8 == period ? 0 : j + 8) {
        __m256d x0, x1;
        Load8x16(s + 2 * i, &x0, &x1);
        AddStore16(d + 2 * i, Quantize16(_mm256_mul_pd(x0, inv), _mm256_loadu_pd(g + j)),
                   Quantize16(_mm256_mul_pd(x1, inv), _mm256_loadu_pd(g + j + 4)));
    }
}

// Every gain exactly 1.0: the exact path is a saturating add.
KW_AVX2 void RunP16P16Unity(uint8_t* d, const uint8_t* s, int64_t n, const double*, int) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        auto* dp = reinterpret_cast<__m256i*>(d + 2 * i);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
        _mm256_storeu_si256(dp, _mm256_adds_epi16(_mm256_loadu_si256(dp), x));
    }
    for (; i < n; i += 8) {
        auto* dp = reinterpret_cast<__m128i*>(d + 2 * i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        _mm_storeu_si128(dp, _mm_adds_epi16(_mm_loadu_si128(dp), x));
    }
}

}  // namespace

void MixF32F32_Avx2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_FLOAT32, KWST_FLOAT32, 8>(d, s, n, c, g, RunF32F32, RunF32F32Unity);
}
void MixF32P16_Avx2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_FLOAT32, KWST_PCM16, 8>(d, s, n, c, g, RunF32P16, nullptr);
}
void MixP16F32_Avx2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_PCM16, KWST_FLOAT32, 8>(d, s, n, c, g, RunP16F32, nullptr);
}
void MixP16P16_Avx2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_PCM16, KWST_PCM16, 8>(d, s, n, c, g, RunP16P16, RunP16P16Unity);
}

}  // namespace kwaudio
#endif
