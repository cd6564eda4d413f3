// Processor test for the render kernels: which vector instruction sets are usable.
// Owns nothing but the cached answer; the tables of each kernel family consult it once.
// Called rarely (table set-up, tests); thread-safe through a function-local static.
#include "app/render/cpufeatures.h"

namespace {

struct CpuAnswer {
    bool sse2 = false;
    bool avx2 = false;
};

CpuAnswer DetectCpu() {
    CpuAnswer a;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    a.sse2 = __builtin_cpu_supports("sse2");
    a.avx2 = __builtin_cpu_supports("avx2");
#endif
    return a;
}

const CpuAnswer& Cpu() {
    static const CpuAnswer answer = DetectCpu();
    return answer;
}

}  // namespace

bool RenderCpu_Supports(MixDspIsa isa) {
    switch (isa) {
        case MIXDSP_ISA_SCALAR:
            return true;
        case MIXDSP_ISA_SSE2:
            return Cpu().sse2;
        case MIXDSP_ISA_AVX2:
            return Cpu().avx2;
        default:
            return false;
    }
}

MixDspIsa RenderCpu_Best() {
    if (Cpu().avx2) return MIXDSP_ISA_AVX2;
    if (Cpu().sse2) return MIXDSP_ISA_SSE2;
    return MIXDSP_ISA_SCALAR;
}
