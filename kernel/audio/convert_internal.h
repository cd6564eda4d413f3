// Private to kernel/audio: the portable conversion kernels as a lookup for the processor
// variants (their tails and overlapping calls use them) and the variants' entry points.
#pragma once

#include "kernel/audio/convert.h"

namespace kwaudio {

// The portable kernel of a pair, whatever the processor; null where the pair has none.
KWAUDIOCOPYFUNC ScalarCopyFunction(int dstType, int srcType);

inline bool BlocksOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

#if defined(__x86_64__) || defined(__i386__)
#define KW_AUDIO_X86 1
void CopyF32ToPcm8_Sse2(void*, const void*, int, float);
void CopyF32ToPcm16_Sse2(void*, const void*, int, float);
void CopyF32ToPcm24_Sse2(void*, const void*, int, float);
void CopyF64ToPcm8_Sse2(void*, const void*, int, float);
void CopyF64ToPcm16_Sse2(void*, const void*, int, float);
void CopyF64ToPcm24_Sse2(void*, const void*, int, float);
void CopyPcm16ToF32_Sse2(void*, const void*, int, float);
// Sets the AVX2 kernels of every pair between a float type and another type, by the
// kTypes11 index of destination and source.
void FillConvertAvx2(KWAUDIOCOPYFUNC (&fn)[11][11]);
// Sets the AVX-512 kernels (float32 into the integer types, where the double arithmetic and
// not memory sets the speed); taken over the AVX2 ones when the processor has AVX-512.
void FillConvertAvx512(KWAUDIOCOPYFUNC (&fn)[11][11]);
#else
#define KW_AUDIO_X86 0
#endif

}  // namespace kwaudio
