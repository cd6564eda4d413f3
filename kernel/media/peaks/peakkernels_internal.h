// Private to kernel/media/peaks: the portable kernels by table, and the processor variants'
// entry points and tiers, so that tests and the lookup can compare and pick them.
#pragma once

#include "kernel/media/peaks/peakkernels.h"

namespace kwpeaks {

// Tiers: 0 portable, 1 SSE2, 2 AVX2.
constexpr int kTierScalar = 0, kTierSse2 = 1, kTierAvx2 = 2;

// The kernel of a tier (the portable one where the tier has no variant of the pair).
KWAUDIOPEAKMINMAXFUNC MinMaxFunction(int tier, int peakType, int sampleType);
// The best tier of this processor.
int BestTier();

#if defined(__x86_64__) || defined(__i386__)
#define KW_PEAKS_X86 1
KWAUDIOPEAKMINMAXFUNC MinMaxFunction_Sse2(int peakType, int sampleType);
KWAUDIOPEAKMINMAXFUNC MinMaxFunction_Avx2(int peakType, int sampleType);
#else
#define KW_PEAKS_X86 0
#endif

}  // namespace kwpeaks
