// Processor feature word: mask handling, the level's bounds, the flag/level consistency the
// kernels rely on, and the test cap that lets every kernel variant be compared.
#include "kernel/foundation/cpuinfo.h"

#include <gtest/gtest.h>

namespace {

struct CapReset {
    ~CapReset() { KwCpu_SetTestLimit(-1, TRUE); }
};

TEST(CpuInfo, MaskZeroMeansAllBits) {
    EXPECT_EQ(KwGetCPUSupport(0), KwGetCPUSupport(0xFFFFFFFFu));
    EXPECT_EQ(KwGetCPUSupport(KWCPU_LEVELMASK), KwGetCPUSupport(0) & KWCPU_LEVELMASK);
    EXPECT_LE(KwGetCPUSupport(15), 6u);
    // Only the documented bits are ever set.
    const DWORD known = KWCPU_LEVELMASK | KWCPU_MMX | KWCPU_SSE | KWCPU_SSE2 | KWCPU_CMOV | KWCPU_CMOVFPU | KWCPU_TSC;
    EXPECT_EQ(KwGetCPUSupport(0) & ~known, 0u);
}

TEST(CpuInfo, LevelAgreesWithFlags) {
    const DWORD w = KwGetCPUSupport(0);
    const DWORD level = w & KWCPU_LEVELMASK;
    if (w & KWCPU_SSE2) {
        EXPECT_EQ(level, 6u);
    }
    if (level == 6) {
        EXPECT_NE(w & KWCPU_SSE2, 0u);
    }
    if (w & KWCPU_CMOVFPU) {
        EXPECT_NE(w & KWCPU_CMOV, 0u);
    }
#if defined(__x86_64__)
    // Every x86_64 processor has CPUID and SSE2.
    EXPECT_GE(KwCpu_GetMaxLeaf(), 1);
    EXPECT_EQ(level, 6u);
    EXPECT_NE(w & KWCPU_SSE, 0u);
#else
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(KwCpu_GetMaxLeaf(), -1);
#endif
}

TEST(CpuInfo, TestCapLowersLevelAndHidesAvx2) {
    CapReset reset;
    const DWORD real = KwGetCPUSupport(0);
    const BOOL realAvx512 = KwCpu_HasAvx512();
    EXPECT_TRUE(!realAvx512 || KwCpu_HasAvx2());  // the wider set only ever comes with AVX2
    for (int cap = 0; cap <= 6; ++cap) {
        KwCpu_SetTestLimit(cap, FALSE);
        const DWORD level = KwGetCPUSupport(15);
        EXPECT_LE(level, static_cast<DWORD>(cap));
        EXPECT_LE(level, real & KWCPU_LEVELMASK);
        if (level < 6) {
            EXPECT_EQ(KwGetCPUSupport(KWCPU_SSE2), 0u);
        }
        EXPECT_FALSE(KwCpu_HasAvx2());
        EXPECT_FALSE(KwCpu_HasAvx512());
    }
    // AVX-512 alone can be hidden, so that the AVX2 kernels stay testable beside it.
    const BOOL realAvx2 = (KwCpu_SetTestLimit(-1, TRUE), KwCpu_HasAvx2());
    KwCpu_SetTestLimit(6, TRUE, FALSE);
    EXPECT_FALSE(KwCpu_HasAvx512());
    EXPECT_EQ(KwCpu_HasAvx2(), realAvx2);
    KwCpu_SetTestLimit(-1, TRUE);
    EXPECT_EQ(KwGetCPUSupport(0), real);
    EXPECT_EQ(KwCpu_HasAvx512(), realAvx512);
}

// The one-read level gives the same answer as the three questions, under every test limit.
TEST(CpuInfo, VectorLevelAgreesWithTheSeparateAnswers) {
    CapReset reset;
    for (int cap = -1; cap <= 6; ++cap) {
        for (const BOOL avx2 : {FALSE, TRUE}) {
            for (const BOOL avx512 : {FALSE, TRUE}) {
                KwCpu_SetTestLimit(cap, avx2, avx512);
                const int want = KwGetCPUSupport(KWCPU_LEVELMASK) < KWCPU_LEVEL_SSE2 ? 0
                                 : KwCpu_HasAvx512()                                 ? 3
                                 : KwCpu_HasAvx2()                                   ? 2
                                                                                     : 1;
                EXPECT_EQ(KwCpu_VectorLevel(), want) << "cap " << cap << " avx2 " << avx2 << " avx512 " << avx512;
            }
        }
    }
}

}  // namespace
