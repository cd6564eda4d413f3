// Processor feature word: the instruction-set level and flags that pick the processor-specific
// variants of the sample kernels. Detected once per process, then a plain read; callable from
// any thread. Platform and OS-version answers live elsewhere in the foundation.
#pragma once

#include "platform/types.h"

constexpr DWORD KWCPU_LEVELMASK = 0x0F;  // processor level 0..6
constexpr DWORD KWCPU_MMX = 0x10;
constexpr DWORD KWCPU_SSE = 0x20;
constexpr DWORD KWCPU_SSE2 = 0x40;
constexpr DWORD KWCPU_CMOV = 0x100;
constexpr DWORD KWCPU_CMOVFPU = 0x200;
constexpr DWORD KWCPU_TSC = 0x400;

// Levels: 0 unknown, 1 486-class, 2 Pentium-class, 3 CMOV and FPU, 4 also MMX,
// 5 SSE usable, 6 SSE2 usable.
constexpr int KWCPU_LEVEL_SSE2 = 6;

// The feature word AND mask; a mask of 0 means all bits.
DWORD KwGetCPUSupport(DWORD mask);

// Highest standard CPUID leaf, or -1 where there is no CPUID.
int KwCpu_GetMaxLeaf();

// Internal to the kernel: TRUE when 256-bit integer and double vector instructions (AVX2)
// are usable, that is the processor has them and the OS saves their registers. Not part of
// the feature word; the sample kernels take their AVX2 variant only at level 6 and with this.
BOOL KwCpu_HasAvx2();

// Internal to the kernel: TRUE when, beyond AVX2, the 512-bit float instructions (AVX-512F)
// are usable. Hidden with AVX2 by the test limit below. For the few kernels where the wider
// registers pay; the shared variant levels stop at AVX2.
BOOL KwCpu_HasAvx512();

// Internal to the kernel: the widest vector set usable, in one read for kernels that pick their
// variant on every call: 0 below the SSE2 level, 1 SSE2, 2 AVX2, 3 AVX-512 (the answers of
// KwGetCPUSupport, KwCpu_HasAvx2 and KwCpu_HasAvx512 above, test limit included).
int KwCpu_VectorLevel();

// For tests only: caps the level that KwGetCPUSupport reports at maxLevel (the flags above
// that level are cleared with it), hides AVX2 (and AVX-512 with it) when allowAvx2 is FALSE
// and AVX-512 alone when allowAvx512 is FALSE, so that every kernel variant can be compared
// with the portable one on the same machine. maxLevel -1 (with the defaults) removes the cap.
// Not for production callers: it changes the answer for the whole process.
void KwCpu_SetTestLimit(int maxLevel, BOOL allowAvx2, BOOL allowAvx512 = TRUE);
