// AVX2 block passes of the peak kernels for 16-bit and float samples: the SSE2 passes at twice
// the width, built with a per-function target and chosen only when the processor and OS
// support AVX2. The driver in peaks_simd.h turns the lane maxima into the portable records.
#include "kernel/audio/peaks_simd.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#define KW_AVX2 __attribute__((target("avx2")))

namespace kwaudio {
namespace {

KW_AVX2 inline __m256i Abs16(__m256i v) {
    return _mm256_max_epi16(v, _mm256_subs_epi16(_mm256_setzero_si256(), v));
}

// Folds 8 lanes of 16-bit maxima onto the channels (1, 2, 4 or 8 of them).
KW_AVX2 inline void Fold16(__m128i x, int channels, double* chanMax, int* chanOver) {
    if (channels <= 4) x = _mm_max_epi16(x, _mm_srli_si128(x, 8));
    if (channels <= 2) x = _mm_max_epi16(x, _mm_srli_si128(x, 4));
    if (channels == 1) x = _mm_max_epi16(x, _mm_srli_si128(x, 2));
    alignas(16) int16_t out[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), x);
    for (int c = 0; c < channels; ++c) chanMax[c] = out[c], chanOver[c] = 0;
}

KW_AVX2 void Block16(const uint8_t* p, int count, int channels, double* chanMax, int* chanOver) {
    __m256i m0 = _mm256_setzero_si256(), m1 = m0, m2 = m0, m3 = m0;
    const auto* s = reinterpret_cast<const __m256i*>(p);
    for (int i = 0; i < count / 16; i += 4) {
        m0 = _mm256_max_epi16(m0, Abs16(_mm256_loadu_si256(s + i)));
        m1 = _mm256_max_epi16(m1, Abs16(_mm256_loadu_si256(s + i + 1)));
        m2 = _mm256_max_epi16(m2, Abs16(_mm256_loadu_si256(s + i + 2)));
        m3 = _mm256_max_epi16(m3, Abs16(_mm256_loadu_si256(s + i + 3)));
    }
    const __m256i m = _mm256_max_epi16(_mm256_max_epi16(m0, m1), _mm256_max_epi16(m2, m3));
    if (channels == 16) {
        alignas(32) int16_t out[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), m);
        for (int c = 0; c < 16; ++c) chanMax[c] = out[c], chanOver[c] = 0;
        return;
    }
    Fold16(_mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)), channels, chanMax, chanOver);
}

KW_AVX2 void BlockF32(const uint8_t* p, int count, int channels, double* chanMax, int* chanOver) {
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)), one = _mm256_set1_ps(1.0f);
    __m256 m0 = _mm256_setzero_ps(), m1 = m0, m2 = m0, m3 = m0, o = m0;
    const auto* s = reinterpret_cast<const float*>(p);
    for (int i = 0; i < count; i += 32) {
        const __m256 a0 = _mm256_and_ps(_mm256_loadu_ps(s + i), abs);
        const __m256 a1 = _mm256_and_ps(_mm256_loadu_ps(s + i + 8), abs);
        const __m256 a2 = _mm256_and_ps(_mm256_loadu_ps(s + i + 16), abs);
        const __m256 a3 = _mm256_and_ps(_mm256_loadu_ps(s + i + 24), abs);
        m0 = _mm256_max_ps(a0, m0);  // a NaN in the first operand keeps the second
        m1 = _mm256_max_ps(a1, m1);
        m2 = _mm256_max_ps(a2, m2);
        m3 = _mm256_max_ps(a3, m3);
        const __m256 g01 = _mm256_or_ps(_mm256_cmp_ps(a0, one, _CMP_GT_OQ), _mm256_cmp_ps(a1, one, _CMP_GT_OQ));
        const __m256 g23 = _mm256_or_ps(_mm256_cmp_ps(a2, one, _CMP_GT_OQ), _mm256_cmp_ps(a3, one, _CMP_GT_OQ));
        o = _mm256_or_ps(o, _mm256_or_ps(g01, g23));
    }
    // The maxima hold no NaN (each started at 0), so folding them is plain max.
    const __m256 m = _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3));
    alignas(32) float out[8];
    alignas(32) int32_t ov[8];
    if (channels == 8) {
        _mm256_store_ps(out, m);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ov), _mm256_castps_si256(o));
    } else {
        __m128 x = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        __m128 y = _mm_or_ps(_mm256_castps256_ps128(o), _mm256_extractf128_ps(o, 1));
        if (channels <= 2) x = _mm_max_ps(x, _mm_movehl_ps(x, x)), y = _mm_or_ps(y, _mm_movehl_ps(y, y));
        if (channels == 1)
            x = _mm_max_ps(x, _mm_shuffle_ps(x, x, 1)), y = _mm_or_ps(y, _mm_shuffle_ps(y, y, 1));
        _mm_store_ps(out, x);
        _mm_store_si128(reinterpret_cast<__m128i*>(ov), _mm_castps_si128(y));
    }
    for (int c = 0; c < channels; ++c) chanMax[c] = out[c], chanOver[c] = ov[c] != 0;
}

// Bit k of the byte mask of a vector is set for the lanes of channel c (lane l holds channel
// l mod channels, channels dividing the lane count).
KW_AVX2 inline uint32_t ChannelBytes(int laneBytes, int lanes, int channels, int c) {
    uint32_t m = 0;
    for (int l = c; l < lanes; l += channels) m |= ((1u << laneBytes) - 1u) << (l * laneBytes);
    return m;
}

KW_AVX2 int Last16(const uint8_t* p, int frames, int channels, int c, double m) {
    const uint32_t want = ChannelBytes(2, 16, channels, c);
    const __m256i target = _mm256_set1_epi16(int16_t(m));
    const auto* s = reinterpret_cast<const __m256i*>(p);
    for (int v = frames * channels / 16; v-- > 0;) {
        const uint32_t hit =
            uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(Abs16(_mm256_loadu_si256(s + v)), target))) & want;
        if (hit) return (v * 16 + (31 - __builtin_clz(hit)) / 2) / channels;
    }
    return -1;
}

KW_AVX2 int LastF32(const uint8_t* p, int frames, int channels, int c, double m) {
    const uint32_t want = ChannelBytes(1, 8, channels, c);
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)), target = _mm256_set1_ps(float(m));
    const auto* s = reinterpret_cast<const float*>(p);
    for (int v = frames * channels / 8; v-- > 0;) {
        const __m256 a = _mm256_and_ps(_mm256_loadu_ps(s + 8 * v), abs);
        const uint32_t hit = uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(a, target, _CMP_EQ_OQ))) & want;
        if (hit) return (v * 8 + (31 - __builtin_clz(hit))) / channels;
    }
    return -1;
}

}  // namespace

void PeaksPcm16_Avx2(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    PeaksBlocked<KWST_PCM16>(channels, clipRun, samples, frames, peaks, 16, Block16, Last16);
}

void PeaksFloat32_Avx2(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    PeaksBlocked<KWST_FLOAT32>(channels, clipRun, samples, frames, peaks, 8, BlockF32, LastF32);
}

}  // namespace kwaudio
#endif
