// AVX2 variants of the conversion kernels between the float types and every other type:
// eight samples per step, loaded and widened to int32 (byte swaps and 3-byte unpacking by
// byte shuffles), the general rule's products in double precision, a truncating conversion of
// values already clamped in double, and packing back to the destination's width and byte
// order. Built with a per-function target so the rest of the library stays baseline x86_64;
// chosen only when the processor and OS support AVX2. Results equal the portable kernels.
#include "kernel/audio/convert_simd.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#include <utility>

#include "kernel/audio/convert_rule.h"

#define KW_AVX2 __attribute__((target("avx2")))
#define KW_AVX512 __attribute__((target("avx512f")))

namespace kwaudio {
namespace {

// Byte shuffles within each 128-bit lane. Unpack: four 3-byte samples (lane bytes 0..11) to
// the top three bytes of four int32, so that an arithmetic shift by 8 sign-extends them.
KW_AVX2 inline __m256i Lanes(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8, char a9,
                             char a10, char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2, a3, a4,
                            a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// Eight samples of type S starting at p as eight int32 (integer types only). Reads exactly
// the eight samples' bytes except for the 3-byte types, which read 8 bytes beyond them.
template <int S>
KW_AVX2 inline __m256i LoadInt8(const uint8_t* p) {
    if constexpr (S == KWST_PCM8) {
        const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        return _mm256_sub_epi32(u, _mm256_set1_epi32(128));
    } else if constexpr (S == KWST_PCM8S) {
        return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    } else if constexpr (S == KWST_PCM16 || S == KWST_PCM16BE) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (S == KWST_PCM16BE) v = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        return _mm256_cvtepi16_epi32(v);
    } else if constexpr (S == KWST_PCM24 || S == KWST_PCM24BE) {
        // Lane 0 takes bytes 0..15, lane 1 bytes 12..27: samples 0-3 and 4-7 both at lane byte 0.
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
        const __m256i m = S == KWST_PCM24 ? Lanes(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                                          : Lanes(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
        return _mm256_srai_epi32(_mm256_shuffle_epi8(v, m), 8);
    } else {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if constexpr (S == KWST_PCM32BE) v = _mm256_shuffle_epi8(v, Lanes(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        return v;
    }
}

// Eight int32 already in the destination's range stored as type D (integer types only).
template <int D>
KW_AVX2 inline void StoreInt8(uint8_t* p, __m256i v) {
    if constexpr (D == KWST_PCM8 || D == KWST_PCM8S || D == KWST_PCM16 || D == KWST_PCM16BE) {
        __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        if constexpr (D == KWST_PCM16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), w);
        } else if constexpr (D == KWST_PCM16BE) {
            w = _mm_shuffle_epi8(w, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), w);
        } else {
            w = _mm_packs_epi16(w, w);
            if constexpr (D == KWST_PCM8) w = _mm_xor_si128(w, _mm_set1_epi8(static_cast<char>(0x80)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), w);
        }
    } else if constexpr (D == KWST_PCM24 || D == KWST_PCM24BE) {
        // Each lane packs its four samples into bytes 0..11; the two runs of 12 are then joined.
        const __m256i m = D == KWST_PCM24 ? Lanes(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                                          : Lanes(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
        const __m256i w =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, m), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(w));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(w, 1));
    } else {
        if constexpr (D == KWST_PCM32BE) v = _mm256_shuffle_epi8(v, Lanes(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
}

// Eight samples of type S on the general rule's scale, times the gain: two groups of four
// doubles, (s x 1/FS) x gain for integers and x x gain for floats.
template <int S>
KW_AVX2 inline void LoadScaled8(const uint8_t* p, __m256d g, __m256d* a, __m256d* b) {
    if constexpr (S == KWST_FLOAT32) {
        const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
        *a = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), g);
        *b = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), g);
    } else if constexpr (S == KWST_FLOAT64) {
        *a = _mm256_mul_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(p)), g);
        *b = _mm256_mul_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(p) + 4), g);
    } else {
        const __m256i v = LoadInt8<S>(p);
        const __m256d inv = _mm256_set1_pd(Sample<S>::kInvScale);
        *a = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), inv), g);
        *b = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), inv), g);
    }
}

