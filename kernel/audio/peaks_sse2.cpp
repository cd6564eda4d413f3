// SSE2 block passes of the peak kernels for 16-bit and float samples: per-lane maxima of the
// magnitudes (saturated for 16-bit, sign bit cleared for floats, NaN never larger), four
// registers in flight. The driver in peaks_simd.h turns them into the portable kernel's records.
#include "kernel/audio/peaks_simd.h"

#if KW_AUDIO_X86
#include <emmintrin.h>

namespace kwaudio {
namespace {

inline __m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v));
}

void Block16(const uint8_t* p, int count, int channels, double* chanMax, int* chanOver) {
    __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
    const auto* s = reinterpret_cast<const __m128i*>(p);
    for (int i = 0; i < count / 8; i += 4) {
        m0 = _mm_max_epi16(m0, Abs16(_mm_loadu_si128(s + i)));
        m1 = _mm_max_epi16(m1, Abs16(_mm_loadu_si128(s + i + 1)));
        m2 = _mm_max_epi16(m2, Abs16(_mm_loadu_si128(s + i + 2)));
        m3 = _mm_max_epi16(m3, Abs16(_mm_loadu_si128(s + i + 3)));
    }
    // Lane l holds channel l mod channels: fold the lanes onto the channels.
    __m128i x = _mm_max_epi16(_mm_max_epi16(m0, m1), _mm_max_epi16(m2, m3));
    if (channels <= 4) x = _mm_max_epi16(x, _mm_srli_si128(x, 8));
    if (channels <= 2) x = _mm_max_epi16(x, _mm_srli_si128(x, 4));
    if (channels == 1) x = _mm_max_epi16(x, _mm_srli_si128(x, 2));
    alignas(16) int16_t out[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), x);
    for (int c = 0; c < channels; ++c) chanMax[c] = out[c], chanOver[c] = 0;
}

void BlockF32(const uint8_t* p, int count, int channels, double* chanMax, int* chanOver) {
    const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), one = _mm_set1_ps(1.0f);
    __m128 m0 = _mm_setzero_ps(), m1 = m0, m2 = m0, m3 = m0, o = m0;
    const auto* s = reinterpret_cast<const float*>(p);
    for (int i = 0; i < count; i += 16) {
        const __m128 a0 = _mm_and_ps(_mm_loadu_ps(s + i), abs), a1 = _mm_and_ps(_mm_loadu_ps(s + i + 4), abs);
        const __m128 a2 = _mm_and_ps(_mm_loadu_ps(s + i + 8), abs), a3 = _mm_and_ps(_mm_loadu_ps(s + i + 12), abs);
        m0 = _mm_max_ps(a0, m0);  // a NaN in the first operand keeps the second
        m1 = _mm_max_ps(a1, m1);
        m2 = _mm_max_ps(a2, m2);
        m3 = _mm_max_ps(a3, m3);
        o = _mm_or_ps(o, _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(a0, one), _mm_cmpgt_ps(a1, one)),
                                   _mm_or_ps(_mm_cmpgt_ps(a2, one), _mm_cmpgt_ps(a3, one))));
    }
    // The maxima hold no NaN (each started at 0), so folding them is plain max.
    __m128 x = _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3));
    if (channels <= 2) x = _mm_max_ps(x, _mm_movehl_ps(x, x)), o = _mm_or_ps(o, _mm_movehl_ps(o, o));
    if (channels == 1) x = _mm_max_ps(x, _mm_shuffle_ps(x, x, 1)), o = _mm_or_ps(o, _mm_shuffle_ps(o, o, 1));
    alignas(16) float out[4];
    alignas(16) int32_t ov[4];
    _mm_store_ps(out, x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ov), _mm_castps_si128(o));
    for (int c = 0; c < channels; ++c) chanMax[c] = out[c], chanOver[c] = ov[c] != 0;
}

}  // namespace

void PeaksPcm16_Sse2(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    PeaksBlocked<KWST_PCM16>(channels, clipRun, samples, frames, peaks, 8, Block16);
}

void PeaksFloat32_Sse2(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    PeaksBlocked<KWST_FLOAT32>(channels, clipRun, samples, frames, peaks, 4, BlockF32);
}

}  // namespace kwaudio
#endif
