// SSE2 variants of the hot mix pairs: four samples per step, two doubles per register, the
// same products and sums as the portable kernels (float buses rounded once, 16-bit buses
// truncated, clamped and added with saturation), so the results are identical.
#include "kernel/audio/mix_simd.h"

#if KW_AUDIO_X86
#include <emmintrin.h>

namespace kwaudio {
namespace {

// The conversion reads only the two low floats of its operand, so movehl first brings the upper
// pair down for the second register.
inline void Widen4(__m128 x, __m128d* lo, __m128d* hi) {
    *lo = _mm_cvtps_pd(x);
    *hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
}

// Four int16 from memory as sign-extended int32.
inline __m128i Load4x16(const void* p) {
    // Reads exactly 8 bytes, so the last step of a block stays inside its samples.
    const __m128i v = _mm_loadl_epi64(static_cast<const __m128i*>(p));
    // Each int16 is doubled into both halves of a 32-bit lane, then shifted down arithmetically to
    // keep the sign: 0x8000 becomes 0x80008000, then 0xFFFF8000, which is -32768.
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

inline void Int4ToDouble(__m128i w, __m128d* lo, __m128d* hi) {
    *lo = _mm_cvtepi32_pd(w);
    *hi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(w, w));
}

// (x * g) * 32768, NaN to 0, clamped to the 16-bit range and truncated: four int32.
inline __m128i Quantize16(__m128d x0, __m128d x1, __m128d g0, __m128d g1) {
    const __m128d fs = _mm_set1_pd(32768.0), lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    // Multiplied in the order of MixOne, gain first and scale second.
    __m128d y0 = _mm_mul_pd(_mm_mul_pd(x0, g0), fs), y1 = _mm_mul_pd(_mm_mul_pd(x1, g1), fs);
    // The ordered compare is all ones except where y is NaN, so the AND turns NaN into 0. It has
    // to come before the clamp: max would return its second operand for a NaN, giving -32768
    // instead of silence.
    y0 = _mm_and_pd(y0, _mm_cmpord_pd(y0, y0));
    y1 = _mm_and_pd(y1, _mm_cmpord_pd(y1, y1));
    // Clamped while still double, because the int32 conversion cannot represent larger values. A
    // sample of 1.0 at gain 1.0 gives 32768 and is held at 32767.
    y0 = _mm_min_pd(_mm_max_pd(y0, lo), hi);
    y1 = _mm_min_pd(_mm_max_pd(y1, lo), hi);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(y0), _mm_cvttpd_epi32(y1));
}

inline void AddStore16(uint8_t* d, __m128i t) {
    // Both terms lie in the 16-bit range, so the 32-bit sum cannot overflow. The pack then
    // saturates it: 30000 + 10000 = 40000 is stored as 32767.
    const __m128i sum = _mm_add_epi32(Load4x16(d), t);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(sum, sum));
}

void RunF32F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    int j = 0;
    // The period is a multiple of 16, so j meets it exactly and the four gains read always lie
    // inside the pattern. For stereo j runs 0, 4, 8, 12 and back to 0.
    for (int64_t i = 0; i < n; i += 4, j = j + 4 == period ? 0 : j + 4) {
        __m128d x0, x1, a0, a1;
        Widen4(_mm_loadu_ps(reinterpret_cast<const float*>(s) + i), &x0, &x1);
        float* dp = reinterpret_cast<float*>(d) + i;
        Widen4(_mm_loadu_ps(dp), &a0, &a1);
        a0 = _mm_add_pd(a0, _mm_mul_pd(x0, _mm_loadu_pd(g + j)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(x1, _mm_loadu_pd(g + j + 2)));
        // Each narrowing leaves two floats in the low half of its register; movelh joins them in
        // sample order.
        _mm_storeu_ps(dp, _mm_movelh_ps(_mm_cvtpd_ps(a0), _mm_cvtpd_ps(a1)));
    }
}

void RunF32P16(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    // A power of two, so this product is exact and equals a division by 32768.
    const __m128d inv = _mm_set1_pd(1.0 / 32768.0);
    int j = 0;
    for (int64_t i = 0; i < n; i += 4, j = j + 4 == period ? 0 : j + 4) {
        __m128d x0, x1, a0, a1;
        Int4ToDouble(Load4x16(s + 2 * i), &x0, &x1);
        float* dp = reinterpret_cast<float*>(d) + i;
        Widen4(_mm_loadu_ps(dp), &a0, &a1);
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_mul_pd(x0, inv), _mm_loadu_pd(g + j)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_mul_pd(x1, inv), _mm_loadu_pd(g + j + 2)));
        _mm_storeu_ps(dp, _mm_movelh_ps(_mm_cvtpd_ps(a0), _mm_cvtpd_ps(a1)));
    }
}

void RunP16F32(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    int j = 0;
    for (int64_t i = 0; i < n; i += 4, j = j + 4 == period ? 0 : j + 4) {
        __m128d x0, x1;
        Widen4(_mm_loadu_ps(reinterpret_cast<const float*>(s) + i), &x0, &x1);
        AddStore16(d + 2 * i, Quantize16(x0, x1, _mm_loadu_pd(g + j), _mm_loadu_pd(g + j + 2)));
    }
}

void RunP16P16(uint8_t* d, const uint8_t* s, int64_t n, const double* g, int period) {
    const __m128d inv = _mm_set1_pd(1.0 / 32768.0);
    int j = 0;
    for (int64_t i = 0; i < n; i += 4, j = j + 4 == period ? 0 : j + 4) {
        __m128d x0, x1;
        Int4ToDouble(Load4x16(s + 2 * i), &x0, &x1);
        // Normalised here and scaled back in Quantize16, as the portable kernel does for gains
        // other than 1.0. A sample of -3 at gain 0.5 becomes -1.5 and truncates to -1.
        x0 = _mm_mul_pd(x0, inv);
        x1 = _mm_mul_pd(x1, inv);
        AddStore16(d + 2 * i, Quantize16(x0, x1, _mm_loadu_pd(g + j), _mm_loadu_pd(g + j + 2)));
    }
}

// Every gain exactly 1.0: the exact path is a saturating add.
void RunP16P16Unity(uint8_t* d, const uint8_t* s, int64_t n, const double*, int) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* dp = reinterpret_cast<__m128i*>(d + 2 * i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        _mm_storeu_si128(dp, _mm_adds_epi16(_mm_loadu_si128(dp), x));
    }
    // n is a multiple of 4, so at most one half-width step remains: 12 samples are one step of
    // eight and one of four.
    for (; i < n; i += 4) {
        auto* dp = reinterpret_cast<__m128i*>(d + 2 * i);
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * i));
        _mm_storel_epi64(dp, _mm_adds_epi16(_mm_loadl_epi64(dp), x));
    }
}

}  // namespace

// With no unity kernel given, MixDriver lays out the pattern and multiplies even when every gain
// is 1.0.
void MixF32F32_Sse2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_FLOAT32, KWST_FLOAT32, 4>(d, s, n, c, g, RunF32F32, nullptr);
}
void MixF32P16_Sse2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_FLOAT32, KWST_PCM16, 4>(d, s, n, c, g, RunF32P16, nullptr);
}
void MixP16F32_Sse2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_PCM16, KWST_FLOAT32, 4>(d, s, n, c, g, RunP16F32, nullptr);
}
void MixP16P16_Sse2(void* d, const void* s, int n, int c, const double* g) {
    MixDriver<KWST_PCM16, KWST_PCM16, 4>(d, s, n, c, g, RunP16P16, RunP16P16Unity);
}

}  // namespace kwaudio
#endif