// Four values on the -1..1 scale times D's full scale, NaN to 0, clamped in double and
// truncated toward zero (TruncClamp) to four int32.
template <int D>
KW_AVX2 inline __m128i Quantize4(__m256d x) {
    __m256d y = _mm256_mul_pd(x, _mm256_set1_pd(Sample<D>::kScale));
    y = _mm256_and_pd(y, _mm256_cmp_pd(y, y, _CMP_ORD_Q));
    y = _mm256_min_pd(_mm256_max_pd(y, _mm256_set1_pd(double(Sample<D>::kMin))), _mm256_set1_pd(double(Sample<D>::kMax)));
    return _mm256_cvttpd_epi32(y);
}

// Eight values on the -1..1 scale stored as type D: floats rounded once, integers scaled by
// the full scale, NaN to 0, clamped in double and truncated toward zero (TruncClamp).
template <int D>
KW_AVX2 inline void StoreScaled8(uint8_t* p, __m256d a, __m256d b) {
    if constexpr (D == KWST_FLOAT32) {
        _mm256_storeu_ps(reinterpret_cast<float*>(p), _mm256_set_m128(_mm256_cvtpd_ps(b), _mm256_cvtpd_ps(a)));
    } else if constexpr (D == KWST_FLOAT64) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), a);
        _mm256_storeu_pd(reinterpret_cast<double*>(p) + 4, b);
    } else {
        StoreInt8<D>(p, _mm256_set_m128i(Quantize4<D>(b), Quantize4<D>(a)));
    }
}

// Unit gain from float32 to an integer type of at most 24 bits: the full scale is a power of
// two no larger than 2^23, so x times it is exact in single precision, the bounds are exact
// floats, and clamping and truncating eight floats gives what the rule gives in double.
template <int D>
constexpr bool SingleUnitPath() {
    if constexpr (Sample<D>::kFloat)
        return false;
    else
        return Sample<D>::kBits <= 24;
}

template <int D>
KW_AVX2 inline void StoreUnitFloat8(uint8_t* p, const float* s) {
    __m256 y = _mm256_mul_ps(_mm256_loadu_ps(s), _mm256_set1_ps(float(Sample<D>::kScale)));
    y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(float(Sample<D>::kMin))), _mm256_set1_ps(float(Sample<D>::kMax)));
    StoreInt8<D>(p, _mm256_cvttps_epi32(y));
}

// Destination D from source S with the general rule at every gain (the pairs between a float
// type and any other type follow the rule at unit gain too).
template <int D, int S>
KW_AVX2 void RuleKernel(void* dst, const void* src, int count, float gain) {
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    static_assert(kUnitKind[Index11(D)][Index11(S)] == 'R', "only pairs that follow the rule at unit gain");
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(D, S);
    if (count <= 0) return;
    if (BlocksOverlap(dst, size_t(count) * wd, src, size_t(count) * ws)) {
        scalar(dst, src, count, gain);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const __m256d g = _mm256_set1_pd(gain);
    // 3-byte sources read 8 bytes past their eight samples: stop while that stays inside.
    constexpr int kSlack = ws == 3 ? 3 : 0;
    int i = 0;
    if constexpr (S == KWST_FLOAT32 && SingleUnitPath<D>()) {
        if (gain == 1.0f) {
            for (; i + 8 <= count; i += 8)
                StoreUnitFloat8<D>(d + size_t(i) * wd, reinterpret_cast<const float*>(s + size_t(i) * ws));
        }
    }
    for (; i + 8 + kSlack <= count; i += 8) {
        __m256d a, b;
        LoadScaled8<S>(s + size_t(i) * ws, g, &a, &b);
        StoreScaled8<D>(d + size_t(i) * wd, a, b);
    }
    if (i < count) scalar(d + size_t(i) * wd, s + size_t(i) * ws, count - i, gain);
}

// Float32 into integer type D with the general rule, sixteen samples a step in 512-bit
// doubles: the same products, NaN to 0, clamp and truncation as Quantize4, on twice the lanes.
// Converting from float is bound by its double arithmetic, not by memory, so the wider
// registers pay there.
// (The zero-masked forms with every lane kept: this compiler's unmasked ones start from an
// undefined register and draw a false uninitialised-value warning.)
template <int D>
KW_AVX512 inline __m256i Quantize8(__m512d x, __m512d g) {
    constexpr __mmask8 all = 0xFF;
    __m512d y = _mm512_mul_pd(_mm512_mul_pd(x, g), _mm512_set1_pd(Sample<D>::kScale));
    y = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(y, y, _CMP_ORD_Q), y);
    y = _mm512_maskz_max_pd(all, y, _mm512_set1_pd(double(Sample<D>::kMin)));
    y = _mm512_maskz_min_pd(all, y, _mm512_set1_pd(double(Sample<D>::kMax)));
    return _mm512_maskz_cvttpd_epi32(all, y);
}

