// AVX2 min/max kernels of 16-bit and 24-bit audio (mono and stereo): sixteen 16-bit samples
// per step, or eight 24-bit samples whose top 16 bits are gathered with a byte shuffle, with
// the step where each lane first met its extreme.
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

// Eight samples (24 bytes) a step: each 128-bit half takes four samples from a 16-byte load
// (12 bytes used) and gathers their bytes 1 and 2 into words 0..3, repeated in words 4..7 so
// that every lane holds a real sample of the lane's channel. Each lane also keeps the step
// where it first reached its extreme (a strict compare keeps the earliest), which spares a
// search for the frame whose three bytes the record stores.
KW_AVX2 void ReducePcm24Piece(BYTE* mm, const BYTE* s, int n, int channels) {
    const __m256i shuffle = _mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11,  //
                                             1, 2, 4, 5, 7, 8, 10, 11, 1, 2, 4, 5, 7, 8, 10, 11);
    const __m256i one = _mm256_set1_epi16(1);
    __m256i vmin = _mm256_set1_epi16(32767), vmax = _mm256_set1_epi16(-32768);
    __m256i imin = _mm256_setzero_si256(), imax = imin, step = imin;
    const int total = n * channels;
    int i = 0;
    const size_t bytes = size_t(total) * 3;
    // The second load reads 4 bytes past the 24 it uses: stop while those are still samples.
    for (; size_t(i) * 3 + 28 <= bytes; i += 8) {
        const BYTE* p = s + size_t(i) * 3;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), shuffle);
        imin = _mm256_blendv_epi8(imin, step, _mm256_cmpgt_epi16(vmin, v));
        imax = _mm256_blendv_epi8(imax, step, _mm256_cmpgt_epi16(v, vmax));
        vmin = _mm256_min_epi16(vmin, v);
        vmax = _mm256_max_epi16(vmax, v);
        step = _mm256_add_epi16(step, one);
    }
    // Word w of half h holds sample 4h + (w mod 4), words w and w + 4 the same one.
    int16_t wmin[16], wmax[16], lmin[8], lmax[8];
    uint16_t amin[16], amax[16], atMin[8], atMax[8];
    StoreLanes(vmin, vmax, wmin, wmax);
    StoreLanes(imin, imax, reinterpret_cast<int16_t*>(amin), reinterpret_cast<int16_t*>(amax));
    for (int j = 0; j < 8; ++j) {
        const int w = (j / 4) * 8 + j % 4;
        lmin[j] = wmin[w], lmax[j] = wmax[w], atMin[j] = amin[w], atMax[j] = amax[w];
    }
    FoldLanes<SmpPcm24>(mm, s, n, channels, lmin, lmax, 8, i, atMin, atMax);
}

KW_AVX2 void ReducePcm24_Avx2(BYTE* mm, const BYTE* s, int n, int channels) {
    // A record spans at most 2^31 / 16384 frames, so its steps fit the 16-bit counter; the
    // guard only keeps a longer span correct.
    if (channels > 2 || n * channels < 32 || n * channels / 8 > 65535) {
        ReduceScalar<SmpPcm24>(mm, s, n, channels);
        return;
    }
    ReducePcm24Piece(mm, s, n, channels);
}

}  // namespace

KWAUDIOPEAKMINMAXFUNC MinMaxFunction_Avx2(int peakType, int sampleType) {
    if (sampleType == KWST_PCM16) return KernelFor<SmpPcm16, ReducePcm16_Avx2>(PeakIndex(peakType));
    if (sampleType == KWST_PCM24) return KernelFor<SmpPcm24, ReducePcm24_Avx2>(PeakIndex(peakType));
    return nullptr;
}

}  // namespace kwpeaks
#endif
