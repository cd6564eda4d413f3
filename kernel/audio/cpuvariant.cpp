// The processor variant of the sample kernels from the kernel's processor feature word: SSE2
// at the word's SSE2 level, AVX2 only there and when the kernel says its registers are usable.
#include "kernel/audio/cpuvariant.h"

#include "kernel/foundation/cpuinfo.h"

KWAUDIOISA KwAudio_BestIsa() {
#if defined(__x86_64__) || defined(__i386__)
    const int level = KwCpu_VectorLevel();
    return level >= 2 ? KWAUDIO_ISA_AVX2 : level == 1 ? KWAUDIO_ISA_SSE2 : KWAUDIO_ISA_SCALAR;
#else
    return KWAUDIO_ISA_SCALAR;  // the vector variants are x86 code
#endif
}
