// SSE2 min/max kernels of 16-bit audio (mono and stereo, the common recording formats):
// eight samples per step with packed 16-bit minimum and maximum. Other channel counts and
// short runs use the portable routine; records equal the portable kernel's.
#include "kernel/media/peaks/peakkernels_internal.h"
#include "kernel/media/peaks/peakkernels_simd.h"

#if KW_PEAKS_X86
#include <emmintrin.h>

namespace kwpeaks {
namespace {

void ReducePcm16_Sse2(BYTE* mm, const BYTE* s, int n, int channels) {
    const int total = n * channels;
    if (channels > 2 || total < 16) {
        ReduceScalar<SmpPcm16>(mm, s, n, channels);
        return;
    }
    __m128i vmin = _mm_set1_epi16(32767), vmax = _mm_set1_epi16(-32768);
    int i = 0;
    for (; i + 8 <= total; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(i) * 2));
        vmin = _mm_min_epi16(vmin, v);
        vmax = _mm_max_epi16(vmax, v);
    }
    alignas(16) int16_t lmin[8], lmax[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lmin), vmin);
    _mm_store_si128(reinterpret_cast<__m128i*>(lmax), vmax);
    FoldLanes<SmpPcm16>(mm, s, n, channels, lmin, lmax, 8, i);
}

}  // namespace

KWAUDIOPEAKMINMAXFUNC MinMaxFunction_Sse2(int peakType, int sampleType) {
    if (sampleType == KWST_PCM16) return KernelFor<SmpPcm16, ReducePcm16_Sse2>(PeakIndex(peakType));
    return nullptr;
}

}  // namespace kwpeaks
#endif