template <int D>
KW_AVX512 void FromFloatKernel16(void* dst, const void* src, int count, float gain) {
    constexpr size_t wd = Sample<D>::kBytes;
    KWAUDIOCOPYFUNC scalar = ScalarCopyFunction(D, KWST_FLOAT32);
    if (count <= 0) return;
    if (BlocksOverlap(dst, size_t(count) * wd, src, size_t(count) * 4)) {
        scalar(dst, src, count, gain);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const float*>(src);
    const __m512d g = _mm512_set1_pd(gain);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 lo = _mm256_loadu_ps(s + i), hi = _mm256_loadu_ps(s + i + 8);
        StoreInt8<D>(d + size_t(i) * wd, Quantize8<D>(_mm512_maskz_cvtps_pd(0xFF, lo), g));
        StoreInt8<D>(d + size_t(i + 8) * wd, Quantize8<D>(_mm512_maskz_cvtps_pd(0xFF, hi), g));
    }
    if (i < count) scalar(d + size_t(i) * wd, s + i, count - i, gain);
}

template <int D>
void FillFromFloat16One(KWAUDIOCOPYFUNC (&fn)[11][11]) {
    if constexpr (!Sample<D>::kFloat) fn[Index11(D)][Index11(KWST_FLOAT32)] = &FromFloatKernel16<D>;
}

template <size_t... I>
void FillFromFloat16(KWAUDIOCOPYFUNC (&fn)[11][11], std::index_sequence<I...>) {
    (FillFromFloat16One<kTypes11[I]>(fn), ...);
}

// Both directions between float type F and type T (T other than F).
template <int F, int T>
void FillPair(KWAUDIOCOPYFUNC (&fn)[11][11]) {
    if constexpr (T != F) {
        fn[Index11(F)][Index11(T)] = &RuleKernel<F, T>;
        fn[Index11(T)][Index11(F)] = &RuleKernel<T, F>;
    }
}

template <int F, size_t... I>
void FillFloatPairs(KWAUDIOCOPYFUNC (&fn)[11][11], std::index_sequence<I...>) {
    (FillPair<F, kTypes11[I]>(fn), ...);
}

}  // namespace

void FillConvertAvx2(KWAUDIOCOPYFUNC (&fn)[11][11]) {
    // Every type into and out of float32 and float64 (and the two floats into each other).
    FillFloatPairs<KWST_FLOAT32>(fn, std::make_index_sequence<11>());
    FillFloatPairs<KWST_FLOAT64>(fn, std::make_index_sequence<11>());
}

void FillConvertAvx512(KWAUDIOCOPYFUNC (&fn)[11][11]) { FillFromFloat16(fn, std::make_index_sequence<11>()); }

}  // namespace kwaudio
#endif
