// The processor variant of the sample kernels from the kernel's processor feature word: SSE2
// at the word's SSE2 level, AVX2 only there and when the kernel says its registers are usable.
#include "kernel/audio/cpuvariant.h"

#include "kernel/foundation/cpuinfo.h"

KWAUDIOISA KwAudio_BestIsa() {
#if defined(__x86_64__) || defined(__i386__)
    if (static_cast<int>(KwGetCPUSupport(KWCPU_LEVELMASK)) < KWCPU_LEVEL_SSE2) return KWAUDIO_ISA_SCALAR;
    return KwCpu_HasAvx2() ? KWAUDIO_ISA_AVX2 : KWAUDIO_ISA_SSE2;
#else
    return KWAUDIO_ISA_SCALAR;  // the vector variants are x86 code
#endif
}
