// Render kernel instruction sets read from the kernel's processor feature word: SSE2 at the
// word's SSE2 level, AVX2 only there and when the kernel says its registers are usable.
// Owns no state; whatever cap a test puts on the word applies here the same way.
#include "app/render/cpufeatures.h"

#include "kernel/foundation/cpuinfo.h"

namespace {

bool HasSse2() {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<int>(KwGetCPUSupport(KWCPU_LEVELMASK) & KWCPU_LEVELMASK) >= KWCPU_LEVEL_SSE2;
#else
    return false;  // the vector variants are x86 code
#endif
}

bool HasAvx2() { return HasSse2() && KwCpu_HasAvx2() != FALSE; }

}  // namespace

bool RenderCpu_Supports(MixDspIsa isa) {
    switch (isa) {
        case MIXDSP_ISA_SCALAR:
            return true;
        case MIXDSP_ISA_SSE2:
            return HasSse2();
        case MIXDSP_ISA_AVX2:
            return HasAvx2();
        default:
            return false;
    }
}

MixDspIsa RenderCpu_Best() {
    if (HasAvx2()) return MIXDSP_ISA_AVX2;
    if (HasSse2()) return MIXDSP_ISA_SSE2;
    return MIXDSP_ISA_SCALAR;
}
