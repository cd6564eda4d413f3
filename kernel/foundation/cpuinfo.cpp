// Processor detection: the feature word from CPUID leaf 1 (x86 builds), computed once per
// process; other processors report level 0 and use the portable kernels. No locks: the
// detection runs in a function-local static, later calls only read it.
#include "kernel/foundation/cpuinfo.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KW_CPU_X86 1
#else
#define KW_CPU_X86 0
#endif

namespace {

struct CpuInfo {
    DWORD word = 0;
    bool avx2 = false;
    bool avx512 = false;
};

// -1: no cap; otherwise the highest level reported.
std::atomic<int> g_testMaxLevel{-1};
std::atomic<bool> g_testAllowAvx2{true};
std::atomic<bool> g_testAllowAvx512{true};

int DetectMaxLeaf() {
#if KW_CPU_X86
    // Every x86_64 processor has CPUID; __get_cpuid_max also checks the ID flag on 32-bit.
    unsigned int max = __get_cpuid_max(0, nullptr);
    return max == 0 ? -1 : static_cast<int>(max);
#else
    return -1;
#endif
}

CpuInfo Detect() {
    CpuInfo info;
#if KW_CPU_X86
    // A processor with CPUID is at least Pentium-class.
    DWORD level = 2;
    DWORD flags = 0;
    if (DetectMaxLeaf() >= 1) {
        unsigned int a = 0, b = 0, c = 0, d = 0;
        __cpuid(1, a, b, c, d);
        if (d & (1u << 4)) flags |= KWCPU_TSC;
        if (d & (1u << 15)) {
            flags |= KWCPU_CMOV;
            if (d & 1u) {
                flags |= KWCPU_CMOVFPU;
                level = 3;
            }
        }
        if (d & (1u << 23)) {
            flags |= KWCPU_MMX;
            if (level == 3) level = 4;
        }
        // The OS enables the SSE state on every system this builds for, so the CPUID bits
        // are the whole answer (no illegal-instruction probe is needed).
        if (d & (1u << 25)) {
            flags |= KWCPU_SSE;
            level = 5;
        }
        if (d & (1u << 26)) {
            flags |= KWCPU_SSE2;
            level = 6;
        }
    }
    info.word = level | flags;
    __builtin_cpu_init();
    info.avx2 = (flags & KWCPU_SSE2) && __builtin_cpu_supports("avx2");
    // Like the AVX2 test, this one also asks whether the OS saves the 512-bit and mask state.
    info.avx512 = info.avx2 && __builtin_cpu_supports("avx512f");
#endif
    return info;
}

const CpuInfo& Info() {
    static const CpuInfo info = Detect();
    return info;
}

}  // namespace

DWORD KwGetCPUSupport(DWORD mask) {
    DWORD word = Info().word;
    const int cap = g_testMaxLevel.load(std::memory_order_relaxed);
    if (cap >= 0 && static_cast<int>(word & KWCPU_LEVELMASK) > cap) {
        word = (word & ~KWCPU_LEVELMASK) | static_cast<DWORD>(cap);
        if (cap < 6) word &= ~KWCPU_SSE2;
        if (cap < 5) word &= ~KWCPU_SSE;
        if (cap < 4) word &= ~KWCPU_MMX;
        if (cap < 3) word &= ~(KWCPU_CMOV | KWCPU_CMOVFPU);
    }
    return mask == 0 ? word : (word & mask);
}

int KwCpu_GetMaxLeaf() {
    static const int leaf = DetectMaxLeaf();
    return leaf;
}

BOOL KwCpu_HasAvx2() {
    if (!g_testAllowAvx2.load(std::memory_order_relaxed)) return FALSE;
    if ((KwGetCPUSupport(KWCPU_LEVELMASK)) < KWCPU_LEVEL_SSE2) return FALSE;
    return Info().avx2 ? TRUE : FALSE;
}

BOOL KwCpu_HasAvx512() {
    if (!g_testAllowAvx512.load(std::memory_order_relaxed)) return FALSE;
    return KwCpu_HasAvx2() && Info().avx512 ? TRUE : FALSE;
}

int KwCpu_VectorLevel() {
    const CpuInfo& info = Info();
    const int cap = g_testMaxLevel.load(std::memory_order_relaxed);
    const int level = static_cast<int>(info.word & KWCPU_LEVELMASK);
    if (level < KWCPU_LEVEL_SSE2 || (cap >= 0 && cap < KWCPU_LEVEL_SSE2)) return 0;
    if (!info.avx2 || !g_testAllowAvx2.load(std::memory_order_relaxed)) return 1;
    return info.avx512 && g_testAllowAvx512.load(std::memory_order_relaxed) ? 3 : 2;
}

void KwCpu_SetTestLimit(int maxLevel, BOOL allowAvx2, BOOL allowAvx512) {
    g_testMaxLevel.store(maxLevel < 0 ? -1 : maxLevel, std::memory_order_relaxed);
    g_testAllowAvx2.store(allowAvx2 != FALSE, std::memory_order_relaxed);
    g_testAllowAvx512.store(allowAvx512 != FALSE, std::memory_order_relaxed);
}
