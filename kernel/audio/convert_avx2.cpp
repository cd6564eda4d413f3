// AVX2 variants of the float <-> integer conversion kernels: eight samples per step in double
// precision (the products the general rule prescribes), truncating conversion, saturating
// packs. Built with a per-function target so the rest of the library stays baseline x86_64;
// chosen only when the processor and OS support AVX2. Results equal the portable kernels.
#include "kernel/audio/convert_simd.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#define KW_AVX2 __attribute__((target("avx2")))

namespace kwaudio {
namespace {

struct Scale4 {
    __m256d g, fs, lo, hi;
};

KW_AVX2 inline __m128i Quantize4(__m256d x, const Scale4& k) {
    __m256d y = _mm256_mul_pd(_mm256_mul_pd(x, k.g), k.fs);
    y = _mm256_and_pd(y, _mm256_cmp_pd(y, y, _CMP_ORD_Q));
    y = _mm256_min_pd(_mm256_max_pd(y, k.lo), k.hi);
    return _mm256_cvttpd_epi32(y);
}

template <int D>
KW_AVX2 inline void Store8(uint8_t* d, __m128i a, __m128i b) {
    if constexpr (D == KWST_PCM16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(a, b));
    } else if constexpr (D == KWST_PCM8) {
        __m128i w = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        w = _mm_xor_si128(w, _mm_set1_epi8(static_cast<char>(0x80)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), w);
    } else {
        alignas(32) int32_t t[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 4), b);
        Store24(d, t, 8);
    }
}

template <int D, int S>
KW_AVX2 void FloatToInt(void* dst, const void* src, int count, float gain) {
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(D, S);
    if (count <= 0) return;
    if (BlocksOverlap(dst, size_t(count) * wd, src, size_t(count) * ws)) {
        scalar(dst, src, count, gain);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const Scale4 k = {_mm256_set1_pd(gain), _mm256_set1_pd(Sample<D>::kScale), _mm256_set1_pd(double(Sample<D>::kMin)),
                      _mm256_set1_pd(double(Sample<D>::kMax))};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256d a, b;
        if constexpr (S == KWST_FLOAT32) {
            const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(s + i * ws));
            a = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
            b = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
        } else {
            a = _mm256_loadu_pd(reinterpret_cast<const double*>(s + i * ws));
            b = _mm256_loadu_pd(reinterpret_cast<const double*>(s + (i + 4) * ws));
        }
        Store8<D>(d + i * wd, Quantize4(a, k), Quantize4(b, k));
    }
    if (i < count) scalar(d + i * wd, s + i * ws, count - i, gain);
}

}  // namespace

void CopyF32ToPcm8_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM8, KWST_FLOAT32>(d, s, n, g); }
void CopyF32ToPcm16_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM16, KWST_FLOAT32>(d, s, n, g); }
void CopyF32ToPcm24_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM24, KWST_FLOAT32>(d, s, n, g); }
void CopyF64ToPcm8_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM8, KWST_FLOAT64>(d, s, n, g); }
void CopyF64ToPcm16_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM16, KWST_FLOAT64>(d, s, n, g); }
void CopyF64ToPcm24_Avx2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM24, KWST_FLOAT64>(d, s, n, g); }

KW_AVX2 void CopyPcm16ToF32_Avx2(void* dst, const void* src, int count, float gain) {
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(KWST_FLOAT32, KWST_PCM16);
    if (count <= 0) return;
    if (BlocksOverlap(dst, size_t(count) * 4, src, size_t(count) * 2)) {
        scalar(dst, src, count, gain);
        return;
    }
    auto* d = static_cast<float*>(dst);
    const auto* s = static_cast<const int16_t*>(src);
    const __m256d inv = _mm256_set1_pd(1.0 / 32768.0), g = _mm256_set1_pd(gain);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i w = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        const __m256d a = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(w)), inv), g);
        const __m256d b = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)), inv), g);
        _mm256_storeu_ps(d + i, _mm256_set_m128(_mm256_cvtpd_ps(b), _mm256_cvtpd_ps(a)));
    }
    if (i < count) scalar(d + i, s + i, count - i, gain);
}

}  // namespace kwaudio
#endif
