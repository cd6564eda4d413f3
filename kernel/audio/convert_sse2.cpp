// SSE2 variants of the float <-> integer conversion kernels: four samples per step in double
// precision (the products the general rule prescribes), truncating conversion, saturating
// packs. Results equal the portable kernels bit for bit, NaN included (it becomes 0).
#include "kernel/audio/convert_simd.h"

#if KW_AUDIO_X86
#include <emmintrin.h>

namespace kwaudio {
namespace {

// These kernels turn float samples into 8-, 16- or 24-bit integers, and 16-bit integers into
// float32, four at a time. For the integer destinations, the gain, full scale and limits are
// spread into vectors once per call, two doubles at a time are quantized with them, and the two
// results are joined and packed to the destination width. Overlapping blocks and the last one to
// three samples go to the portable kernel of the same pair.
struct Scale2 {
    __m128d g, fs, lo, hi;
};

// y = (x * gain) * FS, NaN to 0, clamped to the destination range, truncated.
inline __m128i Quantize2(__m128d x, const Scale2& k) {
    // The order of the two products matches RuleOne; regrouping them could round differently from
    // the portable kernel.
    __m128d y = _mm_mul_pd(_mm_mul_pd(x, k.g), k.fs);
    // The comparison yields an all-zero mask for NaN. This must come before the clamp, because
    // _mm_max_pd returns its second operand for NaN and would give the minimum instead of 0.
    y = _mm_and_pd(y, _mm_cmpord_pd(y, y));
    // Clamping has to precede the conversion, which turns any value beyond int32 into the most
    // negative integer, even a large positive one.
    y = _mm_min_pd(_mm_max_pd(y, k.lo), k.hi);
    return _mm_cvttpd_epi32(y);  // two int32 in the low half
}

// The initializers are positional and must follow the field order g, fs, lo, hi.
template <int D>
Scale2 MakeScale(float gain) {
    return {_mm_set1_pd(gain), _mm_set1_pd(Sample<D>::kScale), _mm_set1_pd(double(Sample<D>::kMin)),
            _mm_set1_pd(double(Sample<D>::kMax))};
}

template <int D>
inline void Store4(uint8_t* d, __m128i v) {
    if constexpr (D == KWST_PCM16) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(v, v));
    } else if constexpr (D == KWST_PCM8) {
        // The packed bytes are signed, and flipping the top bit moves them to unsigned with 128 as
        // silence: -128 becomes 0, 0 becomes 128, 127 becomes 255.
        __m128i b = _mm_packs_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        b = _mm_xor_si128(b, _mm_set1_epi8(static_cast<char>(0x80)));
        const int32_t w = _mm_cvtsi128_si32(b);
        // Exactly four bytes are written, so the store never runs past the group.
        std::memcpy(d, &w, 4);
    } else {
        alignas(16) int32_t t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
        Store24(d, t, 4);
    }
}

template <int D, int S>
void FloatToInt(void* dst, const void* src, int count, float gain) {
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(D, S);
    if (count <= 0) return;
    // A group is loaded and stored whole, always forwards, so with overlapping blocks a store
    // could destroy source samples not yet read.
    if (BlocksOverlap(dst, size_t(count) * wd, src, size_t(count) * ws)) {
        scalar(dst, src, count, gain);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const Scale2 k = MakeScale<D>(gain);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128d a, b;
        if constexpr (S == KWST_FLOAT32) {
            const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(s + i * ws));
            a = _mm_cvtps_pd(x);
            // Only the low two floats are widened by each conversion, so the upper pair is moved
            // down first.
            b = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        } else {
            a = _mm_loadu_pd(reinterpret_cast<const double*>(s + i * ws));
            b = _mm_loadu_pd(reinterpret_cast<const double*>(s + (i + 2) * ws));
        }
        // Each quantized pair sits in a low half; joining them restores the source order.
        Store4<D>(d + i * wd, _mm_unpacklo_epi64(Quantize2(a, k), Quantize2(b, k)));
    }
    // For count = 10, two groups cover samples 0 to 7 and this call converts the last two.
    if (i < count) scalar(d + i * wd, s + i * ws, count - i, gain);
}

}  // namespace

// These wrappers give each instantiation the KWAUDIOCOPYFUNC signature, so the variant table can
// hold its address.
void CopyF32ToPcm8_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM8, KWST_FLOAT32>(d, s, n, g); }
void CopyF32ToPcm16_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM16, KWST_FLOAT32>(d, s, n, g); }
void CopyF32ToPcm24_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM24, KWST_FLOAT32>(d, s, n, g); }
void CopyF64ToPcm8_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM8, KWST_FLOAT64>(d, s, n, g); }
void CopyF64ToPcm16_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM16, KWST_FLOAT64>(d, s, n, g); }
void CopyF64ToPcm24_Sse2(void* d, const void* s, int n, float g) { FloatToInt<KWST_PCM24, KWST_FLOAT64>(d, s, n, g); }

void CopyPcm16ToF32_Sse2(void* dst, const void* src, int count, float gain) {
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(KWST_FLOAT32, KWST_PCM16);
    if (count <= 0) return;
    if (BlocksOverlap(dst, size_t(count) * 4, src, size_t(count) * 2)) {
        scalar(dst, src, count, gain);  // walks backwards, so it also serves in place
        return;
    }
    auto* d = static_cast<float*>(dst);
    const auto* s = static_cast<const int16_t*>(src);
    const __m128d inv = _mm_set1_pd(1.0 / 32768.0), g = _mm_set1_pd(gain);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
        // Pairing each sample with itself puts a copy in the upper 16 bits, which the arithmetic
        // shift brings down with its sign: -2 becomes 0xFFFEFFFE, then -2.
        const __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);  // sign-extended
        const __m128d a = _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(w), inv), g);
        const __m128d b = _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(w, w)), inv), g);
        // Rounding to single precision happens once, after both products, as in the general rule.
        _mm_storeu_ps(d + i, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
    }
    if (i < count) scalar(d + i, s + i, count - i, gain);
}

}  // namespace kwaudio
#endif
