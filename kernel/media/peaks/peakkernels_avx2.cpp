// AVX2 min/max kernels of 16-bit and 24-bit audio (mono and stereo): sixteen 16-bit samples
// per step, or eight 24-bit samples whose top 16 bits are gathered with a byte shuffle.
// Built with a per-function target; chosen only when the processor and OS support AVX2.
// Records equal the portable kernel's.
#include "kernel/media/peaks/peakkernels_internal.h"
#include "kernel/media/peaks/peakkernels_simd.h"

#if KW_PEAKS_X86
#include <immintrin.h>

#define KW_AVX2 __attribute__((target("avx2")))

namespace kwpeaks {
namespace {

KW_AVX2 void StoreLanes(__m256i vmin, __m256i vmax, int16_t* lmin, int16_t* lmax) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lmin), vmin);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lmax), vmax);
}

KW_AVX2 void ReducePcm16_Avx2(BYTE* mm, const BYTE* s, int n, int channels) {
    const int total = n * channels;
    if (channels > 2 || total < 32) {
        ReduceScalar<SmpPcm16>(mm, s, n, channels);
        return;
    }
    __m256i vmin = _mm256_set1_epi16(32767), vmax = _mm256_set1_epi16(-32768);
    int i = 0;
    for (; i + 16 <= total; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + size_t(i) * 2));
        vmin = _mm256_min_epi16(vmin, v);
        vmax = _mm256_max_epi16(vmax, v);
    }
    int16_t lmin[16], lmax[16];
    StoreLanes(vmin, vmax, lmin, lmax);
    FoldLanes<SmpPcm16>(mm, s, n, channels, lmin, lmax, 16, i);
}

// The first 24-bit sample of channel c whose top 16 bits equal key: eight samples a step as
// in the reduce below, words 0..3 of each half holding samples 4h + w.
KW_AVX2 int FirstKey24_Avx2(const BYTE* s, int total, int channels, int c, int key) {
    const __m256i shuffle = _mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11,  //
                                             1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11);
    // Bytes of the words of the samples of channel c (1 or 2 channels; a step starts on sample 8k).
    uint32_t want = 0;
    for (int j = c; j < 8; j += channels) want |= 3u << ((j / 4) * 16 + (j % 4) * 2);
    const __m256i target = _mm256_set1_epi16(int16_t(key));
    const size_t bytes = size_t(total) * 3;
    int i = 0;
    for (; size_t(i) * 3 + 28 <= bytes; i += 8) {
        const BYTE* p = s + size_t(i) * 3;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), shuffle);
        const uint32_t hit = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, target))) & want;
        if (hit) {
            const int b = __builtin_ctz(hit);
            return i + (b / 16) * 4 + (b % 16) / 2;
        }
    }
    for (i += c; i < total; i += channels)  // i was a multiple of 8, so of the channel count
        if (SmpPcm24::KeyOf(s + size_t(i) * 3) == key) return i;
    return -1;
}

// Eight samples (24 bytes) a step: each 128-bit half takes four samples from a 16-byte load
// (12 bytes used) and gathers their bytes 1 and 2 into words 0..3, repeated in words 4..7 so
// that every lane holds a real sample of the lane's channel.
KW_AVX2 void ReducePcm24_Avx2(BYTE* mm, const BYTE* s, int n, int channels) {
    const int total = n * channels;
    if (channels > 2 || total < 32) {
        ReduceScalar<SmpPcm24>(mm, s, n, channels);
        return;
    }
    const __m256i shuffle = _mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11,  //
                                             1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11);
    __m256i vmin = _mm256_set1_epi16(32767), vmax = _mm256_set1_epi16(-32768);
    int i = 0;
    const size_t bytes = size_t(total) * 3;
    // The second load reads 4 bytes past the 24 it uses: stop while those are still samples.
    for (; size_t(i) * 3 + 28 <= bytes; i += 8) {
        const BYTE* p = s + size_t(i) * 3;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), shuffle);
        vmin = _mm256_min_epi16(vmin, v);
        vmax = _mm256_max_epi16(vmax, v);
    }
    // Word w of half h holds sample 4h + (w mod 4): fold the duplicates and map to channels.
    int16_t wmin[16], wmax[16], lmin[8], lmax[8];
    StoreLanes(vmin, vmax, wmin, wmax);
    for (int j = 0; j < 8; ++j) {
        const int h = j / 4, w = j % 4;
        lmin[j] = std::min(wmin[h * 8 + w], wmin[h * 8 + w + 4]);
        lmax[j] = std::max(wmax[h * 8 + w], wmax[h * 8 + w + 4]);
    }
    FoldLanes<SmpPcm24>(mm, s, n, channels, lmin, lmax, 8, i, FirstKey24_Avx2);
}

}  // namespace

KWAUDIOPEAKMINMAXFUNC MinMaxFunction_Avx2(int peakType, int sampleType) {
    if (sampleType == KWST_PCM16) return KernelFor<SmpPcm16, ReducePcm16_Avx2>(PeakIndex(peakType));
    if (sampleType == KWST_PCM24) return KernelFor<SmpPcm24, ReducePcm24_Avx2>(PeakIndex(peakType));
    return nullptr;
}

}  // namespace kwpeaks
#endif
